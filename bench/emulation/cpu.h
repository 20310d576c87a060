// The guest CPU: Unicorn in 32-bit x86 mode, set up the way a Windows
// process would be (FPU control word, MXCSR, a flat stack), plus the two
// things the bench needs from it: calling guest routines and catching
// calls the guest makes into trap addresses.
//
// Calling convention: every routine is __stdcall.  A call pushes its
// arguments and a return address that is a trap, and runs until that trap
// is reached.  A routine returning a double returns through a stub that
// pops x87 ST0 into scratch memory, so the FPU stack stays balanced.
//
// Errors: a guest fault, an exhausted instruction budget or an exception
// from a trap handler all surface as one BenchError from call(); the Cpu
// stays usable for the next call.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {

constexpr uint64_t kDefaultInstructionBudget = 50'000'000;

enum class FpuPrecision { single, double_, extended };
uint16_t fpu_control_word(FpuPrecision p);  // 0x07F, 0x27F, 0x37F

// The arguments of a call the guest made into a trap.
class TrapCall {
public:
    TrapCall(class Cpu &cpu, uint32_t esp) : cpu_(cpu), esp_(esp) {}
    uint32_t arg(unsigned index) const;  // 32-bit argument, counted from 0
    uint32_t return_address() const;

private:
    class Cpu &cpu_;
    uint32_t esp_;
};

using TrapHandler = std::function<uint32_t(const TrapCall &)>;

class Cpu {
public:
    explicit Cpu(uint64_t instruction_budget = kDefaultInstructionBudget);
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // Memory.  `what` names the region in error sentences.
    void map(uint32_t address, uint32_t size, uint32_t perms, const std::string &what);
    void unmap(uint32_t address, uint32_t size);
    bool is_free(uint64_t address, uint64_t size) const;  // no mapping overlaps
    void write(uint32_t address, const void *data, size_t size);
    void read(uint32_t address, void *data, size_t size) const;
    uint32_t read_u32(uint32_t address) const;
    void write_u32(uint32_t address, uint32_t value);
    double read_f64(uint32_t address) const;
    void write_f64(uint32_t address, double value);
    template <class T>
    T read_as(uint32_t address) const {
        T t;
        read(address, &t, sizeof t);
        return t;
    }
    template <class T>
    void write_as(uint32_t address, const T &t) {
        write(address, &t, sizeof t);
    }
    // Drops translated code after the bench rewrote guest code.
    void forget_code(uint32_t address, uint32_t size);

    // A trap: the guest calls `address`; the handler's result goes in EAX and
    // the trap pops `arg_count` arguments, like a __stdcall routine.
    uint32_t add_trap(const std::string &name, unsigned arg_count, TrapHandler handler);

    // Calls a guest routine.  `what` names it in error sentences.
    uint32_t call(uint32_t address, std::initializer_list<uint32_t> args, const std::string &what);
    double call_double(uint32_t address, std::initializer_list<uint32_t> args, const std::string &what);

    // x87 precision for the calls that follow.
    void set_fpu_precision(FpuPrecision p);
    uint16_t fpu_control() const { return fpu_control_; }
    // x87 registers in use (0 when the stack is balanced).
    unsigned fpu_stack_depth() const;

    // Counting of guest instructions inside [begin, end); costs nothing
    // until a range is added.
    void count_range(uint32_t begin, uint32_t end);
    void stop_counting(uint32_t begin);
    uint64_t instructions_counted() const { return counted_; }

    uint64_t instruction_budget() const { return budget_; }
    unsigned nesting() const { return nesting_; }
    uc_engine *engine() { return uc_; }

private:
    struct Trap {
        std::string name;
        unsigned arg_count;
        TrapHandler handler;
    };
    struct Fault {
        bool set = false;
        std::string detail;
        uint32_t eip = 0;
    };

    uint32_t run(uint32_t address, std::initializer_list<uint32_t> args, uint32_t return_to, const std::string &what);
    void reset_fpu();
    void recover_from_fault();
    void check(uc_err err, const std::string &doing) const;
    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);

    static void on_trap(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_count(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static bool on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);
    static void on_interrupt(uc_engine *uc, uint32_t intno, void *self);
    static bool on_bad_instruction(uc_engine *uc, void *self);

    uc_engine *uc_ = nullptr;
    uc_context *clean_state_ = nullptr;  // the CPU as set up, before any guest code ran
    uint64_t budget_;
    uint16_t fpu_control_ = 0x27f;
    unsigned nesting_ = 0;
    std::unordered_map<uint32_t, Trap> traps_;
    uint32_t next_trap_ = 0;
    std::exception_ptr pending_;
    Fault fault_;
    std::vector<std::pair<uint32_t, uc_hook>> count_hooks_;
    uint64_t counted_ = 0;
    struct Region {
        uint64_t begin, end;
    };
    std::vector<Region> regions_;
};

}  // namespace bench
