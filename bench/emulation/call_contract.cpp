/*
 * Turns registers read at a routine's return, or at a call into a host service, into the end of a
 * sentence naming the first rule broken, or "" when all hold. broken_return_rule checks in a fixed
 * order: stack pointer, callee-saved registers, x87 stack depth, unmasked x87 exceptions, x87
 * control word, MXCSR, then direction flag. A routine returning a double is also checked by
 * broken_double_return, so broken_return_rule then skips the exception check.
 */
#include "call_contract.h"

#include <cstdio>

#include "errors.h"

namespace bench {

// The names are in the same order as RegisterState::callee_saved and CallFrame::saved, so index i
// names both.
const char *const kCalleeSavedNames[4] = {"EBX", "ESI", "EDI", "EBP"};

namespace {

// This is EFLAGS bit 10, the direction flag, which the rules require clear.
constexpr uint32_t kDirectionFlag = 1u << 10;

std::string plural(unsigned n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The x87 exceptions by their bit in the status and control words.
const char *const kX87Exceptions[6] = {"invalid-operation", "denormal-operand", "zero-divide",
                                       "overflow", "underflow", "precision"};

// An exception flag the control word `cw` does not mask: on a real x87 it
// traps at the next floating-point instruction, in the module or, once it
// returns, in the host.  "" if there is none.
std::string unmasked_exception(uint16_t status, uint16_t cw) {
    // The low six status bits are exception flags, and the control word's low six bits mask them
    // at the same positions. A set flag with a clear mask is therefore pending: status 0x0004 with
    // cw 0x037b gives 0x4, a zero-divide. Only the lowest pending bit is named.
    uint16_t pending = status & ~cw & 0x3f;
    for (int bit = 0; bit < 6; ++bit)
        if (pending & (1u << bit))
            return std::string("an x87 ") + kX87Exceptions[bit] + " exception that the host's control word " +
                   hex16(cw) + " does not mask (the host would trap on it)";
    return "";
}

}  // namespace

std::string hex16(uint16_t v) {
    char buf[8];
    // The result is always 0x plus four hex digits: seven characters and the terminator fit in
    // buf.
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string broken_return_rule(const CallFrame &f, const RegisterState &r) {
    if (r.esp != f.esp_after) {
        // esp_after less the arguments is where ESP stands just past the return address, so the
        // difference is what the routine popped. With 3 arguments and esp_after 0x1000, a return
        // with ESP 0x0ff4 popped 0 bytes rather than 12. Signed 64-bit arithmetic allows a
        // negative count.
        int64_t popped = int64_t(r.esp) - (int64_t(f.esp_after) - 4 * int64_t(f.arg_count));
        return "returned with ESP " + hex32(r.esp) + " where __stdcall with " +
               plural(f.arg_count, "argument", "arguments") + " leaves " + hex32(f.esp_after) + " (it popped " +
               std::to_string(popped) + " bytes of arguments, not " + std::to_string(4 * f.arg_count) + ")";
    }
    for (int i = 0; i < 4; ++i) {
        if (r.callee_saved[i] != f.saved[i])
            return std::string("returned with ") + kCalleeSavedNames[i] + " changed (" + hex32(f.saved[i]) +
                   " at entry, " + hex32(r.callee_saved[i]) + " at return), which a routine must keep";
    }
    if (r.fpu_depth != 0)
        return "left " + plural(r.fpu_depth, "value", "values") + " on the x87 stack" +
               (f.returns_double ? " besides its result" : "") + ", which must be empty on return";
    if (!f.returns_double) {  // a double's return was checked before the host stored it
        std::string raised = unmasked_exception(r.fpsw, f.fpcw);
        if (!raised.empty()) return "returned with " + raised;
    }
    if (r.fpcw != f.fpcw)
        return "returned with the x87 control word " + hex16(r.fpcw) + " where it was called with " + hex16(f.fpcw);
    if (r.mxcsr != f.mxcsr)
        return "returned with MXCSR " + hex32(r.mxcsr) + " where it was called with " + hex32(f.mxcsr);
    if (r.eflags & kDirectionFlag) return "returned with the direction flag set, which must be clear";
    return "";
}

std::string broken_double_return(const CallFrame &f, const RegisterState &r) {
    if (r.fpu_depth != 1)
        return "returned with " + plural(r.fpu_depth, "value", "values") +
               " on the x87 stack where a routine returning a double leaves exactly one";
    std::string raised = unmasked_exception(r.fpsw, f.fpcw);
    if (!raised.empty()) return "returned with " + raised;
    return "";
}

// Services are held to the host's control word, not the one the calling routine was entered with.
std::string broken_service_rule(const std::string &service, const RegisterState &r, uint16_t host_control_word) {
    if (r.fpcw != host_control_word)
        return "called " + service + " with the x87 control word " + hex16(r.fpcw) + ", not the host's " +
               hex16(host_control_word);
    if (r.fpu_depth != 0)
        return "called " + service + " with " + plural(r.fpu_depth, "value", "values") +
               " on the x87 stack, which must be empty at a call";
    std::string raised = unmasked_exception(r.fpsw, host_control_word);
    if (!raised.empty()) return "called " + service + " with " + raised;
    if (r.eflags & kDirectionFlag)
        return "called " + service + " with the direction flag set, which must be clear at a call";
    return "";
}

std::string out_of_budget(const std::string &outer, const std::string &inner, const std::string &limit,
                          uint32_t eip) {
    // When inner equals outer, nothing was nested, so the shorter sentence is used.
    if (inner == outer) return outer + " did not return within " + limit + " (stopped at " + hex32(eip) + ")";
    return outer + " did not return within " + limit + ", the calls nested in it included (" + inner +
           " was running, at " + hex32(eip) + ")";
}

}  // namespace bench
