// The host's calling contract: what the bench holds module code to when a
// routine returns and when module code calls a host service, and the one
// budget that a call from the host and everything it sets off share.  The
// Cpu reads the registers; these rules say what is wrong with them.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

constexpr uint64_t kDefaultInstructionBudget = 50'000'000;
// Wall time of one call from the host, nested calls and services included:
// the net under the instruction budget, which is what stops a module's
// loop.  The sanitizers make the bench's hooks several times slower (a
// tight loop's 50 million instructions take some 20 s on a loaded
// machine), so there the net is wider and the budget still comes first.
#if defined(__SANITIZE_ADDRESS__)
#define WEXA_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXA_BENCH_SANITIZED 1
#endif
#endif
#ifdef WEXA_BENCH_SANITIZED
constexpr unsigned kCallSeconds = 150;
#else
constexpr unsigned kCallSeconds = 30;
#endif

// The registers the rules look at, read once.
struct RegisterState {
    uint32_t esp = 0;
    uint32_t callee_saved[4] = {};  // EBX, ESI, EDI, EBP
    uint32_t eflags = 0;
    uint32_t mxcsr = 0;
    uint16_t fpcw = 0;
    uint16_t fpsw = 0;
    unsigned fpu_depth = 0;  // x87 registers in use
};
extern const char *const kCalleeSavedNames[4];

// What the bench knows of a call in progress: what the routine must give
// back as it found it.
struct CallFrame {
    std::string what;
    uint32_t esp_after = 0;  // ESP once the routine popped its arguments
    unsigned arg_count = 0;
    uint32_t saved[4] = {};  // EBX, ESI, EDI, EBP at entry
    uint16_t fpcw = 0;
    uint32_t mxcsr = 0;
    bool returns_double = false;
};

// The first rule a returning routine broke, in the order the host relies on
// them, as the end of a sentence ("" if none).
std::string broken_return_rule(const CallFrame &f, const RegisterState &r);
// A routine returning a double, at its return: exactly one value in ST(0)
// and no exception the host would trap on ("" if so).
std::string broken_double_return(const CallFrame &f, const RegisterState &r);
// What the host relies on when module code calls `service`.
std::string broken_service_rule(const std::string &service, const RegisterState &r, uint16_t host_control_word);

// The sentence for a call from the host that ran out of its budget:
// `outer` is the call from the host, `inner` the call running when the
// budget ran out (the same when nothing was nested), `limit` the end of
// "did not return within ...".
std::string out_of_budget(const std::string &outer, const std::string &inner, const std::string &limit,
                          uint32_t eip);

std::string hex16(uint16_t v);  // "0x027f"

}  // namespace bench
