#include "cpu.h"

#include <sys/mman.h>
#include <unicorn/x86.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "errors.h"
#include "guest_layout.h"

namespace bench {

namespace {

constexpr uint32_t kMxcsrDefault = 0x1f80;  // all SSE exceptions masked, round to nearest
constexpr uint32_t kNestedRedZone = 256;     // bytes left untouched below the caller's ESP
constexpr unsigned kMaxNesting = 16;
constexpr uint32_t kDirectionFlag = 1u << 10;
constexpr uint64_t kMaxSpareBytes = 256u << 20;  // host memory kept for reuse after unmapping

// The callee-saved registers of the Win32 calling convention.
const int kCalleeSaved[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
// Checking the wall clock costs a system call: once every so many blocks.
constexpr uint64_t kBlocksPerClockCheck = 4096;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bench's own pages: its code there is not module code.
bool in_bench_pages(uint64_t address) { return address >= kTrapPage && address < kScratchPage; }

std::string memory_detail(uc_mem_type type, uint64_t address) {
    std::string a = hex32(uint32_t(address));
    switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read from unmapped memory " + a;
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory " + a;
    case UC_MEM_FETCH_UNMAPPED: return "jump to unmapped memory " + a;
    case UC_MEM_WRITE_PROT:
        if (address >= kHeapBase && address < uint64_t(kHeapBase) + kHeapSize)
            return "write to the host's memory at " + a + ", which a module may only read";
        return "write to read-only memory " + a;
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

uint16_t FpuSetting::control_word() const {
    uint16_t cw = 0x0040;  // the reserved bit, set as the x87 keeps it
    switch (precision) {
    case FpuPrecision::single: break;
    case FpuPrecision::double_: cw |= 0x0200; break;
    case FpuPrecision::extended: cw |= 0x0300; break;
    }
    switch (rounding) {
    case FpuRounding::nearest: break;
    case FpuRounding::down: cw |= 0x0400; break;
    case FpuRounding::up: cw |= 0x0800; break;
    case FpuRounding::zero: cw |= 0x0c00; break;
    }
    if (!exceptions_unmasked) cw |= 0x003f;
    return cw;
}

uint32_t TrapCall::arg(unsigned index) const { return cpu_.read_u32(esp_ + 4 + 4 * index); }
uint32_t TrapCall::return_address() const { return cpu_.read_u32(esp_); }

Cpu::Cpu(uint64_t instruction_budget)
    : budget_(instruction_budget), model_(default_cpu_model()) {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the x86 emulator");
    map(kTrapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the trap page");
    map(kStubPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the stub page");
    map(kScratchPage, kPageSize, UC_PROT_READ | UC_PROT_WRITE, "the scratch page");
    // The host's records (its service table, picture records) are the
    // host's: a module reads them and never writes them.
    map(kHeapBase, kHeapSize, UC_PROT_READ, "the host heap");
    map(kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE, "the stack");

    // Nothing should ever execute in the trap page: int3 everywhere makes a
    // stray jump there fault loudly if the hook missed it.
    std::vector<uint8_t> int3(kPageSize, 0xcc);
    load(kTrapPage, int3.data(), int3.size());
    load(kStubPage, int3.data(), int3.size());
    // fstp qword [kScratchDouble] ; jmp kReturnTrap
    uint8_t stub[11] = {0xdd, 0x1d, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
    std::memcpy(stub + 2, &kScratchDouble, 4);
    uint32_t rel = kReturnTrap - (kDoubleReturnStub + uint32_t(sizeof stub));
    std::memcpy(stub + 7, &rel, 4);
    load(kDoubleReturnStub, stub, sizeof stub);
    next_trap_ = kFirstServiceTrap;

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_trap, this, kTrapPage, kTrapPage + kPageSize - 1),
          "hooking the trap page");
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void *)on_block, this, 1, 0), "hooking code blocks");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, (void *)on_bad_memory, this, 1, 0), "hooking memory faults");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0), "hooking interrupts");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, (void *)on_bad_instruction, this, 1, 0),
          "hooking invalid instructions");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, (void *)on_cpuid, this, 1, 0, UC_X86_INS_CPUID), "hooking CPUID");
    set_reg(UC_X86_REG_MXCSR, kMxcsrDefault);
    reset_fpu();
    check(uc_context_alloc(uc_, &clean_state_), "keeping the CPU's first state");
    check(uc_context_save(uc_, clean_state_), "keeping the CPU's first state");
}

Cpu::~Cpu() {
    if (clean_state_) uc_context_free(clean_state_);
    if (uc_) uc_close(uc_);
    for (auto &[address, b] : host_blocks_) munmap(b.bytes, b.size);
    for (auto &b : spare_blocks_) munmap(b.bytes, b.size);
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
    HostBlock block{nullptr, size};
    for (auto it = spare_blocks_.begin(); it != spare_blocks_.end(); ++it) {
        if (it->size == size) {
            block = *it;
            spare_blocks_.erase(it);
            spare_bytes_ -= size;
            std::memset(block.bytes, 0, size);  // reads as fresh memory does
            break;
        }
    }
    if (!block.bytes) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw BenchError("the bench could not take " + std::to_string(size) + " bytes of memory for " + what);
        block.bytes = static_cast<uint8_t *>(p);
    }
    bool gated = (perms & UC_PROT_EXEC) && !in_bench_pages(address);
    uc_err err = uc_mem_map_ptr(uc_, address, size, gated ? perms & ~uint32_t(UC_PROT_EXEC) : perms, block.bytes);
    if (err != UC_ERR_OK) {
        munmap(block.bytes, size);
        throw BenchError("the emulator could not map " + what + " at " + hex32(address) + ": " + uc_strerror(err));
    }
    host_blocks_[address] = block;
    regions_.push_back({address, uint64_t(address) + size, perms, gated});
}

void Cpu::unmap(uint32_t address, uint32_t size) {
    close_grants();
    forget_code(address, size);
    check(uc_mem_unmap(uc_, address, size), "unmapping memory at " + hex32(address));
    uint64_t end = uint64_t(address) + size;
    // Blocks wholly inside go back to the pool; a block only partly
    // unmapped stays until the Cpu goes.
    for (auto it = host_blocks_.begin(); it != host_blocks_.end();) {
        HostBlock b = it->second;
        if (it->first >= address && uint64_t(it->first) + b.size <= end) {
            if (spare_bytes_ + b.size <= kMaxSpareBytes) {
                spare_blocks_.push_back(b);
                spare_bytes_ += b.size;
            } else {
                munmap(b.bytes, b.size);
            }
            it = host_blocks_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<Region> kept;
    for (auto r : regions_) {
        if (r.end <= address || r.begin >= end) kept.push_back(r);
        else {
            if (r.begin < address) kept.push_back({r.begin, address, r.perms, r.gated});
            if (r.end > end) kept.push_back({end, r.end, r.perms, r.gated});
        }
    }
    regions_ = kept;
}

bool Cpu::is_free(uint64_t address, uint64_t size) const {
    if (address + size > (uint64_t(1) << 32)) return false;
    for (auto r : regions_)
        if (address < r.end && r.begin < address + size) return false;
    return true;
}

bool Cpu::writable(uint32_t address, size_t size) const {
    uint64_t end = uint64_t(address) + size;
    for (auto r : regions_)
        if (address < r.end && r.begin < end && !(r.perms & UC_PROT_WRITE)) return false;
    return true;
}

void Cpu::write(uint32_t address, const void *data, size_t size) {
    if (!writable(address, size))
        throw BenchError("the bench would write " + std::to_string(size) + " bytes at " + hex32(address) +
                         ", which lies in read-only memory");
    load(address, data, size);
}

void Cpu::write_host_record(uint32_t address, const void *data, size_t size) {
    if (address >= kHeapBase && uint64_t(address) + size <= uint64_t(kHeapBase) + kHeapSize)
        load(address, data, size);
    else
        write(address, data, size);
}

void Cpu::load(uint32_t address, const void *data, size_t size) {
    if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
        throw BenchError("the bench could not write " + std::to_string(size) + " bytes of guest memory at " +
                         hex32(address));
    bool executable = false;
    for (const auto &r : regions_)
        if (address >= r.begin && address < r.end) executable = r.perms & UC_PROT_EXEC;
    if (executable) keep_code_current(address, uint32_t(size), data);
}

// Code the emulator translated for what was loaded here before must not run
// for what is loaded now.  Unicorn 2.0.1 keeps translated code across an
// unmap and drops it only when asked while the pages are mapped (measured:
// two modules loaded one after the other at one address ran the first one's
// code).  Dropping it at every load would make the emulator translate the
// same module again on every reload and fill its code buffer, so it is
// dropped only where the code differs from what was loaded there last.
void Cpu::keep_code_current(uint32_t address, uint32_t size, const void *data) {
    size_t hash = std::hash<std::string_view>{}(std::string_view(static_cast<const char *>(data), size));
    uint64_t end = uint64_t(address) + size;
    bool same = false;
    for (auto it = loaded_code_.begin(); it != loaded_code_.end();) {
        bool overlaps = it->address < end && address < uint64_t(it->address) + it->size;
        if (!overlaps) {
            ++it;
            continue;
        }
        if (it->address == address && it->size == size && it->hash == hash) {
            same = true;
            ++it;
            continue;
        }
        forget_code(it->address, it->size);
        it = loaded_code_.erase(it);
    }
    if (!same) {
        forget_code(address, size);
        loaded_code_.push_back({address, size, hash});
    }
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
    uint64_t end = uint64_t(address) + size;
    for (auto it = checked_blocks_.begin(); it != checked_blocks_.end();)
        it = (it->first >= address && it->first < end) ? checked_blocks_.erase(it) : std::next(it);
    for (auto it = clock_reads_.begin(); it != clock_reads_.end();) {
        if (it->first >= address && it->first < end) {
            uc_hook_del(uc_, it->second);
            it = clock_reads_.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t Cpu::add_trap(const std::string &name, unsigned arg_count, TrapHandler handler) {
    if (next_trap_ + kTrapSlot > kTrapPage + kPageSize) throw BenchError("the bench ran out of trap addresses");
    uint32_t address = next_trap_;
    next_trap_ += kTrapSlot;
    traps_[address] = Trap{name, arg_count, std::move(handler)};
    return address;
}

void Cpu::set_fpu(const FpuSetting &s) {
    fpu_control_ = s.control_word();
    set_reg(UC_X86_REG_FPCW, fpu_control_);
}

void Cpu::set_model(const CpuModel &model) {
    model_ = model;
    // Code translated under the last model was checked against it: drop it
    // where it is mapped, and have the next load drop it wherever it was
    // (flushing the emulator's whole code buffer instead clears a gigabyte).
    for (const auto &r : regions_)
        if (r.gated) forget_code(uint32_t(r.begin), uint32_t(r.end - r.begin));
    loaded_code_.clear();
    checked_blocks_.clear();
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
    return run(address, args, false, what);
}

double Cpu::call_double(uint32_t address, std::initializer_list<uint32_t> args, const std::string &what) {
    run(address, args, true, what);
    return read_f64(kScratchDouble);
}

// Junk in the registers a routine may not rely on: different on every call,
// never a plausible pointer into the bench's low memory.
void Cpu::fill_scratch_registers() {
    uint32_t junk = 0xdead0000u | ((calls_made_ * 0x9e37u) & 0xfff0u);
    set_reg(UC_X86_REG_EAX, junk | 0xa);
    set_reg(UC_X86_REG_ECX, junk | 0xc);
    set_reg(UC_X86_REG_EDX, junk | 0xd);
}

uint32_t Cpu::run(uint32_t address, std::initializer_list<uint32_t> args, bool returns_double, const std::string &what) {
    if (frames_.size() >= kMaxNesting)
        throw BenchError(what + " was called while " + std::to_string(frames_.size()) + " calls were already running");
    bool nested = !frames_.empty();
    ++calls_made_;
    uint32_t top = kStackTop;
    if (nested) {
        top = reg(UC_X86_REG_ESP) - kNestedRedZone;
    } else {
        fault_ = Fault{};
        pending_ = nullptr;
        reset_fpu();
        // One budget for the call from the host and all it sets off.
        executed_ = 0;
        call_deadline_ns_ = now_ns() + int64_t(kCallSeconds) * 1'000'000'000;
    }
    if (nested && now_ns() > call_deadline_ns_)
        throw BenchError(out_of_budget(frames_.front().what, what, std::to_string(kCallSeconds) + " seconds",
                                       reg(UC_X86_REG_EIP)));
    // The host's stack is 4-byte aligned and no more: the arguments start
    // 4, 8 or 12 bytes past a 16-byte boundary, changing from call to call.
    uint32_t n = uint32_t(args.size());
    uint32_t args_at = ((top - 4 * n - 16) & ~15u) + 4 * (1 + calls_made_ % 3);
    uint32_t at = args_at;
    for (uint32_t a : args) {
        write_u32(at, a);
        at += 4;
    }
    write_u32(args_at - 4, returns_double ? kDoubleReturnTrap : kReturnTrap);
    set_reg(UC_X86_REG_ESP, args_at - 4);

    CallFrame f;
    f.what = what;
    f.esp_after = args_at + 4 * n;
    f.arg_count = n;
    f.returns_double = returns_double;
    for (int i = 0; i < 4; ++i) {
        // The host's own values in the registers the routine must keep; a
        // nested call finds the module's.
        if (!nested) set_reg(kCalleeSaved[i], 0xb0b0b000u + 0x10u * uint32_t(i) + (calls_made_ & 0xf));
        f.saved[i] = reg(kCalleeSaved[i]);
    }
    fill_scratch_registers();
    set_reg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) & ~kDirectionFlag);
    f.fpcw = uint16_t(reg(UC_X86_REG_FPCW));
    f.mxcsr = reg(UC_X86_REG_MXCSR);

    frames_.push_back(f);
    if (timing_ && !nested) {
        timing_->set_precision((fpu_control_ >> 8) & 3);
        timing_->begin_call();
    }
    // The budget is counted by the block hook, which stops the emulator.
    uc_err err = uc_emu_start(uc_, address, kReturnTrap, 0, 0);
    while (translate_again_at_ && !pending_ && !fault_.set) {
        uint32_t again = *translate_again_at_;
        translate_again_at_.reset();
        err = uc_emu_start(uc_, again, kReturnTrap, 0, 0);
    }
    translate_again_at_.reset();
    close_grants();
    if (timing_ && !nested) timing_->end_call();
    in_module_ = false;
    f = frames_.back();
    frames_.pop_back();

    if (pending_) {
        std::exception_ptr e = pending_;
        pending_ = nullptr;
        if (!nested) recover_from_fault();
        std::rethrow_exception(e);
    }
    uint32_t eip = reg(UC_X86_REG_EIP);
    std::string failure;
    if (fault_.set) {
        failure = !fault_.sentence.empty() ? fault_.sentence
                                           : what + " faulted at " + hex32(fault_.eip) + ": " + fault_.detail;
    } else if (err != UC_ERR_OK) {
        failure = what + " faulted at " + hex32(eip) + ": " + uc_strerror(err);
    } else if (eip != kReturnTrap) {
        failure = what + " stopped at " + hex32(eip) + " before it returned";
    } else {
        std::string rule = broken_return_rule(f, registers());
        if (!rule.empty()) failure = what + " " + rule;
    }
    if (!failure.empty()) {
        fault_ = Fault{};
        if (!nested) recover_from_fault();
        throw BenchError(failure);
    }
    return reg(UC_X86_REG_EAX);
}

RegisterState Cpu::registers() const {
    RegisterState r;
    r.esp = reg(UC_X86_REG_ESP);
    for (int i = 0; i < 4; ++i) r.callee_saved[i] = reg(kCalleeSaved[i]);
    r.eflags = reg(UC_X86_REG_EFLAGS);
    r.mxcsr = reg(UC_X86_REG_MXCSR);
    r.fpcw = uint16_t(reg(UC_X86_REG_FPCW));
    r.fpsw = uint16_t(reg(UC_X86_REG_FPSW));
    r.fpu_depth = fpu_stack_depth();
    return r;
}

void Cpu::out_of_budget_at(uint32_t eip, const std::string &limit) {
    fault_ = Fault{true, "", eip, out_of_budget(frames_.front().what, frames_.back().what, limit, eip)};
    uc_emu_stop(uc_);
}

void Cpu::on_trap(uc_engine *uc, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (cpu->timing_ && cpu->in_module_) {
        cpu->timing_->left_module();
        cpu->in_module_ = false;
    }
    if (address == kReturnTrap) return;  // uc_emu_start's `until` ends the call here
    try {
        if (address == kDoubleReturnTrap) {
            // A double comes back alone in ST(0); the stub stores it and
            // pops it, then returns to the bench.
            const CallFrame &f = cpu->frames_.back();
            std::string rule = broken_double_return(f, cpu->registers());
            if (!rule.empty()) throw BenchError(f.what + " " + rule);
            cpu->set_reg(UC_X86_REG_EIP, kDoubleReturnStub);
            return;
        }
        auto it = cpu->traps_.find(uint32_t(address));
        if (it == cpu->traps_.end())
            throw BenchError("the module jumped into the bench's trap page at " + hex32(uint32_t(address)) +
                             ", where no service is");
        if (!cpu->frames_.empty()) {
            std::string rule = broken_service_rule(it->second.name, cpu->registers(), cpu->fpu_control_);
            if (!rule.empty()) throw BenchError(cpu->frames_.back().what + " " + rule);
        }
        uint32_t esp = cpu->reg(UC_X86_REG_ESP);
        TrapCall call(*cpu, esp);
        uint32_t ret = call.return_address();
        uint32_t result = it->second.handler(call);
        // A service is a routine too: it keeps the callee-saved registers
        // and leaves junk in the scratch ones.
        cpu->fill_scratch_registers();
        cpu->set_reg(UC_X86_REG_EAX, result);
        cpu->set_reg(UC_X86_REG_ESP, esp + 4 + 4 * it->second.arg_count);
        cpu->set_reg(UC_X86_REG_EIP, ret);
    } catch (...) {
        // Exceptions must not unwind through Unicorn's C frames.
        cpu->pending_ = std::current_exception();
        uc_emu_stop(uc);
    }
}

void Cpu::on_count(uc_engine *uc, uint64_t address, uint32_t size, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    ++cpu->counted_;
    if (!cpu->timing_) return;
    uint8_t bytes[16];
    if (size > sizeof bytes || uc_mem_read(uc, address, bytes, size) != UC_ERR_OK) return;
    cpu->in_module_ = true;
    cpu->timing_->instruction(uint32_t(address), bytes, size);
}

void Cpu::on_data(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (cpu->timing_ && cpu->in_module_) cpu->timing_->data(uint32_t(address), unsigned(size));
}

void Cpu::set_timing(PentiumTiming *timing) {
    if (data_hook_) {
        uc_hook_del(uc_, data_hook_);
        data_hook_ = 0;
    }
    timing_ = timing;
    if (timing_)
        check(uc_hook_add(uc_, &data_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void *)on_data, this, 1, 0),
              "hooking data accesses for the Pentium timing");
}

const Cpu::Region *Cpu::region_at(uint64_t address) const {
    for (const auto &r : regions_)
        if (address >= r.begin && address < r.end) return &r;
    return nullptr;
}

void Cpu::set_execute(const Region &r, bool on) {
    uint32_t perms = on ? r.perms : r.perms & ~uint32_t(UC_PROT_EXEC);
    check(uc_mem_protect(uc_, r.begin, r.end - r.begin, perms), "changing the protection of module code");
}

// Takes back what the last check let the emulator translate.
void Cpu::close_grants() {
    for (uint64_t begin : granted_)
        if (const Region *r = region_at(begin)) set_execute(*r, false);
    granted_.clear();
}

// The emulator wants to translate module code: the block it starts (at
// EIP; a block that runs on into the next region asks again for that one)
// is checked first, and only then may it be translated.
bool Cpu::admit_block(uint64_t fault_address) {
    uint32_t start = reg(UC_X86_REG_EIP);
    const Region *next = region_at(fault_address);
    if (!granted_.empty() && start == granted_block_) {
        granted_.push_back(next->begin);
        set_execute(*next, true);
        return true;
    }
    close_grants();
    const Region *first = region_at(start);
    if (!first || !first->gated) {
        start = uint32_t(fault_address);
        first = next;
    }
    // The block's bytes as far as memory is readable.
    std::vector<uint8_t> code(kMaxBlockBytes);
    size_t have = 0;
    while (have < code.size()) {
        size_t chunk = std::min<size_t>(code.size() - have, kPageSize - ((start + have) & (kPageSize - 1)));
        if (uint64_t(start) + have + chunk > (uint64_t(1) << 32)) break;
        if (uc_mem_read(uc_, start + have, code.data() + have, chunk) != UC_ERR_OK) break;
        have += chunk;
    }
    BlockCheck b = instruction_check_.check(code.data(), have, start, model_);
    if (!b.refusal.empty()) {
        std::string who = frames_.empty() ? std::string("module code") : frames_.back().what;
        fault_ = Fault{true, "", b.refused_at, who + " " + b.refusal};
        return false;  // the emulator stops with a fetch error; the sentence is ours
    }
    for (uint16_t offset : b.clock_reads) {
        uint32_t at = start + offset;
        if (clock_reads_.count(at)) continue;
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void *)on_rdtsc, this, at, at), "hooking RDTSC");
        clock_reads_[at] = h;
        if (offset == 0) translate_again_at_ = start;
    }
    if (translate_again_at_) return false;  // nothing of the block has run; run() starts it again
    checked_blocks_[start] = std::move(b.starts);
    granted_block_ = start;
    granted_.push_back(first->begin);
    set_execute(*first, true);
    if (next != first) {
        granted_.push_back(next->begin);
        set_execute(*next, true);
    }
    return true;
}

uint32_t Cpu::block_instructions(uint32_t address, uint32_t size) const {
    auto it = checked_blocks_.find(address);
    if (it == checked_blocks_.end()) return 1;
    const auto &starts = it->second;
    return uint32_t(std::lower_bound(starts.begin(), starts.end(), size) - starts.begin());
}

// Every block of module code counts against the budget of the call from
// the host now running; the block just admitted closes the emulator's
// permission to translate again.
void Cpu::on_block(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (in_bench_pages(address)) return;
    if (!cpu->granted_.empty()) {
        // Taking execute permission from the block's own region makes the
        // emulator start this block again: it is counted then.
        cpu->close_grants();
        return;
    }
    uint32_t n = cpu->block_instructions(uint32_t(address), size);
    cpu->executed_ += n;
    cpu->clock_ += n;
    if (cpu->frames_.empty()) return;
    if (cpu->executed_ > cpu->budget_) {
        cpu->out_of_budget_at(uint32_t(address), std::to_string(cpu->budget_) + " instructions");
        return;
    }
    if (++cpu->blocks_run_ % kBlocksPerClockCheck == 0 && now_ns() > cpu->call_deadline_ns_)
        cpu->out_of_budget_at(uint32_t(address), std::to_string(kCallSeconds) + " seconds");
}

bool Cpu::on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (type == UC_MEM_FETCH_PROT) {
        const Region *r = cpu->region_at(address);
        if (r && r->gated) {
            try {
                return cpu->admit_block(address);
            } catch (...) {
                cpu->pending_ = std::current_exception();
                return false;
            }
        }
    }
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    std::string detail = memory_detail(type, address);
    if (address >= kStackGuard && address < kStackBase)
        detail = "it ran off the end of its " + std::to_string(kStackSize / 1024 / 1024) + " MiB stack (" + detail + ")";
    cpu->fault_ = Fault{true, detail, eip, ""};
    return false;  // let the access fail: uc_emu_start returns an error
}

void Cpu::on_interrupt(uc_engine *uc, uint32_t intno, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    cpu->fault_ = Fault{true, interrupt_detail(intno), eip, ""};
    uc_emu_stop(uc);
}

bool Cpu::on_bad_instruction(uc_engine *uc, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    cpu->fault_ = Fault{true, "invalid instruction", eip, ""};
    return false;
}

// CPUID answers as the model; `any` leaves it to the emulator.
int Cpu::on_cpuid(uc_engine *, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (cpu->model_.signature == 0) return 0;
    CpuidAnswer a = cpuid_answer(cpu->model_, cpu->reg(UC_X86_REG_EAX));
    cpu->set_reg(UC_X86_REG_EAX, a.eax);
    cpu->set_reg(UC_X86_REG_EBX, a.ebx);
    cpu->set_reg(UC_X86_REG_ECX, a.ecx);
    cpu->set_reg(UC_X86_REG_EDX, a.edx);
    return 1;  // the emulator's own CPUID does not run
}

// The time-stamp counter counts guest instructions (by whole blocks, as
// they start), so a run that reads it is the same every time.  The hook
// stands in for the instruction and goes on past it.
void Cpu::on_rdtsc(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    cpu->set_reg(UC_X86_REG_EAX, uint32_t(cpu->clock_));
    cpu->set_reg(UC_X86_REG_EDX, uint32_t(cpu->clock_ >> 32));
    cpu->set_reg(UC_X86_REG_EIP, uint32_t(address) + size);
}

}  // namespace bench
