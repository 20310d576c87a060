// `gaugebench stats MODULE.gau [SCRIPT]`: what each routine of a module
// costs, and what the module file is made of.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "module_image.h"
#include "profile.h"

namespace bench {

// The module file by what its bytes hold.
struct ModuleSizes {
    uint64_t file = 0;
    uint64_t headers = 0;    // DOS and PE headers, section table
    uint64_t code = 0;       // executable sections
    uint64_t data = 0;       // every other section but the resources
    uint64_t resources = 0;  // the section holding the resource directory
    uint64_t other = 0;      // whatever lies outside headers and sections (symbols, padding)
    std::vector<std::string> code_sections, data_sections;
    // Resource data by type ("BITMAP", "SOUND", "VERSION"): count and bytes.
    std::map<std::string, std::pair<unsigned, uint64_t>> resource_kinds;
};
ModuleSizes module_sizes(const ModuleImage &m);

// Profiles one module: the script's steps (or, without a script, the
// built-in exercise: install, initialize, query, 200 frames of update,
// generate and draw, 50 calls of each mouse handler at its area's centre,
// kill), once counting instructions and once timing without the counting.
struct StatsReport {
    std::string module_name;
    std::string script;  // "built-in exercise" or the script path
    ModuleSizes sizes;
    std::vector<RoutineProfile> routines;  // instructions from the counting run, times from the other
    // Instructions the Pentium timing has no figures for, by mnemonic.
    std::map<std::string, uint64_t> untimed;
};

// A frame of the gauge on a Pentium: its update, generate and draw calls
// (and the value callbacks called in them), per frame, from a report.
struct PentiumFrame {
    uint64_t frames = 0;   // update calls
    double cycles = 0;     // per frame, caches aside
    double lines = 0;      // per frame: 32-byte lines a frame's calls touch first, at most
};
PentiumFrame pentium_frame(const StatsReport &report);

// The Pentium 90 the share of a frame is given for, at the host's 18 frames a second.
constexpr double kPentiumHz = 90e6;
constexpr double kHostFramesPerSecond = 18.0;
// What a line not in the caches is taken to cost here: a 3-1-1-1 burst
// from the second-level cache, 6 clocks of a 60 MHz bus, at 1.5 core
// clocks each.  An assumption, said where it is used.
constexpr double kLineFillCycles = 9.0;
StatsReport profile_module(const std::string &module_path, const std::string &script_path);

void print_stats(const StatsReport &report, std::ostream &out);

// The command; returns the exit code.
int stats_command(const std::string &module_path, const std::string &script_path, std::ostream &out,
                  std::ostream &err);

}  // namespace bench
