/*
 * Reads a module's resource directory into a flat list with one entry per data leaf, and looks
 * entries up by type, numeric name and language. parse_resource_directory checks that the
 * directory lies in the image and starts a Walker at its root. Walker::walk recurses through the
 * type, name and language levels, handing each child a copy of the path read so far, and appends a
 * finished ResourceEntry at every data leaf. Offsets inside the walk are relative to the
 * directory's start; the data RVAs are checked against the whole image. ResourceTable::find then
 * searches that list, falling back from one language to another.
 */
#include "resources.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace bench {

namespace {

// Depth of the tree: level 0 entries give the type, level 1 the name, level 2 the language, and
// only level 2 entries may point at data.
constexpr unsigned kLevels = 3;          // type, name, language

// State shared by the whole recursion: base and size are the directory's RVA and length and bound
// every offset read; seen holds each directory offset entered; out collects leaves in walk order;
// visited_entries counts entries of all levels together.
struct Walker {
    ByteReader r;
    uint32_t base;
    uint32_t size;
    std::set<uint32_t> seen;
    std::vector<ResourceEntry> out;
    unsigned visited_entries = 0;

    std::string damaged(const std::string &why) const { return "its resource directory is damaged: " + why; }

    // A name field with the high bit clear is a number. With it set, its low 31 bits are an offset
    // from the directory's start to a 16-bit character count followed by that many UTF-16
    // characters; 0x80000040 puts the count at base+0x40 and the text from base+0x42.
    ResourceName read_name(uint32_t field) {
        ResourceName n;
        if (!(field & 0x80000000u)) {
            n.id = field;
            return n;
        }
        n.is_id = false;
        uint32_t off = field & 0x7fffffffu;
        if (off >= size) throw FormatError(damaged("a name lies outside it"));
        // The count is checked against the limit before the span, so a huge count gets the limit's
        // sentence rather than a damage one.
        uint16_t len = r.u16(uint64_t(base) + off, "a resource name");
        if (len > kMaxResourceNameLength)
            throw FormatError("its resource directory has a name of " + std::to_string(len) +
                              " characters (the bench reads at most " + std::to_string(kMaxResourceNameLength) + ")");
        // The whole text span, count word included, must lie inside the directory, not merely
        // inside the image.
        if (!fits(uint64_t(off) + 2, uint64_t(len) * 2, size)) throw FormatError(damaged("a name runs past its end"));
        Bytes text = r.sub(uint64_t(base) + off + 2, uint64_t(len) * 2, "a resource name");
        n.text = one_line_utf16(text.data(), text.size());
        return n;
    }

    // path is taken by value so each sibling starts from its parent's path, not from the entry
    // read before it.
    void walk(uint32_t off, unsigned level, ResourceEntry path) {
        // A directory header is 16 bytes, with the named-entry count at offset 12 and the
        // numbered-entry count at offset 14.
        if (!fits(off, 16, size)) throw FormatError(damaged("a directory lies outside it"));
        // Any directory reached twice is refused, whether by a loop or by two entries sharing it,
        // which also keeps the recursion finite.
        if (!seen.insert(off).second) throw FormatError(damaged("it loops back to the directory at offset " + std::to_string(off)));
        uint64_t at = uint64_t(base) + off;
        unsigned named = r.u16(at + 12, "a resource directory");
        unsigned ids = r.u16(at + 14, "a resource directory");
        unsigned n = named + ids;
        // Entries are 8 bytes each after the header: with 2 named and 1 numbered entry, 24 bytes
        // from off+16 must fit.
        if (!fits(uint64_t(off) + 16, uint64_t(n) * 8, size)) throw FormatError(damaged("a directory's entries run past its end"));
        for (unsigned i = 0; i < n; ++i) {
            // The counter is kept across the whole walk, so the limit bounds entries at all three
            // levels together.
            if (++visited_entries > kMaxResourceEntries)
                throw FormatError("its resource directory has more than " + std::to_string(kMaxResourceEntries) +
                                  " entries (the bench reads at most " + std::to_string(kMaxResourceEntries) + ")");
            uint32_t name_field = r.u32(at + 16 + i * 8, "a resource entry");
            uint32_t target = r.u32(at + 20 + i * 8, "a resource entry");
            ResourceEntry e = path;
            ResourceName name = read_name(name_field);
            if (level == 0) e.type = name;
            else if (level == 1) e.name = name;
            else {
                // A language must be a number that fits in 16 bits; a string name at this level is
                // damage.
                if (!name.is_id || name.id > 0xffff) throw FormatError(damaged("a language is not a number"));
                e.language = uint16_t(name.id);
            }
            // In the target word the high bit marks a subdirectory and the low 31 bits are its
            // directory-relative offset.
            bool subdir = target & 0x80000000u;
            if (level + 1 < kLevels) {
                if (!subdir) throw FormatError(damaged("data sits where a directory belongs"));
                walk(target & 0x7fffffffu, level + 1, e);
            } else {
                if (subdir) throw FormatError(damaged("it is nested deeper than type, name and language"));
                // A data entry is 16 bytes; its first three words are read here.
                if (!fits(target, 16, size)) throw FormatError(damaged("a data entry lies outside it"));
                e.data_rva = r.u32(uint64_t(base) + target, "a resource data entry");
                e.size = r.u32(uint64_t(base) + target + 4, "a resource data entry");
                e.codepage = r.u32(uint64_t(base) + target + 8, "a resource data entry");
                // data_rva is an RVA into the image, not an offset in the directory, so it is
                // checked against the whole image.
                if (!fits(e.data_rva, e.size, r.size()))
                    throw FormatError("resource " + resource_type_label(e.type) + " " + e.name.describe() +
                                      " lies outside the image");
                out.push_back(e);
            }
        }
    }
};

}  // namespace

// Numbers are written in hex, so id 16 gives "0x10" and a string name gives its text in quotes.
std::string ResourceName::describe() const {
    if (!is_id) return "\"" + text + "\"";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", id);
    return buf;
}

// Strings are returned as stored; a number missing from the list below gives, for example, "type
// 12".
std::string resource_type_label(const ResourceName &type) {
    if (!type.is_id) return type.text;
    switch (type.id) {
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 6: return "STRING";
    case 10: return "RCDATA";
    case 14: return "GROUP_ICON";
    case 16: return "VERSION";
    case 24: return "MANIFEST";
    default: return "type " + std::to_string(type.id);
    }
}

std::vector<ResourceEntry> parse_resource_directory(Bytes image, uint32_t dir_rva, uint32_t dir_size) {
    // A zero size means the module has no resources, and the RVA is then not checked.
    if (dir_size == 0) return {};
    if (!fits(dir_rva, dir_size, image.size())) throw FormatError("its resource directory lies outside the image");
    // Aggregate order matches the fields: reader, base, size, seen, out, visited_entries.
    Walker w{ByteReader(image, "its resource directory is damaged"), dir_rva, dir_size, {}, {}, 0};
    w.walk(0, 0, ResourceEntry{});
    return std::move(w.out);
}

// Only entries with a numeric name can match. Returns the first entry in the exact language, else
// the first language-neutral one (language 0), else the first in any language, else nullptr.
// Entries in 0x407 and then 0, asked for 0x409, give the language-0 entry.
const ResourceEntry *ResourceTable::find(const ResourceName &type, uint32_t id, uint16_t language) const {
    auto same = [](const ResourceName &a, const ResourceName &b) {
        if (a.is_id != b.is_id) return false;
        if (a.is_id) return a.id == b.id;
        // Unlike operator==, string types compare here without regard to case.
        if (a.text.size() != b.text.size()) return false;
        for (size_t i = 0; i < a.text.size(); ++i)  // type names are case-insensitive, as in Windows
            if (std::toupper((unsigned char)a.text[i]) != std::toupper((unsigned char)b.text[i])) return false;
        return true;
    };
    const ResourceEntry *neutral = nullptr, *any = nullptr;
    for (const auto &e : entries_) {
        if (!same(e.type, type) || !e.name.is_id || e.name.id != id) continue;
        if (e.language == language) return &e;
        if (e.language == 0 && !neutral) neutral = &e;
        if (!any) any = &e;
    }
    return neutral ? neutral : any;
}

}  // namespace bench
