/*
 * First-fit allocation over two address-ordered maps: free_ holds the free runs and used_ the
 * handed-out blocks with their rounded sizes. allocate splits the lowest-addressed run that fits;
 * release merges a block back with its free neighbours.
 */
#include "guest_heap.h"

#include "errors.h"

namespace bench {

GuestHeap::GuestHeap(uint32_t base, uint32_t size) { free_[base] = size; }

uint32_t GuestHeap::allocate(uint32_t size) {
    // Rounds up to a multiple of 8, so a request for 13 bytes takes 16; a request for 0 still
    // takes 8.
    size = (size + 7u) & ~7u;
    if (size == 0) size = 8;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < size) continue;
        uint32_t addr = it->first, rest = it->second - size;
        free_.erase(it);
        if (rest) free_[addr + size] = rest;
        used_[addr] = size;
        return addr;
    }
    throw BenchError("the bench's guest heap is full (" + std::to_string(size) + " bytes wanted)");
}

void GuestHeap::release(uint32_t address) {
    auto it = used_.find(address);
    if (it == used_.end()) return;
    uint32_t addr = it->first, size = it->second;
    used_.erase(it);
    // Absorbs the free run that starts right after the block, then joins a run that ends right
    // before it, so adjacent free runs never stay split.
    auto next = free_.find(addr + size);
    if (next != free_.end()) {
        size += next->second;
        free_.erase(next);
    }
    auto after = free_.lower_bound(addr);
    if (after != free_.begin()) {
        auto prev = std::prev(after);
        if (prev->first + prev->second == addr) {
            prev->second += size;
            return;
        }
    }
    free_[addr] = size;
}

uint32_t GuestHeap::in_use() const {
    uint32_t n = 0;
    for (auto &u : used_) n += u.second;
    return n;
}

}  // namespace bench
