#include "cpu.h"

#include <unicorn/x86.h>

#include <cstring>

#include "errors.h"
#include "guest_layout.h"

namespace bench {

namespace {

constexpr uint32_t kMxcsrDefault = 0x1f80;  // all SSE exceptions masked, round to nearest
constexpr uint32_t kNestedRedZone = 256;     // bytes left untouched below the caller's ESP
constexpr unsigned kMaxNesting = 16;

std::string memory_detail(uc_mem_type type, uint64_t address) {
    std::string a = hex32(uint32_t(address));
    switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read from unmapped memory " + a;
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory " + a;
    case UC_MEM_FETCH_UNMAPPED: return "jump to unmapped memory " + a;
    case UC_MEM_WRITE_PROT: return "write to read-only memory " + a;
    case UC_MEM_READ_PROT: return "read from unreadable memory " + a;
    case UC_MEM_FETCH_PROT: return "jump to non-executable memory " + a;
    default: return "bad memory access at " + a;
    }
}

std::string interrupt_detail(uint32_t intno) {
    switch (intno) {
    case 0: return "division by zero";
    case 1: return "debug trap";
    case 3: return "breakpoint (int3)";
    case 4: return "overflow trap (into)";
    case 5: return "bound range exceeded";
    case 6: return "invalid instruction";
    case 13: return "general protection fault";
    case 16: return "x87 floating-point exception";
    case 19: return "SSE floating-point exception";
    default: return "interrupt " + std::to_string(intno);
    }
}

}  // namespace

uint16_t fpu_control_word(FpuPrecision p) {
    switch (p) {
    case FpuPrecision::single: return 0x07f;
    case FpuPrecision::double_: return 0x27f;
    case FpuPrecision::extended: return 0x37f;
    }
    return 0x27f;
}

uint32_t TrapCall::arg(unsigned index) const { return cpu_.read_u32(esp_ + 4 + 4 * index); }
uint32_t TrapCall::return_address() const { return cpu_.read_u32(esp_); }

Cpu::Cpu(uint64_t instruction_budget) : budget_(instruction_budget) {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the x86 emulator");
    map(kTrapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the trap page");
    map(kStubPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the stub page");
    map(kScratchPage, kPageSize, UC_PROT_READ | UC_PROT_WRITE, "the scratch page");
    map(kHeapBase, kHeapSize, UC_PROT_READ | UC_PROT_WRITE, "the host heap");
    map(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE, "the stack");

    // Nothing should ever execute in the trap page: int3 everywhere makes a
    // stray jump there fault loudly if the hook missed it.
    std::vector<uint8_t> int3(kPageSize, 0xcc);
    write(kTrapPage, int3.data(), int3.size());
    write(kStubPage, int3.data(), int3.size());
    // fstp qword [kScratchDouble] ; jmp kReturnTrap
    uint8_t stub[11] = {0xdd, 0x1d, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
    std::memcpy(stub + 2, &kScratchDouble, 4);
    uint32_t rel = kReturnTrap - (kDoubleReturnStub + uint32_t(sizeof stub));
    std::memcpy(stub + 7, &rel, 4);
    write(kDoubleReturnStub, stub, sizeof stub);
    next_trap_ = kTrapPage + kTrapSlot;  // slot 0 is the return trap

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_trap, this, kTrapPage, kTrapPage + kPageSize - 1),
          "hooking the trap page");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void *)on_bad_memory, this, 1, 0), "hooking memory faults");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0), "hooking interrupts");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, (void *)on_bad_instruction, this, 1, 0),
          "hooking invalid instructions");
    set_reg(UC_X86_REG_MXCSR, kMxcsrDefault);
    reset_fpu();
    check(uc_context_alloc(uc_, &clean_state_), "keeping the CPU's first state");
    check(uc_context_save(uc_, clean_state_), "keeping the CPU's first state");
}

Cpu::~Cpu() {
    if (clean_state_) uc_context_free(clean_state_);
    if (uc_) uc_close(uc_);
}

// After a guest exception the emulated CPU still counts it as "in flight":
// the next exception would become a double fault (interrupt 8) and the one
// after that a silent CPU reset.  Going back to the first state clears
// that; the FPU control word is the bench's setting, not the first one.
void Cpu::recover_from_fault() {
    check(uc_context_restore(uc_, clean_state_), "recovering from a guest fault");
    reset_fpu();
}

void Cpu::check(uc_err err, const std::string &doing) const {
    if (err != UC_ERR_OK) throw BenchError("the emulator failed " + doing + ": " + uc_strerror(err));
}

uint32_t Cpu::reg(int id) const {
    uint32_t v = 0;
    check(uc_reg_read(uc_, id, &v), "reading a register");
    return v;
}

void Cpu::set_reg(int id, uint32_t value) { check(uc_reg_write(uc_, id, &value), "writing a register"); }

void Cpu::map(uint32_t address, uint32_t size, uint32_t perms, const std::string &what) {
    uc_err err = uc_mem_map(uc_, address, size, perms);
    if (err != UC_ERR_OK)
        throw BenchError("the emulator could not map " + what + " at " + hex32(address) + ": " + uc_strerror(err));
    regions_.push_back({address, uint64_t(address) + size});
}

void Cpu::unmap(uint32_t address, uint32_t size) {
    check(uc_mem_unmap(uc_, address, size), "unmapping memory at " + hex32(address));
    uint64_t end = uint64_t(address) + size;
    std::vector<Region> kept;
    for (auto r : regions_) {
        if (r.end <= address || r.begin >= end) kept.push_back(r);
        else {
            if (r.begin < address) kept.push_back({r.begin, address});
            if (r.end > end) kept.push_back({end, r.end});
        }
    }
    regions_ = kept;
    forget_code(address, size);
}

bool Cpu::is_free(uint64_t address, uint64_t size) const {
    if (address + size > (uint64_t(1) << 32)) return false;
    for (auto r : regions_)
        if (address < r.end && r.begin < address + size) return false;
    return true;
}

void Cpu::write(uint32_t address, const void *data, size_t size) {
    if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
        throw BenchError("the bench could not write " + std::to_string(size) + " bytes of guest memory at " +
                         hex32(address));
}

void Cpu::read(uint32_t address, void *data, size_t size) const {
    if (uc_mem_read(uc_, address, data, size) != UC_ERR_OK)
        throw BenchError("the bench could not read " + std::to_string(size) + " bytes of guest memory at " +
                         hex32(address));
}

uint32_t Cpu::read_u32(uint32_t address) const { return read_as<uint32_t>(address); }
void Cpu::write_u32(uint32_t address, uint32_t value) { write_as(address, value); }
double Cpu::read_f64(uint32_t address) const { return read_as<double>(address); }
void Cpu::write_f64(uint32_t address, double value) { write_as(address, value); }

void Cpu::forget_code(uint32_t address, uint32_t size) {
    uc_ctl_remove_cache(uc_, uint64_t(address), uint64_t(address) + size);
}

uint32_t Cpu::add_trap(const std::string &name, unsigned arg_count, TrapHandler handler) {
    if (next_trap_ + kTrapSlot > kTrapPage + kPageSize) throw BenchError("the bench ran out of trap addresses");
    uint32_t address = next_trap_;
    next_trap_ += kTrapSlot;
    traps_[address] = Trap{name, arg_count, std::move(handler)};
    return address;
}

void Cpu::set_fpu_precision(FpuPrecision p) {
    fpu_control_ = fpu_control_word(p);
    set_reg(UC_X86_REG_FPCW, fpu_control_);
}

void Cpu::reset_fpu() {
    set_reg(UC_X86_REG_FPCW, fpu_control_);
    set_reg(UC_X86_REG_FPSW, 0);
    set_reg(UC_X86_REG_FPTAG, 0xffff);  // all eight registers empty
}

unsigned Cpu::fpu_stack_depth() const {
    uint32_t tag = reg(UC_X86_REG_FPTAG);
    unsigned used = 0;
    for (int i = 0; i < 8; ++i)
        if (((tag >> (2 * i)) & 3) != 3) ++used;
    return used;
}

void Cpu::count_range(uint32_t begin, uint32_t end) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_count, this, begin, uint64_t(end) - 1),
          "hooking instruction counting");
    count_hooks_.emplace_back(begin, h);
}

void Cpu::stop_counting(uint32_t begin) {
    for (auto it = count_hooks_.begin(); it != count_hooks_.end(); ++it) {
        if (it->first == begin) {
            uc_hook_del(uc_, it->second);
            count_hooks_.erase(it);
            return;
        }
    }
}

uint32_t Cpu::call(uint32_t address, std::initializer_list<uint32_t> args, const std::string &what) {
    return run(address, args, kReturnTrap, what);
}

double Cpu::call_double(uint32_t address, std::initializer_list<uint32_t> args, const std::string &what) {
    run(address, args, kDoubleReturnStub, what);
    return read_f64(kScratchDouble);
}

uint32_t Cpu::run(uint32_t address, std::initializer_list<uint32_t> args, uint32_t return_to, const std::string &what) {
    if (nesting_ >= kMaxNesting) throw BenchError(what + " was called while " + std::to_string(nesting_) +
                                                  " calls were already running");
    bool nested = nesting_ > 0;
    // A nested call (a host service calling back into the module) keeps the
    // interrupted frame and the callee-saved registers of its caller.
    static const int kSaved[] = {UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI};
    uint32_t saved[5] = {};
    uint32_t top = kStackTop;
    if (nested) {
        for (int i = 0; i < 5; ++i) saved[i] = reg(kSaved[i]);
        top = saved[0] - kNestedRedZone;
    } else {
        fault_ = Fault{};
        pending_ = nullptr;
    }
    // Arguments start on a 16-byte boundary, as if pushed by an aligned caller.
    uint32_t args_at = (top - 4 * uint32_t(args.size())) & ~15u;
    uint32_t at = args_at;
    for (uint32_t a : args) {
        write_u32(at, a);
        at += 4;
    }
    write_u32(args_at - 4, return_to);
    set_reg(UC_X86_REG_ESP, args_at - 4);

    ++nesting_;
    uc_err err = uc_emu_start(uc_, address, kReturnTrap, 0, budget_);
    --nesting_;

    if (pending_) {
        std::exception_ptr e = pending_;
        pending_ = nullptr;
        if (!nested) recover_from_fault();
        std::rethrow_exception(e);
    }
    uint32_t eip = reg(UC_X86_REG_EIP);
    std::string failure;
    if (fault_.set) {
        failure = what + " faulted at " + hex32(fault_.eip) + ": " + fault_.detail;
    } else if (err != UC_ERR_OK) {
        failure = what + " faulted at " + hex32(eip) + ": " + uc_strerror(err);
    } else if (eip != kReturnTrap) {
        failure = what + " did not return within " + std::to_string(budget_) + " instructions (stopped at " +
                  hex32(eip) + ")";
    }
    if (!failure.empty()) {
        fault_ = Fault{};
        if (!nested) recover_from_fault();
        throw BenchError(failure);
    }
    uint32_t eax = reg(UC_X86_REG_EAX);
    if (nested)
        for (int i = 0; i < 5; ++i) set_reg(kSaved[i], saved[i]);
    return eax;
}

void Cpu::on_trap(uc_engine *uc, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (address == kReturnTrap) return;  // uc_emu_start's `until` ends the call here
    try {
        auto it = cpu->traps_.find(uint32_t(address));
        if (it == cpu->traps_.end())
            throw BenchError("the module jumped into the bench's trap page at " + hex32(uint32_t(address)) +
                             ", where no service is");
        uint32_t esp = cpu->reg(UC_X86_REG_ESP);
        TrapCall call(*cpu, esp);
        uint32_t ret = call.return_address();
        uint32_t result = it->second.handler(call);
        cpu->set_reg(UC_X86_REG_EAX, result);
        cpu->set_reg(UC_X86_REG_ESP, esp + 4 + 4 * it->second.arg_count);
        cpu->set_reg(UC_X86_REG_EIP, ret);
    } catch (...) {
        // Exceptions must not unwind through Unicorn's C frames.
        cpu->pending_ = std::current_exception();
        uc_emu_stop(uc);
    }
}

void Cpu::on_count(uc_engine *, uint64_t, uint32_t, void *self) { ++static_cast<Cpu *>(self)->counted_; }

bool Cpu::on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    cpu->fault_ = Fault{true, memory_detail(type, address), eip};
    return false;  // let the access fail: uc_emu_start returns an error
}

void Cpu::on_interrupt(uc_engine *uc, uint32_t intno, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    cpu->fault_ = Fault{true, interrupt_detail(intno), eip};
    uc_emu_stop(uc);
}

bool Cpu::on_bad_instruction(uc_engine *uc, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    cpu->fault_ = Fault{true, "invalid instruction", eip};
    return false;
}

}  // namespace bench
