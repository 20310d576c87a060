/*
 * Serves three traps that load, play and release sounds. Loaded waves are kept in a handle-keyed
 * map and charged against each module's memory budget, and a bounded history of plays is kept.
 * Queued results, taken one per call from the front, replace the default success of 1 so that
 * tests can force failures; a load error forces 0 whatever was queued. Handles come from a counter
 * that starts at 1 and is never reused, so 0 never names a sound. sound_release frees one entry
 * and its budget, and forget_module drops a module's sounds and its tally together.
 */
#include "sound_library.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "bench.h"
#include "checked_output.h"
#include "errors.h"
#include "wave.h"

namespace bench {

SoundLibrary::SoundLibrary(Bench &bench) : bench_(bench) {
    Cpu &cpu = bench.cpu();
    trap_load_ = cpu.add_trap("sound_load", 3, [this](const TrapCall &c) { return sound_load(c); });
    trap_play_ = cpu.add_trap("sound_play", 2, [this](const TrapCall &c) { return sound_play(c); });
    trap_release_ = cpu.add_trap("sound_release", 1, [this](const TrapCall &c) { return sound_release(c); });
}

std::map<uint16_t, uint32_t> SoundLibrary::exports() const {
    // The import binder resolves a module's imports by these ordinals to the trap addresses made
    // in the constructor.
    return {{kOrdinalLoad, trap_load_}, {kOrdinalPlay, trap_play_}, {kOrdinalRelease, trap_release_}};
}

void SoundLibrary::queue_load_results(const std::vector<int32_t> &r) { load_results_.insert(load_results_.end(), r.begin(), r.end()); }
void SoundLibrary::queue_play_results(const std::vector<int32_t> &r) { play_results_.insert(play_results_.end(), r.begin(), r.end()); }

uint32_t SoundLibrary::sound_load(const TrapCall &c) {
    uint32_t handle_at = c.arg(0), id = c.arg(1), module = c.arg(2);
    // Every call takes its queued result, whether or not the sound is good.
    bool queued = !load_results_.empty();
    int32_t result = queued ? load_results_.front() : 1;
    if (queued) load_results_.pop_front();

    // Whatever the handle held is freed first: the module hands us the same
    // handle variable again when it reloads.
    uint32_t old = 0;
    try {
        old = bench_.cpu().read_u32(handle_at);
    } catch (const BenchError &) {
        throw BenchError(bench_.describe_routine(c.return_address(), "caller") +
                         " gave sound_load a handle pointer " + hex32(handle_at) + " that is not in memory");
    }
    // This is checked before the old sound is freed, so a read-only pointer throws with the old
    // sound still held.
    if (!bench_.cpu().writable(handle_at, 4))
        throw BenchError(bench_.describe_routine(c.return_address(), "caller") +
                         " gave sound_load a handle pointer " + hex32(handle_at) + " into read-only memory");
    // A handle of 0, or one already freed, matches nothing, so this call then does nothing.
    forget_sound(old);

    std::string error;
    Sound sound;
    sound.resource_id = id;
    sound.module = module;
    std::string label = "SOUND " + ResourceName{true, id, {}}.describe();
    LoadedModule *m = bench_.module_at_handle(module);
    if (!m) {
        error = hex32(module) + " is not the handle of a loaded module";
    } else if (const ResourceEntry *e = m->image.resources.find("SOUND", id); !e) {
        error = label + ": " + m->name() + " has no such resource";
    } else {
        Bytes bytes = m->image.resource_bytes(*e);
        try {
            // The limits before the copy is made.
            if (bytes.size() > kMaxSoundBytes)
                throw FormatError(label + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
                                  std::to_string(kMaxSoundBytes) + " the bench keeps for one sound");
            sound_memory_.check(module, bytes.size(), label, "keeping it", m->name());
            try {
                parse_wave(bytes);
            } catch (const FormatError &f) {
                throw FormatError(label + ": " + f.what());
            }
            sound.wave.assign(bytes.begin(), bytes.end());
        } catch (const BenchError &f) {
            error = f.what();
        }
    }
    // An error found above is reported in the trace line, not thrown, and it forces the result to
    // 0 even when a non-zero result was queued.
    if (!error.empty()) result = 0;
    uint32_t handle = 0;
    // A queued 0 for a good sound keeps no copy and writes handle 0; only a kept sound is charged
    // to its module's budget.
    if (result != 0) {
        handle = next_handle_++;
        sound_memory_.add(sound.module, sound.wave.size());
        sounds_[handle] = std::move(sound);
    }
    bench_.cpu().write_u32(handle_at, handle);

    JsonLine line;
    line.text("call", "sound_load").integer("id", id).address("module", module).integer("result", result).integer("handle", handle);
    if (!error.empty()) line.text("error", error);
    bench_.trace().emit(line);
    return uint32_t(result);
}

uint32_t SoundLibrary::sound_play(const TrapCall &c) {
    uint32_t handle = c.arg(0);
    int32_t arg = int32_t(c.arg(1));
    bool queued = !play_results_.empty();
    int32_t result = queued ? play_results_.front() : 1;
    if (queued) play_results_.pop_front();

    JsonLine line;
    line.text("call", "sound_play").integer("handle", handle).integer("arg", arg);
    auto it = sounds_.find(handle);
    // An unknown handle gives 0 even when a non-zero result was queued, and that queued result is
    // still used up.
    if (it == sounds_.end()) {
        line.integer("result", 0).text("error", "unknown handle " + std::to_string(handle));
        bench_.trace().emit(line);
        return 0;
    }
    line.integer("result", result);
    if (result != 0) {
        // write_play runs first, so a failed file write throws before the play is recorded.
        std::string file = write_play(it->second);
        plays_.push_back(PlayedSound{handle, it->second.resource_id, file, it->second.wave});
        kept_play_bytes_ += plays_.back().wave.size();
        // Drops the oldest plays while more than kKeptPlays remain or the waves exceed
        // kMaxKeptPlayBytes, but never drops the newest. With 64 kept, the 65th play drops play 1
        // and first_kept_play_ becomes 2, so each play keeps its number.
        while (plays_.size() > kKeptPlays || (plays_.size() > 1 && kept_play_bytes_ > kMaxKeptPlayBytes)) {
            kept_play_bytes_ -= plays_.front().wave.size();
            plays_.pop_front();
            ++first_kept_play_;
        }
        if (!file.empty()) line.text("file", file);
    }
    bench_.trace().emit(line);
    return uint32_t(result);
}

uint32_t SoundLibrary::sound_release(const TrapCall &c) {
    uint32_t handle_at = c.arg(0);
    uint32_t handle = 0;
    try {
        handle = bench_.cpu().read_u32(handle_at);
        bench_.cpu().write_u32(handle_at, 0);
    } catch (const BenchError &) {
        throw BenchError(bench_.describe_routine(c.return_address(), "caller") +
                         " gave sound_release a handle pointer " + hex32(handle_at) + " that is not in writable memory");
    }
    // The pointer is zeroed even when the handle named no sound; the result is then 0.
    bool freed = forget_sound(handle);
    bench_.trace().emit(JsonLine().text("call", "sound_release").integer("handle", handle));
    return freed ? 1 : 0;
}

void SoundLibrary::forget_module(uint32_t module) {
    for (auto it = sounds_.begin(); it != sounds_.end();)
        it = it->second.module == module ? sounds_.erase(it) : std::next(it);
    sound_memory_.forget(module);
}

bool SoundLibrary::forget_sound(uint32_t handle) {
    auto it = sounds_.find(handle);
    if (it == sounds_.end()) return false;
    sound_memory_.remove(it->second.module, it->second.wave.size());
    sounds_.erase(it);
    return true;
}

std::string SoundLibrary::write_play(const Sound &s) {
    // With no output folder nothing is written, and the empty path keeps "file" out of the trace
    // line.
    if (output_dir_.empty()) return {};
    char name[32];
    // The counter rises before the write, so a failed write still uses up its number; names run
    // play-001.wav, play-002.wav and so on, and grow wider past 999.
    std::snprintf(name, sizeof name, "play-%03u.wav", ++files_written_);
    std::string path = output_dir_ + "/" + name;
    // The folder is made on the first play, as a user naming a new one expects.
    std::error_code made;
    std::filesystem::create_directories(output_dir_, made);
    if (made) throw BenchError("the bench could not make the folder " + output_dir_ + ": " + made.message());
    std::ofstream out(path, std::ios::binary);
    if (!out) throw BenchError("the bench could not write " + path);
    out.write(reinterpret_cast<const char *>(s.wave.data()), std::streamsize(s.wave.size()));
    close_written_file(out, path);  // a full disk shows only when the last bytes go out
    return path;
}

}  // namespace bench
