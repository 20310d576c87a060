/*
 * gc_pe.c - see gc_pe.h.
 */
#include "gc_pe.h"

static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int gc_pe_open(gc_pe *pe, const uint8_t *data, uint32_t len) {
    uint32_t at;
    pe->data = data;
    pe->len = len;
    if (len < 64 || data[0] != 'M' || data[1] != 'Z') return 0;
    at = le32(data + 60);
    if (at > len || len - at < 24 || le32(data + at) != 0x00004550u) return 0; /* "PE\0\0" */
    pe->optional = at + 24;
    pe->optional_size = le16(data + at + 20);
    pe->section_count = le16(data + at + 6);
    /* up to and with the import directory's entry */
    if (pe->optional_size < 112 || len - pe->optional < pe->optional_size) return 0;
    if (le16(data + pe->optional) != 0x10b) return 0; /* PE32 */
    pe->sections = pe->optional + pe->optional_size;
    if (pe->section_count > 96 || (len - pe->sections) / 40 < pe->section_count) return 0;
    return 1;
}

uint32_t gc_pe_image_base(const gc_pe *pe) { return le32(pe->data + pe->optional + 28); }
uint32_t gc_pe_image_size(const gc_pe *pe) { return le32(pe->data + pe->optional + 56); }

/* The file offset of `size` bytes at `rva`, or 0 when they are not all in
 * the file. */
static uint32_t offset_of(const gc_pe *pe, uint32_t rva, uint32_t size) {
    uint32_t i;
    for (i = 0; i < pe->section_count; ++i) {
        const uint8_t *s = pe->data + pe->sections + 40 * i;
        uint32_t va = le32(s + 12), raw = le32(s + 16), at = le32(s + 20);
        if (rva >= va && rva - va < raw && raw - (rva - va) >= size && at <= pe->len && pe->len - at >= raw)
            return at + (rva - va);
    }
    return 0;
}

/* The data directory entry `index`: its RVA, or 0 when it has none. */
static uint32_t directory(const gc_pe *pe, uint32_t index) {
    uint32_t count = le32(pe->data + pe->optional + 92);
    if (index >= count || 96 + 8 * (index + 1) > pe->optional_size) return 0;
    return le32(pe->data + pe->optional + 96 + 8 * index);
}

static int same_name(const gc_pe *pe, uint32_t rva, const char *name) {
    uint32_t n = 0, at, k;
    while (name[n]) n++;
    at = offset_of(pe, rva, n + 1);
    if (!at) return 0;
    for (k = 0; k <= n; ++k) {
        char a = (char)pe->data[at + k], b = name[k];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return 0;
    }
    return 1;
}

int gc_pe_imports(const gc_pe *pe, const char *name) {
    uint32_t rva = directory(pe, 1), i;
    if (!rva) return 0;
    for (i = 0; i < 4096; ++i) {
        uint32_t at = offset_of(pe, rva + 20 * i, 20);
        if (!at) return -1;
        if (le32(pe->data + at + 12) == 0) return 0; /* the all-zero end */
        if (same_name(pe, le32(pe->data + at + 12), name)) return 1;
    }
    return -1;
}

int gc_pe_exports_ordinal(const gc_pe *pe, uint32_t ordinal) {
    uint32_t rva = directory(pe, 0), at, base, count;
    if (!rva) return -1;
    at = offset_of(pe, rva, 40);
    if (!at) return -1;
    base = le32(pe->data + at + 16);
    count = le32(pe->data + at + 20);
    if (ordinal < base || ordinal - base >= count) return 0;
    /* an unused slot of the address table holds 0 */
    at = offset_of(pe, le32(pe->data + at + 28) + 4 * (ordinal - base), 4);
    if (!at) return -1;
    return le32(pe->data + at) != 0;
}

/* The resource directory at `dir` (an offset into the resource section,
 * whose start is `root`): the entry of `id`, or with `id` 0 its first
 * entry, whatever it is named.  The entry's second word, or 0 when there
 * is none; -1 (all ones) when it cannot be read. */
static uint32_t resource_entry(const gc_pe *pe, uint32_t root, uint32_t dir, uint32_t id) {
    uint32_t at = offset_of(pe, root + dir, 16), named, ids, i;
    if (!at) return 0xffffffffu;
    named = le16(pe->data + at + 12);
    ids = le16(pe->data + at + 14);
    for (i = 0; i < named + ids; ++i) {
        uint32_t e = offset_of(pe, root + dir + 16 + 8 * i, 8);
        if (!e) return 0xffffffffu;
        if (id == 0 || (i >= named && le32(pe->data + e) == id)) return le32(pe->data + e + 4);
    }
    return 0;
}

int gc_pe_file_version(const gc_pe *pe, uint16_t version[4]) {
    uint32_t root = directory(pe, 2), entry = 0, level, at, size, k;
    static const uint32_t path[3] = {16 /* RT_VERSION */, 0, 0};
    if (!root) return 0;
    /* type, name, language: two subdirectories, then the data entry */
    for (level = 0; level < 3; ++level) {
        entry = resource_entry(pe, root, level ? entry & 0x7fffffffu : 0, path[level]);
        if (entry == 0xffffffffu) return -1;
        if (entry == 0) return 0;
        if (((entry & 0x80000000u) != 0) != (level < 2)) return -1;
    }
    at = offset_of(pe, root + entry, 16);
    if (!at) return -1;
    size = le32(pe->data + at + 4);
    at = offset_of(pe, le32(pe->data + at), size);
    if (!at) return -1;
    /* VS_VERSIONINFO: its header and the key "VS_VERSION_INFO" in UTF-16,
     * then the fixed part on a 4-byte boundary, which starts with its
     * signature */
    for (k = 0; k + 52 <= size && k <= 64; k += 4) {
        if (le32(pe->data + at + k) != 0xfeef04bdu) continue;
        version[0] = le16(pe->data + at + k + 10);
        version[1] = le16(pe->data + at + k + 8);
        version[2] = le16(pe->data + at + k + 14);
        version[3] = le16(pe->data + at + k + 12);
        return 1;
    }
    return -1;
}
