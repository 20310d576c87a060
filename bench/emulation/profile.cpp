#include "profile.h"

#include <algorithm>

namespace bench {

void Profiler::enter(uint32_t address, const std::string &routine, const std::string &role, uint64_t counted) {
    auto key = std::make_pair(address, role);
    auto it = index_.find(key);
    if (it == index_.end()) {
        it = index_.emplace(key, routines_.size()).first;
        routines_.push_back(RoutineProfile{address, routine, role});
    }
    stack_.push_back(Frame{it->second, counted, 0, std::chrono::steady_clock::now()});
}

void Profiler::leave(uint64_t counted) {
    if (stack_.empty()) return;
    Frame f = stack_.back();
    stack_.pop_back();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - f.started).count();
    uint64_t all = counted - f.counted_at_entry;
    uint64_t own = all - std::min(all, f.nested);
    if (!stack_.empty()) stack_.back().nested += all;
    RoutineProfile &p = routines_[f.index];
    ++p.calls;
    p.own_instructions += own;
    p.min_own = std::min(p.min_own, own);
    p.max_own = std::max(p.max_own, own);
    p.seconds += seconds;
}

}  // namespace bench
