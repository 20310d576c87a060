// What the host spends on a module's behalf, bounded the way the guest's own
// instructions are.  A module can ask the host for work (frames drawn,
// pictures decoded) and memory (pictures, frames, sounds kept) far beyond
// its own few instructions; each of these has a limit, checked before the
// work is done or the memory taken, and passing it is one sentence that the
// bench handles like a guest fault.  The limits are far above what a real
// gauge needs: its biggest picture is 160x160 at 8 bits, a frame with all
// its elements some 100,000 pixels of work.  bench/README.md lists them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bytes.h"

namespace bench {

// Host work per call into a module, in pixels: every pixel of a frame that
// element_list_plot fills or draws an element over, and every pixel of a
// bitmap that element_list_install decodes.  A nested call (a value
// callback, a handler) counts toward the call it runs in.
constexpr uint64_t kDefaultHostWorkBudget = 16'777'216;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMaxPicturePixels = 1024 * 1024;           // one picture
constexpr uint64_t kMaxPictureBytesPerModule = 32 * kMiB;     // pictures loaded for one module
constexpr uint64_t kMaxFrameBytesPerModule = 64 * kMiB;       // frames kept for one module
constexpr uint64_t kMaxSoundBytes = 4 * kMiB;                 // one sound
constexpr uint64_t kMaxSoundBytesPerModule = 16 * kMiB;       // sounds kept for one module
constexpr uint64_t kMaxKeptPlayBytes = 16 * kMiB;             // waves of the plays kept, all modules

class HostWorkBudget {
public:
    explicit HostWorkBudget(uint64_t limit) : limit_(limit) {}
    // An outermost call into a module starts with the whole budget.
    void start_call() { used_ = 0; }
    // Takes `pixels` of work, or throws a BenchError sentence, before any of
    // it is done, if that would pass the call's budget.  `who` names the
    // service ("fixture_gauge: element_list_plot"), `what` the work.
    void charge(uint64_t pixels, const std::string &who, const std::string &what);
    uint64_t used() const { return used_; }
    uint64_t limit() const { return limit_; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
};

// Bytes of one kind of host memory held for each module, by module base.
class ModuleMemory {
public:
    ModuleMemory(std::string kind, uint64_t limit) : kind_(std::move(kind)), limit_(limit) {}
    // Throws a BenchError sentence if `bytes` more for `module` would pass
    // the limit; `who` and `what` as for HostWorkBudget::charge, `module_name`
    // the module's name.
    void check(uint32_t module, uint64_t bytes, const std::string &who, const std::string &what,
               const std::string &module_name) const;
    void add(uint32_t module, uint64_t bytes) { held_[module] += bytes; }
    void remove(uint32_t module, uint64_t bytes);
    uint64_t held(uint32_t module) const;
    void forget(uint32_t module) { held_.erase(module); }

private:
    std::string kind_;
    uint64_t limit_;
    std::map<uint32_t, uint64_t> held_;
};

// The pixel size a BITMAP resource declares in its header, read before the
// picture is decoded so that a huge one is refused before its memory is
// taken.  Zero for a header too short to say: the decoder refuses those.
uint64_t declared_dib_pixels(Bytes bitmap);

// Host memory for one decoded picture: its pixels, palette and bookkeeping.
uint64_t picture_bytes(uint64_t pixels);

}  // namespace bench
