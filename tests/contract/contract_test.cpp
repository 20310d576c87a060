// The host's calling contract, enforced on every call into module code.
// One bench loads the fixtures one after another (tests/contract/
// contract_gauge.c, one module per rule); each broken rule must end in one
// sentence naming the module, the routine, the rule and the values seen,
// and the same bench must then run a real gauge as a fresh bench does.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "errors.h"
#include "script.h"

// Where this build keeps the fixtures and the modules (cmake/build_paths.cmake).
extern const char kContractFixtures[], kDistDir[];

namespace {

// Directory of the fixture modules; every path below is built as this directory plus
// "/breaks_<fixture>.gau".
const std::string kFixtures = kContractFixtures;
// A real gauge module whose trace on a fresh bench is the baseline that every reused bench must
// reproduce line for line.
const std::string kGoodModule = std::string(kDistDir) + "/Wexa_Prop_Control.gau";
// Script steps run in this order by run_good_module, each as a numbered script line, and followed
// by "unload"; the trace lines they produce are what gets compared.
const char *const kGoodScript[] = {"install", "set 129 8192", "update", "handler 2 10 52", "mouse 80 90",
                                   "set 704 0", "update", "flags", "draw", "kill"};

// An address as the bench must print it: "0x" and exactly eight lowercase hex digits, so
// 0x0040a1b0 matches but 0x40a1b0 or 0x0040A1B0 does not; it is spliced into the sentence regexes
// below.
const std::string kHex = "0x[0-9a-f]{8}";

// One row of the table: which fixture to load, which script step calls the broken routine, on
// which CPU model and after which FPU step, and what must come of it.
struct Rule {
    const char *fixture;  // breaks_<fixture>.gau
    const char *step;     // the script step that calls the routine
    const char *cpu;      // CPU model
    const char *fpu;      // fpu step before it ("" for the default)
    // The whole error text must match, since it is checked with std::regex_match, which is why
    // parentheses are escaped in every sentence.
    std::string sentence; // regex of the whole error; "" when the call must pass
};

// Rows run in order on one shared bench, so each row also tests that the row before left nothing
// behind. A fixture can appear more than once: uses_cmov fails on "pentium" but must pass on
// "pentiumpro", which shows that the check follows the model and not the instruction alone.
// Register values at entry are expected to begin 0xb0b0b0; the control word in a sentence is the
// one the row's fpu step set, e.g. 0x0f7f after "fpu extended zero".
const std::vector<Rule> kRules = {
    {"clobbers_ebx", "update", "pentium", "",
     "breaks_clobbers_ebx: clobbers_ebx \\(gauge update\\) returned with EBX changed \\(0xb0b0b0[0-9a-f]{2} at "
     "entry, 0x0badf00d at return\\), which a routine must keep"},
    {"clobbers_esi", "update", "pentium", "",
     "breaks_clobbers_esi: clobbers_esi \\(gauge update\\) returned with ESI changed \\(0xb0b0b0[0-9a-f]{2} at "
     "entry, 0x0badf00d at return\\), which a routine must keep"},
    {"clobbers_edi", "update", "pentium", "",
     "breaks_clobbers_edi: clobbers_edi \\(gauge update\\) returned with EDI changed \\(0xb0b0b0[0-9a-f]{2} at "
     "entry, 0x0badf00d at return\\), which a routine must keep"},
    {"clobbers_ebp", "update", "pentium", "",
     "breaks_clobbers_ebp: clobbers_ebp \\(gauge update\\) returned with EBP changed \\(0xb0b0b0[0-9a-f]{2} at "
     "entry, 0x0badf00d at return\\), which a routine must keep"},
    {"pops_four_bytes", "update", "pentium", "",
     "breaks_pops_four_bytes: pops_four_bytes \\(gauge update\\) returned with ESP " + kHex +
         " where __stdcall with 0 arguments leaves " + kHex + " \\(it popped 4 bytes of arguments, not 0\\)"},
    {"pops_nothing", "generate 1", "pentium", "",
     "breaks_pops_nothing: pops_nothing \\(gauge generate\\) returned with ESP " + kHex +
         " where __stdcall with 1 argument leaves " + kHex + " \\(it popped 0 bytes of arguments, not 4\\)"},
    {"leaves_a_value", "update", "pentium", "",
     "breaks_leaves_a_value: leaves_a_value \\(gauge update\\) left 1 value on the x87 stack, which must be "
     "empty on return"},
    {"changes_control_word", "update", "pentium", "",
     "breaks_changes_control_word: changes_control_word \\(gauge update\\) returned with the x87 control word "
     "0x007f where it was called with 0x027f"},
    {"changes_control_word", "update", "pentium", "fpu extended zero",
     "breaks_changes_control_word: changes_control_word \\(gauge update\\) returned with the x87 control word "
     "0x007f where it was called with 0x0f7f"},
    {"sets_direction_flag", "update", "pentium", "",
     "breaks_sets_direction_flag: sets_direction_flag \\(gauge update\\) returned with the direction flag set, "
     "which must be clear"},
    {"uses_cmov", "update", "pentium", "",
     "breaks_uses_cmov: uses_cmov \\(gauge update\\) uses CMOVE \\(CMOV\\) at " + kHex +
         ", which a Pentium does not have"},
    {"uses_cmov", "update", "pentiumpro", "", ""},
    {"uses_fcomi", "update", "pentium", "",
     "breaks_uses_fcomi: uses_fcomi \\(gauge update\\) uses FCOMIP \\(FCOMI\\) at " + kHex +
         ", which a Pentium does not have"},
    {"uses_fcomi", "update", "pentium-mmx", "",
     "breaks_uses_fcomi: uses_fcomi \\(gauge update\\) uses FCOMIP \\(FCOMI\\) at " + kHex +
         ", which a Pentium MMX does not have"},
    {"uses_sse2", "update", "pentium", "",
     "breaks_uses_sse2: uses_sse2 \\(gauge update\\) uses ADDSD \\(SSE2\\) at " + kHex +
         ", which a Pentium does not have"},
    {"uses_sse2", "update", "athlon-xp", "",
     "breaks_uses_sse2: uses_sse2 \\(gauge update\\) uses ADDSD \\(SSE2\\) at " + kHex +
         ", which an Athlon XP does not have"},
    {"uses_sse2", "update", "pentium4", "", ""},
    {"uses_mmx", "update", "pentium", "",
     "breaks_uses_mmx: uses_mmx \\(gauge update\\) uses EMMS \\(MMX\\) at " + kHex + ", which a Pentium does not have"},
    {"uses_mmx", "update", "pentium-mmx", "", ""},
    {"changes_mxcsr", "update", "pentium", "",
     "breaks_changes_mxcsr: changes_mxcsr \\(gauge update\\) uses STMXCSR \\(SSE\\) at " + kHex +
         ", which a Pentium does not have"},
    {"changes_mxcsr", "update", "pentium3", "",
     "breaks_changes_mxcsr: changes_mxcsr \\(gauge update\\) returned with MXCSR 0x00009f80 where it was called "
     "with 0x00001f80"},
    {"divides_by_zero", "update", "pentium", "", ""},
    {"divides_by_zero", "update", "pentium", "fpu double nearest unmasked",
     "breaks_divides_by_zero: divides_by_zero \\(gauge update\\) returned with an x87 zero-divide exception that "
     "the host's control word 0x0240 does not mask \\(the host would trap on it\\)"},
    {"calls_host_with_own_control_word", "update", "pentium", "",
     "breaks_calls_host_with_own_control_word: calls_host_with_own_control_word \\(gauge update\\) called "
     "lookup_var with the x87 control word 0x007f, not the host's 0x027f"},
    {"calls_host_with_a_value", "update", "pentium", "",
     "breaks_calls_host_with_a_value: calls_host_with_a_value \\(gauge update\\) called lookup_var with 1 value "
     "on the x87 stack, which must be empty at a call"},
    {"callback_returns_nothing", "update", "pentium", "",
     "breaks_callback_returns_nothing: returns_nothing \\(value callback\\) returned with 0 values on the x87 "
     "stack where a routine returning a double leaves exactly one"},
    {"callback_returns_two", "update", "pentium", "",
     "breaks_callback_returns_two: returns_two \\(value callback\\) returned with 2 values on the x87 stack "
     "where a routine returning a double leaves exactly one"},
    {"callback_clobbers_ebx", "update", "pentium", "",
     "breaks_callback_clobbers_ebx: callback_clobbers_ebx \\(value callback\\) returned with EBX changed \\(" +
         kHex + " at entry, 0x0badf00d at return\\), which a routine must keep"},
    {"runs_off_its_stack", "update", "pentium", "",
     "breaks_runs_off_its_stack: runs_off_its_stack \\(gauge update\\) faulted at " + kHex +
         ": it ran off the end of its 1 MiB stack \\(write to unmapped memory 0x003ffffc\\)"},
    {"takes_a_huge_frame", "update", "pentium", "",
     "breaks_takes_a_huge_frame: takes_a_huge_frame \\(gauge update\\) faulted at " + kHex +
         ": it ran off the end of its 1 MiB stack \\(write to unmapped memory 0x003[0-9a-f]{5}\\)"},
    {"readonly_variable", "update", "pentium", "",
     "breaks_readonly_variable: lookup_var: the variable record " + kHex +
         " is not in writable memory \\(the host writes its value there\\)"},
    {"nothing", "update", "pentium", "fpu single up unmasked", ""},
    // Code written after it was checked is checked again before it runs.
    {"rewrites_itself", "update", "pentium", "",
     "breaks_rewrites_itself: rewrites_itself \\(gauge update\\) uses CMOVE \\(CMOV\\) at " + kHex +
         ", which a Pentium does not have"},
    {"rewrites_itself", "update", "pentiumpro", "", ""},
    // Bytes the disassembler does not know end the call; none kills the bench.
    {"odd_bytes", "generate 0", "pentium", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes ff ef are not an instruction a Pentium runs"},
    {"odd_bytes", "generate 1", "pentium4", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes ff df are not an instruction a Pentium 4 runs"},
    {"odd_bytes", "generate 2", "any", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes 66 ff e8 are not an instruction the emulator runs"},
    {"odd_bytes", "generate 3", "pentium", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes f0 38 00 are not an instruction a Pentium runs"},
    {"odd_bytes", "generate 4", "pentium", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) uses NOP \\(long NOP\\) at " + kHex +
         ", which a Pentium does not have"},
    {"odd_bytes", "generate 4", "pentiumpro", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) uses ADDSD \\(SSE2\\) at " + kHex +
         ", which a Pentium Pro does not have"},
    {"odd_bytes", "generate 5", "athlon-xp", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes 0f 0d c0 are not an instruction an Athlon XP runs"},
    {"odd_bytes", "generate 6", "pentium3", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes 0f 50 00 are not an instruction a Pentium III runs"},
    {"odd_bytes", "generate 7", "pentium4", "",
     "breaks_odd_bytes: runs_odd_bytes \\(gauge generate\\) faulted at " + kHex +
         ": the bytes f3 0f d6 00 are not an instruction a Pentium 4 runs"},
    // What no user-mode program may run, on any model.
    {"privileged", "generate 0", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses HLT at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 1", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses CLI at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 2", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses STI at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 3", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses IN at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 4", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses OUT at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 5", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses INSB at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 6", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses RDMSR at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 7", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses WRMSR at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 8", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses MOV EAX, CR0 at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 9", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses MOV CR0, EAX at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 10", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses MOV DR7, EAX at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 11", "pentium4", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses LGDT at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    {"privileged", "generate 12", "pentium", "",
     "breaks_privileged: runs_privileged \\(gauge generate\\) uses SYSCALL at " + kHex +
         ", a privileged instruction that Windows ends the program for"},
    // A module writes to the host's records only where the host lets it.
    {"service_table", "update", "pentium", "",
     "breaks_service_table: writes_the_service_table \\(gauge update\\) faulted at " + kHex +
         ": write to the host's memory at " + kHex + ", which a module may only read"},
    // One budget for a call from the host and the calls nested in it.
    {"budget_in_callbacks", "update", "pentium", "",
     "breaks_budget_in_callbacks: updates_many_times \\(gauge update\\) did not return within 50000000 "
     "instructions, the calls nested in it included \\(breaks_budget_in_callbacks: spins \\(value callback\\) "
     "was running, at " + kHex + "\\)"},
};

std::vector<std::string> run_good_module(bench::Bench &bench, std::vector<std::string> &lines) {
    // The sink of a reused bench has already collected the output of earlier fixtures; clearing
    // first keeps only this run's lines for the comparison.
    lines.clear();
    bench::LoadedModule &m = bench.load(kGoodModule);
    bench::ScriptRunner runner(bench, &m);
    unsigned n = 0;
    for (const char *step : kGoodScript) runner.run_line(step, ++n);
    // Unloading through the runner puts the unload's own trace lines into what is compared as
    // well.
    runner.run_line("unload", ++n);
    return lines;
}

// Takes a baseline from a fresh bench, then drives every row on one bench. Each row sets the
// model, loads the fixture, runs the optional fpu step and then the step twice, and checks both
// the sentence and that the CPU state was unwound. It then restores the FPU and the model,
// unloads, and requires the real gauge to trace exactly as on the fresh bench.
TEST(Contract, EachBrokenRuleIsOneSentenceAndTheBenchGoesOn) {
    std::vector<std::string> fresh_lines, lines;
    bench::Trace fresh_trace;
    fresh_trace.set_sink([&](const std::string &s) { fresh_lines.push_back(s); });
    bench::Bench fresh(fresh_trace);
    std::vector<std::string> expected = run_good_module(fresh, fresh_lines);
    // An empty baseline would let every later comparison pass without showing anything.
    ASSERT_FALSE(expected.empty());

    bench::Trace trace;
    trace.set_sink([&](const std::string &s) { lines.push_back(s); });
    bench::Bench bench(trace);
    for (const Rule &r : kRules) {
        // Label for failure messages, e.g. "changes_control_word on pentium, fpu extended zero";
        // the FPU part is left off when fpu is "".
        std::string row = std::string(r.fixture) + " on " + r.cpu + (*r.fpu ? std::string(", ") + r.fpu : "");
        SCOPED_TRACE(row);
        // Returns null for an unknown name, including a typo in the table ("any" is one of the
        // names used); the assertion stops the test instead of dereferencing it.
        const bench::CpuModel *model = bench::find_cpu_model(r.cpu);
        ASSERT_NE(model, nullptr);
        bench.cpu().set_model(*model);
        bench::LoadedModule *m = nullptr;
        // load returns a reference; it is taken as a pointer so that the call can sit inside
        // ASSERT_NO_THROW.
        ASSERT_NO_THROW(m = &bench.load(kFixtures + "/breaks_" + r.fixture + ".gau"));
        bench::ScriptRunner runner(bench, m);
        if (*r.fpu) runner.run_line(r.fpu, 1);
        // A second attempt must give the same result, so a broken rule may not leave state behind
        // that changes the next call, whether that call passes or fails.
        for (int attempt = 1; attempt <= 2; ++attempt) {  // the same rule, the same sentence, again
            std::string got;
            try {
                // If the step passes, got stays ""; an exception other than BenchError is not
                // caught and fails the test.
                runner.run_line(r.step, 2);
            } catch (const bench::BenchError &e) {
                got = e.what();
            }
            // For a row that must pass, an empty got proves that no BenchError was thrown.
            if (r.sentence.empty())
                EXPECT_EQ(got, "") << "attempt " << attempt;
            else
                EXPECT_TRUE(std::regex_match(got, std::regex(r.sentence))) << "attempt " << attempt << " got: " << got;
            // Checked after every attempt, failed or not: even after a fault or an exhausted
            // budget, the bench must have unwound every nested call and emptied the x87 stack.
            EXPECT_EQ(bench.cpu().nesting(), 0u);
            EXPECT_EQ(bench.cpu().fpu_stack_depth(), 0u);
        }
        // Resets the FPU mode that a row's fpu step may have changed; it runs on every row, so the
        // real gauge always starts under the same setting.
        runner.run_line("fpu double", 3);
        EXPECT_NO_THROW(bench.unload(*m));
        // Puts back the model the fresh bench ran on, so that any difference in the trace can come
        // only from leftovers of the fixture.
        bench.cpu().set_model(bench::default_cpu_model());
        // Whole trace lines are compared, so any change in the bench's output after a broken rule
        // fails here with the row named.
        EXPECT_EQ(run_good_module(bench, lines), expected) << "a real gauge after " << row;
    }
}

// A fixture whose import table was placed in read-only memory must be refused while loading, with
// its file name and the table's address in the message.
TEST(Contract, ReadOnlyImportTableIsRefusedAtLoad) {
    bench::Trace quiet;
    bench::Bench bench(quiet);
    std::string got;
    try {
        // If load does not throw, got stays "" and the regex_match below fails.
        bench.load(kFixtures + "/breaks_readonly_import_table.gau");
    } catch (const bench::BenchError &e) {
        got = e.what();
    }
    EXPECT_TRUE(std::regex_match(got, std::regex("cannot load breaks_readonly_import_table.gau: its ImportTable "
                                                  "lies in read-only memory \\(" + kHex + "\\)")))
        << got;
    // A refused load must not leave a half-loaded module in the bench's list.
    EXPECT_TRUE(bench.modules().empty());
}

// How the host calls: a 4-byte aligned stack that is never 16-byte aligned
// for the arguments and moves from call to call; junk in scratch registers.
TEST(Contract, ModuleCodeSeesTheHostsStackAndJunkRegisters) {
    // No sink is set on this trace; the test reads guest memory instead of output.
    bench::Trace quiet;
    bench::Bench bench(quiet);
    bench::LoadedModule &m = bench.load(kFixtures + "/breaks_nothing.gau");
    bench::ScriptRunner runner(bench, &m);
    // The update routine is records_its_stack, which stores ESP into stack_seen[count & 7] and
    // then increments count; six calls stay below eight, so none overwrites an earlier one.
    for (unsigned i = 1; i <= 6; ++i) runner.run_line("update", i);
    // Guest address of the fixture's exported array, read back through the emulated CPU's memory.
    uint32_t seen = m.image.export_address("stack_seen");
    ASSERT_EQ(bench.cpu().read_u32(m.image.export_address("stack_seen_count")), 6u);
    std::set<uint32_t> residues;
    for (unsigned i = 0; i < 6; ++i) {
        uint32_t esp = bench.cpu().read_u32(seen + 4 * i);
        // At entry ESP points at the return address, so __stdcall arguments would start 4 bytes
        // above it. For example ESP 0x0012ff7c gives arguments at 0x0012ff80, residue 0, which the
        // next check rejects.
        uint32_t args = esp + 4;  // past the return address
        EXPECT_EQ(esp % 4, 0u) << "call " << i << " ESP " << bench::hex32(esp);
        EXPECT_NE(args % 16, 0u) << "call " << i << " ESP " << bench::hex32(esp);
        residues.insert(args % 16);
    }
    // Six calls must show at least two different residues modulo 16, so a module cannot rely on
    // one fixed misalignment either.
    EXPECT_GE(residues.size(), 2u) << "the alignment must vary between calls";

    std::set<uint32_t> ecx;
    for (int i = 0; i < 3; ++i) {
        // The query routine is returns_ecx, which returns ECX unchanged in EAX, so the result is
        // whatever the host left in ECX.
        GAUGEHDR h = bench.gauge_header(m);
        uint32_t got = bench.call(h.query, {}, "gauge query");
        // Only the top 16 bits and the low 4 bits are fixed: the host's junk must look like
        // 0xdeadXXXc, so 0xdead123c passes and 0xdead1230 does not.
        EXPECT_EQ(got & 0xffff000fu, 0xdead000cu) << bench::hex32(got);
        ecx.insert(got);
    }
    // Three calls must produce at least two different values; the same junk on every call would
    // not count.
    EXPECT_GE(ecx.size(), 2u) << "junk must change between calls";
}

}  // namespace

namespace {

// CPUID answers as the model the bench plays; the time-stamp counter counts
// guest instructions, so two runs read the same.
TEST(Contract, TheCpuAnswersAsItsModel) {
    // Expected CPUID leaf 0 vendor and leaf 1 EAX and EDX for one model name.
    struct Answer {
        const char *cpu;
        const char *vendor;
        uint32_t signature;  // leaf 1 EAX
        uint32_t features;   // leaf 1 EDX
    };
    // Leaf 1 values are compared exactly, so a change to a model's answers must be made here as
    // well.
    const Answer answers[] = {
        {"pentium", "GenuineIntel", 0x0000052c, 0x000001bf},     // FPU bit, no CMOV, MMX, SSE
        {"pentium-mmx", "GenuineIntel", 0x00000543, 0x008001bf},
        {"pentiumpro", "GenuineIntel", 0x00000619, 0x0000f3ff},
        {"pentium2", "GenuineIntel", 0x00000652, 0x0183fbff},
        {"pentium3", "GenuineIntel", 0x00000683, 0x0383fbff},
        {"athlon-xp", "AuthenticAMD", 0x00000681, 0x0383fbff},
        {"pentium4", "GenuineIntel", 0x00000f12, 0x3febfbff},
    };
    // Set from the very first run of the first model only, so every run of every model must read
    // the same five values: the counter depends on neither the run nor the model.
    std::vector<uint32_t> first_clock;
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.cpu);
        for (int run = 0; run < 2; ++run) {
            bench::Trace quiet;
            // A new bench for each run, so both runs start from the same state and their counter
            // readings can be compared.
            bench::Bench bench(quiet);
            bench.cpu().set_model(*bench::find_cpu_model(a.cpu));
            bench::LoadedModule &m = bench.load(kFixtures + "/breaks_asks_the_cpu.gau");
            bench::ScriptRunner runner(bench, &m);
            // The update is asks_the_cpu: leaf 0 and then leaf 1 into cpu_answers[0..7] (EAX, EBX,
            // ECX, EDX each), then two RDTSC readings into clock_readings.
            runner.run_line("update", 1);
            uint32_t at = m.image.export_address("cpu_answers");
            uint32_t r[8];
            for (int i = 0; i < 8; ++i) r[i] = bench.cpu().read_u32(at + 4 * i);
            // CPUID gives the vendor in EBX, EDX, ECX order, i.e. r[1], r[3], r[2]; the 13th byte
            // stays zero to end the string.
            char vendor[13] = {};
            std::memcpy(vendor, &r[1], 4);
            std::memcpy(vendor + 4, &r[3], 4);
            std::memcpy(vendor + 8, &r[2], 4);
            EXPECT_EQ(std::string(vendor), a.vendor);
            // r[0] is the highest leaf; it must be at least 1, since the routine reads leaf 1.
            EXPECT_GE(r[0], 1u) << "highest leaf";
            EXPECT_EQ(r[4], a.signature) << bench::hex32(r[4]);
            EXPECT_EQ(r[7], a.features) << bench::hex32(r[7]);
            EXPECT_EQ(r[7] & 1u, 1u) << "the FPU bit";
            uint32_t clock_at = m.image.export_address("clock_readings");
            std::vector<uint32_t> clock;
            for (int i = 0; i < 4; ++i) clock.push_back(bench.cpu().read_u32(clock_at + 4 * i));
            // Low half first, then the high half shifted up 32 bits, as RDTSC leaves them in EAX
            // and EDX.
            uint64_t t1 = clock[0] | uint64_t(clock[1]) << 32, t2 = clock[2] | uint64_t(clock[3]) << 32;
            EXPECT_GT(t1, 0u);
            EXPECT_GT(t2, t1) << "the counter counts on";
            // Read by a routine's very first instruction, the counter is the
            // bench's too: the query routine is RDTSC and RET.
            clock.push_back(bench.call(bench.gauge_header(m).query, {}, "gauge query"));
            // The call's result is EAX only, so this compares the low 32 bits of both readings and
            // holds only while the low half has not wrapped.
            EXPECT_GT(clock.back(), uint32_t(t2)) << "the query's reading, after the update's";
            if (first_clock.empty()) first_clock = clock;
            // clock now holds the four halves plus the query's reading; all five must equal the
            // first run's.
            EXPECT_EQ(clock, first_clock) << "run " << run << ": the counter reads the same in every run";
        }
    }
}

// A module that writes over the host's service table faults in its own
// call, named; the gauge beside it goes on as if it were alone.
TEST(Contract, AModuleCannotReachTheHostsTableOrAnotherModule) {
    // Baseline: the real gauge alone in its own bench.
    std::vector<std::string> alone_lines, lines;
    bench::Trace alone_trace;
    alone_trace.set_sink([&](const std::string &s) { alone_lines.push_back(s); });
    bench::Bench alone(alone_trace);
    std::vector<std::string> expected = run_good_module(alone, alone_lines);

    bench::Trace trace;
    trace.set_sink([&](const std::string &s) { lines.push_back(s); });
    bench::Bench bench(trace);
    // The faulting module stays loaded in the same bench while the real gauge runs below, so it
    // would show any damage it did.
    bench::LoadedModule &bad = bench.load(kFixtures + "/breaks_service_table.gau");
    bench::ScriptRunner bad_runner(bench, &bad);
    // Two updates, and each must fault in its own call; only the prefix of the message is checked
    // (rfind at position 0), not the addresses.
    for (int i = 1; i <= 2; ++i) {
        std::string got;
        try {
            bad_runner.run_line("update", unsigned(i));
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        EXPECT_TRUE(got.rfind("breaks_service_table: writes_the_service_table (gauge update) faulted at ", 0) == 0)
            << got;
    }
    // With the faulted module still loaded, the real gauge must trace exactly as it did alone.
    EXPECT_EQ(run_good_module(bench, lines), expected);
}

}  // namespace
