/*
 * gc_util.c - small Windows helpers the host's rooms and the commands
 * share: the heap, what a page of memory allows, full paths.
 */
#include <windows.h>

#include "gc_host.h"

void *gc_alloc(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1); }

void gc_free(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

static int page_ok(uint32_t address, uint32_t size, int write) {
    uint32_t at = address, end = address + size;
    if (size == 0) return 1;
    if (end < address) return 0;
    while (at < end) {
        MEMORY_BASIC_INFORMATION m;
        DWORD p;
        uint32_t region_end;
        if (!VirtualQuery((void *)at, &m, sizeof m)) return 0;
        if (m.State != MEM_COMMIT) return 0;
        p = m.Protect & 0xff;
        if (m.Protect & PAGE_GUARD) return 0;
        if (write) {
            if (p != PAGE_READWRITE && p != PAGE_WRITECOPY && p != PAGE_EXECUTE_READWRITE && p != PAGE_EXECUTE_WRITECOPY)
                return 0;
        } else if (p == PAGE_NOACCESS || p == 0) {
            return 0;
        }
        region_end = (uint32_t)m.BaseAddress + (uint32_t)m.RegionSize;
        if (region_end <= at) return 0;
        at = region_end;
    }
    return 1;
}

int gc_readable(uint32_t address, uint32_t size) { return page_ok(address, size, 0); }
int gc_writable(uint32_t address, uint32_t size) { return page_ok(address, size, 1); }

/* Windows 95's GetFullPathNameA keeps forward slashes, which its loader
 * does not take; and a result as long as the buffer or longer is the size
 * it would need, not a path. */
int gc_full_path(const char *path, char *out, size_t cap) {
    char *part;
    DWORD n = GetFullPathNameA(path, (DWORD)cap, out, &part);
    DWORD i;
    if (n == 0 || n >= cap) return 0;
    for (i = 0; i < n; ++i)
        if (out[i] == '/') out[i] = '\\';
    return 1;
}
