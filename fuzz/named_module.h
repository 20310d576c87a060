// The input of the targets that need a file name as well as a module: the
// name on the first line, then the module file's bytes, e.g.
// "Wexa_Warn_Oil.gau\nMZ...".  The name is the module's path for the bench
// (where the gauge's name comes from), so its bytes are fuzzed too; nothing
// is ever written to disk under it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_check {

struct NamedModule {
    std::string path;
    std::vector<uint8_t> file;
};

inline NamedModule split_named_module(const uint8_t *data, size_t size) {
    const uint8_t *end = data + size;
    const uint8_t *newline = std::find(data, end, uint8_t('\n'));
    NamedModule m;
    m.path.assign(reinterpret_cast<const char *>(data), size_t(newline - data));
    if (newline != end) m.file.assign(newline + 1, end);
    return m;
}

}  // namespace fuzz_check
