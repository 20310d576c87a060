// `gaugebench info`: what a module is, read from its file and, for what
// only shows at run time (the mouse table, loaded pictures, calibration
// angles), from a quiet install under the bench.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// Throws a BenchError sentence if the module cannot be read or loaded.
nlohmann::ordered_json module_info(const std::string &path);
// The same for a file's bytes read already; `path` names it as its own would.
nlohmann::ordered_json module_info(std::vector<uint8_t> file, const std::string &path);

// The same data for people: one "key: value" line per item, nested by indent.
void print_info_text(const nlohmann::ordered_json &info, std::ostream &out);

int info_command(const std::string &path, bool json, std::ostream &out, std::ostream &err);

}  // namespace bench
