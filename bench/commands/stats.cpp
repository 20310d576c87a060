/*
 * Measures a gauge module and prints what it found: how its file's bytes divide among headers,
 * code, data and resources, and each routine's instructions, time and Pentium cycles.
 * profile_module reads the script, or uses a built-in exercise, and runs it twice through
 * one_pass, each time in a fresh bench. The first pass counts instructions and Pentium cycles; the
 * second runs without counting and gives only times, which are matched to the first by address and
 * call count. Sizes come from module_sizes on a fresh read of the file. print_stats writes the
 * tables, pentium_frame totals the per-frame share, and stats_command turns a BenchError into exit
 * code 1.
 */
#include "stats.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "bench.h"
#include "errors.h"
#include "host_services.h"
#include "resources.h"
#include "script.h"

namespace bench {

// Each section's raw size goes to exactly one bucket, and the section holding the resource
// directory counts as resources even when it is also executable.
ModuleSizes module_sizes(const ModuleImage &m) {
    ModuleSizes s;
    s.file = m.file.size();
    // Clamped so a header size larger than the file cannot count bytes the file does not have.
    s.headers = std::min<uint64_t>(m.pe.size_of_headers, s.file);
    uint32_t rsrc_rva = m.pe.dirs[kDirResource].first;
    uint64_t in_sections = 0;
    for (const PeSection &sec : m.pe.sections) {
        uint64_t size = sec.raw_size;
        in_sections += size;
        // An RVA of 0 means no resource directory. Example: a section at 0x3000 with virtual size
        // 0x200 and raw size 0x400, and a directory at 0x3300: 0x300 < 0x400, so the section holds
        // it.
        bool holds_resources = rsrc_rva && rsrc_rva >= sec.virtual_address &&
                               rsrc_rva - sec.virtual_address < std::max(sec.virtual_size, sec.raw_size);
        if (holds_resources) {
            s.resources += size;
        } else if (sec.executable()) {
            s.code += size;
            s.code_sections.push_back(sec.name);
        } else {
            s.data += size;
            s.data_sections.push_back(sec.name);
        }
    }
    uint64_t accounted = s.headers + in_sections;
    // Bytes past the headers and the sections' raw data. When these add up to more than the file,
    // this is 0 rather than a wrapped unsigned difference.
    s.other = s.file > accounted ? s.file - accounted : 0;
    for (const ResourceEntry &r : m.resources.entries()) {
        // Keyed by the type's label, so kinds that share a label are counted together: a count of
        // entries and their bytes.
        auto &kind = s.resource_kinds[resource_type_label(r.type)];
        ++kind.first;
        kind.second += r.size;
    }
    return s;
}

namespace {

// Also spelled out in the report's script description, so that text follows these values.
constexpr unsigned kExerciseFrames = 200;
constexpr unsigned kExerciseHandlerCalls = 50;

// Runs the script (or the built-in exercise) once in a fresh bench.
std::vector<RoutineProfile> one_pass(const std::string &module_path, const std::vector<std::string> *script,
                                     const std::string &script_name, bool counting,
                                     std::map<std::string, uint64_t> *untimed = nullptr) {
    // A separate bench and profiler for each pass keep the counting pass's figures out of the
    // timed pass.
    Trace quiet;
    Bench bench(quiet);
    Profiler profiler;
    PentiumTiming timing;
    bench.set_profiler(&profiler);
    if (counting) {
        bench.set_counting(true);
        bench.cpu().set_timing(&timing);
    }
    LoadedModule &m = bench.load(module_path);
    // A copy, because finish() unloads the module and `m` goes with it, while the names are needed
    // afterwards.
    ModuleImage symbols = m.image;  // for names after the unload
    ScriptRunner runner(bench, &m);
    if (counting) runner.set_counting(true);
    unsigned number = 0;
    // run_line throws its sentences without a place, so the script name and a line number counted
    // from 1 are put in front here.
    auto line = [&](const std::string &text) {
        ++number;
        try {
            runner.run_line(text, number);
        } catch (const BenchError &e) {
            throw BenchError(script_name + ":" + std::to_string(number) + ": " + e.what());
        }
    };
    if (script) {
        for (const std::string &text : *script) line(text);
    } else {
        line("install");
        line("initialize");
        line("query");
        for (unsigned i = 0; i < kExerciseFrames; ++i) {
            line("update");
            line("generate 1");
            line("draw");
        }
        // Each registered child area's handler at the middle of its area.
        if (const MouseTable *t = bench.host().installed_mouse_table()) {
            std::vector<std::string> calls;
            unsigned child = 0;
            for (const MOUSERECT &r : t->entries) {
                if (r.kind != MOUSE_RECT_CHILD) continue;
                ++child;
                if (!r.handler) continue;
                char text[96];
                std::snprintf(text, sizeof text, "handler %u %d %d %u", child, r.box.width / 2, r.box.height / 2,
                              r.mouse_flags);
                calls.push_back(text);
            }
            // The step texts are all built before any of them runs, so the walk over the table has
            // ended before the handlers are called.
            for (const std::string &c : calls)
                for (unsigned i = 0; i < kExerciseHandlerCalls; ++i) line(c);
        }
        line("kill");
    }
    // Handlers are named by their area: child areas counted from 1 in
    // table order, as the `handler` step and the trace count them.  The
    // tables go at unload, so they are read first.
    std::vector<MouseTable> tables = bench.host().mouse_tables();
    runner.finish();
    // Detached because `timing` is declared after `bench` and is destroyed first.
    bench.cpu().set_timing(nullptr);
    if (untimed)
        for (const auto &[mnemonic, count] : timing.untimed()) (*untimed)[mnemonic] += count;
    std::vector<RoutineProfile> routines = profiler.routines();
    for (const MouseTable &t : tables) {
        unsigned child = 0;
        for (const MOUSERECT &r : t.entries) {
            if (r.kind != MOUSE_RECT_CHILD) continue;
            ++child;
            for (RoutineProfile &p : routines)
                if (p.address == r.handler && p.role == "mouse handler") p.role += ", area " + std::to_string(child);
        }
    }
    // A name from the module's symbols, where it still has them.
    for (RoutineProfile &p : routines) {
        std::string name = symbols.routine_name(p.address);
        // A name starting with "routine " carries nothing more than the address, so the address
        // alone is shown; any other name is followed by the address.
        p.routine = name.rfind("routine ", 0) == 0 ? hex32(p.address) : name + " " + hex32(p.address);
    }
    return routines;
}

// Example: fixed(1.5, 2) gives "1.50".
std::string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Names separated by single spaces; an empty list gives "".
std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace

StatsReport profile_module(const std::string &module_path, const std::string &script_path) {
    StatsReport report;
    std::vector<std::string> lines;
    const std::vector<std::string> *script = nullptr;
    if (!script_path.empty()) {
        std::ifstream in = open_script(script_path);
        // Incremented only after a line is read, so an error names the line that was being read.
        unsigned number = 1;
        try {
            for (std::string l; read_script_line(in, l, number); ++number) lines.push_back(l);
        } catch (const BenchError &e) {
            throw BenchError(one_line(script_path) + ":" + std::to_string(number) + ": " + e.what());
        }
        script = &lines;
        report.script = one_line(script_path);
    } else {
        report.script = "built-in exercise: " + std::to_string(kExerciseFrames) +
                        " frames of update, generate and draw; each mouse handler " +
                        std::to_string(kExerciseHandlerCalls) + " times";
    }
    std::string name = script_path.empty() ? "built-in exercise" : one_line(script_path);
    // The counting pass supplies instructions, cycles, cache lines and the untimed mnemonics.
    report.routines = one_pass(module_path, script, name, true, &report.untimed);
    // Times come from a run without the counting hook, which slows the guest.
    std::vector<RoutineProfile> timed = one_pass(module_path, script, name, false);
    // A time is copied only when both address and call count match. A routine whose call count
    // differs between the two passes keeps 0 seconds.
    for (RoutineProfile &r : report.routines) {
        r.seconds = 0;
        for (const RoutineProfile &t : timed)
            if (t.address == r.address && t.calls == r.calls) r.seconds = t.seconds;
    }
    // Read again, since each pass's bench and its module are gone by now.
    ModuleImage image = read_module_file(module_path);
    report.module_name = image.name;
    report.sizes = module_sizes(image);
    return report;
}

void print_stats(const StatsReport &r, std::ostream &out) {
    const ModuleSizes &s = r.sizes;
    char line[256];
    out << r.module_name << ".gau: " << s.file << " bytes\n";
    std::snprintf(line, sizeof line, "  %-10s %8llu\n", "headers", (unsigned long long)s.headers);
    out << line;
    std::snprintf(line, sizeof line, "  %-10s %8llu  %s\n", "code", (unsigned long long)s.code,
                  joined(s.code_sections).c_str());
    out << line;
    std::snprintf(line, sizeof line, "  %-10s %8llu  %s\n", "data", (unsigned long long)s.data,
                  joined(s.data_sections).c_str());
    out << line;
    std::string kinds;
    uint64_t resource_data = 0;
    for (const auto &[kind, count_bytes] : s.resource_kinds) {
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(count_bytes.first) + " " + kind + " " +
                 std::to_string(count_bytes.second);
        resource_data += count_bytes.second;
    }
    // The remainder is shown only when the resource sections cover the entries' bytes, so a
    // negative difference is never printed.
    if (s.resources >= resource_data)
        kinds += (kinds.empty() ? "" : ", ") + std::string("directory and padding ") +
                 std::to_string(s.resources - resource_data);
    std::snprintf(line, sizeof line, "  %-10s %8llu  %s\n", "resources", (unsigned long long)s.resources,
                  kinds.c_str());
    out << line;
    if (s.other) {
        std::snprintf(line, sizeof line, "  %-10s %8llu\n", "other", (unsigned long long)s.other);
        out << line;
    }
    out << "\nRoutines (" << r.script << "):\n"
        << "own guest instructions per call (the module's code only, host services and nested calls left out)\n"
        << "and the bench's time per call (everything included)\n\n";
    std::snprintf(line, sizeof line, "  %-24s %-12s %7s %9s %7s %7s %10s\n", "routine", "address", "calls", "instr",
                  "min", "max", "us/call");
    out << line;
    for (const RoutineProfile &p : r.routines) {
        std::snprintf(line, sizeof line, "  %-24s %-12s %7llu %9s %7llu %7llu %10s\n", p.role.c_str(), p.routine.c_str(),
                      (unsigned long long)p.calls, fixed(p.own_per_call(), 1).c_str(),
                      (unsigned long long)(p.calls ? p.min_own : 0), (unsigned long long)p.max_own,
                      fixed(p.microseconds_per_call(), 2).c_str());
        out << line;
    }

    out << "\nOn a Pentium (P5): the instructions that ran, timed with the Pentium's published instruction timings\n"
        << "(U/V pairing, prefixes, address interlocks, the x87's latencies and overlap, FXCH pairing, branch\n"
        << "prediction), with the caches holding what the routine uses; apart from that, the 32-byte lines of code\n"
        << "and data a call touches first, which its first use brings into the 8 KB caches\n\n";
    std::snprintf(line, sizeof line, "  %-24s %7s %11s %7s %7s %10s\n", "routine", "calls", "cycles/call", "min", "max",
                  "lines/call");
    out << line;
    for (const RoutineProfile &p : r.routines) {
        std::snprintf(line, sizeof line, "  %-24s %7llu %11s %7llu %7llu %10s\n", p.role.c_str(), (unsigned long long)p.calls,
                      fixed(p.cycles_per_call(), 1).c_str(), (unsigned long long)(p.calls ? p.min_cycles : 0),
                      (unsigned long long)p.max_cycles, fixed(p.lines_per_call(), 1).c_str());
        out << line;
    }
    for (const auto &[mnemonic, count] : r.untimed)
        out << "  (" << count << " " << mnemonic << (count == 1 ? " has" : " have")
            << " no timing in the bench's table and counted 1 cycle each)\n";
    PentiumFrame f = pentium_frame(r);
    // The Pentium cycles available in one host frame, which every percentage below is measured
    // against.
    double budget = kPentiumHz / kHostFramesPerSecond;
    if (f.frames) {
        out << "\nA frame of the gauge (its update, generate and draw, and the value callbacks in them), over " << f.frames
            << (f.frames == 1 ? " frame" : " frames") << ":\n";
        std::snprintf(line, sizeof line,
                      "  %s cycles: %s%% of one frame of the host at %.0f frames a second on a Pentium 90 (%.0f cycles)\n",
                      fixed(f.cycles, 1).c_str(), fixed(100.0 * f.cycles / budget, 4).c_str(), kHostFramesPerSecond, budget);
        out << line;
        // Each line a frame first touches adds kLineFillCycles: cold = cycles + lines ×
        // kLineFillCycles.
        double cold = f.cycles + f.lines * kLineFillCycles;
        std::snprintf(line, sizeof line,
                      "  with the caches empty at the frame's start: at most %s lines, %s cycles at an assumed %.0f a line "
                      "(a 3-1-1-1 burst on a 60 MHz bus): %s%%\n",
                      fixed(f.lines, 1).c_str(), fixed(cold, 1).c_str(), kLineFillCycles,
                      fixed(100.0 * cold / budget, 4).c_str());
        out << line;
        out << "  The host's own work in the frame (the services the gauge calls: reading variables, drawing the "
               "elements) is left out.\n";
    } else {
        out << "\nNo update ran, so there is no frame of the gauge to give a share of the host's frame for.\n";
    }
}

// Frames are the total calls of the gauge update. Each of the four frame roles adds its own cycles
// and lines divided by that count. Example: 200 updates and a generate with 400000 own cycles add
// 2000 cycles a frame.
PentiumFrame pentium_frame(const StatsReport &report) {
    PentiumFrame f;
    for (const RoutineProfile &p : report.routines)
        if (p.role == "gauge update") f.frames += p.calls;
    // With no update there is nothing to divide by, so frames stays 0 and print_stats prints its
    // no-frame sentence instead.
    if (!f.frames) return f;
    for (const RoutineProfile &p : report.routines) {
        if (p.role != "gauge update" && p.role != "gauge generate" && p.role != "gauge draw" && p.role != "value callback")
            continue;
        f.cycles += double(p.own_cycles) / double(f.frames);
        f.lines += double(p.own_lines) / double(f.frames);
    }
    return f;
}

int stats_command(const std::string &module_path, const std::string &script_path, std::ostream &out,
                  std::ostream &err) {
    // Only a BenchError is caught; it is printed on one line to `err` and gives exit code 1.
    try {
        print_stats(profile_module(module_path, script_path), out);
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace bench
