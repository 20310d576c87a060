// The Pentium timing against sequences whose cycles the Pentium's published
// timings give: one row each, the bytes, the x87 precision, the cycles, and
// the published figures that make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pentium_timing.h"

namespace {

struct Row {
    const char *name;
    std::vector<uint8_t> code;
    unsigned precision;  // 0 single, 2 double, 3 extended
    uint64_t cycles;
    const char *why;
};

const std::vector<Row> kRows = {
    {"mov eax,1 / mov ebx,2", {0xb8, 1, 0, 0, 0, 0xbb, 2, 0, 0, 0}, 2, 1, "two simple UV instructions pair: one clock"},
    {"mov eax,1 / mov ebx,eax", {0xb8, 1, 0, 0, 0, 0x89, 0xc3}, 2, 2, "the second reads what the first writes: no pair"},
    {"mov eax,1 / mov eax,2", {0xb8, 1, 0, 0, 0, 0xb8, 2, 0, 0, 0}, 2, 2, "both write EAX: no pair"},
    {"add eax,ebx / add ecx,edx", {0x01, 0xd8, 0x01, 0xd1}, 2, 1, "two ALU instructions pair, flags written by both"},
    {"shl eax,2 / add ebx,ecx", {0xc1, 0xe0, 0x02, 0x01, 0xcb}, 2, 1, "a shift by an immediate pairs in U (PU)"},
    {"add ebx,ecx / shl eax,2", {0x01, 0xcb, 0xc1, 0xe0, 0x02}, 2, 2, "but never in V"},
    {"cmp eax,ebx / jne next", {0x39, 0xd8, 0x75, 0x00}, 2, 1, "compare and branch pair; not taken, as predicted"},
    {"adc eax,ebx / adc ecx,edx", {0x11, 0xd8, 0x11, 0xd1}, 2, 2, "ADC goes to U only (PU), and reads the flags"},
    {"add ebx,4 / mov eax,[ebx]", {0x83, 0xc3, 0x04, 0x8b, 0x03}, 2, 3,
     "EBX is an address the clock after it was written: one clock of AGI"},
    {"add ebx,4 / nop x3 / mov eax,[ebx]", {0x83, 0xc3, 0x04, 0x90, 0x90, 0x90, 0x8b, 0x03}, 2, 3,
     "two clocks later it is not: add+nop, nop+nop, mov"},
    {"push eax / push ebx", {0x50, 0x53}, 2, 1, "pushes pair though both use ESP"},
    {"add eax,[ebx]", {0x03, 0x03}, 2, 2, "ALU reg,mem: 2 clocks"},
    {"add [ebx],eax", {0x01, 0x03}, 2, 3, "ALU mem,reg: 3 clocks"},
    {"mov dword [ebx+4],1 / mov ecx,edx", {0xc7, 0x43, 0x04, 1, 0, 0, 0, 0x89, 0xd1}, 2, 2,
     "a displacement and an immediate: no pair"},
    {"mov ax,1 / mov ecx,edx", {0x66, 0xb8, 1, 0, 0x89, 0xd1}, 2, 2, "the 66 prefix costs a clock; its instruction pairs in U"},
    {"mov ecx,edx / mov ax,1", {0x89, 0xd1, 0x66, 0xb8, 1, 0}, 2, 3, "a prefixed instruction never goes to V"},
    {"movzx eax,bl", {0x0f, 0xb6, 0xc3}, 2, 3, "MOVZX: 3 clocks, not pairable"},
    {"imul eax,ebx", {0x0f, 0xaf, 0xc3}, 2, 10, "IMUL r32,r32: 10 clocks"},
    {"div ebx", {0xf7, 0xf3}, 2, 41, "DIV r32: 41 clocks"},
    {"fld [eax] / fmul [eax] / fstp [eax]", {0xdd, 0x00, 0xdc, 0x08, 0xdd, 0x18}, 2, 7,
     "FLD 1, FMUL's result after 3, FSTP m64 2 with its value a clock before: 1 + 3 + 1 + 2"},
    {"fld [eax] / fld [ebx] / fxch st1", {0xdd, 0x00, 0xdd, 0x03, 0xd9, 0xc9}, 2, 2,
     "FXCH in V beside an FLD costs nothing"},
    {"fld [eax] / fld [ebx] / nop / fxch st1", {0xdd, 0x00, 0xdd, 0x03, 0x90, 0xd9, 0xc9}, 2, 4,
     "after an integer instruction FXCH costs its clock"},
    {"fadd st1,st0 / fadd st2,st0", {0xdc, 0xc1, 0xdc, 0xc2}, 2, 4, "FADD: one a clock, each result after 3"},
    {"fmul st1,st0 / fmul st2,st0", {0xdc, 0xc9, 0xdc, 0xca}, 2, 5, "FMUL after FMUL overlaps one clock, not two"},
    {"fadd st0,st1 / fadd st0,st2", {0xd8, 0xc1, 0xd8, 0xc2}, 2, 6, "the second FADD waits for the first's result"},
    {"fdiv st0,st1, double", {0xd8, 0xf1}, 2, 33, "FDIV: 33 clocks at double precision"},
    {"fdiv st0,st1, single", {0xd8, 0xf1}, 0, 19, "19 at single precision"},
    {"fdiv st0,st1, extended", {0xd8, 0xf1}, 3, 39, "39 at extended precision"},
    {"fdiv st0,st1 / add eax,ebx", {0xd8, 0xf1, 0x01, 0xd8}, 2, 33, "integer instructions run on beside FDIV"},
    {"fldcw [eax]", {0xd9, 0x28}, 2, 8, "FLDCW: 8 clocks"},
    {"fistp dword [eax]", {0xdb, 0x18}, 2, 6, "FISTP: 6 clocks"},
    {"fild dword [eax] / fadd st0,st1", {0xdb, 0x00, 0xd8, 0xc1}, 2, 6, "FILD's result after 3, then FADD's 3"},
    {"fcom st1 / fnstsw ax", {0xd8, 0xd1, 0xdf, 0xe0}, 2, 7, "FNSTSW (6) waits for the compare"},
};

TEST(PentiumTiming, PublishedTimingsOfShortSequences) {
    for (const Row &row : kRows)
        EXPECT_EQ(bench::PentiumTiming::cycles_of(row.code, row.precision), row.cycles) << row.name << ": " << row.why;
}

// A loop of three rounds, `dec ecx / jnz back` (paired, the branch in V):
// the first taken jump is not in the branch target buffer, so it was
// predicted not taken: 4 clocks lost in V; the second is predicted; the
// last falls through where taken was predicted: 4 more.  3 + 8.
TEST(PentiumTiming, BranchPrediction) {
    bench::PentiumTiming t;
    const uint8_t dec_ecx[] = {0x49}, jnz_back[] = {0x75, 0xfd};
    t.begin_call();
    for (int round = 0; round < 3; ++round) {
        t.instruction(0x1000, dec_ecx, 1);
        t.instruction(0x1001, jnz_back, 2);
    }
    const uint8_t ret[] = {0xc3};
    t.instruction(0x1003, ret, 1);
    uint64_t before_ret = 11;
    t.end_call();
    // The RET (2 clocks) leaves for the host the first time: a wrong guess in U, 3.
    EXPECT_EQ(t.cycles(), before_ret + 2 + 3);
}

TEST(PentiumTiming, LinesFirstTouchedInACall) {
    bench::PentiumTiming t;
    const uint8_t mov[] = {0x8b, 0x03};
    for (int call = 0; call < 2; ++call) {
        t.begin_call();
        t.instruction(0x101e, mov, 2);  // one code line
        t.data(0x201e, 4);              // a dword across two data lines
        t.data(0x2020, 4);              // one of them again
        t.end_call();
    }
    EXPECT_EQ(t.code_lines(), 2u) << "one line a call";
    EXPECT_EQ(t.data_lines(), 4u) << "two lines a call";
}

}  // namespace
