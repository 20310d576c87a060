// The loader against small PE files made here, each broken in one way:
// one table, each row checks the exact sentence the bench gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bench.h"
#include "errors.h"
#include "pe_builder.h"
#include "sound_library.h"

namespace {

using bench_test::PeBuilder;

// One row of the loader table: `make` builds the file, `expected` is the exact sentence of the
// BenchError the load must throw, `without` names libraries the bench is told are unavailable, and
// a nonzero `base` is forced on the load and then checked against the base the module actually
// got.
struct LoadCase {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
    std::string expected;  // empty: loads
    std::set<std::string> without = {};
    uint32_t base = 0;
};

// Starts from the file PeBuilder makes by default, which loads as built, applies one change to it
// and returns the bytes, so that each row differs from a loadable file in that one way only.
std::vector<uint8_t> built(std::function<void(PeBuilder &)> change) {
    PeBuilder b;
    change(b);
    return b.bytes;
}

// `libraries` import descriptors, each naming x.dll and sharing one table
// of `thunks` imports by ordinal: small files that ask for many imports.
std::vector<uint8_t> shared_imports(unsigned libraries, unsigned thunks) {
    PeBuilder b;
    const uint32_t table = 0x4000, name = 0x3f00;
    // Grows the section so that it reaches the thunk table at RVA 0x4000 plus (thunks + 1)
    // four-byte slots; the slot past the last thunk is never written, so it ends the table.
    b.grow_section(table - PeBuilder::kSectionRva + (thunks + 1) * 4);
    // A set top bit makes each thunk an import by ordinal, here ordinal 9.
    for (unsigned t = 0; t < thunks; ++t) b.u32(PeBuilder::at(table + t * 4), 0x80000009u);
    b.str(PeBuilder::at(name), "x.dll");
    for (unsigned d = 0; d < libraries; ++d) {
        // Import descriptors are 20 bytes each; offset 12 holds the library name's RVA and offset
        // 16 the thunk table's. Every descriptor points at the same name and the same table, so 5
        // descriptors over 4096 thunks ask for 20480 imports in a file only a few pages long.
        uint32_t at = PeBuilder::at(PeBuilder::kImportRva + d * 20);
        b.u32(at + 12, name);
        b.u32(at + 16, table);
    }
    // Directory 1 is the import directory; its size covers one descriptor past the last one
    // written, the all-zero descriptor that ends the list.
    b.dir(1, PeBuilder::kImportRva, (libraries + 1) * 20);
    return b.bytes;
}

// A resource tree of one type and one name with `languages` entries under
// it, all naming the same data: 2 + `languages` entries in all.
std::vector<uint8_t> resource_fan(unsigned languages) {
    PeBuilder b;
    // The root directory takes bytes 0..23 (a 16-byte header and one 8-byte entry) and the name
    // directory takes 24..47, so the language directory starts at 48 and the data entry follows
    // its `languages` entries. For example, 16382 languages put the data entry at 48 + 16 + 131056
    // = 131120.
    uint32_t lang_dir = 48, data = lang_dir + 16 + languages * 8;
    // Grows the section so that it holds the whole tree plus the 16-byte data entry at its end.
    b.grow_section(PeBuilder::kResourceRva - PeBuilder::kSectionRva + data + 16);
    uint32_t r = PeBuilder::at(PeBuilder::kResourceRva);
    // A directory header holds its count of id entries at offset 14, and its entries start at
    // offset 16, each an id followed by an offset.
    b.u16(r + 14, 1);
    b.u32(r + 16, 2);
    // A set top bit makes the offset point at a subdirectory, here the name directory at 24.
    b.u32(r + 20, 0x80000000u | 24);
    b.u16(r + 24 + 14, 1);
    b.u32(r + 24 + 16, 1);
    b.u32(r + 24 + 20, 0x80000000u | lang_dir);
    // With the root's entry and the name directory's entry this makes 2 + languages entries: 16382
    // languages reach exactly the bench's limit of 16384, and 16383 go one over it.
    b.u16(r + lang_dir + 14, uint16_t(languages));
    for (unsigned i = 0; i < languages; ++i) {
        b.u32(r + lang_dir + 16 + i * 8, 0x409);
        // With the top bit clear, each entry points at the one data entry.
        b.u32(r + lang_dir + 20 + i * 8, data);
    }
    // The data entry gives four bytes at the section's start, so the data itself lies inside the
    // image.
    b.u32(r + data, PeBuilder::kSectionRva);
    b.u32(r + data + 4, 4);
    // Directory 2 is the resource directory, sized to end with the data entry.
    b.dir(2, PeBuilder::kResourceRva, data + 16);
    return b.bytes;
}

// A COFF symbol table of `count` symbols after the section, the first a
// function named through the string table, then a string table of
// `strings` bytes (its size field included) holding `name`, unterminated.
std::vector<uint8_t> coff_symbols(uint32_t count, uint32_t strings, const std::string &name) {
    PeBuilder b;
    // The symbol table goes at the file's current end, so every byte that resize adds below starts
    // out zero.
    uint32_t table = uint32_t(b.bytes.size());
    // COFF header offsets 8 and 12 hold the symbol table's file offset and its symbol count.
    b.u32(PeBuilder::kCoff + 8, table);
    b.u32(PeBuilder::kCoff + 12, count);
    // Each symbol takes 18 bytes, and the string table is given at least its 4-byte size field
    // even when `strings` is smaller. The sum is done in 64 bits so that a large count cannot wrap
    // it.
    b.bytes.resize(table + uint64_t(count) * 18 + std::max<uint32_t>(strings, 4), 0);
    // The first four name bytes stay zero, which sends the reader to the string table for the
    // name.
    b.u32(table + 4, 4);         // name at string table offset 4
    b.u16(table + 12, 1);        // section 1
    b.u16(table + 14, 0x20);     // function
    b.bytes[table + 16] = 2;     // external
    // The string table directly follows the last symbol.
    uint32_t at = table + count * 18;
    // The size field counts itself, so 4 + 1024 holds a 1024-byte name that just fits. There is no
    // terminator, so the reader must stop at the table's end; one byte more makes a name the bench
    // refuses.
    b.u32(at, strings);
    std::memcpy(&b.bytes[at + 4], name.data(), name.size());
    return b.bytes;
}

// Built once and kept in row order. Each row's lambda builds its bytes only when the test calls
// it.
const std::vector<LoadCase> &load_cases() {
    static const std::vector<LoadCase> cases = {
        {"loads as built", [] { return PeBuilder().bytes; }, ""},
        {"loads moved, with relocations",
         [] { return built([](PeBuilder &b) { b.add_relocations(0x1000, {0x3000 | 0x418, 0}); }); }, "", {}, 0x20000000},
        {"not a PE", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}; },
         "cannot load test.gau: it is not a PE file (no MZ header)"},
        {"empty file", [] { return std::vector<uint8_t>{}; }, "cannot load test.gau: it is not a PE file (no MZ header)"},
        {"no PE signature", [] { return built([](PeBuilder &b) { b.bytes[0x41] = 'X'; }); },
         "cannot load test.gau: it is not a PE file (no PE signature)"},
        {"PE offset far outside", [] { return built([](PeBuilder &b) { b.u32(0x3c, 0xfffffffe); }); },
         "cannot load test.gau: it is not a PE file (no PE signature)"},
        {"truncated in the MZ header", [] { return PeBuilder().truncated(0x20); },
         "cannot load test.gau: the file is truncated: it ends inside the MZ header"},
        {"truncated in the COFF header", [] { return PeBuilder().truncated(0x50); },
         "cannot load test.gau: the file is truncated: it ends inside the COFF header"},
        {"truncated in the optional header", [] { return PeBuilder().truncated(0x90); },
         "cannot load test.gau: the file is truncated: it ends inside the optional header"},
        {"truncated in the section table", [] { return PeBuilder().truncated(0x140); },
         "cannot load test.gau: the file is truncated: it ends inside the section table"},
        {"wrong machine", [] { return built([](PeBuilder &b) { b.u16(PeBuilder::kCoff, 0x8664); }); },
         "cannot load test.gau: it is not an i386 module (machine 0x8664)"},
        {"not a DLL", [] { return built([](PeBuilder &b) { b.u16(PeBuilder::kCoff + 18, 0x0102); }); },
         "cannot load test.gau: it is not a DLL"},
        {"64-bit optional header", [] { return built([](PeBuilder &b) { b.u16(PeBuilder::kOptional, 0x20b); }); },
         "cannot load test.gau: it is not a 32-bit PE module (optional header magic 0x20b)"},
        {"image too large", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 56, 0x4001000); }); },
         "cannot load test.gau: its image size 0x4001000 is outside the bench's limit of 64 MiB"},
        {"section alignment 0", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 32, 0); b.u32(PeBuilder::kOptional + 36, 3); }); },
         "cannot load test.gau: its optional header's section alignment 0x0 is not a power of two"},
        {"file alignment 3", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 36, 3); }); },
         "cannot load test.gau: its optional header's file alignment 0x3 is not a power of two"},
        {"file alignment 0x100 under section alignment 0x1000",
         [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 36, 0x100); }); },
         "cannot load test.gau: its optional header's file alignment 0x100 is below 0x200 and differs from its section alignment 0x1000"},
        {"both alignments 0x100",
         [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 32, 0x100); b.u32(PeBuilder::kOptional + 36, 0x100); }); }, ""},
        {"TLS directory", [] { return built([](PeBuilder &b) { b.dir(9, 0x1900, 0x18); }); },
         "cannot load test.gau: it has a TLS directory (thread-local storage), which a gauge has no use for and whose "
         "callbacks the bench does not run"},
        {"section name that is not UTF-8",
         [] { return built([](PeBuilder &b) { b.bytes[PeBuilder::kSectionTable + 3] = 0xff; b.u32(PeBuilder::kSectionTable + 12, 0x2000); }); },
         "cannot load test.gau: section .da\\xffa lies outside the image"},
        {"no sections", [] { return built([](PeBuilder &b) { b.u16(PeBuilder::kCoff + 2, 0); }); },
         "cannot load test.gau: it has 0 sections (the bench accepts 1 to 96)"},
        {"section outside the file", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kSectionTable + 20, 0x10000); }); },
         "cannot load test.gau: section .data lies outside the file (raw data at 0x10000, 0x2000 bytes; the file has 0x2200)"},
        {"section size wraps around",
         [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kSectionTable + 20, 0xfffffff0); }); },
         "cannot load test.gau: section .data lies outside the file (raw data at 0xfffffff0, 0x2000 bytes; the file has 0x2200)"},
        {"section outside the image", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kSectionTable + 12, 0x2000); }); },
         "cannot load test.gau: section .data lies outside the image"},
        {"directory outside the image", [] { return built([](PeBuilder &b) { b.dir(1, 0x2f00, 0x200); }); },
         "cannot load test.gau: its import directory lies outside the image"},
        {"relocation outside the image",
         [] { return built([](PeBuilder &b) { b.add_relocations(0x2000, {0x3000 | 0xffe}); }); },
         "cannot load test.gau: a relocation at RVA 0x2ffe lies outside the image"},
        {"relocation of an unknown type",
         [] { return built([](PeBuilder &b) { b.add_relocations(0x1000, {0xa000 | 0x10}); }); },
         "cannot load test.gau: it has a relocation of type 10 at RVA 0x1010, which the bench does not apply"},
        {"relocation block of size 0",
         [] { return built([](PeBuilder &b) { b.add_relocations(0x1000, {0x3000}); b.u32(PeBuilder::at(PeBuilder::kRelocRva + 4), 4); }); },
         "cannot load test.gau: its relocation directory is damaged: a block at 0x1800 has size 4"},
        {"moved without relocations", [] { return PeBuilder().bytes; },
         "cannot load test.gau: it cannot be moved from its preferred base 0x10000000 (it has no relocations), and that place is taken"},
        {"base not on 64 KiB", [] { return PeBuilder().bytes; },
         "cannot load test.gau: the base 0x20001000 is not a multiple of 64 KiB (0x10000), as every DLL's base on Windows is", {}, 0x20001000},
        {"imports a function by name", [] { return built([](PeBuilder &b) { b.add_import("KERNEL32.dll", "Sleep", 0); }); },
         "cannot load test.gau: module imports KERNEL32.dll!Sleep, which the bench does not provide"},
        {"imports an unknown ordinal", [] { return built([](PeBuilder &b) { b.add_import("FSSound.dll", "", 3); }); },
         "cannot load test.gau: module imports FSSound.dll ordinal 3, which the bench does not provide"},
        {"imports a provided ordinal", [] { return built([](PeBuilder &b) { b.add_import("FSSOUND.DLL", "", 9); }); }, ""},
        {"needs an absent library", [] { return built([](PeBuilder &b) { b.add_import("FSSound.dll", "", 9); }); },
         "cannot load test.gau: it needs FSSound.dll, which is not available", {"FSSound.dll"}},
        {"import name outside the image",
         [] { return built([](PeBuilder &b) { b.add_import("FSSound.dll", "x", 0); b.u32(PeBuilder::at(PeBuilder::kImportRva + 0x40), 0x7ffffff0); }); },
         "cannot load test.gau: its import directory is damaged: an import name runs past the end"},
        {"256 libraries", [] { return shared_imports(256, 0); }, ""},
        {"257 libraries", [] { return shared_imports(257, 0); },
         "cannot load test.gau: its import directory names more than 256 libraries (the bench reads at most 256)"},
        {"4097 imports from one library", [] { return shared_imports(1, 4097); },
         "cannot load test.gau: its import directory lists more than 4096 imports from x.dll (the bench reads at most 4096 per library)"},
        {"5 libraries sharing 4096 imports", [] { return shared_imports(5, 4096); },
         "cannot load test.gau: its import directory lists more than 16384 imports in all (the bench reads at most 16384)"},
        {"16384 resource entries", [] { return resource_fan(16382); }, ""},
        {"16385 resource entries", [] { return resource_fan(16383); },
         "cannot load test.gau: its resource directory has more than 16384 entries (the bench reads at most 16384)"},
        {"resource name of 257 characters",
         [] {
             // A root directory whose only entry is named rather than numbered, so the reader has
             // to fetch its name.
             return built([](PeBuilder &b) {
                 uint32_t r = PeBuilder::at(PeBuilder::kResourceRva);
                 b.u16(r + 12, 1);                        // one named entry
                 // A set top bit in the name field gives the offset of a length-prefixed name,
                 // here at 0x40.
                 b.u32(r + 16, 0x80000000u | 0x40);       // its name at offset 0x40
                 b.u32(r + 20, 0x80000000u | 0x18);
                 // The name's length is 257, one over the bench's limit of 256; its characters are
                 // never written.
                 b.u16(r + 0x40, 257);
                 b.dir(2, PeBuilder::kResourceRva, 0x300);
             });
         },
         "cannot load test.gau: its resource directory has a name of 257 characters (the bench reads at most 256)"},
        {"COFF name of 1024 bytes", [] { return coff_symbols(1, 4 + 1024, std::string(1024, 'a')); }, ""},
        {"COFF name of 1025 bytes", [] { return coff_symbols(1, 4 + 1025, std::string(1025, 'a')); },
         "cannot load test.gau: its COFF symbol 0 has a name longer than 1024 bytes (the bench reads at most 1024)"},
        {"COFF string table of 4 MiB and 1 byte", [] { return coff_symbols(1, (4u << 20) + 1, "f"); },
         "cannot load test.gau: its COFF string table is 4194305 bytes (the bench reads at most 4 MiB)"},
        {"262145 COFF symbols", [] { return coff_symbols(262145, 4, ""); },
         "cannot load test.gau: its COFF symbol table has 262145 symbols (the bench reads at most 262144)"},
        {"no Linkage export", [] { return built([](PeBuilder &b) { b.str(PeBuilder::at(PeBuilder::kExportRva + 0xa0), "Linkagf"); }); },
         "cannot load test.gau: it does not export Linkage"},
        {"Linkage outside the image", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::at(PeBuilder::kExportRva + 0x44), 0x7ff000); }); },
         "cannot load test.gau: its Linkage at 0x107ff000 is not in readable memory"},
        {"ImportTable outside the image", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::at(PeBuilder::kExportRva + 0x40), 0x7ff000); }); },
         "cannot load test.gau: its ImportTable at 0x107ff000 is not in readable memory"},
        {"entry routine in a data section", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::kOptional + 16, 0x1000); }); },
         "cannot load test.gau: test: routine 0x10001000 (library entry) faulted at 0x10001000: jump to non-executable memory 0x10001000"},
        {"no 0x0F entry", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::at(PeBuilder::kImportTableRva), 0x0e); }); },
         "cannot load test.gau: its ImportTable has no 0x0F entry for the host's services"},
        {"Linkage names no gauge", [] { return built([](PeBuilder &b) { b.u32(PeBuilder::at(PeBuilder::kLinkageRva + 24), 0); }); },
         "cannot load test.gau: its Linkage names no gauge"},
        {"resource directory loops",
         [] {
             // A directory at offset 0 whose only entry names offset 0 as its subdirectory. A
             // reader that followed it would recurse without end, so it must refuse the tree
             // instead.
             return built([](PeBuilder &b) {
                 uint32_t r = PeBuilder::at(PeBuilder::kResourceRva);
                 b.u16(r + 14, 1);               // one id entry
                 b.u32(r + 16, 2);               // type 2
                 b.u32(r + 20, 0x80000000u);     // subdirectory at offset 0: itself
                 b.dir(2, PeBuilder::kResourceRva, 0x100);
             });
         },
         "cannot load test.gau: its resource directory is damaged: it loops back to the directory at offset 0"},
        {"resource data outside the image",
         [] {
             return built([](PeBuilder &b) {
                 uint32_t r = PeBuilder::at(PeBuilder::kResourceRva);
                 // Three chained directories, each 24 bytes: type 2 (the BITMAP the sentence
                 // names), then name 0x1000, then language 0x409. Levels 0 and 1 point at the next
                 // level's subdirectory (24, then 48), and level 2 points at the data entry at 72.
                 for (uint32_t level = 0; level < 3; ++level) {
                     b.u16(r + level * 24 + 14, 1);
                     b.u32(r + level * 24 + 16, level == 0 ? 2 : level == 1 ? 0x1000 : 0x409);
                     b.u32(r + level * 24 + 20, level < 2 ? (0x80000000u | (level + 1) * 24) : 72);
                 }
                 // 0x2f00 + 0x200 ends at 0x3100, past the image, as the import directory does in
                 // the row "directory outside the image".
                 b.u32(r + 72, 0x2f00);  // data RVA
                 b.u32(r + 76, 0x200);   // size
                 b.dir(2, PeBuilder::kResourceRva, 0x100);
             });
         },
         "cannot load test.gau: resource BITMAP 0x1000 lies outside the image"},
    };
    return cases;
}

// Each row gets a fresh Bench, so that no module or unavailable library carries over from one row
// to the next. A row that loads leaves `got` empty, which matches its empty `expected`.
TEST(Loader, RefusesWhatItCannotLoadWithOneSentence) {
    for (const LoadCase &c : load_cases()) {
        SCOPED_TRACE(c.name);
        bench::Trace quiet;
        bench::BenchConfig config;
        config.unavailable_libraries = c.without;
        bench::Bench b(quiet, config);
        bench::LoadOptions options;
        options.forced_base = c.base;
        // Fills the preferred base 0x10000000 first, so that a module without relocations has
        // nowhere to go.
        if (std::string(c.name) == "moved without relocations") b.load_bytes(PeBuilder().bytes, "first.gau");
        std::string got;
        try {
            // The module is loaded as dir/test.gau, yet the sentences name test.gau, so they must
            // carry only the file's last path component.
            bench::LoadedModule &m = b.load_bytes(c.make(), "dir/test.gau", options);
            // A forced base must be the base the module actually got; with no forced base the
            // address is not checked.
            if (c.base) EXPECT_EQ(m.base(), c.base) << c.name;
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "row \"" << c.name << "\"";
    }
}

TEST(Loader, RelocationMovesAddresses) {
    // The gauge pointer in Linkage is a relocated word: moved by the delta.
    PeBuilder pe;
    // Type 3 in the top four bits is a 32-bit relocation at the given offset within the page at
    // RVA 0x1000, here the gauge pointer at Linkage + 24. A forced base of 0x30000000 against the
    // preferred 0x10000000 moves that word by 0x20000000.
    pe.add_relocations(0x1000, {uint16_t(0x3000 | (PeBuilder::kLinkageRva + 24 - 0x1000))});
    bench::Trace quiet;
    bench::Bench b(quiet);
    bench::LoadOptions options;
    options.forced_base = 0x30000000;
    bench::LoadedModule &m = b.load_bytes(pe.bytes, "test.gau", options);
    EXPECT_EQ(m.gauge, 0x30000000u + PeBuilder::kGaugeRva);
}

TEST(Loader, RelocatesBeforeBindingImports) {
    // A relocation on an import slot is undone by the binding that follows
    // it, as under Windows: the slot holds the bound address, not address
    // plus delta.
    PeBuilder pe;
    pe.add_import("FSSound.dll", "", 9);
    // The second relocation sits on the import slot at kImportRva + 0x60. Binding must run after
    // relocation; in the other order the bound address would come out moved by the delta.
    pe.add_relocations(0x1000, {uint16_t(0x3000 | (PeBuilder::kLinkageRva + 24 - 0x1000)),
                                uint16_t(0x3000 | (PeBuilder::kImportRva + 0x60 - 0x1000))});
    bench::Trace quiet;
    bench::Bench b(quiet);
    bench::LoadOptions options;
    options.forced_base = 0x30000000;
    bench::LoadedModule &m = b.load_bytes(pe.bytes, "test.gau", options);
    // The slot must hold exactly the sound library's export 9, with no delta added.
    EXPECT_EQ(b.cpu().read_u32(m.base() + PeBuilder::kImportRva + 0x60), b.sound().exports().at(9));
}

// With no forced base, the first module takes the preferred base. The second, which has
// relocations, goes elsewhere and has its gauge pointer moved with it; module_at_handle finds it
// by its base, and unloading the first module leaves one.
TEST(Loader, TwoModulesShareOneBench) {
    PeBuilder pe;
    pe.add_relocations(0x1000, {uint16_t(0x3000 | (PeBuilder::kLinkageRva + 24 - 0x1000))});
    bench::Trace quiet;
    bench::Bench b(quiet);
    bench::LoadedModule &first = b.load_bytes(pe.bytes, "a.gau");
    bench::LoadedModule &second = b.load_bytes(pe.bytes, "b.gau");
    EXPECT_EQ(first.base(), PeBuilder::kBase);
    EXPECT_NE(second.base(), PeBuilder::kBase);
    EXPECT_EQ(second.gauge, second.base() + PeBuilder::kGaugeRva);
    EXPECT_EQ(b.module_at_handle(second.base()), &second);
    b.unload(first);
    EXPECT_EQ(b.modules().size(), 1u);
}

}  // namespace
