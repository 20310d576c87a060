// The bench's stand-in for the sound library FSSound.dll, bound to a
// module's imports by ordinal.  All three functions are __stdcall with
// 32-bit arguments and results:
//
//   ordinal 9  sound_load(uint32_t *handle, uint32_t id, module)
//   ordinal 7  sound_play(uint32_t handle, int32_t arg)
//   ordinal 14 sound_release(uint32_t *handle)
//
// Sounds are "SOUND" resources of a loaded module, checked to be RIFF/WAVE
// PCM and kept under small non-zero handles.  Results can be queued so that
// tests drive the failure paths of a module; with nothing queued a real
// success gives 1.  Nothing is played aloud: with an output folder each
// successful play writes the wave file that would have been heard.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cpu.h"
#include "host_budget.h"

namespace bench {

class Bench;

struct PlayedSound {
    uint32_t handle = 0;
    uint32_t resource_id = 0;
    std::string file;           // written copy, if any
    std::vector<uint8_t> wave;  // the whole RIFF file, for whoever plays it aloud
};

class SoundLibrary {
public:
    static constexpr uint16_t kOrdinalLoad = 9;
    static constexpr uint16_t kOrdinalPlay = 7;
    static constexpr uint16_t kOrdinalRelease = 14;

    explicit SoundLibrary(Bench &bench);

    // Ordinal -> trap address, for the import binder.
    std::map<uint16_t, uint32_t> exports() const;

    void queue_load_results(const std::vector<int32_t> &results);
    void queue_play_results(const std::vector<int32_t> &results);
    void set_output_dir(const std::string &dir) { output_dir_ = dir; }

    size_t loaded_count() const { return sounds_.size(); }
    // Frees the sounds a module being unloaded still holds.
    void forget_module(uint32_t module);
    // Plays are numbered from 1 in the order made; a long session keeps the
    // last kKeptPlays of them (each holds its wave), and no more of the
    // latest than hold kMaxKeptPlayBytes of waves; older ones are gone.
    static constexpr size_t kKeptPlays = 64;
    uint64_t plays_made() const { return first_kept_play_ + plays_.size() - 1; }
    const PlayedSound *play(uint64_t number) const {
        if (number < first_kept_play_ || number - first_kept_play_ >= plays_.size()) return nullptr;
        return &plays_[number - first_kept_play_];
    }

private:
    struct Sound {
        uint32_t resource_id = 0;
        uint32_t module = 0;  // whose memory it counts against
        std::vector<uint8_t> wave;  // the whole RIFF file
    };

    uint32_t sound_load(const TrapCall &c);
    uint32_t sound_play(const TrapCall &c);
    uint32_t sound_release(const TrapCall &c);
    std::string write_play(const Sound &s);
    bool forget_sound(uint32_t handle);  // false if no sound has that handle

    Bench &bench_;
    uint32_t trap_load_ = 0, trap_play_ = 0, trap_release_ = 0;
    std::map<uint32_t, Sound> sounds_;
    uint32_t next_handle_ = 1;
    std::deque<int32_t> load_results_, play_results_;
    std::string output_dir_;
    unsigned files_written_ = 0;
    std::deque<PlayedSound> plays_;
    uint64_t first_kept_play_ = 1;  // the number of plays_.front()
    uint64_t kept_play_bytes_ = 0;
    ModuleMemory sound_memory_{"sounds", kMaxSoundBytesPerModule};
};

}  // namespace bench
