/*
 * Keeps a stack of open calls into modules. enter finds or adds the record for an address and role
 * pair, then pushes a frame holding the counts at entry. leave pops that frame and splits the
 * call's counts into its own part and the part spent in nested calls. It then adds the call's
 * whole counts to the caller's nested sums. Calls must nest: each leave closes the most recent
 * enter, and a leave with nothing open is ignored.
 */
#include "profile.h"

#include <algorithm>

namespace bench {

void Profiler::enter(uint32_t address, const std::string &routine, const std::string &role, ProfileCounts counted) {
    auto key = std::make_pair(address, role);
    auto it = index_.find(key);
    if (it == index_.end()) {
        it = index_.emplace(key, routines_.size()).first;
        routines_.push_back(RoutineProfile{address, routine, role});
    }
    stack_.push_back(Frame{it->second, counted, {}, std::chrono::steady_clock::now()});
}

void Profiler::leave(ProfileCounts counted) {
    if (stack_.empty()) return;
    Frame f = stack_.back();
    stack_.pop_back();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - f.started).count();
    // `all` gets the call's whole count; the result is that minus nested, floored at 0. For
    // example, 500 at exit, 100 at entry and 250 nested give all 400 and own 150.
    auto own_of = [](uint64_t now, uint64_t at_entry, uint64_t nested, uint64_t &all) {
        all = now - at_entry;
        return all - std::min(all, nested);
    };
    ProfileCounts all;
    uint64_t own = own_of(counted.instructions, f.at_entry.instructions, f.nested.instructions, all.instructions);
    uint64_t cycles = own_of(counted.cycles, f.at_entry.cycles, f.nested.cycles, all.cycles);
    uint64_t lines = own_of(counted.lines, f.at_entry.lines, f.nested.lines, all.lines);
    if (!stack_.empty()) {
        stack_.back().nested.instructions += all.instructions;
        stack_.back().nested.cycles += all.cycles;
        stack_.back().nested.lines += all.lines;
    }
    RoutineProfile &p = routines_[f.index];
    ++p.calls;
    p.own_instructions += own;
    p.min_own = std::min(p.min_own, own);
    p.max_own = std::max(p.max_own, own);
    p.own_cycles += cycles;
    p.min_cycles = std::min(p.min_cycles, cycles);
    p.max_cycles = std::max(p.max_cycles, cycles);
    p.own_lines += lines;
    p.seconds += seconds;
}

}  // namespace bench
