/*
 * Turns a 32-bit Windows DLL into a ModuleImage and places it in the emulator's guest memory.
 * read_module_file and parse_module_bytes do everything that needs no guest memory: the header
 * checks, the section layout, and reading imports, exports, resources and COFF routine names.
 * map_module then picks a base, relocates the image, binds each import slot to a trap address from
 * the ImportProvider, and maps it in runs of equal page protection. unmap_module undoes the
 * mapping. A nonzero base on the ModuleImage is what marks it as mapped.
 */
#include "module_image.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "cpu.h"
#include "errors.h"
#include "guest_layout.h"
#include "outside_file.h"

namespace bench {

namespace {

// Import library names are compared in lower case against the provider's lower-case keys.
std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// For example, "gauges/Fuel.gau" gives "Fuel". When there is no '/', npos + 1 wraps to 0 and the
// whole path is kept. A dot at position 0 is not taken as an extension.
std::string base_name(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Per-page protection from the sections that cover each page; pages that
// no section covers (headers, gaps) are read-only.
std::vector<uint32_t> page_protection(const ModuleImage &m) {
    // build_image rounds the image up to whole pages, so this division leaves nothing over.
    size_t pages = m.image.size() / kPageSize;
    std::vector<uint32_t> prot(pages, 0);
    for (const auto &s : m.pe.sections) {
        // Flags are OR'ed over every section touching a page, so a page shared by code and data
        // gets both sets of rights.
        uint32_t p = (s.readable() ? UC_PROT_READ : 0) | (s.writable() ? UC_PROT_WRITE : 0) |
                     (s.executable() ? UC_PROT_EXEC : 0);
        // parse_pe_headers has already replaced a zero virtual size with the raw size, so only
        // sections empty in both are skipped here.
        if (s.virtual_size == 0) continue;
        size_t first = s.virtual_address / kPageSize;
        // This is the page holding the section's last byte. For example, address 0x1000 with size
        // 0x1001 ends on page 2.
        size_t last = (uint64_t(s.virtual_address) + s.virtual_size - 1) / kPageSize;
        for (size_t i = first; i <= last && i < pages; ++i) prot[i] |= p;
    }
    for (auto &p : prot)
        if (p == 0) p = UC_PROT_READ;
    return prot;
}

// A forced base is taken only if base_problem accepts it, it stays below 2 GB and its range is
// free; otherwise it is refused with a sentence. Without one, the preferred base is used if it is
// free and above the bench area. Failing that, the first free 64 KiB step from
// kRelocationSearchStart is used.
uint32_t choose_base(const Cpu &cpu, const ModuleImage &m, const LoadOptions &options) {
    uint32_t size = uint32_t(m.image.size());
    auto usable = [&](uint64_t base) { return base >= kBenchAreaEnd && cpu.is_free(base, size); };
    if (uint32_t base = options.forced_base) {
        std::string problem = base_problem(base);
        if (!problem.empty()) throw BaseRefused("the base " + hex32(base) + " " + problem);
        if (uint64_t(base) + size > kUserSpaceEnd)
            throw BaseRefused("its image of " + std::to_string(size) + " bytes would run from the base " + hex32(base) +
                              " past " + hex32(kUserSpaceEnd) + ", the end of the 2 GB a 32-bit Windows gives a program");
        if (!usable(base))
            throw BaseRefused("the base " + hex32(base) + " is not free for its " + std::to_string(size) +
                              " bytes (another module is there)");
        return base;
    }
    if (usable(m.pe.image_base)) return m.pe.image_base;
    // The bound is kUserSpaceEnd, so a found image never reaches the system half.
    for (uint64_t base = kRelocationSearchStart; base + size <= 0x80000000ull; base += 0x10000)
        if (usable(base)) return uint32_t(base);
    throw BenchError("there is no free place in guest memory for its " + std::to_string(size) + " bytes");
}

}  // namespace

// The checks run from the most basic rule to the bench-specific one, so the sentence names the
// first rule broken.
std::string base_problem(uint32_t base) {
    if (base >= kUserSpaceEnd)
        return "lies in the upper 2 GB, which a 32-bit Windows keeps for the system; a DLL's base lies below " +
               hex32(kUserSpaceEnd);
    if (base % 0x10000 != 0) return "is not a multiple of 64 KiB (0x10000), as every DLL's base on Windows is";
    if (base < kLowestBase) return "lies in the first 64 KiB, where Windows maps nothing";
    if (base < kBenchAreaEnd)
        return "lies in the bench's own memory (the host's records and the stack, up to " + hex32(kBenchAreaEnd - 1) +
               "); a base from " + hex32(kBenchAreaEnd) + " up is free";
    return "";
}

// Names are looked up by RVA, and only for addresses inside the mapped range. Any other address is
// described by its hex value.
std::string ModuleImage::routine_name(uint32_t address) const {
    if (contains(address)) {
        auto it = routine_names.find(address - base);
        if (it != routine_names.end()) return it->second;
    }
    return "routine " + hex32(address);
}

uint32_t ModuleImage::export_address(const std::string &export_name) const {
    const PeExport *e = exports.find(export_name);
    if (!e) throw BenchError("it does not export " + export_name);
    // A forwarded export's RVA points at a name string inside the export directory, not at code,
    // so it has no address to call.
    if (e->forwarder) throw BenchError("its export " + export_name + " is forwarded to another library");
    return base + e->rva;
}

ModuleImage parse_module_bytes(std::vector<uint8_t> file, const std::string &path) {
    ModuleImage m;
    m.path = one_line(path);
    m.name = one_line(base_name(path));
    m.file = std::move(file);
    // The image is laid out from the headers and file. Imports, exports and resources are then
    // read from it by RVA, while the COFF symbols, which are not part of the image, come from the
    // file.
    m.pe = parse_pe_headers(m.file);
    m.image = build_image(m.pe, m.file);
    m.imports = parse_imports(m.pe, m.image);
    m.exports = parse_exports(m.pe, m.image);
    auto [res_rva, res_size] = m.pe.dirs[kDirResource];
    m.resources = ResourceTable(parse_resource_directory(m.image, res_rva, res_size));
    m.routine_names = parse_coff_function_names(m.pe, m.file);
    return m;
}

ModuleImage read_module_file(const std::string &path) {
    // A file far larger than any acceptable image is refused before reading it.
    return parse_module_bytes(read_outside_file(path, uint64_t(kMaxImageSize) * 2, "a regular file"), path);
}

void map_module(Cpu &cpu, ModuleImage &m, const ImportProvider &provider, const LoadOptions &options) {
    // Relocations first, then binding, as Windows does: a relocation that
    // lands on an import slot must not move the bound address.
    uint32_t base = choose_base(cpu, m, options);
    if (base != m.pe.image_base) {
        if (m.pe.relocs_stripped() || m.pe.dirs[kDirBaseReloc].second == 0)
            throw BenchError("it cannot be moved from its preferred base " + hex32(m.pe.image_base) +
                             " (it has no relocations), and that place is taken");
        // The delta is unsigned, so moving to a lower base wraps, and the addition in
        // apply_relocations wraps back. For example, 0x10000000 to 0x20000000 adds 0x10000000 to
        // each site.
        apply_relocations(m.image, parse_relocations(m.pe, m.image), base - m.pe.image_base);
    } else {
        // The result is discarded. Parsing still refuses a damaged directory or an unsupported
        // relocation type, so such a module fails at any base.
        parse_relocations(m.pe, m.image);  // checked even when not needed
    }

    // Windows looks for every library before it binds a single function.
    for (const auto &imp : m.imports)
        if (provider.unavailable.count(lower(imp.dll)))
            throw BenchError("it needs " + imp.dll + ", which is not available");
    // Only imports by ordinal can be bound. An import by name, or one whose trap address is 0,
    // leaves target at 0 and is refused.
    for (const auto &imp : m.imports) {
        auto lib = provider.by_ordinal.find(lower(imp.dll));
        uint32_t target = 0;
        if (lib != provider.by_ordinal.end() && imp.by_ordinal) {
            auto fn = lib->second.find(imp.ordinal);
            if (fn != lib->second.end()) target = fn->second;
        }
        if (!target)
            throw NotForTheBench("module imports " + imp.describe() + ", which the bench does not provide",
                                 "it calls " + (imp.by_ordinal ? "entry " + std::to_string(imp.ordinal) : imp.name) + " of " +
                                     imp.dll + ", which the bench does not provide");
        // Writes the trap address into the import's IAT slot in the image, before the image is
        // copied to guest memory.
        store_u32(&m.image[imp.iat_rva], target);
    }
    // base is set only after every check has passed, so a module that failed to load keeps base 0.
    m.base = base;
    m.mapped_size = uint32_t(m.image.size());

    // One mapping per run of pages with equal protection: changing
    // protection afterwards is slow in the emulator.
    std::vector<uint32_t> prot = page_protection(m);
    // For example, protections [R, RX, RX, RW] give three mappings: one page, two pages, one page.
    size_t i = 0;
    while (i < prot.size()) {
        size_t j = i;
        while (j < prot.size() && prot[j] == prot[i]) ++j;
        uint32_t at = base + uint32_t(i * kPageSize), size = uint32_t((j - i) * kPageSize);
        cpu.map(at, size, prot[i], m.name + "'s image");
        cpu.load(at, &m.image[i * kPageSize], size);
        i = j;
    }
    cpu.forget_code(base, m.mapped_size);
}

void unmap_module(Cpu &cpu, ModuleImage &m) {
    // A module that is not mapped, or is already unmapped, is left as it is, so a second call does
    // nothing.
    if (!m.base) return;
    cpu.unmap(m.base, m.mapped_size);
    m.base = 0;
}

}  // namespace bench
