// The guest CPU: Unicorn in 32-bit x86 mode, set up the way a Windows
// process would be (FPU control word, MXCSR, a flat stack), plus the two
// things the bench needs from it: calling guest routines and catching
// calls the guest makes into trap addresses.
//
// Calling convention: every routine is __stdcall.  A call pushes its
// arguments and a return address that is a trap, and runs until that trap
// is reached.  The bench calls module code as the host does, and holds it
// to what the host relies on (see CallContract below); a routine returning
// a double leaves it alone on the x87 stack, where the bench takes it.
//
// Errors: a guest fault, an exhausted budget, a broken calling rule, an
// instruction the chosen CPU lacks or a user-mode program may not run, or
// an exception from a trap handler all surface as one BenchError from
// call(); the Cpu stays usable for the next call.
//
// Module code is mapped without execute permission in the emulator, so
// that the emulator asks before it translates any of it: the bench checks
// the block (instruction_check.h), lets the emulator translate that one
// block, and takes the permission back when the block starts.  Code that a
// module writes over is translated, and so checked, again.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "call_contract.h"
#include "instruction_check.h"
#include "pentium_timing.h"

namespace bench {

// The x87 control word the host runs module code with.  The default is the
// host's usual one: 53-bit precision, round to nearest, all exceptions
// masked (0x027F).
enum class FpuPrecision { single, double_, extended };
enum class FpuRounding { nearest, down, up, zero };
struct FpuSetting {
    FpuPrecision precision = FpuPrecision::double_;
    FpuRounding rounding = FpuRounding::nearest;
    bool exceptions_unmasked = false;  // all six x87 exceptions trap
    uint16_t control_word() const;
};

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
    // Writes as the host does: refused where the guest's pages are not
    // writable ("... lies in read-only memory").
    void write(uint32_t address, const void *data, size_t size);
    // Writes to a record the host keeps in its own memory (read-only to
    // modules); anywhere else as write() does.
    void write_host_record(uint32_t address, const void *data, size_t size);
    // Writes whatever the protection, as a loader filling a section does.
    void load(uint32_t address, const void *data, size_t size);
    bool writable(uint32_t address, size_t size) const;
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

    // The x87 control word for the calls that follow.
    void set_fpu(const FpuSetting &s);
    uint16_t fpu_control() const { return fpu_control_; }
    // x87 registers in use (0 when the stack is balanced).
    unsigned fpu_stack_depth() const;

    // The instruction set module code may use (default: a Pentium).
    void set_model(const CpuModel &model);
    const CpuModel &model() const { return model_; }

    // Counting of guest instructions inside [begin, end); costs nothing
    // until a range is added.
    void count_range(uint32_t begin, uint32_t end);
    void stop_counting(uint32_t begin);
    uint64_t instructions_counted() const { return counted_; }
    // With counting on, the counted instructions and their data accesses
    // also go to `timing` (nullptr: none), each call from the host a call of
    // its own there.
    void set_timing(PentiumTiming *timing);
    PentiumTiming *timing() const { return timing_; }

    uint64_t instruction_budget() const { return budget_; }
    unsigned nesting() const { return unsigned(frames_.size()); }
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
        std::string sentence;  // a whole sentence of its own, used as it is
    };
    struct Region {
        uint64_t begin, end;
        uint32_t perms;  // as the guest sees them
        bool gated;      // module code: executable only while the bench lets one block be translated
    };

    uint32_t run(uint32_t address, std::initializer_list<uint32_t> args, bool returns_double, const std::string &what);
    RegisterState registers() const;
    void reset_fpu();
    void recover_from_fault();
    void check(uc_err err, const std::string &doing) const;
    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    void fill_scratch_registers();
    void keep_code_current(uint32_t address, uint32_t size, const void *data);
    bool admit_block(uint64_t fault_address);
    const Region *region_at(uint64_t address) const;
    void set_execute(const Region &r, bool on);
    void close_grants();
    uint32_t block_instructions(uint32_t address, uint32_t size) const;
    void out_of_budget_at(uint32_t eip, const std::string &limit);

    static void on_trap(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_count(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_data(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);
    static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static bool on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);
    static void on_interrupt(uc_engine *uc, uint32_t intno, void *self);
    static bool on_bad_instruction(uc_engine *uc, void *self);
    static int on_cpuid(uc_engine *uc, void *self);
    static void on_rdtsc(uc_engine *uc, uint64_t address, uint32_t size, void *self);

    uc_engine *uc_ = nullptr;
    uc_context *clean_state_ = nullptr;  // the CPU as set up, before any guest code ran
    uint64_t budget_;
    uint16_t fpu_control_ = 0x27f;
    CpuModel model_;
    std::vector<CallFrame> frames_;  // calls in progress, outermost first
    uint32_t calls_made_ = 0;    // varies stack alignment and junk values
    std::unordered_map<uint32_t, Trap> traps_;
    uint32_t next_trap_ = 0;
    std::exception_ptr pending_;
    Fault fault_;
    std::vector<std::pair<uint32_t, uc_hook>> count_hooks_;
    uint64_t counted_ = 0;
    PentiumTiming *timing_ = nullptr;
    uc_hook data_hook_ = 0;
    bool in_module_ = false;  // the instruction last counted was the module's (its data accesses are)
    std::vector<Region> regions_;
    // Host memory behind guest mappings, kept for the next mapping of the
    // same size: fresh memory for every module load costs a page fault per
    // page, which is most of a load in a long run of loads (fuzzing).
    struct HostBlock {
        uint8_t *bytes;
        uint32_t size;
    };
    std::unordered_map<uint32_t, HostBlock> host_blocks_;  // by guest address
    std::vector<HostBlock> spare_blocks_;
    uint64_t spare_bytes_ = 0;
    InstructionCheck instruction_check_;
    // Blocks that passed the check, by address: where each instruction
    // starts, for counting what a block the emulator ran holds.
    std::unordered_map<uint32_t, std::vector<uint16_t>> checked_blocks_;
    // Module code the emulator may translate right now: the regions of the
    // one block just checked, until that block starts.
    std::vector<uint64_t> granted_;
    uint32_t granted_block_ = 0;
    // Guest instructions run in the call from the host now running, nested
    // calls included; and in all, for the time-stamp counter.
    // Hooks on the RDTSC instructions of checked blocks (the emulator has no
    // hook for RDTSC itself), by address.
    std::unordered_map<uint32_t, uc_hook> clock_reads_;
    // A block whose first instruction is an RDTSC hooked only now: the
    // emulator asked for it while translating that very instruction, past
    // the point where it looks for hooks, so the translation is abandoned
    // and the call goes on from this address, translated afresh.
    std::optional<uint32_t> translate_again_at_;
    uint64_t executed_ = 0;
    uint64_t clock_ = 0;
    uint64_t blocks_run_ = 0;
    int64_t call_deadline_ns_ = 0;
    struct LoadedCode {
        uint32_t address, size;
        size_t hash;
    };
    std::vector<LoadedCode> loaded_code_;  // executable runs as last loaded, kept across unmaps
};

}  // namespace bench
