// AddressSanitizer's defaults for every fuzz target (ASAN_OPTIONS still
// overrides them).  Its quarantine of freed memory is 256 MB unless told:
// a target then stands at 450 MB resident within half a minute, too close to
// the memory limit the targets run under to tell a bomb from the quarantine,
// and spends its time returning memory (measured on fuzz_pe_file: 500
// executions a second with 256 MB, 4,600 with 16 MB).
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }
