// The pure parsers (wave, DIB, version record, resource directory), the
// trace's number forms, mouse events by name and the command line, over
// small inputs made here: tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

#include "dib.h"
#include "command_line.h"
#include "errors.h"
#include "mouse_events.h"
#include "resources.h"
#include "script.h"
#include "trace.h"
#include "version_info.h"
#include "wave.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as two bytes, low byte first, so every multi-byte field built here is little-endian
// like the formats under test; bits above 16 are dropped.
void put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Writes the low 16 bits and then the high 16 bits through put16, giving four little-endian bytes.
void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
// Copies the characters with no terminator, as the four-letter RIFF and chunk tags need.
void put_text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
// Overwrites four bytes in place, little-endian; the buffer must already hold at + 4 bytes, so the
// rows use it only to damage a field of an input that has already been built.
void set32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Same as set32 for a 16-bit field; the buffer must already hold at + 2 bytes.
void set16(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A good 8-bit mono wave with `samples` samples (and a pad byte if odd).
Bytes wave(uint32_t samples = 5) {
    // By offset: 0 "RIFF", 4 RIFF size, 8 "WAVE", 12 "fmt ", 16 fmt size, 20 format, 22 channels,
    // 24 sample rate, 28 byte rate, 32 block alignment, 34 bits per sample, 36 "data", 40 data
    // size, 44 the samples; the table rows patch these offsets.
    Bytes b;
    put_text(b, "RIFF");
    // The RIFF size counts everything after its own field: "WAVE" (4), the fmt chunk with its
    // header (8 + 16 = 24), the data header (8), and the samples plus the pad byte; for 5 samples
    // that is 4 + 24 + 8 + 5 + 1 = 42, in a file of 50 bytes.
    put32(b, 4 + 24 + 8 + samples + (samples & 1));
    put_text(b, "WAVEfmt ");
    put32(b, 16);
    // Format 1 (PCM), followed by a channel count of 1.
    put16(b, 1);
    put16(b, 1);
    put32(b, 22050);
    // The byte rate equals the sample rate times the block alignment of 1, so the format is
    // consistent; the "wrong byte rate" row breaks exactly this equation.
    put32(b, 22050);
    put16(b, 1);
    put16(b, 8);
    put_text(b, "data");
    put32(b, samples);
    // The sample values 128, 129, ... are arbitrary; only their count matters to the parser.
    for (uint32_t i = 0; i < samples; ++i) b.push_back(uint8_t(128 + i));
    // An odd data size is followed by one zero pad byte, which the data size itself does not
    // count.
    if (samples & 1) b.push_back(0);
    return b;
}

// Takes the bytes by value, so each row damages its own copy of a freshly built good input.
template <class F>
Bytes changed(Bytes b, F f) {
    f(b);
    return b;
}

// One table row: a label for failure messages, the bytes to parse, and the exact FormatError
// sentence expected.
struct Case {
    const char *name;
    Bytes input;
    std::string expected;  // error sentence; empty: parses
};

TEST(Wave, Table) {
    // Every bad row breaks one field of a good 5-sample wave at the offsets listed in wave().
    // Resizing to 46 bytes keeps only 2 of the 5 samples. Renaming "fmt " at offset 12 leaves the
    // data chunk with no fmt chunk before it. The resize(b.size()) in the RIFF size row leaves the
    // length unchanged.
    const std::vector<Case> cases = {
        {"good, odd length", wave(5), ""},
        {"good, even length", wave(4), ""},
        {"empty", {}, "no RIFF header"},
        {"not RIFF", changed(wave(), [](Bytes &b) { b[0] = 'X'; }), "no RIFF header"},
        {"not WAVE", changed(wave(), [](Bytes &b) { b[8] = 'X'; }), "not a WAVE file"},
        {"data chunk runs past the end", changed(wave(), [](Bytes &b) { set32(b, 40, 500); }), "data chunk runs past the end"},
        {"file cut inside the data", changed(wave(), [](Bytes &b) { b.resize(46); }), "data chunk runs past the end"},
        {"RIFF size too large", changed(wave(), [](Bytes &b) { set32(b, 4, 5000); b.resize(b.size()); }), "RIFF size runs past the end"},
        {"fmt chunk too long", changed(wave(), [](Bytes &b) { set32(b, 16, 4000); }), "fmt chunk runs past the end"},
        {"fmt chunk too short", changed(wave(), [](Bytes &b) { set32(b, 16, 8); }), "fmt chunk is too short"},
        {"not PCM", changed(wave(), [](Bytes &b) { set16(b, 20, 3); }), "not PCM (format 3)"},
        {"no channels", changed(wave(), [](Bytes &b) { set16(b, 22, 0); }), "no channels"},
        {"12 bits", changed(wave(), [](Bytes &b) { set16(b, 34, 12); }), "12 bits per sample"},
        {"wrong block alignment", changed(wave(), [](Bytes &b) { set16(b, 32, 2); }), "block alignment 2 does not fit the format"},
        {"wrong byte rate", changed(wave(), [](Bytes &b) { set32(b, 28, 44100); }), "byte rate 44100 does not fit the format"},
        {"no data chunk", changed(wave(), [](Bytes &b) { b[36] = 'x'; }), "no data chunk"},
        {"no fmt chunk", changed(wave(), [](Bytes &b) { b[12] = 'x'; }), "data chunk comes before the fmt chunk"},
    };
    // got stays empty when parsing succeeds, so one comparison checks both that good rows parse
    // and that bad rows fail with the exact sentence; any exception other than FormatError escapes
    // and fails the test.
    for (const Case &c : cases) {
        std::string got;
        try {
            bench::Wave w = bench::parse_wave(c.input);
            // In a good file the samples start right after the 44-byte header, because no other
            // chunk sits between fmt and data.
            if (c.expected.empty()) EXPECT_EQ(w.data_offset, 44u) << c.name;
        } catch (const bench::FormatError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "row \"" << c.name << "\"";
    }
}

// A 3 x 2 8-bit DIB, rows bottom first: bottom row 1 2 3, top row 4 5 6.
Bytes dib(int32_t height = 2) {
    // Header by offset: 0 size 40, 4 width 3, 8 height, 12 planes 1, 14 bits 8, 16 compression 0,
    // 20 image size 8 (two rows of 4 bytes), two zero resolution fields, then at 32 colours used
    // 256 and at 36 colours important 256.
    Bytes b;
    put32(b, 40);
    put32(b, 3);
    put32(b, uint32_t(height));
    put16(b, 1);
    put16(b, 8);
    put32(b, 0);
    put32(b, 8);
    put32(b, 0);
    put32(b, 0);
    put32(b, 256);
    put32(b, 256);
    // Entry i is i * 0x010203 stored little-endian, so entry 2 is 0x020406, bytes 06 04 02 00:
    // blue 6, green 4, red 2, which the good rows check.
    for (int i = 0; i < 256; ++i) put32(b, uint32_t(i) * 0x010203u);
    // Each 3-pixel row carries one pad byte so that rows are 4 bytes long.
    Bytes first = {1, 2, 3, 0}, second = {4, 5, 6, 0};
    // A negative height means rows are stored top first, so the top row 4 5 6 is written first;
    // both good rows must parse to the same picture.
    if (height < 0) std::swap(first, second);
    b.insert(b.end(), first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

TEST(Dib, Table) {
    // The good input is 40 + 1024 + 8 = 1072 bytes. Cutting it to 600 ends inside the palette
    // (bytes 40 to 1064), and cutting one byte ends inside the last row. The short-palette row
    // declares 4 colours and erases entries 4 to 255, so pixels 4, 5 and 6 fall outside it and 4
    // is reported first. 0x80000000 is the most negative int32, whose magnitude does not fit in
    // one.
    const std::vector<Case> cases = {
        {"good bottom-up", dib(), ""},
        {"good top-down", dib(-2), ""},
        {"too short for a header", Bytes(20, 0), "bitmap 0x1000 is damaged: its header runs past the end"},
        {"header size 12", changed(dib(), [](Bytes &b) { set32(b, 0, 12); }), "bitmap 0x1000 is damaged: header size 12"},
        {"24 bits", changed(dib(), [](Bytes &b) { set16(b, 14, 24); }), "bitmap 0x1000 has 24 bits per pixel; the bench reads 8-bit pictures only"},
        {"two planes", changed(dib(), [](Bytes &b) { set16(b, 12, 2); }), "bitmap 0x1000 has 2 planes, not 1"},
        {"compressed", changed(dib(), [](Bytes &b) { set32(b, 16, 1); }), "bitmap 0x1000 is compressed (method 1)"},
        {"zero width", changed(dib(), [](Bytes &b) { set32(b, 4, 0); }), "bitmap 0x1000 has an unusable size 0 x 2"},
        {"huge width", changed(dib(), [](Bytes &b) { set32(b, 4, 0x7fffffff); }), "bitmap 0x1000 has an unusable size 2147483647 x 2"},
        {"most negative height", changed(dib(), [](Bytes &b) { set32(b, 8, 0x80000000u); }), "bitmap 0x1000 has an impossible height"},
        {"palette of 300", changed(dib(), [](Bytes &b) { set32(b, 32, 300); }), "bitmap 0x1000 claims 300 palette colours"},
        {"rows cut short", changed(dib(), [](Bytes &b) { b.resize(b.size() - 1); }), "bitmap 0x1000 is damaged: its pixel rows run past the end"},
        {"palette cut short", changed(dib(), [](Bytes &b) { b.resize(600); }), "bitmap 0x1000 is damaged: its palette runs past the end"},
        {"index beyond a short palette", changed(dib(), [](Bytes &b) { set32(b, 32, 4); b.erase(b.begin() + 40 + 16, b.begin() + 40 + 1024); }),
         "bitmap 0x1000 uses colour 4 beyond its palette of 4"},
    };
    for (const Case &c : cases) {
        std::string got;
        try {
            // The label passed here begins every error sentence in the table.
            bench::Dib d = bench::parse_dib(c.input, "bitmap 0x1000");
            if (c.expected.empty()) {
                EXPECT_EQ(d.width, 3) << c.name;
                // The top-down input also reports height 2, so the height comes back as a row
                // count without its sign.
                EXPECT_EQ(d.height, 2) << c.name;
                EXPECT_EQ(d.pixels, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3})) << c.name << ": rows come top first";
                EXPECT_EQ(d.palette[2].r, 2) << c.name << ": palette entries are stored blue first";
                EXPECT_EQ(d.palette[2].b, 6) << c.name;
            }
        } catch (const bench::FormatError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "row \"" << c.name << "\"";
    }
}

// VS_VERSIONINFO with one string table and one translation.
Bytes version_block(const std::string &key, uint16_t type, const Bytes &value, uint16_t value_length,
                    const std::vector<Bytes> &children) {
    // Six zero bytes reserve the length, value length and type fields, which are filled in at the
    // end once the size is known.
    Bytes b(6, 0);
    // The key is written as UTF-16LE by zero-extending each char, which is right only for ASCII
    // keys, and is then NUL-terminated.
    for (char c : key) put16(b, uint8_t(c));
    put16(b, 0);
    while (b.size() % 4) b.push_back(0);
    // The value starts on a 4-byte boundary, after the key and its padding.
    b.insert(b.end(), value.begin(), value.end());
    while (b.size() % 4) b.push_back(0);
    // Each child is aligned to 4 bytes, and the padding after the last child still counts toward
    // this block's length.
    for (const Bytes &child : children) {
        b.insert(b.end(), child.begin(), child.end());
        while (b.size() % 4) b.push_back(0);
    }
    // The length is stored in 16 bits and covers the header, key, value, children and all padding.
    set16(b, 0, uint32_t(b.size()));
    // The caller supplies the value length rather than having it derived: the text values here
    // give it in UTF-16 units including the NUL ("3.0.0" gives 6), the binary ones in bytes (52
    // for the fixed part, 4 for the translation).
    set16(b, 2, value_length);
    set16(b, 4, type);
    return b;
}

// NUL-terminated UTF-16LE for ASCII text, the form the string values take.
Bytes utf16(const std::string &s) {
    Bytes b;
    for (char c : s) put16(b, uint8_t(c));
    put16(b, 0);
    return b;
}

Bytes version_resource() {
    Bytes fixed;
    // Thirteen 32-bit words, 52 bytes: signature, structure version, file version (0x30000, 0),
    // product version, flags mask, flags, OS 0x10004, type 2, subtype and a two-word zero date;
    // the good row checks the file version and the OS.
    for (uint32_t v : {0xFEEF04BDu, 0x10000u, 0x30000u, 0u, 0x30000u, 0u, 0x3fu, 0u, 0x10004u, 2u, 0u, 0u, 0u}) put32(fixed, v);
    // 17 characters plus the NUL make 18 units.
    Bytes s1 = version_block("ProductName", 1, utf16("Wexa_Prop_Control"), 18, {});
    Bytes s2 = version_block("FileVersion", 1, utf16("3.0.0"), 6, {});
    // The table key "040904b0" is the language 0x0409 and codepage 0x04b0 (1200) in hex, the same
    // pair the translation below holds.
    Bytes table = version_block("040904b0", 1, {}, 0, {s1, s2});
    Bytes sfi = version_block("StringFileInfo", 1, {}, 0, {table});
    Bytes tr;
    // A translation is two 16-bit words, language then codepage.
    put16(tr, 0x409);
    put16(tr, 1200);
    Bytes var = version_block("Translation", 0, tr, 4, {});
    Bytes vfi = version_block("VarFileInfo", 1, {}, 0, {var});
    // The root key "VS_VERSION_INFO" has 15 characters: 6 header bytes plus 32 key bytes make 38,
    // padded to 40, so the fixed part starts at offset 40, where the signature row flips a bit.
    return version_block("VS_VERSION_INFO", 0, fixed, 52, {sfi, vfi});
}

TEST(VersionInfo, Table) {
    // b[6] is the low byte of the root key's first unit. A length of 20 covers the 6-byte header
    // and only 7 of the key's units, so no NUL lies inside the block.
    const std::vector<Case> cases = {
        {"good", version_resource(), ""},
        {"empty", {}, "its version record is damaged: a block header runs past the end"},
        {"length beyond the data", changed(version_resource(), [](Bytes &b) { set16(b, 0, 0xfff0); }),
         "its version record is damaged: a block of 65520 bytes does not fit"},
        {"wrong root key", changed(version_resource(), [](Bytes &b) { b[6] = 'X'; }),
         "its version record is damaged: it starts with \"XS_VERSION_INFO\""},
        {"wrong signature", changed(version_resource(), [](Bytes &b) { b[40] ^= 1; }),
         "its version record is damaged: the fixed part has a wrong signature"},
        {"key not terminated", changed(version_resource(), [](Bytes &b) { set16(b, 0, 20); }),
         "its version record is damaged: a key is not terminated"},
    };
    for (const Case &c : cases) {
        std::string got;
        try {
            bench::VersionInfo v = bench::parse_version_info(c.input);
            if (c.expected.empty()) {
                EXPECT_EQ(bench::version_quad(v.fixed.file_version_ms, v.fixed.file_version_ls), "3.0.0.0");
                // ASSERT stops this row before string_tables[0] is read from an empty vector.
                ASSERT_EQ(v.string_tables.size(), 1u);
                EXPECT_EQ(v.string_tables[0].key, "040904b0");
                EXPECT_EQ(v.string_tables[0].strings,
                          (std::vector<std::pair<std::string, std::string>>{{"ProductName", "Wexa_Prop_Control"},
                                                                            {"FileVersion", "3.0.0"}}));
                ASSERT_EQ(v.translations.size(), 1u);
                EXPECT_EQ(v.translations[0].codepage, 1200);
                EXPECT_EQ(v.fixed.os, 0x10004u);
            }
        } catch (const bench::FormatError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "row \"" << c.name << "\"";
    }
}

// A resource directory at RVA 0 of a small "image": type -> name -> language.
Bytes resource_tree(bool named_type) {
    // A directory is a 16-byte header, with the named count at +12 and the numbered count at +14,
    // followed by 8-byte entries of name-or-id then offset. An offset with the top bit set leads
    // to a subdirectory, any other offset to a data entry; a name with the top bit set points to a
    // string.
    Bytes b(0x100, 0);
    // Sets only the two counts; the rest of each header stays zero.
    auto dir = [&](size_t at, size_t named, size_t ids) {
        set16(b, at + 12, uint32_t(named));
        set16(b, at + 14, uint32_t(ids));
    };
    // The root at 0 has one entry at 16: type id 2, or for the named case a name string at 0xc0.
    dir(0, named_type ? 1 : 0, named_type ? 0 : 1);
    set32(b, 16, named_type ? (0x80000000u | 0xc0) : 2);
    // The type entry leads to the name-level directory at 24.
    set32(b, 20, 0x80000000u | 24);
    dir(24, 0, 1);
    // The name-level entry at 40 has id 0x3000 and leads to the language directory at 48.
    set32(b, 40, 0x3000);
    set32(b, 44, 0x80000000u | 48);
    dir(48, 0, 1);
    // The language entry at 64, for 0x409, points without the top bit to the data entry at 72.
    set32(b, 64, 0x409);
    set32(b, 68, 72);
    set32(b, 72, 0xe0);  // data RVA
    // 16 bytes from 0xe0 end at 0xf0, inside the 0x100-byte image.
    set32(b, 76, 16);
    // The name at 0xc0 is a 16-bit count of 5 followed by five UTF-16LE units with no NUL, ending
    // at 0xcc.
    set16(b, 0xc0, 5);
    std::string name = "SOUND";
    for (size_t i = 0; i < name.size(); ++i) set16(b, 0xc2 + i * 2, uint8_t(name[i]));
    return b;
}

TEST(Resources, Table) {
    // Offset 0x80000000 points the name entry back to the root. An offset of 72 without the top
    // bit puts a data entry at the type level. Pointing the language entry at 24 nests a fourth
    // level. 0xfffffff8 + 16 goes past 2^32. The last sentence names type 2 as BITMAP.
    const std::vector<Case> cases = {
        {"numbered type", resource_tree(false), ""},
        {"named type", resource_tree(true), ""},
        {"directory outside", changed(resource_tree(false), [](Bytes &b) { set32(b, 20, 0x80000000u | 0xfff0); }),
         "its resource directory is damaged: a directory lies outside it"},
        {"entries run past the end", changed(resource_tree(false), [](Bytes &b) { set16(b, 14, 0x4000); }),
         "its resource directory is damaged: a directory's entries run past its end"},
        {"loop", changed(resource_tree(false), [](Bytes &b) { set32(b, 44, 0x80000000u); }),
         "its resource directory is damaged: it loops back to the directory at offset 0"},
        {"data where a directory belongs", changed(resource_tree(false), [](Bytes &b) { set32(b, 20, 72); }),
         "its resource directory is damaged: data sits where a directory belongs"},
        {"too deep", changed(resource_tree(false), [](Bytes &b) { set32(b, 68, 0x80000000u | 24); }),
         "its resource directory is damaged: it is nested deeper than type, name and language"},
        {"name outside", changed(resource_tree(true), [](Bytes &b) { set32(b, 16, 0x80000000u | 0x7000); }),
         "its resource directory is damaged: a name lies outside it"},
        {"data outside the image", changed(resource_tree(false), [](Bytes &b) { set32(b, 72, 0xfffffff8); }),
         "resource BITMAP 0x3000 lies outside the image"},
    };
    for (const Case &c : cases) {
        std::string got;
        try {
            bench::ResourceTable t(bench::parse_resource_directory(c.input, 0, 0x100));
            if (c.expected.empty()) {
                bool named = std::string(c.name) == "named type";
                // The named row looks up "sound" while the image holds "SOUND", so finding it
                // shows that names match regardless of case.
                const bench::ResourceEntry *e = named ? t.find("sound", 0x3000) : t.find(2, 0x3000);
                ASSERT_NE(e, nullptr) << c.name;
                EXPECT_EQ(e->data_rva, 0xe0u) << c.name;
                EXPECT_EQ(e->language, 0x409) << c.name;
                // An id missing from the tree yields nullptr rather than an exception.
                EXPECT_EQ(t.find(2, 0x3001), nullptr) << c.name;
            }
        } catch (const bench::FormatError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << "row \"" << c.name << "\"";
    }
}

// Integral values keep ".0" so they still read as reals; NaN and the infinities become quoted
// strings, since JSON has no number for them; -0.0 keeps its sign. 0.1 and 5e-324 (the smallest
// positive double) come out in the shortest text that reads back as the same value.
TEST(Trace, RealNumbers) {
    const std::vector<std::pair<double, std::string>> cases = {
        {20000.0, "20000.0"}, {7.5, "7.5"},       {1e300, "1e+300"},     {-0.0, "-0.0"},
        {0.0, "0.0"},         {0.1, "0.1"},       {16384.0, "16384.0"},  {5e-324, "5e-324"},
        {-61439.0, "-61439.0"}, {NAN, "\"nan\""}, {INFINITY, "\"inf\""}, {-INFINITY, "\"-inf\""},
    };
    for (const auto &[value, text] : cases) EXPECT_EQ(bench::json_real(value), text) << "value " << value;
}

TEST(Text, OneRuleForOutsideText) {
    // Bytes as they come from outside -> what the bench keeps; and what a
    // trace line makes of the raw bytes: valid JSON escapes for valid
    // UTF-8, the same \xNN text for anything else.
    struct Row {
        // Fields: label, raw input, what one_line must return, and the JSON value expected for a
        // field holding the raw input.
        const char *name;
        std::string in, out, json;
    };
    // The control row uses std::string(..., 9) so the NUL and the z after it stay in the input.
    // Literals are split, as in "a\xc2\x9b" "1m", so that a following hex digit does not extend
    // the \x escape. Valid UTF-8 gets JSON escapes for C0 controls while DEL and the C1 character
    // pass raw; invalid bytes become \xNN text whose backslash JSON doubles.
    const std::vector<Row> rows = {
        {"plain", "Linkage", "Linkage", "\"Linkage\""},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"backslash kept", "a\\b", "a\\b", "\"a\\\\b\""},
        {"control characters", std::string("a\x1b[2J\t\x7f\0z", 9), "a\\x1b[2J\\x09\\x7f\\x00z", "\"a\\u001b[2J\\t\x7f\\u0000z\""},
        {"C1 control", "a\xc2\x9b" "1m", "a\\xc2\\x9b1m", "\"a\xc2\x9b" "1m\""},
        {"byte 0xff", "Wexa\xff", "Wexa\\xff", "\"Wexa\\\\xff\""},
        {"cut sequence", "\xe2\x82", "\\xe2\\x82", "\"\\\\xe2\\\\x82\""},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\"\\\\xc0\\\\xaf\""},
        {"surrogate in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\\\xed\\\\xa0\\\\x80\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\"\\\\xf4\\\\x90\\\\x80\\\\x80\""},
    };
    for (const Row &r : rows) {
        std::string got = bench::one_line(r.in);
        EXPECT_EQ(got, r.out) << "row \"" << r.name << "\"";
        // Output is valid UTF-8, and running one_line again leaves it unchanged, so escaping twice
        // does not stack.
        EXPECT_TRUE(bench::valid_utf8(got)) << "row \"" << r.name << "\"";
        EXPECT_EQ(bench::one_line(got), got) << "row \"" << r.name << "\": not stable";
        // The JSON line gets the raw input, not one_line's result, which is why its escapes differ
        // from the out column.
        EXPECT_EQ(bench::JsonLine().text("t", r.in).str(), "{\"t\":" + r.json + "}") << "row \"" << r.name << "\"";
    }
    // UTF-16LE, as in resource names and version strings.
    const std::vector<std::tuple<const char *, std::vector<uint16_t>, std::string>> utf16 = {
        {"ASCII", {'W', 'e', 'x', 'a'}, "Wexa"},
        {"pair", {'a', 0xd83d, 0xde00}, "a\xf0\x9f\x98\x80"},
        {"lone high surrogate", {0xd800, 'e'}, "\xef\xbf\xbd" "e"},
        {"lone low surrogate", {'e', 0xdc00}, "e\xef\xbf\xbd"},
        {"high surrogate at the end", {'e', 0xdbff}, "e\xef\xbf\xbd"},
        {"control", {'a', 0x1b}, "a\\x1b"},
        {"ends at NUL", {'a', 0, 'b'}, "a"},
    };
    // Lone or trailing surrogates become U+FFFD (bytes EF BF BD), a pair joins into one four-byte
    // character, a NUL ends the text, and a control unit gets the same \xNN escape as one_line.
    for (const auto &[name, units, expected] : utf16) {
        std::vector<uint8_t> bytes;
        // Each unit goes in low byte first, as UTF-16LE.
        for (uint16_t u : units) bytes.insert(bytes.end(), {uint8_t(u), uint8_t(u >> 8)});
        // The length is given in bytes, not in units.
        EXPECT_EQ(bench::one_line_utf16(bytes.data(), bytes.size()), expected) << "row \"" << name << "\"";
    }
}

// Decimal or 0x hex with an optional sign is accepted within the inclusive range; a value too big
// even for 64 bits is reported as out of range, not as a non-number. Range errors show the text
// bare, non-numbers show it quoted, and both begin with the name "x".
TEST(Script, NumberForms) {
    struct Row {
        std::string text;
        int64_t min, max;
        std::string expected;  // value as text, or the error
    };
    const std::vector<Row> rows = {
        {"42", 0, 100, "42"},
        {"0x10", 0, 100, "16"},
        {"-7", -10, 10, "-7"},
        {"0x20000000", 0, UINT32_MAX, "536870912"},
        {"101", 0, 100, "x 101 is out of range (0 to 100)"},
        {"99999999999999999999999", 0, 100, "x 99999999999999999999999 is out of range (0 to 100)"},
        {"12a", 0, 100, "x \"12a\" is not a number"},
        {"0x", 0, 100, "x \"0x\" is not a number"},
        {"", 0, 100, "x \"\" is not a number"},
        {"--1", -10, 10, "x \"--1\" is not a number"},
    };
    for (const Row &r : rows) {
        std::string got;
        try {
            // to_string turns a success into text so that values and error sentences compare in
            // one column.
            got = std::to_string(bench::parse_integer(r.text, r.min, r.max, "x"));
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, r.expected) << "text \"" << r.text << "\"";
    }
    // Decimals with an exponent or a leading dot are accepted, along with exactly nan, inf and
    // -inf; hex, "infinity" and a bare exponent are rejected, and a finite overflow such as 1e999
    // is a range error. Results are shown through json_real.
    const std::vector<std::pair<std::string, std::string>> reals = {
        {"1152.0", "1152.0"}, {"-0.0", "-0.0"}, {"nan", "\"nan\""}, {"-inf", "\"-inf\""}, {"1e3", "1000.0"},
        {".5", "0.5"},        {"5e-324", "5e-324"},
        {"1e999", "v 1e999 is out of range for a 64-bit float"},
        {"0x10", "v \"0x10\" is not a number (write a decimal, nan, inf or -inf)"},
        {"infinity", "v \"infinity\" is not a number (write a decimal, nan, inf or -inf)"},
        {"1.5.5", "v \"1.5.5\" is not a number (write a decimal, nan, inf or -inf)"},
        {"e5", "v \"e5\" is not a number (write a decimal, nan, inf or -inf)"},
    };
    for (const auto &[text, expected] : reals) {
        std::string got;
        try {
            got = bench::json_real(bench::parse_real(text, "v"));
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, expected) << "text \"" << text << "\"";
    }
}

// Names combine with "+", and numbers may be decimal or hex. The trace text names each known bit
// and leaves unknown bits as one hex remainder. 0 and "none" mean no bits. Case matters, and a
// near miss gets a suggestion, while "press", near no name, gets the short list.
TEST(Script, MouseEventsByName) {
    struct Row {
        std::string text;
        std::string expected;  // the flags in hex and as the trace names them, or the error
    };
    const std::vector<Row> rows = {
        {"click", "0x20000000 click"},
        {"drag", "0x00800000 drag"},
        {"release", "0x00020000 release"},
        {"right-click", "0x80000000 right-click"},
        {"double-click", "0x04000000 double-click"},
        {"move", "0x00400000 move"},
        {"click+drag", "0x20800000 click+drag"},
        {"0x00800000", "0x00800000 drag"},
        {"536870912", "0x20000000 click"},
        {"0", "0x00000000 none"},
        {"none", "0x00000000 none"},  // as the trace names flags 0
        {"none+drag", "0x00800000 drag"},
        {"CLICK", "f \"CLICK\" is not a number or a mouse event (did you mean click?)"},
        {"Right-Click", "f \"Right-Click\" is not a number or a mouse event (did you mean right-click?)"},
        {"0x20000100", "0x20000100 click+0x00000100"},
        {"clik", "f \"clik\" is not a number or a mouse event (did you mean click?)"},
        {"Drag", "f \"Drag\" is not a number or a mouse event (did you mean drag?)"},
        {"press", "f \"press\" is not a number or a mouse event (click, drag, release, right-click, ...: see the bench's "
                  "README)"},
        {"click+", "f \"click+\" is not a number or a mouse event (did you mean click?)"},
        {"0x100000000", "f 0x100000000 is out of range (0 to 4294967295)"},
    };
    for (const Row &r : rows) {
        std::string got;
        try {
            // The result is a uint32_t, so 0x100000000 fails with the 32-bit range in the
            // sentence.
            uint32_t flags = bench::parse_mouse_flags(r.text, "f");
            // hex32 gives 0x plus eight digits; mouse_event_text turns 0x20000100 into click plus
            // the leftover 0x00000100.
            got = bench::hex32(flags) + " " + bench::mouse_event_text(flags);
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, r.expected) << "text \"" << r.text << "\"";
    }
}

// A command of each kind of option: a value, a switch, two values.
bench::cli::CommandSpec sample_command() {
    // Each option lists its name, its value words and its help text. The number of value words
    // sets how many values it takes: "N" one, none for a switch, "PNG CAPTION" two, while the
    // quoted "PRECISION [ROUNDING]" counts as one, as the --fpu row shows.
    bench::cli::CommandSpec c;
    c.name = "panel";
    c.synopsis = "PANEL [SCRIPT] [--window N] [--strict] [--add PNG CAPTION]";
    c.options = {{"--window", "N", "A window."},
                 {"--strict", "", "Strict."},
                 {"--add", "PNG CAPTION", "A picture."},
                 {"--fpu", "\"PRECISION [ROUNDING]\"", "One word of words."}};
    // One or two positional arguments; too_few is the sentence used when none are given.
    c.min_arguments = 1;
    c.max_arguments = 2;
    c.too_few = "panel needs a panel";
    return c;
}

TEST(CommandLine, ReadsByTheCommandsTable) {
    struct Row {
        std::vector<std::string> args;
        std::string expected;  // what was read, or the sentence
    };
    // Each expected line reads "arguments | options". Options keep the order they were read, once
    // per occurrence. An option may come before the positionals; "-" and "-1" count as an argument
    // and a value, not as options; values keep their spaces and '|'.
    const std::vector<Row> rows = {
        {{"p"}, "p |"},
        {{"p", "s", "--window", "3", "--strict"}, "p s | --window=3 --strict"},
        {{"--window=3", "p"}, "p | --window=3"},
        {{"p", "-"}, "p - |"},
        {{"p", "--add", "a.png", "A | B", "--add", "b.png", "C"}, "p | --add=a.png,A | B --add=b.png,C"},
        {{"p", "--window", "-1"}, "p | --window=-1"},
        {{"p", "--fpu", "double zero", "s"}, "p s | --fpu=double zero"},
        {{}, "panel needs a panel"},
        {{"p", "s", "t"}, "unexpected argument t"},
        {{"p", "--windw", "3"}, "unknown option --windw (did you mean --window?)"},
        {{"p", "--sritc"}, "unknown option --sritc (did you mean --strict?)"},
        {{"p", "--stritc=1"}, "unknown option --stritc (did you mean --strict?)"},
        {{"p", "--colour"}, "unknown option --colour"},
        {{"p", "-x"}, "unknown option -x"},
        {{"p", "--\x1b[2J"}, "unknown option --\\x1b[2J"},
        {{"p", "--window"}, "--window needs a value (--window N)"},
        {{"p", "--add", "a.png"}, "--add needs 2 values (--add PNG CAPTION)"},
        {{"p", "--strict=yes"}, "--strict takes no value"},
        {{"p", "--add=a.png", "A"}, "--add takes PNG CAPTION as separate words"},
    };
    bench::cli::CommandSpec cmd = sample_command();
    for (const Row &r : rows) {
        std::string got, args;
        for (const std::string &a : r.args) args += a + " ";
        try {
            // Only UsageError is caught, so any other exception fails the test.
            bench::cli::Parsed p = bench::cli::parse(cmd, r.args);
            for (const std::string &a : p.arguments) got += a + " ";
            got += "|";
            for (const auto &[name, values] : p.options) {
                got += " " + name;
                // The first value follows "=", and later ones follow ",".
                for (size_t i = 0; i < values.size(); ++i) got += (i ? "," : "=") + values[i];
            }
        } catch (const bench::cli::UsageError &e) {
            got = e.what();
        }
        EXPECT_EQ(got, r.expected) << "args: " << args;
    }
}

TEST(CommandLine, SuggestsOnlyNearWords) {
    const std::vector<std::string> known = {"run", "info", "stats", "previews", "panel", "check", "serve", "--help", "--version"};
    // Near misses, such as "rn" to "run" or "serv" to "serve", get a suggestion; "PANEL" and the
    // empty word get none, so the comparison is case-sensitive and distant words give an empty
    // string.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"pnael", "panel"},  {"panle", "panel"},     {"chekc", "check"}, {"serv", "serve"},   {"prevews", "previews"},
        {"--verison", "--version"}, {"rn", "run"},      {"xyz", ""},        {"frobnicate", ""}, {"", ""},
        {"--hlep", "--help"}, {"PANEL", ""},
    };
    for (const auto &[word, want] : rows) EXPECT_EQ(bench::cli::closest(word, known), want) << "word \"" << word << "\"";
}

// The usage line puts "gaugebench " and the command name before the synopsis, and "--help, -h" is
// appended though it is not in the table. The text column, 21 here, fits "--add PNG CAPTION" (2 +
// 17 + 2); the longer --fpu entry moves its text to the next line at that column.
TEST(CommandLine, HelpIsWrittenFromTheTable) {
    bench::cli::CommandSpec cmd = sample_command();
    cmd.about = "Draws a panel.";
    cmd.arguments = {{"PANEL", "The panel folder."}};
    cmd.examples = {"gaugebench panel p"};
    EXPECT_EQ(bench::cli::command_help(cmd),
              "usage:\n"
              "  gaugebench panel PANEL [SCRIPT] [--window N] [--strict] [--add PNG CAPTION]\n"
              "\n"
              "Draws a panel.\n"
              "\n"
              "arguments:\n"
              "  PANEL  The panel folder.\n"
              "\n"
              "options:\n"
              "  --window N         A window.\n"
              "  --strict           Strict.\n"
              "  --add PNG CAPTION  A picture.\n"
              "  --fpu \"PRECISION [ROUNDING]\"\n"
              "                     One word of words.\n"
              "  --help, -h         Shows this help.\n"
              "\n"
              "example:\n"
              "  gaugebench panel p\n");
    // Arguments: text, indent of later lines, indent of the first line, width 78, columns already
    // used. In row two, 74 + 1 + 2 = 77 fits within 78, but " cc" would reach 80, so cc starts a
    // new line indented 4. In row three, with 74 columns already used, aa is still written after
    // its 4 spaces and bb goes to a line indented 10.
    struct Row {
        std::string text;
        size_t indent, first, used;
        std::string expected;
    } rows[] = {
        {"one two three", 2, 2, 0, "  one two three\n"},
        {std::string(74, 'a') + " bb cc", 4, 0, 0, std::string(74, 'a') + " bb\n    cc\n"},
        {"aa bb", 10, 4, 74, "    aa\n          bb\n"},
    };
    for (const Row &r : rows) EXPECT_EQ(bench::cli::wrap(r.text, r.indent, r.first, 78, r.used), r.expected) << r.text;
}

}  // namespace
