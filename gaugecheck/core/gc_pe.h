/*
 * gc_pe.h - a 32-bit Windows module read from its file's bytes, without
 * loading it: the headers gaugecheck needs before Windows' loader runs any
 * of the module's code.  Every offset is checked against the file's length
 * before it is read.  Portable C: no Windows calls.
 */
#ifndef GC_PE_H
#define GC_PE_H

#include <stddef.h>
#include <stdint.h>

typedef struct gc_pe {
    const uint8_t *data;
    uint32_t len;
    uint32_t optional, optional_size, sections, section_count;
} gc_pe;

/* 1 when `data` is a PE32 file whose headers lie within it, else 0. */
int gc_pe_open(gc_pe *pe, const uint8_t *data, uint32_t len);

uint32_t gc_pe_image_base(const gc_pe *pe);
uint32_t gc_pe_image_size(const gc_pe *pe);

/* Does it import from the library `name` (ASCII, compared without regard
 * to case)?  1, 0, or -1 when its import directory cannot be read. */
int gc_pe_imports(const gc_pe *pe, const char *name);

/* Does it export an entry by `ordinal`?  1, 0, or -1 when it has no
 * readable export directory. */
int gc_pe_exports_ordinal(const gc_pe *pe, uint32_t ordinal);

/* The file version of its version resource (the four numbers of the fixed
 * part, VS_FIXEDFILEINFO, as FILEVERSION writes them).  1 with the numbers
 * in `version`, 0 when it has no version resource, -1 when its resources
 * cannot be read. */
int gc_pe_file_version(const gc_pe *pe, uint16_t version[4]);

#endif
