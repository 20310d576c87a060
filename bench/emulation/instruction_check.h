// The CPU a module runs on, as the bench plays it: the models `--cpu` picks,
// the check every block of module code passes before the emulator may
// translate it, and what the CPU answers about itself (CPUID, the time-stamp
// counter).
//
// The emulator (Unicorn 2.0.1) runs every instruction whatever the model,
// and its translator aborts the whole process on a few encodings (`ff /3`
// and `ff /5` with a register operand, LOCK before an instruction that
// cannot take it).  So the bench decodes each block itself first (Capstone
// 4) and refuses, before translation, anything the model lacks, anything a
// user-mode program may not run, and any bytes it cannot decode: no gauge
// built for a Pentium holds an instruction that Capstone 4 does not know.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// The CPU whose instruction set module code may use.
struct CpuModel {
    std::string name;     // as --cpu takes it: "pentium"
    std::string article;  // for sentences: "a Pentium"
    unsigned features;    // CpuFeature bits
    // What CPUID answers: vendor, leaf 1's EAX (family, model, stepping)
    // and EDX (feature flags), and the extended leaf 0x80000001's EDX (0:
    // no extended leaves).
    const char *vendor = "GenuineIntel";
    uint32_t signature = 0;
    uint32_t feature_edx = 0;
    uint32_t extended_edx = 0;
};
enum CpuFeature : unsigned {
    kFeatureMmx = 1u << 0,
    kFeatureP6 = 1u << 1,     // CMOV, FCMOV, FCOMI, long NOP, UD2
    kFeatureFxsr = 1u << 2,   // FXSAVE, FXRSTOR, SYSENTER (Pentium II)
    kFeatureSse = 1u << 3,
    kFeatureSse2 = 1u << 4,
    kFeatureSse3 = 1u << 5,   // SSE3 and everything after it up to SSE4.2, FISTTP, POPCNT
    kFeature3dnow = 1u << 6,
    kFeatureLater = 1u << 7,  // AVX and everything newer
};
constexpr unsigned kAllFeatures = ~0u;  // `any`: no check of the instruction set

const std::vector<CpuModel> &cpu_models();  // "pentium" first
const CpuModel *find_cpu_model(const std::string &name);
const CpuModel &default_cpu_model();

// CPUID as the model answers it: EAX, EBX, ECX, EDX for a leaf.
struct CpuidAnswer {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
CpuidAnswer cpuid_answer(const CpuModel &model, uint32_t leaf);

// A block of guest code decoded from its first byte to the instruction
// that ends it (a jump, call, return or interrupt), as far as the emulator
// may translate in one go.
struct BlockCheck {
    std::string refusal;             // "" when the block may run; else the end of a sentence
    uint32_t refused_at = 0;         // address of the refused instruction
    std::vector<uint16_t> starts;    // offset of each instruction from the block's start
    uint32_t length = 0;             // bytes decoded
    std::vector<uint16_t> clock_reads;  // offsets of RDTSC, which the bench answers itself
};

// The longest stretch the emulator translates as one block: a little under
// a page, plus the last instruction's bytes.
constexpr uint32_t kMaxBlockBytes = 4096 + 16;

class InstructionCheck {
public:
    InstructionCheck();
    ~InstructionCheck();
    InstructionCheck(const InstructionCheck &) = delete;
    InstructionCheck &operator=(const InstructionCheck &) = delete;

    // Decodes `code` (the bytes at `address`, as many as are readable, at
    // most kMaxBlockBytes) and holds every instruction of the block to
    // `model`.  A refusal reads, after the routine's name:
    //   "uses CMOVE (CMOV) at 0x..., which a Pentium does not have"
    //   "uses HLT at 0x..., a privileged instruction that Windows ends the program for"
    //   "faulted at 0x...: the bytes ff ef are not an instruction a Pentium runs"
    BlockCheck check(const uint8_t *code, size_t size, uint32_t address, const CpuModel &model) const;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace bench
