// Where the bench puts its own things in the 32-bit guest address space.
// Everything lives below 5 MiB; module images go above.  The first 64 KiB
// stay unmapped so that a null pointer faults.
#pragma once

#include <cstdint>

namespace bench {

constexpr uint32_t kPageSize = 0x1000;

constexpr uint32_t kTrapPage = 0x00010000;    // host services and sound functions (read+execute, hooked)
constexpr uint32_t kTrapSlot = 16;            // bytes between trap addresses
constexpr uint32_t kReturnTrap = kTrapPage;   // every call from the bench returns here
constexpr uint32_t kDoubleReturnTrap = kTrapPage + kTrapSlot;  // a double-returning routine returns here first
constexpr uint32_t kFirstServiceTrap = kTrapPage + 2 * kTrapSlot;
constexpr uint32_t kStubPage = 0x00011000;    // tiny guest code the bench needs (not hooked)
constexpr uint32_t kDoubleReturnStub = kStubPage;  // fstp qword [kScratchDouble]; jmp kReturnTrap
constexpr uint32_t kScratchPage = 0x00012000;  // read+write
constexpr uint32_t kScratchDouble = kScratchPage;       // a value callback's result
constexpr uint32_t kScratchPoint = kScratchPage + 0x10;  // PIXPOINT handed to mouse handlers
constexpr uint32_t kHeapBase = 0x00020000;    // guest "host heap": records the module reads
constexpr uint32_t kHeapSize = 0x000e0000;
// 3 MiB left unmapped below the stack: running off its end, even by a big
// frame that skips the first pages, faults instead of reaching the heap.
constexpr uint32_t kStackGuard = 0x00100000;
constexpr uint32_t kStackBase = 0x00400000;
constexpr uint32_t kStackSize = 0x00100000;   // 1 MiB, a Win32 thread's default
constexpr uint32_t kStackTop = kStackBase + kStackSize;
constexpr uint32_t kBenchAreaEnd = kStackTop;  // no module image may start below this

// Where relocated modules go when their preferred base is taken.
constexpr uint32_t kRelocationSearchStart = 0x20000000;

}  // namespace bench
