// Guest faults contained.  One bench object loads the fault fixtures one
// after another; each misbehaving routine must end in one sentence that
// names the module, the routine, its role and the guest address, and the
// same bench must then unload the fixture and run a real gauge exactly as
// a fresh bench does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "element_tree.h"
#include "errors.h"
#include "script.h"

// Where this build keeps the fixtures and the modules (cmake/build_paths.cmake).
extern const char kFaultFixtures[], kDistDir[];

namespace {

const std::string kFixtures = kFaultFixtures;
const std::string kGoodModule = std::string(kDistDir) + "/Wexa_Warn_Fuel_Press.gau";
const char *const kGoodScript[] = {"install", "set 425 1000", "update", "flags", "set 425 2000",
                                   "update",  "flags",        "draw",   "kill"};

// Where a fault must be reported.
enum class At { in_routine, null_page, stack_top_word, smashed_return, code_of_routine };

struct FaultCase {
    const char *fixture;  // tests/faults/fault_gauge.c built with -DFAULT_<upper case>
    const char *routine;  // the routine named in the sentence
    const char *role;
    const char *what;     // the sentence after the address
    At at;
};

const FaultCase kCases[] = {
    {"writes_its_code", "fault_update", "gauge update", "write to read-only memory", At::code_of_routine},
    {"jumps_to_null", "fault_update", "gauge update", "jump to unmapped memory 0x00000000", At::null_page},
    {"divides_by_zero", "fault_update", "gauge update", "division by zero", At::in_routine},
    {"smashes_its_stack", "fault_update", "gauge update", "jump to unmapped memory 0x41414141", At::smashed_return},
    {"loses_its_stack", "fault_update", "gauge update", "write to unmapped memory 0xfffffffc", At::stack_top_word},
    {"callback_reads_null", "fault_needle_value", "value callback", "read from unmapped memory 0x00000000",
     At::in_routine},
    {"loops_forever", "fault_update", "gauge update", "", At::in_routine},
};

// The good gauge's trace from `bench`, loaded and unloaded there.
std::vector<std::string> run_good_module(bench::Bench &bench, std::vector<std::string> &lines) {
    lines.clear();
    bench::LoadedModule &m = bench.load(kGoodModule);
    bench::ScriptRunner runner(bench, &m);
    unsigned n = 0;
    for (const char *step : kGoodScript) runner.run_line(step, ++n);
    runner.run_line("unload", ++n);
    return lines;
}

uint32_t parse_hex_after(const std::string &s, const std::string &marker) {
    size_t at = s.find(marker);
    if (at == std::string::npos) return 0;
    return uint32_t(std::stoul(s.substr(at + marker.size(), 10), nullptr, 16));
}

TEST(FaultContainment, EachFaultNamesRoutineAndAddressAndTheBenchGoesOn) {
    std::vector<std::string> fresh_lines, lines;
    bench::Trace fresh_trace;
    fresh_trace.set_sink([&](const std::string &s) { fresh_lines.push_back(s); });
    bench::Bench fresh(fresh_trace);
    std::vector<std::string> expected = run_good_module(fresh, fresh_lines);
    ASSERT_FALSE(expected.empty());

    bench::Trace trace;
    trace.set_sink([&](const std::string &s) { lines.push_back(s); });
    bench::Bench bench(trace);
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.fixture);
        std::string name = std::string("fault_") + c.fixture;
        bench::LoadedModule *m = nullptr;
        // Every fixture at the same address, one after another: code the
        // emulator translated for the one before must not run for this one.
        bench::LoadOptions same_place;
        same_place.forced_base = 0x30000000;
        ASSERT_NO_THROW(m = &bench.load(kFixtures + "/" + name + ".gau", same_place));
        GAUGEHDR h = bench.gauge_header(*m);
        uint32_t routine = h.update;
        if (std::string(c.role) == "value callback") {
            ELEMENT_NEEDLE needle{};
            for (const auto &e : bench::walk_elements(bench.cpu(), bench.first_element(*m)))
                if (e.head.kind == ELEMENT_TYPE_NEEDLE) needle = bench.cpu().read_as<ELEMENT_NEEDLE>(e.address);
            routine = needle.callback;
        }
        ASSERT_TRUE(m->image.contains(routine)) << bench::hex32(routine);

        for (int attempt = 1; attempt <= 2; ++attempt) {  // the same fault, the same sentence, again
            std::string got;
            try {
                bench.call(h.update, {}, "gauge update");
            } catch (const bench::BenchError &e) {
                got = e.what();
            }
            std::string head = name + ": " + c.routine + " (" + c.role + ") ";
            ASSERT_EQ(got.rfind(head, 0), 0u) << "attempt " << attempt << " got: " << got;
            if (c.at == At::in_routine && !*c.what) {
                uint32_t stopped = parse_hex_after(got, "(stopped at ");
                EXPECT_EQ(got, head + "did not return within " + std::to_string(bench.cpu().instruction_budget()) +
                                   " instructions (stopped at " + bench::hex32(stopped) + ")");
                EXPECT_TRUE(stopped >= routine && stopped - routine < 0x80) << got;
                continue;
            }
            uint32_t at = parse_hex_after(got, "faulted at ");
            std::string what = c.what;
            if (c.at == At::code_of_routine) what += " " + bench::hex32(routine);
            EXPECT_EQ(got, head + "faulted at " + bench::hex32(at) + ": " + what) << "attempt " << attempt;
            switch (c.at) {
            case At::null_page: EXPECT_EQ(at, 0u) << got; break;
            case At::smashed_return: EXPECT_EQ(at, 0x41414141u) << got; break;
            default: EXPECT_TRUE(at >= routine && at - routine < 0x80) << "fault at " << bench::hex32(at)
                                                                          << ", routine at " << bench::hex32(routine);
            }
            EXPECT_EQ(bench.cpu().nesting(), 0u);
            EXPECT_EQ(bench.cpu().fpu_stack_depth(), 0u);
        }
        EXPECT_NO_THROW(bench.unload(*m)) << "unloading the fixture after its fault";
        EXPECT_TRUE(bench.modules().empty());
        EXPECT_EQ(run_good_module(bench, lines), expected) << "a real gauge after " << name;
    }
}

// A module that needs what the bench lacks is refused before any of its
// code runs, and the bench takes the next module as if nothing happened.
TEST(FaultContainment, UnprovidedImportRefusedAtLoad) {
    std::vector<std::string> fresh_lines, lines;
    bench::Trace fresh_trace;
    fresh_trace.set_sink([&](const std::string &s) { fresh_lines.push_back(s); });
    bench::Bench fresh(fresh_trace);
    std::vector<std::string> expected = run_good_module(fresh, fresh_lines);

    bench::Trace trace;
    trace.set_sink([&](const std::string &s) { lines.push_back(s); });
    bench::Bench bench(trace);
    std::string got;
    try {
        bench.load(kFixtures + "/fault_unknown_import.gau");
    } catch (const bench::BenchError &e) {
        got = e.what();
    }
    EXPECT_EQ(got, "cannot load fault_unknown_import.gau: module imports FSSound.dll ordinal 3, "
                   "which the bench does not provide");
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_TRUE(bench.modules().empty());
    EXPECT_EQ(run_good_module(bench, lines), expected);
}

}  // namespace
