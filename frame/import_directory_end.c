/*
 * import_directory_end.c - the closing entry of a module's import directory.
 *
 * Windows walks the import descriptors until one is all zero.  The import
 * libraries give one descriptor per library; this gives the 20 zero bytes
 * after them.  Linked only into modules that import something, so that the
 * others have no import directory at all (cmake/gauge_module.ld).
 */
#include <stdint.h>

__attribute__((section(".idata$3"), used)) static const uint32_t import_directory_end[5] = {0, 0, 0, 0, 0};
