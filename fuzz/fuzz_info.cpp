// `gaugebench info` over any module file, under any file name (see
// named_module.h): module_info() from the file's bytes, then written both
// ways, as `info --json` and as plain `info` write it.  The module either
// gives its record or is refused with one sentence; the JSON is written
// without an exception and reads back to the same text; both outputs are
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "info.h"
#include "named_module.h"

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void finding(const char *what, const std::exception &e) {
    std::fprintf(stderr, "%s: %s: %s\n", what, typeid(e).name(), e.what());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::NamedModule input = fuzz_check::split_named_module(data, size);
    json info;
    bool read = false;
    fuzz_check::refused_cleanly([&] {
        info = bench::module_info(std::move(input.file), input.path);
        read = true;
    });
    if (!read) return 0;

    std::string written;
    try {
        written = info.dump();
    } catch (const std::exception &e) {
        finding("info --json could not be written", e);
    }
    fuzz_check::valid_utf8(written, "info --json");
    try {
        if (json::parse(written).dump() != written) {
            std::fprintf(stderr, "info --json does not read back to the same text: %s\n", written.c_str());
            std::abort();
        }
    } catch (const std::exception &e) {
        finding("info --json does not read back", e);
    }

    std::ostringstream text;
    try {
        bench::print_info_text(info, text);
    } catch (const std::exception &e) {
        finding("info could not be written", e);
    }
    fuzz_check::valid_utf8(text.str(), "info");
    return 0;
}
