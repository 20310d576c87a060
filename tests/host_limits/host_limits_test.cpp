// The host's work and memory on a module's behalf are bounded.  One fixture
// gauge (limits_gauge.c) asks for too much one way per generate phase; each
// row runs a script on a fresh bench and names the step that must be
// refused and the sentence, or the sound-library error traced.  After a
// refusal the same bench must draw the gauge again.  The drawing rows move
// the installed elements to the ends of what their fields hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "element_tree.h"
#include "errors.h"
#include "host_services.h"
#include "panel_frame.h"
#include "script.h"

// Where this build keeps the fixture module (cmake/build_paths.cmake).
extern const char kLimitsFixture[];

namespace {

const std::string kFixture = kLimitsFixture;

// One bench with the fixture loaded, and a script runner on it.
struct FixtureRun {
    std::vector<std::string> lines;
    bench::Trace trace;
    bench::Bench bench{trace};
    bench::LoadedModule *module = &bench.load(kFixture);
    std::unique_ptr<bench::ScriptRunner> runner = std::make_unique<bench::ScriptRunner>(bench, module);
    FixtureRun() {
        trace.set_sink([this](const std::string &s) { lines.push_back(s); });
    }
    uint32_t background() { return bench.first_element(*module); }
    uint32_t needle() {
        for (const auto &e : bench::walk_elements(bench.cpu(), background()))
            if (e.head.kind == ELEMENT_TYPE_NEEDLE) return e.address;
        return 0;
    }
    // The pixels of the last frame of the gauge that are not the panel colour.
    long painted() {
        const bench::draw::Canvas *frame = bench.host().last_frame(background());
        if (!frame) return -1;
        long n = 0;
        for (const auto &p : frame->pixels()) n += !(p == bench::kPanelColour);
        return n;
    }
};

std::vector<std::string> steps(std::vector<std::string> first, const std::string &step, int times) {
    for (int i = 0; i < times; ++i) first.push_back(step);
    return first;
}

TEST(HostLimits, WorkAndMemoryRefusedWithOneSentenceAndTheBenchGoesOn) {
    struct Row {
        const char *name;
        std::vector<std::string> script;
        unsigned refused_line;  // 0: no step is refused
        std::string sentence;   // {first} stands for the background's address
    } rows[] = {
        {"100 frames of 1024x1024 in one call", {"install", "generate 1"}, 2,
         "limits_gauge: element_list_plot: drawing a 1024x1024 frame of element {first} would take the host's work "
         "in this call into the module past its limit of 16777216 pixels (14680946 done, 2097278 more)"},
        {"a click that draws 100 frames", {"install", "mouse 10 10"}, 2,
         "limits_gauge: element_list_plot: drawing a 1024x1024 frame of element {first} would take the host's work "
         "in this call into the module past its limit of 16777216 pixels (14680946 done, 2097278 more)"},
        {"20 reloads of a 1024x1024 picture in one call", {"install", "generate 3"}, 2,
         "limits_gauge: element_list_install: loading bitmap 0x1000 would take the host's work in this call into the "
         "module past its limit of 16777216 pixels (15729840 done, 1048576 more)"},
        {"reloads over many calls pile up pictures", steps({"install"}, "generate 2", 40), 32,
         "limits_gauge: element_list_install: loading bitmap 0x1000 (1049600 bytes) would bring the pictures the "
         "bench holds for limits_gauge to 33621424 bytes, past its limit of 33554432 per module"},
        {"plotted copies of the element list keep frames", steps({"install", "draw"}, "generate 4", 20), 18,
         "limits_gauge: element_list_plot: a 1024x1024 frame of element {copy} (4194304 bytes) would bring the "
         "frames the bench holds for limits_gauge to 71303168 bytes, past its limit of 67108864 per module"},
        {"one picture a column wider than the largest", {"install", "generate 5"}, 2,
         "limits_gauge: element_list_install: bitmap 0x1001 of limits_gauge has 1049600 pixels, more than the "
         "1048576 the bench loads for one picture"},
        {"one sound over the limit", {"install", "generate 6"}, 0,
         "SOUND 0x4001: 4194306 bytes, more than the 4194304 the bench keeps for one sound"},
        {"the largest sound in five handles", steps({"install"}, "generate 7", 5), 0,
         "SOUND 0x4000: keeping it (4194304 bytes) would bring the sounds the bench holds for limits_gauge to "
         "20971520 bytes, past its limit of 16777216 per module"},
        {"a real frame and a reload fit", {"install", "draw", "generate 2", "draw"}, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FixtureRun run;
        std::string got;
        unsigned line = 0;
        for (const std::string &step : row.script) {
            try {
                run.runner->run_line(step, ++line);
            } catch (const bench::BenchError &e) {
                got = e.what();
                break;
            }
        }
        std::string want = row.sentence;
        for (auto [key, value] : std::vector<std::pair<std::string, uint32_t>>{{"{first}", run.background()},
                                                                        {"{copy}", 0}}) {
            size_t at = want.find(key);
            if (at == std::string::npos) continue;
            if (key == "{copy}") {  // the copy's address is the module's own business: take it from the sentence
                size_t from = got.find("element 0x");
                value = from == std::string::npos ? 0 : uint32_t(std::stoul(got.substr(from + 8, 10), nullptr, 16));
                EXPECT_TRUE(run.module->image.contains(value)) << got;
            }
            want.replace(at, key.size(), bench::hex32(value));
        }
        if (row.refused_line) {
            EXPECT_EQ(line, row.refused_line) << got;
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(got, "");
            if (!want.empty()) {
                std::string traced;
                for (const std::string &l : run.lines)
                    if (l.find("\"error\":") != std::string::npos) traced = l;
                EXPECT_NE(traced.find("\"error\":\"" + want + "\""), std::string::npos) << traced;
                EXPECT_NE(traced.find("\"result\":0"), std::string::npos) << traced;
            }
        }
        // The same bench unloads the module, which frees what it held, and
        // runs it afresh.
        EXPECT_NO_THROW(run.runner->run_line("unload", ++line));
        run.module = &run.bench.load(kFixture);
        run.runner = std::make_unique<bench::ScriptRunner>(run.bench, run.module);
        for (const char *step : {"install", "generate 2", "draw"}) EXPECT_NO_THROW(run.runner->run_line(step, ++line));
        EXPECT_EQ(run.painted(), 1024L * 1024L);
    }
}

// Elements moved to the ends of what their fields hold, and needles at
// angles that are not numbers, draw only what lands on the frame.  The
// background far away leaves the needle alone on the panel: 16 pixels.
TEST(HostLimits, FarPositionsAndStrangeAnglesDrawOnlyWhatLandsOnTheFrame) {
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    const double nan = std::nan(""), inf = INFINITY;
    struct Row {
        const char *name;
        PIXPOINT background, needle, pivot;
        double angle;
        long painted;
    } rows[] = {
        {"as built", {0, 0}, {512, 512}, {0, 2}, 180, 1024L * 1024L},
        {"background at INT32_MIN", {lo, lo}, {512, 512}, {0, 2}, 180, 16},
        {"background at INT32_MAX", {hi, hi}, {512, 512}, {0, 2}, 180, 16},
        {"background at INT32_MIN, 0", {lo, 0}, {512, 512}, {0, 2}, 180, 16},
        {"background one pixel in", {-1023, -1023}, {512, 512}, {0, 2}, 180, 17},
        {"needle at INT32_MIN", {lo, lo}, {lo, lo}, {0, 2}, 180, 0},
        {"needle at INT32_MAX", {lo, lo}, {hi, hi}, {0, 2}, 180, 0},
        {"needle pivot at INT32_MAX", {lo, lo}, {512, 512}, {hi, hi}, 180, 0},
        {"needle pivot at INT32_MIN", {lo, lo}, {512, 512}, {lo, lo}, 90, 0},
        {"needle pivot and position at far ends", {lo, lo}, {hi, lo}, {hi, lo}, 90, 16},
        {"needle at NaN degrees", {lo, lo}, {512, 512}, {0, 2}, nan, 0},
        {"needle at inf degrees", {lo, lo}, {512, 512}, {0, 2}, inf, 0},
        {"needle at -inf degrees", {lo, lo}, {512, 512}, {0, 2}, -inf, 0},
        {"needle at 1e300 degrees, far away", {lo, lo}, {lo, hi}, {0, 2}, 1e300, 0},
    };
    FixtureRun run;
    run.runner->run_line("install", 1);
    unsigned line = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bench::Cpu &cpu = run.bench.cpu();
        cpu.write_as(run.background() + offsetof(ELEMENT_HEADER, position), row.background);
        cpu.write_as(run.needle() + offsetof(ELEMENT_HEADER, position), row.needle);
        cpu.write_as(run.needle() + offsetof(ELEMENT_HEADER, offset), row.pivot);
        cpu.write_f64(run.needle() + offsetof(ELEMENT_NEEDLE, host_angle), row.angle);
        EXPECT_NO_THROW(run.runner->run_line("draw", ++line));
        EXPECT_EQ(run.painted(), row.painted);
    }
}

}  // namespace
