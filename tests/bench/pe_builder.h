// Builds small PE32 i386 DLLs in memory for loader tests: one read/write
// section at RVA 0x1000 holding whatever directories a test asks for.
// Tests then break one thing and check the loader's sentence.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench_test {

struct PeBuilder {
    static constexpr uint32_t kBase = 0x10000000;
    static constexpr uint32_t kSectionRva = 0x1000;
    static constexpr uint32_t kSectionRaw = 0x200;
    static constexpr uint32_t kSectionSize = 0x2000;
    static constexpr uint32_t kCoff = 0x44;
    static constexpr uint32_t kOptional = 0x58;
    static constexpr uint32_t kSectionTable = kOptional + 224;

    // Fixed places in the section for each part.
    static constexpr uint32_t kExportRva = 0x1100;
    static constexpr uint32_t kLinkageRva = 0x1400;
    static constexpr uint32_t kImportTableRva = 0x1440;
    static constexpr uint32_t kGaugeRva = 0x1480;
    static constexpr uint32_t kImportRva = 0x1600;
    static constexpr uint32_t kRelocRva = 0x1800;
    static constexpr uint32_t kResourceRva = 0x1a00;

    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSectionRaw + kSectionSize, 0);

    void u16(uint32_t off, uint16_t v) { std::memcpy(&bytes[off], &v, 2); }
    void u32(uint32_t off, uint32_t v) { std::memcpy(&bytes[off], &v, 4); }
    void str(uint32_t off, const std::string &s) { std::memcpy(&bytes[off], s.c_str(), s.size() + 1); }
    static uint32_t at(uint32_t rva) { return rva - kSectionRva + kSectionRaw; }
    void dir(unsigned index, uint32_t rva, uint32_t size) {
        u32(kOptional + 96 + index * 8, rva);
        u32(kOptional + 100 + index * 8, size);
    }

    PeBuilder() {
        bytes[0] = 'M';
        bytes[1] = 'Z';
        u32(0x3c, 0x40);
        std::memcpy(&bytes[0x40], "PE\0\0", 4);
        u16(kCoff, 0x14c);
        u16(kCoff + 2, 1);
        u16(kCoff + 16, 224);
        u16(kCoff + 18, 0x2102);  // DLL, 32-bit, executable
        u16(kOptional, 0x10b);
        u32(kOptional + 28, kBase);
        u32(kOptional + 32, 0x1000);
        u32(kOptional + 36, 0x200);
        u32(kOptional + 56, kSectionRva + kSectionSize);
        u32(kOptional + 60, 0x200);
        u32(kOptional + 92, 16);
        str(kSectionTable, ".data");
        u32(kSectionTable + 8, kSectionSize);
        u32(kSectionTable + 12, kSectionRva);
        u32(kSectionTable + 16, kSectionSize);
        u32(kSectionTable + 20, kSectionRaw);
        u32(kSectionTable + 36, 0xc0000040);  // read, write, initialised data
        add_gauge_exports();
    }

    // Linkage and ImportTable exported by name, a gauge header to point at.
    void add_gauge_exports() {
        uint32_t e = at(kExportRva);
        u32(e + 12, kExportRva + 0x80);  // library name
        u32(e + 16, 1);                  // ordinal base
        u32(e + 20, 2);
        u32(e + 24, 2);
        u32(e + 28, kExportRva + 0x40);  // functions
        u32(e + 32, kExportRva + 0x50);  // names
        u32(e + 36, kExportRva + 0x60);  // name ordinals
        u32(at(kExportRva + 0x40), kImportTableRva);
        u32(at(kExportRva + 0x44), kLinkageRva);
        u32(at(kExportRva + 0x50), kExportRva + 0x90);
        u32(at(kExportRva + 0x54), kExportRva + 0xa0);
        u16(at(kExportRva + 0x60), 0);
        u16(at(kExportRva + 0x62), 1);
        str(at(kExportRva + 0x80), "test.gau");
        str(at(kExportRva + 0x90), "ImportTable");
        str(at(kExportRva + 0xa0), "Linkage");
        dir(0, kExportRva, 0x100);
        u32(at(kLinkageRva), 0x13);
        u32(at(kLinkageRva + 24), kBase + kGaugeRva);
        u32(at(kImportTableRva), 0x0f);
        u32(at(kGaugeRva), 610);
    }

    // One import descriptor naming `dll`, importing `name` or, if empty, `ordinal`.
    void add_import(const std::string &dll, const std::string &name, uint16_t ordinal) {
        uint32_t d = at(kImportRva);
        u32(d, kImportRva + 0x40);       // lookup table
        u32(d + 12, kImportRva + 0x80);  // library name
        u32(d + 16, kImportRva + 0x60);  // address table
        uint32_t thunk = name.empty() ? (0x80000000u | ordinal) : kImportRva + 0xa0;
        u32(at(kImportRva + 0x40), thunk);
        u32(at(kImportRva + 0x60), thunk);
        str(at(kImportRva + 0x80), dll);
        if (!name.empty()) str(at(kImportRva + 0xa2), name);
        dir(1, kImportRva, 40);
    }

    // One relocation block with the given (type << 12 | offset) entries.
    void add_relocations(uint32_t page, const std::vector<uint16_t> &entries) {
        uint32_t r = at(kRelocRva);
        uint32_t size = 8 + uint32_t(entries.size()) * 2;
        size += size % 4;
        u32(r, page);
        u32(r + 4, size);
        for (size_t i = 0; i < entries.size(); ++i) u16(r + 8 + uint32_t(i) * 2, entries[i]);
        dir(5, kRelocRva, size);
    }

    // Makes the one section (and the image) `size` bytes long, for tables
    // larger than the default section holds.
    void grow_section(uint32_t size) {
        bytes.resize(kSectionRaw + size, 0);
        u32(kOptional + 56, kSectionRva + size);
        u32(kSectionTable + 8, size);
        u32(kSectionTable + 16, size);
    }

    std::vector<uint8_t> truncated(size_t size) const {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size));
    }
};

}  // namespace bench_test
