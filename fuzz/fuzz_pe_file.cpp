// The PE loader's parsers over any file: headers and section table, the
// image laid out from them, base relocations (applied as if moved), imports,
// exports, the resource directory and the COFF symbol names.  Every input
// either parses or is refused with one FormatError sentence.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "module_image.h"
#include "pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    fuzz_check::refused_cleanly([&] {
        bench::ModuleImage m = bench::parse_module_bytes(file, "fuzz.gau");
        for (const auto &imp : m.imports) (void)imp.describe();
        for (const auto &e : m.exports.entries) (void)m.pe.section_at(e.rva);
        // What the loader does when the preferred base is taken.
        bench::apply_relocations(m.image, bench::parse_relocations(m.pe, m.image), 0x10000000u);
    });
    return 0;
}
