// A small first-fit allocator for the guest "host heap", where the bench
// puts records that modules read (loaded-image records, the PANELS table).
// Blocks are 8-byte aligned so 64-bit fields in them are naturally aligned.
#pragma once

#include <cstdint>
#include <map>

namespace bench {

class GuestHeap {
public:
    GuestHeap(uint32_t base, uint32_t size);
    uint32_t allocate(uint32_t size);  // throws when the heap is full
    void release(uint32_t address);    // unknown addresses are ignored
    uint32_t in_use() const;

private:
    std::map<uint32_t, uint32_t> free_;  // address -> size
    std::map<uint32_t, uint32_t> used_;
};

}  // namespace bench
