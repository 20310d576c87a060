/*
 * Implements the host's per-call pixel budget and the per-module byte counters, plus the header
 * peek that sizes a bitmap before it is decoded. charge and check both refuse before anything
 * changes. They compare by subtraction, so a huge request cannot wrap an unsigned sum. add and
 * remove then keep held_ in step with what was actually taken.
 */
#include "host_budget.h"

#include <cstdlib>

#include "errors.h"

namespace bench {

void HostWorkBudget::charge(uint64_t pixels, const std::string &who, const std::string &what) {
    // Because charge never lets used_ pass limit_, limit_ - used_ cannot wrap. With limit
    // 16,777,216 and 16,000,000 used, 777,216 remain, so a charge of 800,000 throws and used_ is
    // unchanged.
    if (pixels > limit_ - used_)
        throw BenchError(who + ": " + what + " would take the host's work in this call into the module past its limit of " +
                         std::to_string(limit_) + " pixels (" + std::to_string(used_) + " done, " +
                         std::to_string(pixels) + " more)");
    used_ += pixels;
}

void ModuleMemory::check(uint32_t module, uint64_t bytes, const std::string &who, const std::string &what,
                         const std::string &module_name) const {
    uint64_t now = held(module);
    // Testing bytes > limit_ first keeps limit_ - bytes from wrapping below zero in the second
    // test.
    if (bytes > limit_ || now > limit_ - bytes)
        throw BenchError(who + ": " + what + " (" + std::to_string(bytes) + " bytes) would bring the " + kind_ +
                         " the bench holds for " + module_name + " to " + std::to_string(now + bytes) +
                         " bytes, past its limit of " + std::to_string(limit_) + " per module");
}

void ModuleMemory::remove(uint32_t module, uint64_t bytes) {
    auto it = held_.find(module);
    if (it == held_.end()) return;
    // Removing more than is held clamps at zero, and a zero entry is erased, so held_ lists only
    // modules that hold bytes.
    it->second -= std::min(it->second, bytes);
    if (!it->second) held_.erase(it);
}

uint64_t ModuleMemory::held(uint32_t module) const {
    auto it = held_.find(module);
    return it == held_.end() ? 0 : it->second;
}

uint64_t declared_dib_pixels(Bytes bitmap) {
    // BITMAPINFOHEADER: biWidth at 4, biHeight at 8 (negative: top row first).
    if (bitmap.size() < 12) return 0;
    auto i32 = [&](size_t at) {
        return int32_t(uint32_t(bitmap[at]) | uint32_t(bitmap[at + 1]) << 8 | uint32_t(bitmap[at + 2]) << 16 |
                       uint32_t(bitmap[at + 3]) << 24);
    };
    // The value is widened to 64 bits before the absolute value, so a height of -2147483648 (top
    // row first) gives 2147483648 rather than overflowing.
    auto side = [](int32_t v) { return uint64_t(std::llabs(int64_t(v))); };
    return side(i32(4)) * side(i32(8));
}

// For a 160x160 picture this gives 25,600 + 768 + 256 = 26,624 bytes.
uint64_t picture_bytes(uint64_t pixels) { return pixels + 256 * 3 + 256; }

}  // namespace bench
