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
