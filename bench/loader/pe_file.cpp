/*
 * Reads and checks the headers of a 32-bit i386 PE DLL and the tables a loader needs from it.
 * parse_pe_headers checks the MZ, COFF and optional headers, the data directories and the section
 * table against the file and image sizes. build_image lays the header bytes and each section's raw
 * data out at their RVAs in a zero-filled, page-rounded buffer. The relocation, import and export
 * readers then work on that image by RVA, while parse_coff_function_names reads the symbol table
 * from the file itself. Reader calls carry a phrase naming the structure, used in error sentences.
 */
#include "pe_file.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace bench {

namespace {

constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kOptionalMagicPe32 = 0x010b;
constexpr uint16_t kFileDll = 0x2000;
constexpr unsigned kMaxSections = 96;  // the Windows loader's own limit
// Image sizes are rounded up to this page size.
constexpr uint32_t kPage = 0x1000;

std::string hex(uint32_t v) {
    char buf[16];
    // Sixteen bytes hold the longest result, "0xffffffff" plus its terminator.
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string dir_name(unsigned index) {
    switch (index) {
    case kDirExport: return "export directory";
    case kDirImport: return "import directory";
    case kDirResource: return "resource directory";
    case kDirBaseReloc: return "relocation directory";
    default: return "data directory " + std::to_string(index);
    }
}

}  // namespace

// Matches against the larger of the virtual and raw sizes, and returns the first section in table
// order that contains rva.
const PeSection *PeHeaders::section_at(uint32_t rva) const {
    for (const auto &s : sections) {
        uint32_t size = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.virtual_address && rva - s.virtual_address < size) return &s;
    }
    return nullptr;
}

std::string PeImport::describe() const {
    if (by_ordinal) return dll + " ordinal " + std::to_string(ordinal);
    return dll + "!" + name;
}

// Compares names exactly, case included, and returns the first match.
const PeExport *PeExports::find(const std::string &name) const {
    for (const auto &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

PeHeaders parse_pe_headers(Bytes file) {
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z')
        throw FormatError("it is not a PE file (no MZ header)");
    ByteReader r(file, "the file is truncated");
    if (file.size() < 0x40) throw FormatError("the file is truncated: it ends inside the MZ header");
    // The MZ header's field at 0x3c gives the file offset of the PE signature.
    uint32_t pe_off = r.u32(0x3c, "the MZ header");
    if (!fits(pe_off, 4, file.size()) || std::memcmp(&file[pe_off], "PE\0\0", 4) != 0)
        throw FormatError("it is not a PE file (no PE signature)");
    // Offsets are widened to 64 bits, so a pe_off near 4 GiB cannot wrap past the end checks.
    uint64_t coff = uint64_t(pe_off) + 4;
    if (!fits(coff, 20, file.size())) throw FormatError("the file is truncated: it ends inside the COFF header");

    PeHeaders pe;
    pe.machine = r.u16(coff, "the COFF header");
    if (pe.machine != kMachineI386)
        throw FormatError("it is not an i386 module (machine " + hex(pe.machine) + ")");
    unsigned nsections = r.u16(coff + 2, "the COFF header");
    pe.symbol_table_offset = r.u32(coff + 8, "the COFF header");
    pe.symbol_count = r.u32(coff + 12, "the COFF header");
    unsigned opt_size = r.u16(coff + 16, "the COFF header");
    pe.characteristics = r.u16(coff + 18, "the COFF header");
    if (!(pe.characteristics & kFileDll)) throw FormatError("it is not a DLL");

    uint64_t opt = coff + 20;
    // The fixed PE32 fields end with the directory count at 92, so the header must have at least
    // 96 bytes.
    if (opt_size < 96 || !fits(opt, opt_size, file.size()))
        throw FormatError("the file is truncated: it ends inside the optional header");
    uint16_t magic = r.u16(opt, "the optional header");
    if (magic != kOptionalMagicPe32)
        throw FormatError("it is not a 32-bit PE module (optional header magic " + hex(magic) + ")");
    pe.entry_rva = r.u32(opt + 16, "the optional header");
    pe.image_base = r.u32(opt + 28, "the optional header");
    pe.section_alignment = r.u32(opt + 32, "the optional header");
    pe.file_alignment = r.u32(opt + 36, "the optional header");
    pe.size_of_image = r.u32(opt + 56, "the optional header");
    pe.size_of_headers = r.u32(opt + 60, "the optional header");
    uint32_t ndirs = r.u32(opt + 92, "the optional header");
    if (pe.size_of_image == 0 || pe.size_of_image > kMaxImageSize)
        throw FormatError("its image size " + hex(pe.size_of_image) + " is outside the bench's limit of 64 MiB");
    if (pe.image_base % 0x10000 != 0)
        throw FormatError("its preferred base " + hex32(pe.image_base) + " is not a multiple of 64 KiB");
    // What the Windows loader refuses: alignments that are not powers of
    // two, and a file alignment below 512 unless the sections are laid out
    // in the file as in memory (both alignments equal).
    auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (!power_of_two(pe.section_alignment))
        throw FormatError("its optional header's section alignment " + hex(pe.section_alignment) + " is not a power of two");
    if (!power_of_two(pe.file_alignment))
        throw FormatError("its optional header's file alignment " + hex(pe.file_alignment) + " is not a power of two");
    if (pe.file_alignment < 512 && pe.file_alignment != pe.section_alignment)
        throw FormatError("its optional header's file alignment " + hex(pe.file_alignment) +
                          " is below 0x200 and differs from its section alignment " + hex(pe.section_alignment));
    if (pe.size_of_headers > pe.size_of_image)
        throw FormatError("its headers (" + hex(pe.size_of_headers) + " bytes) are larger than its image");
    // At most 16 directories are read, whatever the header claims. 16 of them need 96 + 16 * 8 =
    // 224 bytes of optional header.
    ndirs = std::min<uint32_t>(ndirs, 16);
    if (96 + uint64_t(ndirs) * 8 > opt_size)
        throw FormatError("its optional header is too short for its " + std::to_string(ndirs) + " data directories");
    for (unsigned i = 0; i < ndirs; ++i) {
        uint32_t rva = r.u32(opt + 96 + i * 8, "the data directories");
        uint32_t size = r.u32(opt + 100 + i * 8, "the data directories");
        // A directory of size 0 counts as absent, whatever its RVA, and later readers test only
        // the size.
        if (size != 0 && !fits(rva, size, pe.size_of_image))
            throw FormatError("its " + dir_name(i) + " lies outside the image");
        pe.dirs[i] = {rva, size};
    }
    if (pe.dirs[kDirTls].first != 0 || pe.dirs[kDirTls].second != 0)
        throw NotForTheBench("it has a TLS directory (thread-local storage), which a gauge has no use for and whose "
                             "callbacks the bench does not run",
                             "it keeps data for each thread, as a compiler's run-time library does");

    if (nsections == 0 || nsections > kMaxSections)
        throw FormatError("it has " + std::to_string(nsections) + " sections (the bench accepts 1 to 96)");
    // The section table starts where the optional header's declared size ends, not at a fixed
    // offset.
    uint64_t table = opt + opt_size;
    if (!fits(table, uint64_t(nsections) * 40, file.size()))
        throw FormatError("the file is truncated: it ends inside the section table");
    for (unsigned i = 0; i < nsections; ++i) {
        uint64_t h = table + i * 40;
        PeSection s;
        // A section name has at most 8 bytes and needs no terminator when it fills all 8.
        for (unsigned k = 0; k < 8 && file[h + k]; ++k) s.name.push_back(char(file[h + k]));
        s.name = one_line(s.name);
        s.virtual_size = r.u32(h + 8, "the section table");
        s.virtual_address = r.u32(h + 12, "the section table");
        s.raw_size = r.u32(h + 16, "the section table");
        s.raw_offset = r.u32(h + 20, "the section table");
        s.characteristics = r.u32(h + 36, "the section table");
        // A section with no virtual size takes its raw size, as the loader does.
        if (s.virtual_size == 0) s.virtual_size = s.raw_size;
        if (s.raw_size != 0 && !fits(s.raw_offset, s.raw_size, file.size()))
            throw FormatError("section " + s.name + " lies outside the file (raw data at " + hex(s.raw_offset) +
                              ", " + hex(s.raw_size) + " bytes; the file has " + hex(uint32_t(file.size())) +
                              ")");
        // The min never exceeds virtual_size, so span equals the virtual size. The whole section
        // must lie between the headers and size_of_image.
        uint32_t span = std::max(s.virtual_size, std::min(s.raw_size, s.virtual_size));
        if (s.virtual_address < pe.size_of_headers || !fits(s.virtual_address, span, pe.size_of_image))
            throw FormatError("section " + s.name + " lies outside the image");
        // Each new section is compared with every earlier one by virtual range, so all the
        // accepted sections are pairwise disjoint.
        for (const auto &o : pe.sections) {
            bool overlap = s.virtual_address < o.virtual_address + o.virtual_size &&
                           o.virtual_address < s.virtual_address + s.virtual_size;
            if (overlap)
                throw FormatError("sections " + o.name + " and " + s.name + " overlap in the image");
        }
        pe.sections.push_back(s);
    }
    return pe;
}

std::vector<uint8_t> build_image(const PeHeaders &pe, Bytes file) {
    // For example, a size_of_image of 0x2345 gives a 0x3000-byte buffer. Bytes beyond a section's
    // raw data stay zero.
    uint64_t size = (uint64_t(pe.size_of_image) + kPage - 1) / kPage * kPage;
    std::vector<uint8_t> image(size, 0);
    size_t head = std::min<size_t>({pe.size_of_headers, file.size(), image.size()});
    std::copy_n(file.begin(), head, image.begin());
    for (const auto &s : pe.sections) {
        // Raw data beyond the virtual size is file padding, not image.
        uint32_t n = std::min(s.raw_size, s.virtual_size);
        // The raw range was checked against the file, and the virtual range against size_of_image,
        // in parse_pe_headers.
        if (n) std::copy_n(file.begin() + s.raw_offset, n, image.begin() + s.virtual_address);
    }
    return image;
}

// Each block has an 8-byte head, the page RVA and the block size in bytes, then 2-byte entries:
// type in the top 4 bits, page offset in the low 12. For example, entry 0x3123 in page 0x1000 is
// type 3 (a 32-bit HIGHLOW fix-up) at RVA 0x1123.
std::vector<uint32_t> parse_relocations(const PeHeaders &pe, Bytes image) {
    std::vector<uint32_t> sites;
    auto [dir, dir_size] = pe.dirs[kDirBaseReloc];
    if (dir_size == 0) return sites;
    ByteReader r(image, "its relocation directory is damaged");
    uint64_t off = 0;
    while (off + 8 <= dir_size) {
        uint32_t page = r.u32(dir + off, "a relocation block");
        uint32_t block = r.u32(dir + off + 4, "a relocation block");
        if (block == 0 && page == 0) break;  // some linkers pad with a zero block
        // The block size covers its own head, so it is at least 8, holds whole entries (even), and
        // must end inside the directory.
        if (block < 8 || block % 2 != 0 || !fits(off, block, dir_size))
            throw FormatError("its relocation directory is damaged: a block at " + hex(dir + uint32_t(off)) +
                              " has size " + std::to_string(block));
        for (uint64_t e = 8; e + 2 <= block; e += 2) {
            uint16_t entry = r.u16(dir + off + e, "a relocation entry");
            unsigned type = entry >> 12;
            uint64_t rva = uint64_t(page) + (entry & 0xfff);
            if (type == 0) continue;  // IMAGE_REL_BASED_ABSOLUTE: padding
            if (type != 3)
                throw FormatError("it has a relocation of type " + std::to_string(type) + " at RVA " +
                                  hex(uint32_t(rva)) + ", which the bench does not apply");
            if (!fits(rva, 4, pe.size_of_image))
                throw FormatError("a relocation at RVA " + hex(uint32_t(rva)) + " lies outside the image");
            sites.push_back(uint32_t(rva));
        }
        off += block;
    }
    return sites;
}

void apply_relocations(std::span<uint8_t> image, const std::vector<uint32_t> &sites, uint32_t delta) {
    for (uint32_t rva : sites) {
        if (!fits(rva, 4, image.size()))
            throw FormatError("a relocation at RVA " + hex(rva) + " lies outside the image");
        // The 32-bit value at each site is moved by delta, wrapping modulo 2^32.
        store_u32(&image[rva], load_u32(&image[rva]) + delta);
    }
}

// Import descriptors are 20 bytes: the lookup table RVA at 0, the name RVA at 12 and the IAT RVA
// at 16. A descriptor with no name and no IAT ends the list, and a missing lookup table falls back
// to the IAT. A thunk with its high bit set carries an ordinal in its low 16 bits. Otherwise it is
// the RVA of a 2-byte hint, kept in ordinal, followed by the name.
std::vector<PeImport> parse_imports(const PeHeaders &pe, Bytes image) {
    std::vector<PeImport> imports;
    auto [dir, dir_size] = pe.dirs[kDirImport];
    if (dir_size == 0) return imports;
    ByteReader r(image, "its import directory is damaged");
    for (unsigned d = 0;; ++d) {
        uint64_t desc = uint64_t(dir) + d * 20;
        uint32_t lookup = r.u32(desc, "an import descriptor");
        uint32_t name_rva = r.u32(desc + 12, "an import descriptor");
        uint32_t iat = r.u32(desc + 16, "an import descriptor");
        if (name_rva == 0 && iat == 0) break;
        // The limit is tested after the terminator check, so exactly kMaxImportLibraries
        // descriptors are accepted.
        if (d >= kMaxImportLibraries)
            throw FormatError("its import directory names more than " + std::to_string(kMaxImportLibraries) +
                              " libraries (the bench reads at most " + std::to_string(kMaxImportLibraries) + ")");
        std::string dll = r.cstr(name_rva, 256, "a library name");
        if (lookup == 0) lookup = iat;
        for (unsigned t = 0;; ++t) {
            uint32_t thunk = r.u32(uint64_t(lookup) + t * 4, "an import lookup table");
            if (thunk == 0) break;
            if (t >= kMaxImportsPerLibrary)
                throw FormatError("its import directory lists more than " + std::to_string(kMaxImportsPerLibrary) +
                                  " imports from " + dll + " (the bench reads at most " +
                                  std::to_string(kMaxImportsPerLibrary) + " per library)");
            if (imports.size() >= kMaxImports)
                throw FormatError("its import directory lists more than " + std::to_string(kMaxImports) +
                                  " imports in all (the bench reads at most " + std::to_string(kMaxImports) + ")");
            PeImport imp;
            imp.dll = dll;
            imp.iat_rva = uint32_t(uint64_t(iat) + t * 4);
            r.need(imp.iat_rva, 4, "an import address table");
            if (thunk & 0x80000000u) {
                imp.by_ordinal = true;
                imp.ordinal = uint16_t(thunk);
            } else {
                imp.ordinal = r.u16(thunk, "an import name");
                imp.name = r.cstr(uint64_t(thunk) + 2, 512, "an import name");
            }
            imports.push_back(std::move(imp));
        }
    }
    return imports;
}

// Each name is tied to a function index through the ordinal table, and each function's ordinal is
// base plus its index. For example, base 1 gives index 0 ordinal 1. Functions without a name keep
// an empty one.
PeExports parse_exports(const PeHeaders &pe, Bytes image) {
    PeExports ex;
    auto [dir, dir_size] = pe.dirs[kDirExport];
    if (dir_size == 0) return ex;
    ByteReader r(image, "its export directory is damaged");
    uint32_t name_rva = r.u32(dir + 12, "the export directory");
    uint32_t base = r.u32(dir + 16, "the export directory");
    uint32_t nfuncs = r.u32(dir + 20, "the export directory");
    uint32_t nnames = r.u32(dir + 24, "the export directory");
    uint32_t funcs = r.u32(dir + 28, "the export directory");
    uint32_t names = r.u32(dir + 32, "the export directory");
    uint32_t ords = r.u32(dir + 36, "the export directory");
    if (nfuncs > 65536 || nnames > nfuncs)
        throw FormatError("its export directory is damaged: " + std::to_string(nfuncs) + " functions, " +
                          std::to_string(nnames) + " names");
    if (name_rva) ex.dll_name = r.cstr(name_rva, 256, "the library name");
    r.need(funcs, uint64_t(nfuncs) * 4, "the export address table");
    r.need(names, uint64_t(nnames) * 4, "the export name table");
    r.need(ords, uint64_t(nnames) * 2, "the export ordinal table");
    std::vector<std::string> by_index(nfuncs);
    for (uint32_t i = 0; i < nnames; ++i) {
        uint16_t index = r.u16(ords + uint64_t(i) * 2, "the export ordinal table");
        if (index >= nfuncs)
            throw FormatError("its export directory is damaged: a name refers to function " + std::to_string(index));
        by_index[index] = r.cstr(r.u32(names + uint64_t(i) * 4, "the export name table"), 512, "an export name");
    }
    for (uint32_t i = 0; i < nfuncs; ++i) {
        uint32_t rva = r.u32(funcs + uint64_t(i) * 4, "the export address table");
        if (rva == 0) continue;  // a hole in the ordinal range
        PeExport e;
        e.ordinal = base + i;
        e.name = by_index[i];
        e.rva = rva;
        // A forwarded export's RVA points into the export directory itself, at a forwarder string.
        e.forwarder = rva >= dir && rva - dir < dir_size;
        ex.entries.push_back(e);
    }
    return ex;
}

// Symbols are 18 bytes: name or string-table offset (0 to 8), value (8), 1-based section number
// (12), type (14), storage class (16) and aux record count (17). Functions have derived type 0x20
// in bits 4 and 5, and storage class 2 (external) or 3 (static). A name's RVA is its section's
// address plus value.
std::map<uint32_t, std::string> parse_coff_function_names(const PeHeaders &pe, Bytes file) {
    std::map<uint32_t, std::string> names;
    uint64_t table = pe.symbol_table_offset;
    uint64_t count = pe.symbol_count;
    // A missing symbol table, or one that does not fit in the file, gives no names rather than an
    // error.
    if (table == 0 || !fits(table, count * 18, file.size())) return names;
    if (count > kMaxCoffSymbols)
        throw FormatError("its COFF symbol table has " + std::to_string(count) + " symbols (the bench reads at most " +
                          std::to_string(kMaxCoffSymbols) + ")");
    uint64_t strings = table + count * 18;
    // The string table follows the symbols and starts with its own 4-byte size. Offsets into it
    // count from that size field.
    uint32_t strings_size = fits(strings, 4, file.size()) ? load_u32(&file[strings]) : 0;
    // A declared size that runs past the file is treated as having no string table.
    if (!fits(strings, strings_size, file.size())) strings_size = 0;
    if (strings_size > kMaxCoffStringTable)
        throw FormatError("its COFF string table is " + std::to_string(strings_size) + " bytes (the bench reads at most " +
                          std::to_string(kMaxCoffStringTable >> 20) + " MiB)");
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *s = &file[table + i * 18];
        uint32_t value = load_u32(s + 8);
        int16_t section = int16_t(s[12] | s[13] << 8);
        uint16_t type = uint16_t(s[14] | s[15] << 8);
        uint8_t storage = s[16];
        uint8_t aux = s[17];
        bool function = (type & 0x30) == 0x20 && (storage == 2 || storage == 3);
        if (function && section > 0 && size_t(section) <= pe.sections.size()) {
            std::string name;
            // A first 4 bytes of zero means the next 4 bytes give the name's offset into the
            // string table.
            if (load_u32(s) == 0) {
                uint32_t off = load_u32(s + 4);
                for (uint64_t k = strings + off; off < strings_size && k < strings + strings_size && file[k]; ++k) {
                    if (name.size() >= kMaxCoffNameLength)
                        throw FormatError("its COFF symbol " + std::to_string(i) + " has a name longer than " +
                                          std::to_string(kMaxCoffNameLength) + " bytes (the bench reads at most " +
                                          std::to_string(kMaxCoffNameLength) + ")");
                    name.push_back(char(file[k]));
                }
            } else {
                for (int k = 0; k < 8 && s[k]; ++k) name.push_back(char(s[k]));
            }
            // For example, "_Foo@8" becomes "Foo". An '@' at position 0 is kept.
            if (!name.empty() && name[0] == '_') name.erase(0, 1);  // i386 C decoration
            if (auto at = name.find('@'); at != std::string::npos && at > 0) name.erase(at);
            uint32_t rva = pe.sections[section - 1].virtual_address + value;
            // emplace keeps the first name found for an RVA.
            if (!name.empty()) names.emplace(rva, one_line(name));
        }
        // Skips the symbol's aux records, which follow it in the table. The loop's ++i then steps
        // past the symbol itself.
        i += aux;
    }
    return names;
}

}  // namespace bench
