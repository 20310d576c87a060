// What the instruction stream a module ran would cost on a Pentium (P5):
// fed each instruction as the emulator runs it and each data access it
// makes, it counts the clock cycles of the Pentium's two integer pipes and
// its x87, from the Pentium's published timings (Intel's Pentium manuals;
// Agner Fog's tables for the x87's overlap):
//
// - U/V pairing: two instructions issue in one clock when both are simple,
//   the first may go to U (UV, PU) and the second to V (UV, PV), the second
//   neither reads nor writes a register the first writes (the flags of a
//   compare before a conditional jump, and ESP between pushes and pops,
//   excepted), neither has both a displacement and an immediate, and the
//   second has no prefix; a branch pairs only as the second;
// - each prefix but 0F costs a clock to decode, and a prefixed instruction
//   goes to U only;
// - an address register written in the clock before costs a clock (AGI);
// - the x87: each instruction's clocks, of which the last "fp-ov" may
//   overlap the next x87 instruction and the last "i-ov" the next integer
//   ones; a result is ready when its instruction's clocks are over, and a
//   store needs its value a clock before; FMUL after FMUL overlaps one
//   clock, not two; FXCH after an instruction that pairs with it costs
//   nothing; FDIV takes 19, 33 or 39 clocks by the precision control;
// - branches: the branch target buffer (a branch enters it when first
//   taken, with a two-bit counter; one not in it is predicted not taken,
//   RET and indirect jumps predicted to go where they went last); a wrong
//   guess costs 3 clocks in U and 4 in V.
//
// Caches are not in the cycles: on a Pentium the code and data caches
// (8 KB each, 32-byte lines) start a frame holding whatever the host drew
// last, so what a routine costs the first time its code and data are
// used is counted apart, as the 32-byte lines it touches.
#pragma once

#include <capstone/capstone.h>

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bench {

class PentiumTiming {
public:
    PentiumTiming();
    ~PentiumTiming();
    PentiumTiming(const PentiumTiming &) = delete;
    PentiumTiming &operator=(const PentiumTiming &) = delete;

    // The x87 precision control the host runs module code with (0: single,
    // 2: double, 3: extended), for FDIV.
    void set_precision(unsigned pc) { precision_ = pc; }

    // A call from the host begins: the pipes and the x87 start empty (the
    // host's own code ran before), the branch target buffer keeps what it
    // learnt, and a new set of touched lines begins.
    void begin_call();
    // The call returned to the host: outstanding x87 work is waited for.
    void end_call();

    // The instruction at `address` (its bytes) starts to run.
    void instruction(uint32_t address, const uint8_t *bytes, size_t size);
    // A data access by the instruction last given.
    void data(uint32_t address, unsigned size);
    // The module's code left for the host's (a service call): the branch
    // that left is resolved as going outside.
    void left_module();

    // Clock cycles so far, all calls together.
    uint64_t cycles() const { return clock_; }
    // 32-byte lines touched for the first time in their call from the host,
    // so far (code and data).
    uint64_t code_lines() const { return code_lines_; }
    uint64_t data_lines() const { return data_lines_; }
    // Instructions the table has no timing for (counted as 1 clock, not
    // paired), by mnemonic.
    const std::unordered_map<std::string, uint64_t> &untimed() const { return untimed_; }

    // For the table test: the cycles of a sequence of instructions given
    // as bytes, run once straight through as one call (branches taken
    // where their target is the next instruction, else not).
    static uint64_t cycles_of(const std::vector<uint8_t> &code, unsigned precision = 2);

    struct Timed;

private:
    const Timed &decode(uint32_t address, const uint8_t *bytes, size_t size);
    void resolve_branch(uint32_t next);
    void touch(uint32_t address, unsigned size, bool code);

    csh cs_ = 0;
    unsigned precision_ = 2;
    std::unordered_map<uint32_t, Timed *> decoded_;
    std::vector<std::unique_ptr<Timed>> owned_;
    // The integer pipes.
    uint64_t clock_ = 0;         // the next free issue cycle
    const Timed *open_u_ = nullptr;  // issued alone in U this cycle, still open to a partner in V
    uint64_t open_u_at_ = 0;
    uint64_t open_u_done_ = 0;
    std::array<uint64_t, 9> written_at_{};  // by register (EAX..EDI, flags): the cycle after its last writer's; 0 none
    // The x87.
    uint64_t fpu_free_ = 0;  // when the next x87 instruction may start
    uint64_t fpu_done_ = 0;  // when all x87 work is over
    std::array<uint64_t, 8> st_ready_{};  // by physical register
    unsigned top_ = 0;
    bool last_fp_fmul_ = false;
    bool last_fx_pairable_ = false;  // the instruction just issued was an x87 one FXCH pairs with
    uint64_t last_fp_issue_ = 0;
    // Branches.
    struct Btb {
        uint8_t state = 0;  // 0..3, taken at 2 and 3
        uint32_t target = 0;
    };
    std::unordered_map<uint32_t, Btb> btb_;
    const Timed *pending_branch_ = nullptr;
    uint32_t pending_branch_at_ = 0;
    bool pending_in_v_ = false;
    // Lines touched in this call from the host.
    std::unordered_set<uint32_t> lines_;
    uint64_t code_lines_ = 0, data_lines_ = 0;
    std::unordered_map<std::string, uint64_t> untimed_;
};

}  // namespace bench
