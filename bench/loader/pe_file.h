// The PE32 (i386 DLL) reader.  Pure functions over byte spans: each returns
// its result or throws one FormatError sentence, so the loader, `info` and
// the fuzz targets share them.  "Image" below means the module laid out at
// its RVAs (what build_image returns), which is how Windows sees it too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"

namespace bench {

constexpr uint32_t kMaxImageSize = 64u << 20;  // refuse anything larger

// Counts and lengths the loader reads, each far above what a gauge needs
// (the Wexa gauges import at most 3 functions and have about 200 symbols);
// beyond them a module is refused before the memory is taken.
constexpr unsigned kMaxImportLibraries = 256;
constexpr unsigned kMaxImportsPerLibrary = 4096;
constexpr unsigned kMaxImports = 16384;
constexpr uint32_t kMaxCoffSymbols = 262144;
constexpr uint32_t kMaxCoffStringTable = 4u << 20;
constexpr size_t kMaxCoffNameLength = 1024;

enum DataDirectory : unsigned {
    kDirExport = 0,
    kDirImport = 1,
    kDirResource = 2,
    kDirBaseReloc = 5,
    kDirTls = 9,
};

struct PeSection {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;  // what the image holds (raw size if 0)
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
    bool readable() const { return characteristics & 0x40000000u; }
    bool writable() const { return characteristics & 0x80000000u; }
    bool executable() const { return characteristics & 0x20000000u; }
};

struct PeHeaders {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t entry_rva = 0;
    uint32_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t symbol_table_offset = 0;
    uint32_t symbol_count = 0;
    std::array<std::pair<uint32_t, uint32_t>, 16> dirs{};  // rva, size
    std::vector<PeSection> sections;

    bool relocs_stripped() const { return characteristics & 0x0001u; }
    const PeSection *section_at(uint32_t rva) const;
};

struct PeImport {
    std::string dll;
    bool by_ordinal = false;
    uint16_t ordinal = 0;
    std::string name;
    uint32_t iat_rva = 0;  // where the bound address goes
    std::string describe() const;  // "KERNEL32.dll!Sleep" or "FSSound.dll ordinal 3"
};

struct PeExport {
    uint32_t ordinal = 0;
    std::string name;  // empty when exported by ordinal only
    uint32_t rva = 0;
    bool forwarder = false;
};

struct PeExports {
    std::string dll_name;
    std::vector<PeExport> entries;
    const PeExport *find(const std::string &name) const;
};

// Checks the headers and the section table against the file.
PeHeaders parse_pe_headers(Bytes file);

// Headers and sections laid out at their RVAs; size is size_of_image
// rounded up to whole 4 KiB pages.
std::vector<uint8_t> build_image(const PeHeaders &pe, Bytes file);

// RVAs of the 32-bit words that base relocations adjust.
std::vector<uint32_t> parse_relocations(const PeHeaders &pe, Bytes image);
void apply_relocations(std::span<uint8_t> image, const std::vector<uint32_t> &sites, uint32_t delta);

std::vector<PeImport> parse_imports(const PeHeaders &pe, Bytes image);
PeExports parse_exports(const PeHeaders &pe, Bytes image);

// Function names from the COFF symbol table, if the file still has one, by
// RVA.  Used only to name routines in messages, so damage just ends the
// walk; only a table beyond the limits above is refused.
std::map<uint32_t, std::string> parse_coff_function_names(const PeHeaders &pe, Bytes file);

}  // namespace bench
