// The version record reader over any bytes, as a VERSION resource would
// hand them.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::refused_cleanly([&] {
        bench::VersionInfo v = bench::parse_version_info(bench::Bytes(data, size));
        (void)bench::version_quad(v.fixed.file_version_ms, v.fixed.file_version_ls);
    });
    return 0;
}
