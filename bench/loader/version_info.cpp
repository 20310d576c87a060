/*
 * Parses a version resource, a tree of blocks. Each block is three 16-bit words (total length,
 * value length, type), a NUL-terminated UTF-16 key, a value and child blocks, each part padded to
 * 4 bytes. parse_block reads one block within its parent's bounds and recurses into its children.
 * parse_version_info checks the root's key, reads the fixed part from the root's value and gathers
 * string tables and translations from the StringFileInfo and VarFileInfo children. Every offset is
 * from the start of the resource data, so the padding is counted from there.
 */
#include "version_info.h"

namespace bench {

namespace {

// The root is depth 0; a block more than 8 levels below it is refused, which bounds the recursion
// on crafted data.
constexpr unsigned kMaxDepth = 8;

struct Block {
    std::string key;
    uint16_t type = 0;
    Bytes value;
    std::vector<Block> children;
};

// Rounds up to a multiple of 4: 13 gives 16, 16 stays 16.
uint64_t align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// UTF-16LE up to the first NUL or the end of the span, as one_line text.
std::string utf16_to_utf8(Bytes text) { return one_line_utf16(text.data(), text.size()); }

// limit is the parent's end (the data's size for the root), and a block must fit inside it.
Block parse_block(const ByteReader &r, uint64_t off, uint64_t limit, unsigned depth) {
    const char *damaged = "its version record is damaged";
    if (depth > kMaxDepth) throw FormatError(std::string(damaged) + ": it is nested too deeply");
    uint16_t length = r.u16(off, "a block header");
    uint16_t value_length = r.u16(off + 2, "a block header");
    Block b;
    b.type = r.u16(off + 4, "a block header");
    // A block must at least hold its 6-byte header and must end within its parent.
    if (length < 6 || !fits(off, length, limit))
        throw FormatError(std::string(damaged) + ": a block of " + std::to_string(length) + " bytes does not fit");
    uint64_t end = off + length;
    uint64_t pos = off + 6;
    uint64_t key_start = pos;
    // Scans 16-bit units up to and including the first NUL; a key that reaches the block's end
    // without one is refused.
    while (true) {
        if (pos + 2 > end) throw FormatError(std::string(damaged) + ": a key is not terminated");
        uint16_t ch = r.u16(pos, "a key");
        pos += 2;
        if (ch == 0) break;
    }
    b.key = utf16_to_utf8(r.sub(key_start, pos - key_start, "a key"));
    pos = align4(pos);
    // Text values count 16-bit characters, binary ones bytes.
    uint64_t value_bytes = b.type == 1 ? uint64_t(value_length) * 2 : value_length;
    // Padding after a key that ends near the block's end can step past it, so the value start is
    // clamped to the end.
    if (pos > end) pos = end;
    // A binary value that overruns is refused; a text value is cut to what the block holds.
    if (value_bytes > end - pos) {
        if (b.type != 1) throw FormatError(std::string(damaged) + ": the value of \"" + b.key + "\" runs past its block");
        value_bytes = end - pos;  // some resource compilers count the text generously
    }
    b.value = r.sub(pos, value_bytes, "a value");
    pos = align4(pos + value_bytes);
    // Children follow while a 6-byte header still fits. The child's length is read again to
    // advance because Block does not keep it; a child at 0x5C of length 0x22 moves pos to
    // align4(0x7E) = 0x80.
    while (pos + 6 <= end) {
        Block child = parse_block(r, pos, end, depth + 1);
        uint64_t child_len = r.u16(pos, "a block header");
        b.children.push_back(std::move(child));
        pos = align4(pos + child_len);
    }
    return b;
}

}  // namespace

std::string version_quad(uint32_t ms, uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xffff);
}

VersionInfo parse_version_info(Bytes data) {
    ByteReader r(data, "its version record is damaged");
    Block root = parse_block(r, 0, data.size(), 0);
    if (root.key != "VS_VERSION_INFO")
        throw FormatError("its version record is damaged: it starts with \"" + root.key + "\"");
    VersionInfo v;
    // The fixed part is 13 words, 52 bytes. A shorter non-empty value is refused, an empty one
    // leaves every field zero, and bytes past the 52nd are ignored.
    if (root.value.size() >= 52) {
        ByteReader f(root.value, "its version record is damaged");
        FixedFileInfo &x = v.fixed;
        x.signature = f.u32(0, "the fixed part");
        if (x.signature != 0xFEEF04BDu) throw FormatError("its version record is damaged: the fixed part has a wrong signature");
        x.struct_version = f.u32(4, "the fixed part");
        x.file_version_ms = f.u32(8, "the fixed part");
        x.file_version_ls = f.u32(12, "the fixed part");
        x.product_version_ms = f.u32(16, "the fixed part");
        x.product_version_ls = f.u32(20, "the fixed part");
        x.flags_mask = f.u32(24, "the fixed part");
        x.flags = f.u32(28, "the fixed part");
        x.os = f.u32(32, "the fixed part");
        x.file_type = f.u32(36, "the fixed part");
        x.file_subtype = f.u32(40, "the fixed part");
        x.date_ms = f.u32(44, "the fixed part");
        x.date_ls = f.u32(48, "the fixed part");
    } else if (!root.value.empty()) {
        throw FormatError("its version record is damaged: the fixed part is " + std::to_string(root.value.size()) + " bytes");
    }
    // Children with other keys are skipped. Under StringFileInfo each child is a table whose
    // children are key-value pairs, each value decoded up to its first NUL.
    for (const Block &info : root.children) {
        if (info.key == "StringFileInfo") {
            for (const Block &table : info.children) {
                VersionStringTable t;
                t.key = table.key;
                for (const Block &s : table.children) t.strings.emplace_back(s.key, utf16_to_utf8(s.value));
                v.string_tables.push_back(std::move(t));
            }
        } else if (info.key == "VarFileInfo") {
            for (const Block &var : info.children) {
                if (var.key != "Translation") continue;
                // The Translation value is pairs of little-endian 16-bit words, language then
                // codepage; bytes 09 04 b0 04 give language 0x0409 and codepage 0x04b0. A tail
                // shorter than 4 bytes is ignored.
                for (size_t i = 0; i + 3 < var.value.size(); i += 4)
                    v.translations.push_back({uint16_t(var.value[i] | var.value[i + 1] << 8),
                                              uint16_t(var.value[i + 2] | var.value[i + 3] << 8)});
            }
        }
    }
    return v;
}

}  // namespace bench
