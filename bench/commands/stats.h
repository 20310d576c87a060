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
};
StatsReport profile_module(const std::string &module_path, const std::string &script_path);

void print_stats(const StatsReport &report, std::ostream &out);

// The command; returns the exit code.
int stats_command(const std::string &module_path, const std::string &script_path, std::ostream &out,
                  std::ostream &err);

}  // namespace bench
