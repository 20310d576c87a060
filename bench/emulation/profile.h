// Where a module's time goes.  For every routine the bench calls into a
// module (library entry, gauge routines, mouse handlers, value callbacks)
// the profiler keeps the number of calls, the guest instructions executed
// in the module's own code during each call, without those of calls nested
// in it (a value callback called from element_list_update inside the
// update routine counts for the callback, not for update) and without the
// host services (they run in the bench, not in the guest), and the
// bench's wall-clock time per call, nested calls and services included.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The running counts a call is measured by: module instructions, and with
// the Pentium timing on (pentium_timing.h) its cycles and the 32-byte lines
// first touched in each call from the host.
struct ProfileCounts {
    uint64_t instructions = 0, cycles = 0, lines = 0;
};

struct RoutineProfile {
    uint32_t address = 0;
    std::string routine;  // "Wexa_Prop_Control: prop_control_update (gauge update)"
    std::string role;     // "gauge update"
    uint64_t calls = 0;
    uint64_t own_instructions = 0;  // summed over the calls
    uint64_t min_own = UINT64_MAX, max_own = 0;
    double seconds = 0;  // summed over the calls
    uint64_t own_cycles = 0, min_cycles = UINT64_MAX, max_cycles = 0;  // on a Pentium, caches aside
    uint64_t own_lines = 0;  // code and data lines first touched, summed over the calls

    double own_per_call() const { return calls ? double(own_instructions) / double(calls) : 0.0; }
    double microseconds_per_call() const { return calls ? seconds * 1e6 / double(calls) : 0.0; }
    double cycles_per_call() const { return calls ? double(own_cycles) / double(calls) : 0.0; }
    double lines_per_call() const { return calls ? double(own_lines) / double(calls) : 0.0; }
};

class Profiler {
public:
    // Around each call into a module; `counted` is the CPU's running count
    // of module instructions at that moment.
    void enter(uint32_t address, const std::string &routine, const std::string &role, ProfileCounts counted);
    void leave(ProfileCounts counted);

    // In order of first call.
    const std::vector<RoutineProfile> &routines() const { return routines_; }

private:
    struct Frame {
        size_t index;
        ProfileCounts at_entry;
        ProfileCounts nested;  // of the calls made inside this one
        std::chrono::steady_clock::time_point started;
    };
    std::vector<Frame> stack_;
    std::map<std::pair<uint32_t, std::string>, size_t> index_;
    std::vector<RoutineProfile> routines_;
};

}  // namespace bench
