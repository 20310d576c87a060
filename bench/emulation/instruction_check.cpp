#include "instruction_check.h"

#include <capstone/capstone.h>

#include <cctype>
#include <cstdio>

#include "errors.h"

namespace bench {

namespace {

// The emulator ends a block once it is this long (then the last
// instruction's bytes may run on), or after this many instructions.
constexpr uint32_t kBlockByteLimit = 4096 - 32;
constexpr unsigned kBlockInstructionLimit = 512;
constexpr unsigned kMaxInstructionBytes = 15;

std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper((unsigned char)c));
    return s;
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
    case X86_INS_UD2: case X86_INS_UD2B:
        return {kFeatureP6, "P6"};
    case X86_INS_FXSAVE: case X86_INS_FXRSTOR: case X86_INS_SYSENTER:
        return {kFeatureFxsr, "Pentium II"};
    case X86_INS_FISTTP: case X86_INS_POPCNT: case X86_INS_LZCNT: case X86_INS_TZCNT: case X86_INS_MOVBE:
    case X86_INS_CRC32: case X86_INS_MONITOR: case X86_INS_MWAIT:
        return {kFeatureSse3, "SSE3 or later"};
    case X86_INS_LFENCE: case X86_INS_MFENCE: case X86_INS_CLFLUSH: case X86_INS_PAUSE:
        return {kFeatureSse2, "SSE2"};
    case X86_INS_SFENCE: case X86_INS_PREFETCHNTA: case X86_INS_PREFETCHT0: case X86_INS_PREFETCHT1:
    case X86_INS_PREFETCHT2:
        return {kFeatureSse, "SSE"};
    case X86_INS_PREFETCH: case X86_INS_PREFETCHW: case X86_INS_FEMMS:
        return {kFeature3dnow, "3DNow!"};
    case X86_INS_RDTSCP: case X86_INS_XGETBV: case X86_INS_RDRAND: case X86_INS_RDSEED: case X86_INS_CLAC:
    case X86_INS_STAC: case X86_INS_XSAVE: case X86_INS_XRSTOR: case X86_INS_XSAVEOPT:
        return {kFeatureLater, "a later extension"};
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

bool is_control_or_debug_register(uint16_t reg) {
    return (reg >= X86_REG_CR0 && reg <= X86_REG_CR15) || (reg >= X86_REG_DR0 && reg <= X86_REG_DR15);
}

// What a user-mode program may not run under Windows: the CPU raises a
// privileged-instruction or protection fault (or, for SYSCALL on the
// 32-bit systems a gauge runs on, an invalid-opcode fault) and Windows ends
// the program.  The name for sentences, or "" when the instruction is not
// one of them.
std::string privileged_name(const cs_insn &insn) {
    switch (insn.id) {
    case X86_INS_HLT: case X86_INS_CLI: case X86_INS_STI: case X86_INS_IN: case X86_INS_OUT:
    case X86_INS_INSB: case X86_INS_INSW: case X86_INS_INSD: case X86_INS_OUTSB: case X86_INS_OUTSW:
    case X86_INS_OUTSD: case X86_INS_RDMSR: case X86_INS_WRMSR: case X86_INS_LGDT: case X86_INS_LIDT:
    case X86_INS_LLDT: case X86_INS_LTR: case X86_INS_LMSW: case X86_INS_CLTS: case X86_INS_INVD:
    case X86_INS_WBINVD: case X86_INS_INVLPG: case X86_INS_INVLPGA: case X86_INS_SYSCALL: case X86_INS_SYSRET:
    case X86_INS_SYSEXIT: case X86_INS_SWAPGS: case X86_INS_RSM: case X86_INS_RDPMC: case X86_INS_XSETBV:
    case X86_INS_WRFSBASE: case X86_INS_WRGSBASE: case X86_INS_RDFSBASE: case X86_INS_RDGSBASE:
        return upper(insn.mnemonic);
    case X86_INS_MOV: {
        const cs_x86 &x = insn.detail->x86;
        for (uint8_t i = 0; i < x.op_count; ++i)
            if (x.operands[i].type == X86_OP_REG && is_control_or_debug_register(uint16_t(x.operands[i].reg)))
                return upper(std::string(insn.mnemonic) + " " + insn.op_str);
        return "";
    }
    default:
        return "";
    }
}

// The instructions LOCK may stand before, and then only with a memory
// destination; anything else raises an invalid-opcode fault.
bool lock_allowed(const cs_insn &insn) {
    switch (insn.id) {
    case X86_INS_ADD: case X86_INS_ADC: case X86_INS_AND: case X86_INS_BTC: case X86_INS_BTR: case X86_INS_BTS:
    case X86_INS_CMPXCHG: case X86_INS_CMPXCHG8B: case X86_INS_DEC: case X86_INS_INC: case X86_INS_NEG:
    case X86_INS_NOT: case X86_INS_OR: case X86_INS_SBB: case X86_INS_SUB: case X86_INS_XOR: case X86_INS_XADD:
    case X86_INS_XCHG:
        break;
    default:
        return false;
    }
    const cs_x86 &x = insn.detail->x86;
    for (uint8_t i = 0; i < x.op_count; ++i)
        if (x.operands[i].type == X86_OP_MEM) return true;
    return false;
}

bool ends_block(const cs_insn &insn) {
    const cs_detail *d = insn.detail;
    for (uint8_t g = 0; g < d->groups_count; ++g) {
        uint8_t grp = d->groups[g];
        if (grp == X86_GRP_JUMP || grp == X86_GRP_CALL || grp == X86_GRP_RET || grp == X86_GRP_INT ||
            grp == X86_GRP_IRET)
            return true;
    }
    return false;
}

bool is_legacy_prefix(uint8_t b);
bool ends_block(const cs_insn &insn);

// LOCK among the instruction's prefixes (Capstone keeps only the last of
// LOCK, REP and REPNE).
bool has_lock(const cs_insn &insn) {
    for (uint16_t i = 0; i < insn.size && is_legacy_prefix(insn.bytes[i]); ++i)
        if (insn.bytes[i] == 0xf0) return true;
    return false;
}

// Encodings where Capstone 4 and the emulator disagree on the length, so
// that checking on past them would check other bytes than those that run:
// AMD's EXTRQ and INSERTQ (and VMREAD, VMWRITE beside them), and a branch with both an operand-size
// and a REP prefix.  No CPU a gauge runs on has the first; the second is
// no code a compiler writes.
bool length_in_doubt(const cs_insn &insn) {
    bool rep = false, operand_size = false;
    uint16_t i = 0;
    for (; i < insn.size && is_legacy_prefix(insn.bytes[i]); ++i) {
        rep = rep || insn.bytes[i] == 0xf2 || insn.bytes[i] == 0xf3;
        operand_size = operand_size || insn.bytes[i] == 0x66;
    }
    // 0F 78 and 0F 79: VMREAD and VMWRITE, or with a prefix EXTRQ and INSERTQ.
    if (i + 1 < insn.size && insn.bytes[i] == 0x0f && (insn.bytes[i + 1] == 0x78 || insn.bytes[i + 1] == 0x79))
        return true;
    return rep && operand_size && ends_block(insn);
}

bool is_legacy_prefix(uint8_t b) {
    switch (b) {
    case 0x66: case 0x67: case 0xf0: case 0xf2: case 0xf3: case 0x2e: case 0x36: case 0x3e: case 0x26: case 0x64:
    case 0x65:
        return true;
    default:
        return false;
    }
}

// The bytes to name for an encoding the decoder does not know: prefixes,
// the opcode and the byte after it (the ModRM byte, when it has one).
std::string opcode_bytes(const uint8_t *code, size_t size) {
    size_t n = 0;
    while (n < size && n < kMaxInstructionBytes && is_legacy_prefix(code[n])) ++n;
    if (n < size && code[n] == 0x0f) {
        ++n;
        if (n < size && (code[n] == 0x38 || code[n] == 0x3a)) ++n;
    }
    n += 2;  // the opcode byte and the one after it
    if (n > size) n = size;
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", code[i]);
        s += buf;
    }
    return s;
}

// Encodings Capstone 4 does not decode although a later model runs them:
// the register forms of the P6's hint NOPs (0F 18..1F) and the 3DNow!
// prefetch (0F 0D, memory forms).  Their length, and what to call them, or
// 0 for anything else.
struct OwnDecoding {
    uint32_t length = 0;
    Extension extension;
    const char *mnemonic = "";
};

OwnDecoding decode_own(const uint8_t *code, size_t size) {
    size_t i = 0;
    while (i < size && i < 4 && (code[i] == 0x66 || code[i] == 0x2e || code[i] == 0x36 || code[i] == 0x3e ||
                                 code[i] == 0x26 || code[i] == 0x64 || code[i] == 0x65))
        ++i;
    if (i + 2 >= size || code[i] != 0x0f) return {};
    uint8_t op = code[i + 1], modrm = code[i + 2];
    OwnDecoding d;
    if (op >= 0x18 && op <= 0x1f) {
        d.extension = {kFeatureP6, "long NOP"};
        d.mnemonic = "NOP";
    } else if (op == 0x0d && (modrm >> 6) != 3) {
        d.extension = {kFeature3dnow, "3DNow!"};
        d.mnemonic = "PREFETCH";
    } else {
        return {};
    }
    // ModRM with 32-bit addressing: SIB, then a displacement.
    size_t n = i + 3;
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod != 3) {
        if (rm == 4) {
            if (n >= size) return {};
            if (mod == 0 && (code[n] & 7) == 5) n += 4;
            ++n;
        }
        if (mod == 0 && rm == 5) n += 4;
        if (mod == 1) n += 1;
        if (mod == 2) n += 4;
    }
    if (n > size) return {};
    d.length = uint32_t(n);
    return d;
}

}  // namespace

const std::vector<CpuModel> &cpu_models() {
    // CPUID answers as the first stepping of each that shipped in numbers.
    static const std::vector<CpuModel> models = {
        {"pentium", "a Pentium", 0, "GenuineIntel", 0x0000052c, 0x000001bf, 0},
        {"pentium-mmx", "a Pentium MMX", kFeatureMmx, "GenuineIntel", 0x00000543, 0x008001bf, 0},
        {"pentiumpro", "a Pentium Pro", kFeatureP6, "GenuineIntel", 0x00000619, 0x0000f3ff, 0},
        {"pentium2", "a Pentium II", kFeatureMmx | kFeatureP6 | kFeatureFxsr, "GenuineIntel", 0x00000652,
         0x0183fbff, 0},
        {"pentium3", "a Pentium III", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse, "GenuineIntel",
         0x00000683, 0x0383fbff, 0},
        {"athlon-xp", "an Athlon XP", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse | kFeature3dnow,
         "AuthenticAMD", 0x00000681, 0x0383fbff, 0xc1c3fbff},
        {"pentium4", "a Pentium 4", kFeatureMmx | kFeatureP6 | kFeatureFxsr | kFeatureSse | kFeatureSse2,
         "GenuineIntel", 0x00000f12, 0x3febfbff, 0},
        // The emulator's own answers, and every instruction it runs.
        {"any", "the emulator", kAllFeatures, "", 0, 0, 0},
    };
    return models;
}

const CpuModel *find_cpu_model(const std::string &name) {
    for (const auto &m : cpu_models())
        if (m.name == name) return &m;
    return nullptr;
}

const CpuModel &default_cpu_model() { return cpu_models().front(); }

CpuidAnswer cpuid_answer(const CpuModel &model, uint32_t leaf) {
    auto text = [&](int i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(model.vendor[4 * i + k])) << (8 * k);
        return v;
    };
    CpuidAnswer a;
    const uint32_t max_extended = model.extended_edx ? 0x80000001u : 0;
    if (leaf >= 0x80000000u && max_extended) {
        if (leaf == 0x80000000u) return {max_extended, text(0), text(2), text(1)};
        if (leaf == 0x80000001u) return {model.signature, 0, 0, model.extended_edx};
        return a;  // beyond the last extended leaf
    }
    if (leaf == 0) return {1, text(0), text(2), text(1)};
    // Leaf 1, and what an Intel CPU answers for any leaf past its last:
    // the last basic leaf.
    return {model.signature, 0, 0, model.feature_edx};
}

struct InstructionCheck::Decoder {
    csh handle = 0;
    cs_insn *insn = nullptr;
    Decoder() {
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK)
            throw BenchError("the bench could not open its x86 disassembler");
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
        insn = cs_malloc(handle);
    }
    ~Decoder() {
        if (insn) cs_free(insn, 1);
        cs_close(&handle);
    }
};

InstructionCheck::InstructionCheck() : decoder_(std::make_unique<Decoder>()) {}
InstructionCheck::~InstructionCheck() = default;

BlockCheck InstructionCheck::check(const uint8_t *code, size_t size, uint32_t address, const CpuModel &model) const {
    BlockCheck b;
    const bool every_instruction = model.features == kAllFeatures;
    const uint8_t *p = code;
    size_t left = size;
    uint64_t at = address;
    cs_insn *insn = decoder_->insn;
    while (left > 0 && (at - address) < kBlockByteLimit && b.starts.size() < kBlockInstructionLimit) {
        uint32_t here = uint32_t(at);
        uint32_t offset = here - address;
        if (!cs_disasm_iter(decoder_->handle, &p, &left, &at, insn)) {
            // Bytes cut short by the end of readable memory: the emulator's
            // own fetch faults there.
            if (left < kMaxInstructionBytes && size < kMaxBlockBytes) break;
            OwnDecoding own = decode_own(p, left);
            if (own.length) {
                b.starts.push_back(uint16_t(offset));
                if (!every_instruction && !(model.features & own.extension.feature)) {
                    b.refused_at = here;
                    b.refusal = std::string("uses ") + own.mnemonic + " (" + own.extension.name + ") at " + hex32(here) +
                                ", which " + model.article + " does not have";
                    b.length = offset + own.length;
                    return b;
                }
                p += own.length;
                left -= own.length;
                at += own.length;
                continue;
            }
            b.refused_at = here;
            b.refusal = "faulted at " + hex32(here) + ": the bytes " + opcode_bytes(p, left) +
                        " are not an instruction " + model.article + " runs";
            b.length = offset;
            return b;
        }
        b.starts.push_back(uint16_t(offset));
        std::string privileged = privileged_name(*insn);
        if (!privileged.empty()) {
            b.refused_at = here;
            b.refusal = "uses " + privileged + " at " + hex32(here) +
                        ", a privileged instruction that Windows ends the program for";
            break;
        }
        if ((has_lock(*insn) && !lock_allowed(*insn)) || length_in_doubt(*insn)) {
            b.refused_at = here;
            b.refusal = "faulted at " + hex32(here) + ": the bytes " + opcode_bytes(code + offset, size - offset) +
                        " are not an instruction " + model.article + " runs";
            break;
        }
        if (!every_instruction) {
            Extension e = extension_of(*insn);
            if (e.feature && !(model.features & e.feature)) {
                std::string mnemonic = upper(insn->mnemonic);
                std::string family = e.name == mnemonic ? "" : std::string(" (") + e.name + ")";
                b.refused_at = here;
                b.refusal = "uses " + mnemonic + family + " at " + hex32(here) + ", which " + model.article +
                            " does not have";
                break;
            }
        }
        if (insn->id == X86_INS_RDTSC) b.clock_reads.push_back(uint16_t(offset));
        if (ends_block(*insn)) break;
    }
    b.length = uint32_t(at - address);
    return b;
}

}  // namespace bench
