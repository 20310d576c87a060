#include "cpu.h"

#include <capstone/capstone.h>
#include <sys/mman.h>
#include <unicorn/x86.h>

#include <algorithm>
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
constexpr unsigned kMaxBlockBytes = 4096;
constexpr uint64_t kMaxSpareBytes = 256u << 20;  // host memory kept for reuse after unmapping

// The callee-saved registers of the Win32 calling convention, with names.
const int kCalleeSaved[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
const char *const kCalleeSavedNames[4] = {"EBX", "ESI", "EDI", "EBP"};

std::string hex16(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string plural(unsigned n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The extension an instruction belongs to, if a Pentium with an x87 lacks
// it: its feature bit and a name for sentences.  0 for the P5 set.
struct Extension {
    unsigned feature = 0;
    const char *name = "";
};

Extension extension_of(const cs_insn &insn) {
    switch (insn.id) {
    case X86_INS_FCOMI: case X86_INS_FCOMIP: case X86_INS_FUCOMI: case X86_INS_FUCOMIP:
        return {kFeatureP6, "FCOMI"};
    case X86_INS_FCMOVB: case X86_INS_FCMOVBE: case X86_INS_FCMOVE: case X86_INS_FCMOVNB:
    case X86_INS_FCMOVNBE: case X86_INS_FCMOVNE: case X86_INS_FCMOVNU: case X86_INS_FCMOVU:
        return {kFeatureP6, "FCMOV"};
    case X86_INS_UD2: case X86_INS_UD2B: case X86_INS_RDPMC:
        return {kFeatureP6, "P6"};
    case X86_INS_FXSAVE: case X86_INS_FXRSTOR: case X86_INS_SYSENTER: case X86_INS_SYSEXIT:
        return {kFeatureFxsr, "Pentium II"};
    case X86_INS_FISTTP: case X86_INS_POPCNT: case X86_INS_LZCNT: case X86_INS_TZCNT: case X86_INS_MOVBE:
    case X86_INS_CRC32:
        return {kFeatureSse3, "SSE3 or later"};
    case X86_INS_LFENCE: case X86_INS_MFENCE: case X86_INS_CLFLUSH:
        return {kFeatureSse2, "SSE2"};
    case X86_INS_SFENCE: case X86_INS_PREFETCHNTA: case X86_INS_PREFETCHT0: case X86_INS_PREFETCHT1:
    case X86_INS_PREFETCHT2:
        return {kFeatureSse, "SSE"};
    case X86_INS_NOP:
        // 0x90 is the one-byte NOP every x86 has; 0F 1F is the P6's long NOP.
        if (insn.size > 1 && insn.detail->x86.opcode[0] == 0x0f) return {kFeatureP6, "long NOP"};
        return {};
    default:
        break;
    }
    const cs_detail *d = insn.detail;
    for (uint8_t i = 0; i < d->groups_count; ++i) {
        switch (d->groups[i]) {
        case X86_GRP_CMOV: return {kFeatureP6, "CMOV"};
        case X86_GRP_MMX: return {kFeatureMmx, "MMX"};
        case X86_GRP_3DNOW: return {kFeature3dnow, "3DNow!"};
        case X86_GRP_SSE1: return {kFeatureSse, "SSE"};
        case X86_GRP_SSE2: return {kFeatureSse2, "SSE2"};
        case X86_GRP_SSE3: case X86_GRP_SSSE3: case X86_GRP_SSE41: case X86_GRP_SSE42: case X86_GRP_SSE4A:
        case X86_GRP_PCLMUL: case X86_GRP_AES:
            return {kFeatureSse3, "SSE3 or later"};
        case X86_GRP_AVX: case X86_GRP_AVX2: case X86_GRP_AVX512: case X86_GRP_BMI: case X86_GRP_BMI2:
        case X86_GRP_F16C: case X86_GRP_FMA: case X86_GRP_FMA4: case X86_GRP_ADX: case X86_GRP_SHA:
        case X86_GRP_XOP: case X86_GRP_TBM: case X86_GRP_RTM: case X86_GRP_HLE: case X86_GRP_FSGSBASE:
        case X86_GRP_SGX: case X86_GRP_VM: case X86_GRP_SMAP:
            return {kFeatureLater, "a later extension"};
        default:
            break;
        }
    }
    return {};
}

// The x87 exceptions by their bit in the status and control words.
const char *const kX87Exceptions[6] = {"invalid-operation", "denormal-operand", "zero-divide",
                                       "overflow", "underflow", "precision"};

// An exception flag the control word `cw` does not mask: on a real x87 it
// traps at the next floating-point instruction, in the module or, once it
// returns, in the host.  "" if there is none.
std::string unmasked_exception(uint16_t status, uint16_t cw) {
    uint16_t pending = status & ~cw & 0x3f;
    for (int bit = 0; bit < 6; ++bit)
        if (pending & (1u << bit))
            return std::string("an x87 ") + kX87Exceptions[bit] + " exception that the host's control word " +
                   hex16(cw) + " does not mask (the host would trap on it)";
    return "";
}

std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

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

const std::vector<CpuModel> &cpu_models() {
    static const std::vector<CpuModel> models = {
        {"pentium", "a Pentium", 0},
        {"pentium-mmx", "a Pentium MMX", kFeatureMmx},
        {"pentiumpro", "a Pentium Pro", kFeatureP6},
        {"pentium2", "a Pentium II", kFeatureMmx | kFeatureP6 | kFeatureFxsr},
        {"pentium3", "a Pentium III", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse},
        {"athlon-xp", "an Athlon XP", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse | kFeature3dnow},
        {"pentium4", "a Pentium 4", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse | kFeatureSse2},
        {"any", "the emulator", ~0u},
    };
    return models;
}

const CpuModel *find_cpu_model(const std::string &name) {
    for (const auto &m : cpu_models())
        if (m.name == name) return &m;
    return nullptr;
}

const CpuModel &default_cpu_model() { return cpu_models().front(); }

struct Cpu::Disassembler {
    csh handle = 0;
    Disassembler() {
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK)
            throw BenchError("the bench could not open its x86 disassembler");
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    }
    ~Disassembler() { cs_close(&handle); }
};

uint32_t TrapCall::arg(unsigned index) const { return cpu_.read_u32(esp_ + 4 + 4 * index); }
uint32_t TrapCall::return_address() const { return cpu_.read_u32(esp_); }

Cpu::Cpu(uint64_t instruction_budget)
    : budget_(instruction_budget), model_(default_cpu_model()), disassembler_(std::make_unique<Disassembler>()) {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the x86 emulator");
    map(kTrapPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the trap page");
    map(kStubPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, "the stub page");
    map(kScratchPage, kPageSize, UC_PROT_READ | UC_PROT_WRITE, "the scratch page");
    map(kHeapBase, kHeapSize, UC_PROT_READ | UC_PROT_WRITE, "the host heap");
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
    uc_err err = uc_mem_map_ptr(uc_, address, size, perms, block.bytes);
    if (err != UC_ERR_OK) {
        munmap(block.bytes, size);
        throw BenchError("the emulator could not map " + what + " at " + hex32(address) + ": " + uc_strerror(err));
    }
    host_blocks_[address] = block;
    regions_.push_back({address, uint64_t(address) + size, perms});
}

void Cpu::unmap(uint32_t address, uint32_t size) {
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
            if (r.begin < address) kept.push_back({r.begin, address, r.perms});
            if (r.end > end) kept.push_back({end, r.end, r.perms});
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
        it = (*it >= address && *it < end) ? checked_blocks_.erase(it) : std::next(it);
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
    }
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

    Frame f;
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
    uc_err err = uc_emu_start(uc_, address, kReturnTrap, 0, budget_);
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
        failure = what + " did not return within " + std::to_string(budget_) + " instructions (stopped at " +
                  hex32(eip) + ")";
    } else {
        std::string rule = broken_rule(f);
        if (!rule.empty()) failure = what + " " + rule;
    }
    if (!failure.empty()) {
        fault_ = Fault{};
        if (!nested) recover_from_fault();
        throw BenchError(failure);
    }
    return reg(UC_X86_REG_EAX);
}

// What the host relies on when a routine returns, checked in this order;
// the first rule broken, as the end of a sentence ("" if none).
std::string Cpu::broken_rule(const Frame &f) {
    uint32_t esp = reg(UC_X86_REG_ESP);
    if (esp != f.esp_after) {
        int64_t popped = int64_t(esp) - (int64_t(f.esp_after) - 4 * int64_t(f.arg_count));
        return "returned with ESP " + hex32(esp) + " where __stdcall with " +
               plural(f.arg_count, "argument", "arguments") + " leaves " + hex32(f.esp_after) + " (it popped " +
               std::to_string(popped) + " bytes of arguments, not " + std::to_string(4 * f.arg_count) + ")";
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t now = reg(kCalleeSaved[i]);
        if (now != f.saved[i])
            return std::string("returned with ") + kCalleeSavedNames[i] + " changed (" + hex32(f.saved[i]) +
                   " at entry, " + hex32(now) + " at return), which a routine must keep";
    }
    unsigned depth = fpu_stack_depth();
    if (depth != 0)
        return "left " + plural(depth, "value", "values") + " on the x87 stack" +
               (f.returns_double ? " besides its result" : "") + ", which must be empty on return";
    uint16_t cw = uint16_t(reg(UC_X86_REG_FPCW));
    if (!f.returns_double) {  // a double's return was checked before the host stored it
        std::string raised = unmasked_exception(uint16_t(reg(UC_X86_REG_FPSW)), f.fpcw);
        if (!raised.empty()) return "returned with " + raised;
    }
    if (cw != f.fpcw)
        return "returned with the x87 control word " + hex16(cw) + " where it was called with " + hex16(f.fpcw);
    uint32_t mxcsr = reg(UC_X86_REG_MXCSR);
    if (mxcsr != f.mxcsr)
        return "returned with MXCSR " + hex32(mxcsr) + " where it was called with " + hex32(f.mxcsr);
    if (reg(UC_X86_REG_EFLAGS) & kDirectionFlag) return "returned with the direction flag set, which must be clear";
    return "";
}

// What the host relies on when module code calls one of its services.
std::string Cpu::broken_service_rule(const std::string &service) {
    uint16_t cw = uint16_t(reg(UC_X86_REG_FPCW));
    if (cw != fpu_control_)
        return "called " + service + " with the x87 control word " + hex16(cw) + ", not the host's " +
               hex16(fpu_control_);
    unsigned depth = fpu_stack_depth();
    if (depth != 0)
        return "called " + service + " with " + plural(depth, "value", "values") +
               " on the x87 stack, which must be empty at a call";
    std::string raised = unmasked_exception(uint16_t(reg(UC_X86_REG_FPSW)), fpu_control_);
    if (!raised.empty()) return "called " + service + " with " + raised;
    if (reg(UC_X86_REG_EFLAGS) & kDirectionFlag)
        return "called " + service + " with the direction flag set, which must be clear at a call";
    return "";
}

void Cpu::on_trap(uc_engine *uc, uint64_t address, uint32_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    if (address == kReturnTrap) return;  // uc_emu_start's `until` ends the call here
    try {
        if (address == kDoubleReturnTrap) {
            // A double comes back alone in ST(0); the stub stores it and
            // pops it, then returns to the bench.
            const Frame &f = cpu->frames_.back();
            unsigned depth = cpu->fpu_stack_depth();
            if (depth != 1)
                throw BenchError(f.what + " returned with " + plural(depth, "value", "values") +
                                 " on the x87 stack where a routine returning a double leaves exactly one");
            std::string raised = unmasked_exception(uint16_t(cpu->reg(UC_X86_REG_FPSW)), f.fpcw);
            if (!raised.empty()) throw BenchError(f.what + " returned with " + raised);
            cpu->set_reg(UC_X86_REG_EIP, kDoubleReturnStub);
            return;
        }
        auto it = cpu->traps_.find(uint32_t(address));
        if (it == cpu->traps_.end())
            throw BenchError("the module jumped into the bench's trap page at " + hex32(uint32_t(address)) +
                             ", where no service is");
        if (!cpu->frames_.empty()) {
            std::string rule = cpu->broken_service_rule(it->second.name);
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

void Cpu::on_count(uc_engine *, uint64_t, uint32_t, void *self) { ++static_cast<Cpu *>(self)->counted_; }

// Every block of guest code is checked against the CPU model the first
// time it runs; the bench's own pages hold nothing to check.
void Cpu::on_block(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
    uint32_t a = uint32_t(address);
    if (a >= kTrapPage && a < kScratchPage) return;
    if (cpu->checked_blocks_.count(a)) return;
    cpu->check_block(a, size);
}

void Cpu::check_block(uint32_t address, uint32_t size) {
    if (model_.features == ~0u) {
        checked_blocks_.insert(address);
        return;
    }
    // A block the emulator does not size is read up to its first page end.
    uint32_t length = size ? std::min<uint32_t>(size, kMaxBlockBytes) : kPageSize - (address & (kPageSize - 1));
    std::vector<uint8_t> code(length);
    if (uc_mem_read(uc_, address, code.data(), length) != UC_ERR_OK) return;  // its fetch faults on its own
    cs_insn *insn = nullptr;
    size_t count = cs_disasm(disassembler_->handle, code.data(), code.size(), address, 0, &insn);
    for (size_t i = 0; i < count; ++i) {
        Extension e = extension_of(insn[i]);
        if (e.feature && !(model_.features & e.feature)) {
            std::string who = frames_.empty() ? std::string("module code") : frames_.back().what;
            std::string mnemonic = upper(insn[i].mnemonic);
            std::string family = e.name == mnemonic ? "" : std::string(" (") + e.name + ")";
            fault_ = Fault{true, "", uint32_t(insn[i].address),
                           who + " uses " + mnemonic + family + " at " + hex32(uint32_t(insn[i].address)) +
                               ", which " + model_.article + " does not have"};
            cs_free(insn, count);
            uc_emu_stop(uc_);
            return;
        }
        bool ends_block = false;
        for (uint8_t g = 0; g < insn[i].detail->groups_count; ++g) {
            uint8_t grp = insn[i].detail->groups[g];
            if (grp == X86_GRP_JUMP || grp == X86_GRP_CALL || grp == X86_GRP_RET || grp == X86_GRP_INT ||
                grp == X86_GRP_IRET)
                ends_block = true;
        }
        if (ends_block && !size) break;
    }
    if (count) cs_free(insn, count);
    checked_blocks_.insert(address);
}

bool Cpu::on_bad_memory(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t, void *self) {
    auto *cpu = static_cast<Cpu *>(self);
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

}  // namespace bench
