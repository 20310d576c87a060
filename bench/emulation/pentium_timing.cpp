/*
 * Estimates Pentium clock counts for module code, one executed instruction at a time. Each
 * instruction is decoded once with Capstone and cached by address, and time_instruction gives it
 * clocks, a pairing class and x87 stack effects. instruction() charges it against a running clock:
 * it pairs integer instructions in the U and V pipes, delays address-generation interlocks, tracks
 * a ready time for each x87 stack slot, and settles the previous branch against a branch target
 * buffer once the next address is known. begin_call resets the pipeline state of one call but
 * keeps clock_, top_, the buffer and the decode cache, and end_call or left_module settles a
 * branch still open; cycles_of times a standalone byte sequence.
 */
#include "pentium_timing.h"

#include <capstone/x86.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "errors.h"

namespace bench {

namespace {

constexpr unsigned kLineBytes = 32;
// Bit 8 of every 16-bit register mask, matching reg_index's answer for EFLAGS; bits 0 to 7 are EAX
// through EDI.
constexpr unsigned kFlags = 8;  // register index of EFLAGS in the masks
constexpr unsigned kEsp = 4;
// resolve_branch counts a branch whose next address is this as taken unless the branch itself ends
// there, so leaving for the host always looks taken.
constexpr uint32_t kOutside = 0xffffffffu;  // a branch target in the host's code

// Folds every width of a general register onto one index, so a write to AL conflicts with a read
// of EAX; AH shares EAX's index as well. Other registers (segment, x87, vector) give -1 and
// callers skip them.
int reg_index(unsigned reg) {
    switch (reg) {
    case X86_REG_EAX: case X86_REG_AX: case X86_REG_AL: case X86_REG_AH: return 0;
    case X86_REG_ECX: case X86_REG_CX: case X86_REG_CL: case X86_REG_CH: return 1;
    case X86_REG_EDX: case X86_REG_DX: case X86_REG_DL: case X86_REG_DH: return 2;
    case X86_REG_EBX: case X86_REG_BX: case X86_REG_BL: case X86_REG_BH: return 3;
    case X86_REG_ESP: case X86_REG_SP: return 4;
    case X86_REG_EBP: case X86_REG_BP: return 5;
    case X86_REG_ESI: case X86_REG_SI: return 6;
    case X86_REG_EDI: case X86_REG_DI: return 7;
    case X86_REG_EFLAGS: return 8;
    default: return -1;
    }
}

// Maps ST0..ST7 to 0..7, counted from the stack top, relying on the enum values being consecutive;
// anything else gives -1.
int st_index(unsigned reg) { return reg >= X86_REG_ST0 && reg <= X86_REG_ST7 ? int(reg - X86_REG_ST0) : -1; }

}  // namespace

// One decoded instruction's timing, built once per address by decode and referenced by pointer
// from open_u_ and pending_branch_. NP never pairs, UV pairs in either pipe, PU only in U, PV only
// in V.
struct PentiumTiming::Timed {
    enum Pair : uint8_t { NP, UV, PU, PV };
    std::string mnemonic;
    unsigned size = 0;
    unsigned clocks = 1;
    Pair pair = NP;
    unsigned prefixes = 0;     // each costs a clock to decode (0F is no prefix)
    // Set only when the encoding carries both a displacement and an immediate.
    bool disp_and_imm = false; // such an instruction does not pair
    // Bits from reg_index; address holds the base and index registers of memory operands, which
    // the interlock check reads.
    uint16_t reads = 0, writes = 0, address = 0;  // register masks (EAX..EDI, flags)
    bool stack = false;        // uses ESP implicitly (push, pop, call, ret)
    bool branch = false, conditional = false, indirect = false;
    bool untimed = false;
    // The x87.
    bool fpu = false, fx = false, fxch = false, fmul = false, fdiv = false, compare = false, status = false;
    bool init = false;                 // FNINIT: the stack empty
    bool store_value = false;          // a store: its value is needed a clock before
    // Overlap: the next x87 instruction may issue fp_ov clocks before this one completes, and
    // integer code may continue i_ov clocks before it (at least one clock after issue).
    unsigned fp_ov = 0, i_ov = 0;
    int st_reads[2] = {-1, -1};        // stack registers read, relative to the top before
    int st_write = -1;                 // written, relative to the top after a push (before pops)
    bool push = false;
    unsigned pops = 0;
    // 1 is the bare FXCH, which exchanges with ST1.
    int fxch_with = 1;
};

PentiumTiming::PentiumTiming() {
    // Detail mode is required: time_instruction reads in.detail and decode calls cs_regs_access.
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs_) != CS_ERR_OK) throw BenchError("the Pentium timing could not open its decoder");
    cs_option(cs_, CS_OPT_DETAIL, CS_OPT_ON);
}

PentiumTiming::~PentiumTiming() {
    if (cs_) cs_close(&cs_);
}

namespace {

using Timed = PentiumTiming::Timed;

// The integer instructions' clocks and pipes, and the x87's, as the
// Pentium's published tables give them (the least of a range).
void time_instruction(Timed &t, const cs_insn &in, unsigned precision) {
    // Fills only what depends on the opcode and operands; decode has already set the size, prefix
    // count and register masks.
    const cs_x86 &x = in.detail->x86;
    bool mem = false, imm = false, reg_only = true, cl = false;
    unsigned mem_size = 0;
    for (unsigned i = 0; i < x.op_count; ++i) {
        // When several operands are in memory, mem_size comes from the last of them.
        if (x.operands[i].type == X86_OP_MEM) mem = true, reg_only = false, mem_size = x.operands[i].size;
        if (x.operands[i].type == X86_OP_IMM) imm = true, reg_only = false;
        // CL counts only as the second operand, the shift or rotate count.
        if (x.operands[i].type == X86_OP_REG && x.operands[i].reg == X86_REG_CL && i == 1) cl = true;
    }
    bool mem_dest = x.op_count > 0 && x.operands[0].type == X86_OP_MEM;
    // A zero disp_offset is taken to mean the encoding has no displacement.
    bool has_disp = mem && x.encoding.disp_offset != 0;
    t.disp_and_imm = has_disp && imm && x.encoding.imm_offset != 0;
    auto alu = [&](Timed::Pair p) {
        t.pair = p;
        // Register forms take 1 clock, memory sources 2, memory destinations 3 (read, modify,
        // write), except CMP and TEST which write nothing back: add [ebx],eax is 3 and cmp
        // [ebx],eax is 2.
        t.clocks = !mem ? 1 : mem_dest ? (in.id == X86_INS_CMP || in.id == X86_INS_TEST ? 2 : 3) : 2;
    };
    auto fp = [&](unsigned clocks, unsigned fp_ov, unsigned i_ov, bool fx) {
        t.fpu = true;
        t.clocks = clocks;
        t.fp_ov = fp_ov;
        t.i_ov = i_ov;
        t.fx = fx;
    };
    // The x87 stack operands, in the order written.
    int sts[2] = {-1, -1};
    unsigned nst = 0;
    for (unsigned i = 0; i < x.op_count && nst < 2; ++i)
        if (x.operands[i].type == X86_OP_REG && st_index(x.operands[i].reg) >= 0) sts[nst++] = st_index(x.operands[i].reg);
    // A memory source gives st0 op= m; two registers give first op= second; one register with a
    // pop writes that register, without a pop writes st0; no operand is the popping form on st1.
    auto arith = [&](unsigned pops) {  // st0 op= src, or st(i) op= st0
        if (mem) t.st_reads[0] = 0, t.st_write = 0;
        else if (nst == 2) t.st_reads[0] = sts[0], t.st_reads[1] = sts[1], t.st_write = sts[0];
        else if (nst == 1) t.st_reads[0] = 0, t.st_reads[1] = sts[0], t.st_write = pops ? sts[0] : 0;
        else t.st_reads[0] = 0, t.st_reads[1] = 1, t.st_write = 1;  // faddp: st1 op= st0, pop
        t.pops = pops;
    };
    switch (in.id) {
    case X86_INS_MOV: t.pair = Timed::UV; break;
    case X86_INS_ADD: case X86_INS_SUB: case X86_INS_AND: case X86_INS_OR: case X86_INS_XOR: case X86_INS_CMP:
        alu(Timed::UV);
        break;
    case X86_INS_ADC: case X86_INS_SBB: alu(Timed::PU); break;
    case X86_INS_TEST:
        // TEST pairs with a register, or the accumulator with an immediate.
        alu(!imm || (x.operands[0].type == X86_OP_REG && reg_index(x.operands[0].reg) == 0) ? Timed::UV : Timed::NP);
        break;
    case X86_INS_INC: case X86_INS_DEC: t.pair = Timed::UV, t.clocks = mem ? 3 : 1; break;
    case X86_INS_NEG: case X86_INS_NOT: t.clocks = mem ? 3 : 1; break;
    case X86_INS_LEA: case X86_INS_NOP: t.pair = Timed::UV; break;
    case X86_INS_PUSH: t.pair = Timed::UV, t.clocks = mem ? 2 : 1, t.stack = true; break;
    // POP to memory costs 3 clocks and never pairs.
    case X86_INS_POP: t.pair = mem ? Timed::NP : Timed::UV, t.clocks = mem ? 3 : 1, t.stack = true; break;
    case X86_INS_SHL: case X86_INS_SAL: case X86_INS_SHR: case X86_INS_SAR: case X86_INS_ROL: case X86_INS_ROR:
        // A count in CL costs 4 clocks and leaves pair at NP; an immediate or implicit count pairs
        // only in U.
        if (cl) t.clocks = 4;
        else t.pair = Timed::PU, t.clocks = mem ? 3 : 1;
        break;
    case X86_INS_RCL: case X86_INS_RCR:
        // Only a rotate by one (implicit, or the immediate 1) is fast; by CL or any other
        // immediate it costs 8 clocks.
        if (!cl && (!imm || x.operands[1].imm == 1)) t.pair = Timed::PU, t.clocks = mem ? 3 : 1;
        else t.clocks = 8;
        break;
    case X86_INS_JMP: case X86_INS_CALL:
        t.branch = true;
        t.stack = in.id == X86_INS_CALL;
        // Any operand other than one immediate (a register or memory) makes the branch indirect: 2
        // clocks, unpaired; a direct one pairs in V.
        t.indirect = !(x.op_count == 1 && x.operands[0].type == X86_OP_IMM);
        if (t.indirect) t.clocks = 2;
        else t.pair = Timed::PV;
        break;
    // RET with an immediate (the stack-releasing form) costs one clock more.
    case X86_INS_RET: t.branch = t.indirect = t.stack = true, t.clocks = x.op_count ? 3 : 2; break;
    case X86_INS_JAE: case X86_INS_JA: case X86_INS_JBE: case X86_INS_JB: case X86_INS_JE: case X86_INS_JGE:
    case X86_INS_JG: case X86_INS_JLE: case X86_INS_JL: case X86_INS_JNE: case X86_INS_JNO: case X86_INS_JNP:
    case X86_INS_JNS: case X86_INS_JO: case X86_INS_JP: case X86_INS_JS:
        t.branch = t.conditional = true, t.pair = Timed::PV;
        break;
    case X86_INS_MOVZX: case X86_INS_MOVSX: t.clocks = 3; break;
    case X86_INS_XCHG: t.clocks = reg_only && x.op_count == 2 ? 3 : 3; break;
    case X86_INS_SETAE: case X86_INS_SETA: case X86_INS_SETBE: case X86_INS_SETB: case X86_INS_SETE:
    case X86_INS_SETGE: case X86_INS_SETG: case X86_INS_SETLE: case X86_INS_SETL: case X86_INS_SETNE:
    case X86_INS_SETNO: case X86_INS_SETNP: case X86_INS_SETNS: case X86_INS_SETO: case X86_INS_SETP: case X86_INS_SETS:
        t.clocks = mem ? 2 : 1;
        break;
    case X86_INS_CDQ: t.clocks = 2; break;
    case X86_INS_CWDE: case X86_INS_CBW: t.clocks = 3; break;
    // The 32-bit form costs 10 clocks and the 8- and 16-bit forms 11; IMUL below does the same for
    // its one-operand form and charges 10 for its two- and three-operand forms.
    case X86_INS_MUL: t.clocks = x.operands[0].size == 4 ? 10 : 11; break;
    case X86_INS_IMUL: t.clocks = x.op_count == 1 && x.operands[0].size != 4 ? 11 : 10; break;
    // Clocks by operand size: 1, 2, then 4 bytes.
    case X86_INS_DIV: t.clocks = x.operands[0].size == 1 ? 17 : x.operands[0].size == 2 ? 25 : 41; break;
    case X86_INS_IDIV: t.clocks = x.operands[0].size == 1 ? 22 : x.operands[0].size == 2 ? 30 : 46; break;
    case X86_INS_LEAVE: t.clocks = 3, t.stack = true; break;
    case X86_INS_CLD: case X86_INS_STD: case X86_INS_CLC: case X86_INS_STC: case X86_INS_CMC:
    case X86_INS_SAHF: case X86_INS_LAHF:
        t.clocks = 2;
        break;
    case X86_INS_MOVSD: case X86_INS_MOVSW: case X86_INS_MOVSB: case X86_INS_CMPSB: case X86_INS_CMPSW: case X86_INS_CMPSD:
    case X86_INS_SCASB: case X86_INS_SCASW: case X86_INS_SCASD:
        t.clocks = 4;
        break;
    case X86_INS_STOSD: case X86_INS_STOSW: case X86_INS_STOSB: t.clocks = 3; break;
    case X86_INS_LODSD: case X86_INS_LODSW: case X86_INS_LODSB: t.clocks = 2; break;
    case X86_INS_PUSHFD: t.clocks = 4, t.stack = true; break;
    case X86_INS_POPFD: t.clocks = 6, t.stack = true; break;
    case X86_INS_PUSHAL: case X86_INS_POPAL: t.clocks = 5, t.stack = true; break;
    case X86_INS_BSWAP: t.clocks = 1; break;
    // The x87.
    case X86_INS_FLD:
        // An 80-bit load costs 3 clocks and does not count as FXCH-pairable; every other FLD costs
        // 1 and does.
        if (mem && mem_size == 10) fp(3, 0, 0, false);
        else fp(1, 0, 0, true);
        t.push = true, t.st_write = 0;
        if (!mem) t.st_reads[0] = sts[0];
        break;
    case X86_INS_FST: case X86_INS_FSTP:
        fp(mem ? (mem_size == 10 ? 3 : 2) : 1, 0, 0, false);
        // A store to memory sets store_value, which makes it issue one clock after its source slot
        // is ready.
        t.st_reads[0] = 0, t.store_value = mem, t.pops = in.id == X86_INS_FSTP;
        if (!mem) t.st_write = sts[0];
        break;
    case X86_INS_FILD: fp(3, 2, 2, false), t.push = true, t.st_write = 0; break;
    case X86_INS_FIST: case X86_INS_FISTP: fp(6, 0, 0, false), t.st_reads[0] = 0, t.pops = in.id == X86_INS_FISTP; break;
    case X86_INS_FLDZ: case X86_INS_FLD1: fp(2, 0, 0, false), t.push = true, t.st_write = 0; break;
    case X86_INS_FLDPI: case X86_INS_FLDL2E: case X86_INS_FLDL2T: case X86_INS_FLDLG2: case X86_INS_FLDLN2:
        fp(5, 2, 2, false), t.push = true, t.st_write = 0;
        break;
    case X86_INS_FNSTSW: fp(6, 0, 0, false), t.status = true; break;
    case X86_INS_FLDCW: fp(8, 0, 0, false); break;
    case X86_INS_FNSTCW: fp(2, 0, 0, false); break;
    case X86_INS_FADD: case X86_INS_FADDP: case X86_INS_FSUB: case X86_INS_FSUBP: case X86_INS_FSUBR: case X86_INS_FSUBRP:
        fp(3, 2, 2, true), arith(in.id == X86_INS_FADDP || in.id == X86_INS_FSUBP || in.id == X86_INS_FSUBRP);
        break;
    case X86_INS_FMUL: case X86_INS_FMULP: fp(3, 2, 2, true), t.fmul = true, arith(in.id == X86_INS_FMULP); break;
    case X86_INS_FDIV: case X86_INS_FDIVP: case X86_INS_FDIVR: case X86_INS_FDIVRP:
        // Divide clocks depend on precision_: 0 gives 19, 3 gives 39, any other value 33.
        fp(precision == 0 ? 19 : precision == 3 ? 39 : 33, 2, 38, true), t.fdiv = true;
        arith(in.id == X86_INS_FDIVP || in.id == X86_INS_FDIVRP);
        break;
    case X86_INS_FIADD: case X86_INS_FISUB: case X86_INS_FISUBR: case X86_INS_FIMUL:
        fp(6, 2, 2, false), t.st_reads[0] = 0, t.st_write = 0;
        break;
    case X86_INS_FIDIV: case X86_INS_FIDIVR:
        fp(precision == 0 ? 22 : precision == 3 ? 42 : 36, 2, 38, false), t.st_reads[0] = 0, t.st_write = 0;
        break;
    case X86_INS_FCHS: case X86_INS_FABS: fp(1, 0, 0, true), t.st_reads[0] = 0, t.st_write = 0; break;
    case X86_INS_FCOM: case X86_INS_FCOMP: case X86_INS_FCOMPP: case X86_INS_FUCOM: case X86_INS_FUCOMP: case X86_INS_FUCOMPP:
        fp(1, 0, 0, true), t.compare = true;
        // A memory comparand reads no second slot; a register comparand reads the last register
        // operand; no operand compares with ST1.
        t.st_reads[0] = 0, t.st_reads[1] = mem ? -1 : nst ? sts[nst - 1] : 1;
        // FCOMPP and FUCOMPP pop twice, the P forms once, the rest not at all.
        t.pops = (in.id == X86_INS_FCOMPP || in.id == X86_INS_FUCOMPP) ? 2 : (in.id == X86_INS_FCOMP || in.id == X86_INS_FUCOMP);
        break;
    case X86_INS_FICOM: case X86_INS_FICOMP:
        fp(4, 0, 0, false), t.compare = true, t.st_reads[0] = 0, t.pops = in.id == X86_INS_FICOMP;
        break;
    case X86_INS_FTST: fp(1, 0, 0, false), t.compare = true, t.st_reads[0] = 0; break;
    case X86_INS_FXAM: fp(17, 0, 4, false), t.compare = true, t.st_reads[0] = 0; break;
    case X86_INS_FRNDINT: fp(9, 0, 0, false), t.st_reads[0] = 0, t.st_write = 0; break;
    case X86_INS_FSQRT: fp(70, 2, 69, false), t.st_reads[0] = 0, t.st_write = 0; break;
    case X86_INS_FXCH: fp(1, 0, 0, false), t.fxch = true, t.fxch_with = nst ? sts[nst - 1] : 1; break;
    case X86_INS_FNOP: case X86_INS_WAIT: fp(1, 0, 0, false); break;
    case X86_INS_FINCSTP: case X86_INS_FDECSTP: case X86_INS_FFREE: fp(2, 0, 0, false); break;
    case X86_INS_FNCLEX: fp(6, 0, 0, false); break;
    case X86_INS_FNINIT: fp(12, 0, 0, false), t.init = true; break;
    case X86_INS_FLDENV: fp(32, 0, 0, false); break;
    case X86_INS_FNSTENV: fp(48, 0, 0, false); break;
    // Anything not listed costs one clock, does not pair and is counted by mnemonic in untimed_.
    default: t.untimed = true; break;
    }
}

}  // namespace

// Reuses the cached entry only when the size matches; otherwise it decodes again and replaces the
// map entry, while the old entry stays alive in owned_, so pointers held in open_u_ and
// pending_branch_ remain valid.
const PentiumTiming::Timed &PentiumTiming::decode(uint32_t address, const uint8_t *bytes, size_t size) {
    auto it = decoded_.find(address);
    if (it != decoded_.end() && it->second->size == size) return *it->second;
    auto t = std::make_unique<Timed>();
    t->size = unsigned(size);
    cs_insn *in = nullptr;
    // Bytes Capstone cannot decode still cost the default one clock, under the mnemonic
    // "(undecoded)".
    if (cs_disasm(cs_, bytes, size, address, 1, &in) != 1) {
        t->untimed = true;
        t->mnemonic = "(undecoded)";
    } else {
        t->mnemonic = in->mnemonic;
        const cs_x86 &x = in->detail->x86;
        // Counts every nonzero slot of Capstone's prefix array; a 0F opcode byte is not among
        // them.
        for (uint8_t p : x.prefix)
            if (p) ++t->prefixes;
        cs_regs read, written;
        uint8_t nr = 0, nw = 0;
        // This list includes implicit registers, such as EFLAGS for ADC or ESP for PUSH; if the
        // call fails the masks stay zero and the instruction conflicts with nothing.
        if (cs_regs_access(cs_, in, read, &nr, written, &nw) == CS_ERR_OK) {
            for (uint8_t i = 0; i < nr; ++i)
                if (int r = reg_index(read[i]); r >= 0) t->reads |= uint16_t(1u << r);
            for (uint8_t i = 0; i < nw; ++i)
                if (int r = reg_index(written[i]); r >= 0) t->writes |= uint16_t(1u << r);
        }
        for (unsigned i = 0; i < x.op_count; ++i)
            if (x.operands[i].type == X86_OP_MEM) {
                if (int r = reg_index(x.operands[i].mem.base); r >= 0) t->address |= uint16_t(1u << r);
                if (int r = reg_index(x.operands[i].mem.index); r >= 0) t->address |= uint16_t(1u << r);
            }
        time_instruction(*t, *in, precision_);
        cs_free(in, 1);
    }
    Timed *raw = t.get();
    owned_.push_back(std::move(t));
    decoded_[address] = raw;
    return *raw;
}

// written_at_ zero means never written, which the interlock check skips. Stack slots become ready
// now, so an earlier call's x87 results cost nothing here.
void PentiumTiming::begin_call() {
    open_u_ = nullptr;
    pending_branch_ = nullptr;
    fpu_free_ = fpu_done_ = clock_;
    st_ready_.fill(clock_);
    written_at_.fill(0);
    last_fp_fmul_ = last_fx_pairable_ = false;
    lines_.clear();
}

void PentiumTiming::end_call() {
    // A branch still open at the end is settled as leaving for the host; the clock then waits for
    // the last x87 result, which left_module does not.
    if (pending_branch_) resolve_branch(kOutside);
    clock_ = std::max(clock_, fpu_done_);
    open_u_ = nullptr;
}

void PentiumTiming::left_module() {
    if (pending_branch_) resolve_branch(kOutside);
    open_u_ = nullptr;
}

void PentiumTiming::touch(uint32_t address, unsigned size, bool code) {
    // Computed in 64 bits so a range ending at the top of the address space does not wrap; size 0
    // counts as one byte. A line counts once per call, as code or data by whichever touch reaches
    // it first.
    for (uint64_t line = address / kLineBytes; line <= (uint64_t(address) + std::max(size, 1u) - 1) / kLineBytes; ++line)
        if (lines_.insert(uint32_t(line)).second) ++(code ? code_lines_ : data_lines_);
}

void PentiumTiming::data(uint32_t address, unsigned size) { touch(address, size, false); }

// Needs pending_branch_ set. Taken means next is not the fall-through address. Buffer entries hold
// a counter from 0 to 3 and predict taken from 2 up.
void PentiumTiming::resolve_branch(uint32_t next) {
    const Timed &t = *pending_branch_;
    uint32_t at = pending_branch_at_;
    pending_branch_ = nullptr;
    bool taken = next != at + t.size;
    auto it = btb_.find(at);
    bool wrong;
    if (t.conditional) {
        bool predicted_taken = it != btb_.end() && it->second.state >= 2;
        // A taken branch is also wrong when the buffer points at a different target.
        wrong = predicted_taken != taken || (taken && it->second.target != next);
        if (it != btb_.end()) {
            Btb &b = it->second;
            b.state = taken ? uint8_t(std::min(3, b.state + 1)) : uint8_t(std::max(0, b.state - 1));
            if (taken) b.target = next;
        } else if (taken) {
            // An unknown conditional branch is predicted not taken, and only its first taken run
            // enters it, at 3: taken once (wrong), then not taken drops it to 2 and is wrong
            // again.
            btb_[at] = Btb{3, next};
        }
    } else {
        // Always taken: right when the buffer holds it with this target.
        wrong = it == btb_.end() || it->second.target != next;
        // Unconditional branches are entered or refreshed at 3 each time, so a return to a new
        // address mispredicts.
        btb_[at] = Btb{3, next};
    }
    if (wrong) {
        // A misprediction costs 3 clocks, or 4 when the branch went in the V pipe, and nothing can
        // pair across it.
        clock_ += pending_in_v_ ? 4 : 3;
        open_u_ = nullptr;
    }
}

// Must be called in execution order, since the previous branch is settled by the address of the
// instruction that follows it.
void PentiumTiming::instruction(uint32_t address, const uint8_t *bytes, size_t size) {
    if (pending_branch_) resolve_branch(address);
    const Timed &t = decode(address, bytes, size);
    touch(address, unsigned(size), true);
    if (t.untimed) ++untimed_[t.mnemonic];
    bool in_v = false;
    if (t.fpu) {
        open_u_ = nullptr;
        if (t.fxch) {
            // FXCH swaps the ready times of the two physical slots, so later readers wait for the
            // value that moved.
            unsigned a = top_ & 7, b = (top_ + unsigned(t.fxch_with)) & 7;
            std::swap(st_ready_[a], st_ready_[b]);
            // In V beside the x87 instruction just issued, it costs nothing.
            if (!last_fx_pairable_) clock_ = std::max(clock_, fpu_free_) + 1;
            last_fx_pairable_ = false;
            return;
        }
        uint64_t issue = std::max(clock_, fpu_free_);
        for (int r : t.st_reads)
            if (r >= 0) issue = std::max(issue, st_ready_[(top_ + unsigned(r)) & 7] + (t.store_value ? 1 : 0));
        if (t.status) issue = std::max(issue, fpu_done_);  // the status word waits for every x87 result
        // Back-to-back FMULs issue at least 2 clocks apart.
        if (t.fmul && last_fp_fmul_) issue = std::max(issue, last_fp_issue_ + 2);
        unsigned clocks = t.clocks;
        if (t.init) top_ = 0;
        // A push moves the top down before the write, so st_write counts from the new top; pops
        // follow the write.
        if (t.push) top_ = (top_ + 7) & 7;
        if (t.st_write >= 0) st_ready_[(top_ + unsigned(t.st_write)) & 7] = issue + clocks;
        top_ = (top_ + t.pops) & 7;
        // FADD issued at 10 (3 clocks, overlaps 2 and 2): the next x87 issues at 11, its result is
        // ready at 13, integer code resumes at 11. FDIV with 33 clocks and i_ov 38 lets integer
        // code resume one clock after issue.
        fpu_free_ = issue + clocks - std::min(t.fp_ov, clocks - 1);
        fpu_done_ = std::max(fpu_done_, issue + clocks);
        clock_ = issue + std::max<int64_t>(1, int64_t(clocks) - int64_t(t.i_ov));
        last_fp_fmul_ = t.fmul;
        last_fx_pairable_ = t.fx;
        last_fp_issue_ = issue;
        return;
    }
    last_fx_pairable_ = false;
    last_fp_fmul_ = false;
    // The pair: the open U instruction and this one in V.
    if (open_u_ && !t.untimed && (t.pair == Timed::UV || t.pair == Timed::PV) && t.prefixes == 0 && !t.disp_and_imm) {
        // Any register this instruction reads, writes or addresses that the U instruction writes
        // blocks the pair.
        uint16_t conflict = uint16_t((t.reads | t.writes | t.address) & open_u_->writes);
        conflict &= uint16_t(~(1u << kFlags));  // two flag writers pair
        // A flag reader cannot follow a flag writer, except a branch, so CMP and a conditional
        // jump pair.
        if ((t.reads & open_u_->writes & (1u << kFlags)) && !t.branch) conflict |= 1u << kFlags;  // but not a reader
        // Two stack instructions pair despite both updating ESP.
        if (t.stack && open_u_->stack) conflict &= uint16_t(~(1u << kEsp));  // push/pop pairs
        if (!conflict) {
            in_v = true;
            // The pair ends at the later of U's completion and U's issue plus V's clocks: U at 5
            // done 6, V of 1 clock, gives 6.
            clock_ = std::max(open_u_done_, open_u_at_ + t.clocks);
            for (unsigned r = 0; r < 9; ++r)
                if (t.writes & (1u << r) && !(r == kEsp && t.stack)) written_at_[r] = clock_;
            open_u_ = nullptr;
        }
    }
    if (!in_v) {
        uint64_t issue = clock_ + t.prefixes;
        // AGI: an address register written in the clock before.
        uint16_t addr = t.address | (t.stack ? uint16_t(1u << kEsp) : 0);
        for (unsigned r = 0; r < 8; ++r)
            if ((addr & (1u << r)) && written_at_[r] && issue <= written_at_[r]) issue = written_at_[r] + 1;
        uint64_t done = issue + t.clocks;
        clock_ = done;
        for (unsigned r = 0; r < 9; ++r)
            if (t.writes & (1u << r) && !(r == kEsp && t.stack)) written_at_[r] = done;
        // Only non-branch UV or PU instructions leave the U slot open for the next one.
        bool u_pairable = !t.untimed && !t.branch && (t.pair == Timed::UV || t.pair == Timed::PU) && !t.disp_and_imm;
        open_u_ = u_pairable ? &t : nullptr;
        open_u_at_ = issue;
        open_u_done_ = done;
    }
    if (t.branch) {
        // Kept until the next address is known; the branch also closes the U slot.
        pending_branch_ = &t;
        pending_branch_at_ = address;
        pending_in_v_ = in_v;
        open_u_ = nullptr;
    }
}

// Times a sequence on its own at address 0x1000 with a fresh buffer, so every taken branch is a
// first-time misprediction.
uint64_t PentiumTiming::cycles_of(const std::vector<uint8_t> &code, unsigned precision) {
    PentiumTiming timing;
    timing.set_precision(precision);
    timing.begin_call();
    constexpr uint32_t kAt = 0x1000;
    cs_insn *in = nullptr;
    // A count of 0 decodes until the first failure, which the check on used then reports.
    size_t n = cs_disasm(timing.cs_, code.data(), code.size(), kAt, 0, &in);
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        timing.instruction(uint32_t(in[i].address), code.data() + (in[i].address - kAt), in[i].size);
        used += in[i].size;
    }
    if (n) cs_free(in, n);
    if (used != code.size()) throw BenchError("the sequence does not decode whole");
    // Resolved here as falling through, before end_call would count it as leaving for the host.
    if (timing.pending_branch_) timing.resolve_branch(kAt + uint32_t(used));  // the last branch falls through
    timing.end_call();
    return timing.cycles();
}

}  // namespace bench
