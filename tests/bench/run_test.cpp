// The CPU paths and the script runner, through the fixture gauge module
// built by this folder's CMake: a routine that loops forever, faults of
// several kinds, a double-returning callback called many times, relocated
// loads, sounds and script mistakes.  Each table row names itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "bench.h"
#include "errors.h"
#include "host_services.h"
#include "script.h"

// Where this build keeps the fixture modules (cmake/build_paths.cmake).
extern const char kFixtureDir[];

namespace {

// Every test that names no other module loads this path, either directly or through run_script's
// default.
const std::string kFixture = std::string(kFixtureDir) + "/fixture_gauge.gau";

// Holds one run's standard output split into lines, the exit code it returned, and its standard
// error as one unsplit string.
struct RunResult {
    std::vector<std::string> trace;
    int exit_code = 0;
    std::string error;
};

// The request is taken by value, so filling in the default module path changes only this copy. The
// script stands in for standard input, and each newline-ended line of output becomes one trace
// entry.
RunResult run_script(const std::string &script, bench::RunRequest request = {}) {
    if (request.module_path.empty()) request.module_path = kFixture;
    std::istringstream in(script);
    std::ostringstream out, err;
    RunResult r;
    r.exit_code = bench::run_command(request, in, out, err);
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) r.trace.push_back(line);
    r.error = err.str();
    return r;
}

// Reads the whole fixture file as raw bytes. If the file cannot be opened, the stream iterator is
// at its end at once and the vector comes back empty.
std::vector<uint8_t> fixture_bytes() {
    std::ifstream in(kFixture, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Joins every trace line that contains the needle, each followed by a newline. It gives an empty
// string when no line matches, which tests use to check whether a line is present.
std::string lines_matching(const RunResult &r, const std::string &needle) {
    std::string out;
    for (const auto &l : r.trace)
        if (l.find(needle) != std::string::npos) out += l + "\n";
    return out;
}

// Routines that do not return, or fault: the error names the routine and
// the instruction; the address must point at the instruction that did it.
TEST(Cpu, FaultsBecomeSentences) {
    // The pattern's first capture group must be the hex address, because the loop parses match[1].
    // An empty opcode skips the byte check; the loop that never returns has no single faulting
    // instruction.
    struct Row {
        const char *name;
        uint32_t phase;
        std::string pattern;  // regex for the message after "-:2: "
        std::vector<uint8_t> opcode;  // bytes at the reported address
    };
    const std::vector<Row> rows = {
        {"loops forever", 99,
         "fixture_gauge: fixture_generate \\(gauge generate\\) did not return within 2000000 instructions \\(stopped at (0x[0-9a-f]{8})\\)", {}},
        {"writes to address 0", 98,
         "fixture_gauge: fixture_generate \\(gauge generate\\) faulted at (0x[0-9a-f]{8}): write to unmapped memory 0x00000000",
         {0xc7, 0x05, 0, 0, 0, 0}},
        {"divides by zero", 97, "fixture_gauge: fixture_generate \\(gauge generate\\) faulted at (0x[0-9a-f]{8}): division by zero",
         {0xf7}},
        {"invalid instruction", 96,
         "fixture_gauge: fixture_generate \\(gauge generate\\) faulted at (0x[0-9a-f]{8}): the bytes fe f8 are not an "
         "instruction a Pentium runs",
         {0xfe, 0xf8}},
    };
    // Each row gets a fresh bench whose budget is 2,000,000 instructions, the figure the "loops
    // forever" message must quote.
    for (const Row &row : rows) {
        bench::Trace quiet;
        bench::BenchConfig config;
        config.instruction_budget = 2'000'000;
        bench::Bench b(quiet, config);
        bench::LoadedModule &m = b.load(kFixture);
        bench::ScriptRunner runner(b, &m);
        runner.run_line("install", 1);
        std::string got;
        // If nothing throws, got stays empty, the regex below fails and ASSERT_TRUE ends the test.
        try {
            runner.run_line("generate " + std::to_string(row.phase), 2);
        } catch (const bench::BenchError &e) {
            got = e.what();
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(got, match, std::regex(row.pattern))) << "row \"" << row.name << "\" got: " << got;
        // The captured text is parsed as base 16, e.g. "0x10001234" gives 0x10001234, and that
        // address must fall inside the loaded image.
        uint32_t at = uint32_t(std::stoul(match[1].str(), nullptr, 16));
        EXPECT_TRUE(m.image.contains(at)) << row.name << ": " << got;
        std::vector<uint8_t> code(row.opcode.size());
        // Reads only as many bytes as the row lists, so a row checks just the start of its
        // instruction.
        if (!code.empty()) b.cpu().read(at, code.data(), code.size());
        EXPECT_EQ(code, row.opcode) << "row \"" << row.name << "\": the address is not the faulting instruction";
        // The bench stays usable: the gauge updates after the error.
        EXPECT_NO_THROW(runner.run_line("update", 3)) << row.name;
        // After a fault the x87 stack must be empty again, or later calls would start with stale
        // values.
        EXPECT_EQ(b.cpu().fpu_stack_depth(), 0u) << row.name;
    }
}

// Twenty rounds each set variable 5 to i*3 + 0.5 and then update, e.g. i = 2 gives "set 5 6.5".
TEST(Cpu, DoubleCallbackManyTimesKeepsTheFpuStackBalanced) {
    std::string script = "install\n";
    for (int i = 0; i < 20; ++i) script += "set 5 " + std::to_string(i * 3) + ".5\nupdate\n";
    RunResult r = run_script(script);
    ASSERT_EQ(r.exit_code, 0) << r.error;
    std::vector<std::string> want;
    for (int i = 0; i < 20; ++i) {
        // The expected output is in*0.5 + 0.25, so 6.5 gives 3.5. Both sides are formatted with
        // json_real, so only the values can differ.
        double in = i * 3 + 0.5;
        want.push_back("{\"call\":\"value_callback\",\"var\":5,\"in\":" + bench::json_real(in) +
                       ",\"out\":" + bench::json_real(in * 0.5 + 0.25) + "}");
    }
    std::vector<std::string> got;
    for (const auto &l : r.trace)
        if (l.find("value_callback") != std::string::npos) got.push_back(l);
    EXPECT_EQ(got, want);
}

// Double and extended both keep the 26 bits and give the exact 8388608.75. Single precision has a
// 24-bit significand, so the row expects 8388608.0.
TEST(Cpu, PrecisionControlReachesTheModule) {
    // 16777217 * 0.5 + 0.25 needs 26 significant bits.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"double", "8388608.75"}, {"extended", "8388608.75"}, {"single", "8388608.0"}};
    // Each precision is a separate run, and the fpu step comes before the value is set and the
    // update runs.
    for (const auto &[fpu, out] : rows) {
        RunResult r = run_script("install\nfpu " + fpu + "\nset 5 16777217\nupdate\n");
        ASSERT_EQ(r.exit_code, 0) << r.error;
        EXPECT_EQ(lines_matching(r, "value_callback"),
                  "{\"call\":\"value_callback\",\"var\":5,\"in\":16777217.0,\"out\":" + out + "}\n")
            << "fpu " << fpu;
    }
}

// Phase 95 runs without an install first. The test checks three things: the leftover value is
// reported, the stack is cleared, and a later generate still works.
TEST(Cpu, LeftoverFpuValueIsRefusedAndNotCarriedIntoTheNextCall) {
    bench::Trace quiet;
    bench::Bench b(quiet);
    bench::LoadedModule &m = b.load(kFixture);
    bench::ScriptRunner runner(b, &m);
    std::string got;
    try {
        runner.run_line("generate 95", 1);
    } catch (const bench::BenchError &e) {
        got = e.what();
    }
    EXPECT_EQ(got, "fixture_gauge: fixture_generate (gauge generate) left 1 value on the x87 stack, which must be "
                   "empty on return");
    EXPECT_EQ(b.cpu().fpu_stack_depth(), 0u);
    EXPECT_NO_THROW(runner.run_line("generate 1", 2));
}

// The same script runs twice, once at the fixture's own base and once forced to 0x20000000. It
// uses enough steps to touch most calls into the module.
TEST(Cpu, RelocatedLoadGivesTheSameTrace) {
    const std::string script =
        "install\ninitialize\nset 5 40\nset 9 1.7\nupdate\nupdate\nquery\ngenerate 3\ndraw\nflags\n"
        "mouse 2 3\nmouse 9 5 0x00800000\nhandler 2 3 -4\nkill\nunload\n";
    bench::RunRequest moved;
    moved.load.forced_base = 0x20000000;
    RunResult home = run_script(script), away = run_script(script, moved);
    ASSERT_EQ(home.exit_code, 0) << home.error;
    ASSERT_EQ(away.exit_code, 0) << away.error;
    // Addresses differ by the move; everything else must be equal.
    auto strip = [](const std::vector<std::string> &trace, uint32_t base) {
        std::vector<std::string> out;
        std::regex address("\"0x([0-9a-f]{8})\"");
        for (const auto &l : trace) {
            std::string s;
            auto begin = std::sregex_iterator(l.begin(), l.end(), address);
            // last marks the end of the previous match, so the text between matches is copied
            // through unchanged.
            size_t last = 0;
            for (auto it = begin; it != std::sregex_iterator(); ++it) {
                uint32_t a = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
                s += l.substr(last, size_t(it->position()) - last) + "\"base+" + std::to_string(a - base) + "\"";
                last = size_t(it->position() + it->length());
            }
            out.push_back(s + l.substr(last));
        }
        return out;
    };
    bench::Trace quiet;
    bench::Bench probe(quiet);
    // The home run does not report its base, so a separate bench loads the fixture only to learn
    // the default base.
    uint32_t home_base = probe.load(kFixture).base();
    EXPECT_EQ(strip(home.trace, home_base), strip(away.trace, 0x20000000));
    // At least one line must report the module at the forced base, which shows the move really
    // happened.
    EXPECT_NE(lines_matching(away, "\"module\":\"0x20000000\""), "");
}

TEST(Host, NeedleAnglesAndIconPictures) {
    bench::Trace quiet;
    bench::Bench b(quiet);
    bench::LoadedModule &m = b.load(kFixture);
    bench::ScriptRunner runner(b, &m);
    runner.run_line("install", 1);
    uint32_t first = b.first_element(m);
    // The walk goes from the first element's header, to the word its next_list points at (the
    // needle), to the needle's own next_list (the icon).
    ELEMENT_HEADER head = b.cpu().read_as<ELEMENT_HEADER>(first);
    uint32_t needle = b.cpu().read_u32(head.next_list.addr);
    ELEMENT_NEEDLE n = b.cpu().read_as<ELEMENT_NEEDLE>(needle);
    ASSERT_EQ(n.head.kind, ELEMENT_TYPE_NEEDLE);
    uint32_t icon = b.cpu().read_u32(n.head.next_list.addr);
    // Calibration entries are read 24 bytes apart, and only the degrees field of each is used.
    auto cal = [&](int i) { return b.cpu().read_as<NONLINEARITY>(n.calibration.addr + i * 24).degrees; };
    EXPECT_EQ(cal(0), 180.0) << "a point straight below the pivot";
    EXPECT_EQ(cal(1), 0.0) << "a point straight above the pivot";
    EXPECT_EQ(n.host_angle, 180.0) << "a new needle rests at its first mark";

    // value -> callback (v/2 + 1/4) -> target angle, at most 45 degrees a turn.
    struct Row {
        const char *set;
        double angle_after;
    };
    // Each update moves host_angle toward the target by at most 45 degrees. The rows run in order,
    // so each row starts from the angle the previous row left.
    const std::vector<Row> rows = {
        {"set 5 199.5", 135.0},   // callback 100: target 0, one step of 45 from 180
        {"set 5 199.5", 90.0},
        {"set 5 199.5", 45.0},
        {"set 5 199.5", 0.0},
        {"set 5 199.5", 0.0},     // arrived
        {"set 5 399.5", 0.0},     // callback 200: clamped at the last mark
        {"set 5 39.5", 45.0},     // callback 20: target 180 - 1.8 * 20 = 144, 45 at most
        {"set 5 nan", 90.0},      // NaN shows the first mark: 180
        {"set 5 -1e9", 135.0},    // below the first mark: 180
        {"set 5 59.5", 126.0},    // callback 30: 180 - 54, within one step
    };
    unsigned line = 2;
    for (const Row &r : rows) {
        runner.run_line(r.set, line++);
        runner.run_line("update", line++);
        EXPECT_EQ(b.cpu().read_as<ELEMENT_NEEDLE>(needle).host_angle, r.angle_after) << "after \"" << r.set << "\"";
    }

    // The picture follows the value cut to a whole number and held to 0..1: 1.7 and 1e300 give 1,
    // 0.99 and -3 give 0. NaN and -inf give 0, and inf gives 1.
    const std::vector<std::pair<std::string, uint32_t>> icon_rows = {
        {"0", 0}, {"0.99", 0}, {"1", 1}, {"1.7", 1}, {"2", 1}, {"1e300", 1}, {"-3", 0}, {"nan", 0}, {"inf", 1}, {"-inf", 0}};
    for (const auto &[value, picture] : icon_rows) {
        runner.run_line("set 9 " + value, line++);
        runner.run_line("update", line++);
        EXPECT_EQ(b.cpu().read_as<ELEMENT_ICON>(icon).host_picture, picture) << "variable 9 = " << value;
    }
    ELEMENT_ICON i = b.cpu().read_as<ELEMENT_ICON>(icon);
    // The image record 16 bytes past the start of the list is taken as the second picture, and its
    // host handle is looked up.
    const bench::LoadedPicture *second = b.host().picture(b.cpu().read_as<IMAGE_RECORD>(i.host_images.addr + 16).host_handle);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->resource_id, 0x2003u) << "the next bitmap above 0x2000";

    // kill must clear both host image pointers and leave the host holding no pictures.
    runner.run_line("kill", line++);
    EXPECT_EQ(b.cpu().read_as<ELEMENT_ICON>(icon).host_images.addr, 0u);
    EXPECT_EQ(b.cpu().read_as<ELEMENT_NEEDLE>(needle).host_image.addr, 0u);
    EXPECT_TRUE(b.host().pictures().empty());
}

TEST(Sound, QueuedResultsAndFiles) {
    struct Row {
        const char *name;
        std::string script;
        std::string expected;  // the sound lines, in order
    };
    // The "sound load" and "sound play" steps queue results that later calls use in order, e.g.
    // "sound load 2 1" gives 2 to the first load and 1 to the load after the reinstall. A load
    // with no queued result returns 1.
    const std::vector<Row> rows = {
        {"load and play", "install\nmouse 1 1\n",
         "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"M\",\"result\":1,\"handle\":1}\n"
         "{\"call\":\"sound_play\",\"handle\":1,\"arg\":0,\"result\":1}\n"},
        {"queued load failure", "sound load 0\ninstall\nmouse 1 1\n",
         "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"M\",\"result\":0,\"handle\":0}\n"},
        {"queued results in order", "sound load 2 1\nsound play 0 7\ninstall\nmouse 1 1\nmouse 1 1\nkill\ninstall\n",
         "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"M\",\"result\":2,\"handle\":1}\n"
         "{\"call\":\"sound_play\",\"handle\":1,\"arg\":0,\"result\":0}\n"
         "{\"call\":\"sound_play\",\"handle\":1,\"arg\":0,\"result\":7}\n"
         "{\"call\":\"sound_release\",\"handle\":1}\n"
         "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"M\",\"result\":1,\"handle\":2}\n"},
        {"play after release", "install\nkill\nhandler 1 0 0\n",
         "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"M\",\"result\":1,\"handle\":1}\n"
         "{\"call\":\"sound_release\",\"handle\":1}\n"
         "{\"call\":\"sound_play\",\"handle\":0,\"arg\":0,\"result\":0,\"error\":\"unknown handle 0\"}\n"},
    };
    for (const Row &row : rows) {
        RunResult r = run_script(row.script);
        ASSERT_EQ(r.exit_code, 0) << row.name << ": " << r.error;
        // The module address depends on where the fixture loads, so it is replaced with M before
        // comparing.
        std::string got = std::regex_replace(lines_matching(r, "\"sound_"), std::regex("\"module\":\"0x[0-9a-f]{8}\""), "\"module\":\"M\"");
        EXPECT_EQ(got, row.expected) << "row \"" << row.name << "\"";
    }
}

TEST(Sound, BadWaveGivesAReason) {
    std::vector<uint8_t> bytes = fixture_bytes();
    // Find the click (RIFF....WAVE) and make its data chunk claim 200 bytes.
    const std::string riff = "RIFF";
    auto at = std::search(bytes.begin(), bytes.end(), riff.begin(), riff.end());
    ASSERT_NE(at, bytes.end());
    // In a wave whose fmt chunk is the usual 16 bytes, the data size's low byte sits 40 bytes
    // after "RIFF": 12 bytes of RIFF header, 24 of fmt, then the 4-byte "data" tag.
    size_t data_size = size_t(at - bytes.begin()) + 40;
    // The whole wave is 54 bytes, leaving 10 bytes of data after the 44-byte header, so a claim of
    // 200 runs past the end.
    bytes[data_size] = 200;
    bench::Trace trace;
    std::vector<std::string> lines;
    // The sink keeps every trace line, so the exact sound_load line can be searched for
    // afterwards.
    trace.set_sink([&](const std::string &l) { lines.push_back(l); });
    bench::Bench b(trace);
    bench::LoadedModule &m = b.load_bytes(bytes, "fixture_gauge.gau");
    bench::ScriptRunner runner(b, &m);
    runner.run_line("install", 1);
    std::string want = "{\"call\":\"sound_load\",\"id\":12288,\"module\":\"" + bench::hex32(m.base()) +
                       "\",\"result\":0,\"handle\":0,\"error\":\"SOUND 0x3000: data chunk runs past the end\"}";
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << "wanted " << want;
}

TEST(Sound, PlaysAreWrittenAsWaveFiles) {
    std::string dir = std::string(::testing::TempDir()) + "/bench-sound-out";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bench::RunRequest request;
    request.config.sound_out_dir = dir;
    // The three plays get results 1, 0 and 1. Files are numbered only as they are written, so the
    // third play writes play-002 and play-003 never exists.
    RunResult r = run_script("sound play 1 0 1\ninstall\nmouse 1 1\nmouse 1 1\nmouse 1 1\n", request);
    ASSERT_EQ(r.exit_code, 0) << r.error;
    EXPECT_TRUE(std::filesystem::exists(dir + "/play-001.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/play-002.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/play-003.wav")) << "a play with result 0 writes nothing";
    std::ifstream in(dir + "/play-002.wav", std::ios::binary);
    std::vector<uint8_t> wave((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(wave.size(), 12u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
    // The file is compared only by its size: 54 bytes, the size of the fixture's click.
    EXPECT_EQ(wave.size(), 54u) << "the fixture's click, byte for byte";
}

TEST(Script, MistakesGiveOneLine) {
    struct Row {
        std::string script;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"jump\n", "-:1: unknown step \"jump\"\n"},
        {"install\n\n# note\nupdate now\n", "-:4: update: unexpected \"now\" (usage: update)\n"},
        {"set 5\n", "-:1: set: missing argument (usage: set VAR VALUE [UNIT])\n"},
        {"set 5 fast\n", "-:1: set: value \"fast\" is not a number (write a decimal, nan, inf or -inf)\n"},
        {"set -1 0\n", "-:1: set: variable -1 is out of range (0 to 4294967295)\n"},
        {"generate 4294967296\n", "-:1: generate: phase 4294967296 is out of range (0 to 4294967295)\n"},
        {"mouse 1\n", "-:1: mouse: missing argument (usage: mouse X Y [FLAGS])\n"},
        {"mouse 1 2 3 4\n", "-:1: mouse: unexpected \"4\" (usage: mouse X Y [FLAGS])\n"},
        {"handler 1 0 0\n", "-:1: no mouse table is installed\n"},
        {"install\nhandler 3 0 0\n", "-:2: mouse table ADDRESS has no child area 3 (it has 2)\n"},
        {"handler 0 0 0\n", "-:1: handler: area 0 is out of range (1 to 256)\n"},
        {"size 10 10\n", "-:1: size: the background has no loaded image yet (install first)\n"},
        {"size 10 -1\n", "-:1: size: height -1 is out of range (0 to 2147483647)\n"},
        {"fpu half\n", "-:1: fpu: \"half\" is not single, double or extended\n"},
        {"sound\n", "-:1: sound: expected \"sound load R...\" or \"sound play R...\"\n"},
        {"sound play\n", "-:1: sound play: missing results (usage: sound play R...)\n"},
        {"sound load x\n", "-:1: sound load: result \"x\" is not a number\n"},
        {"unload\nupdate\n", "-:2: no module is loaded (it was unloaded at line 1)\n"},
        {"install\ngenerate 98\n", "-:2: fixture_gauge: fixture_generate (gauge generate) faulted at ADDRESS: write to unmapped memory 0x00000000\n"},
    };
    // Every row must fail with exit code 1 and print exactly one error line, prefixed with "-:"
    // and the line number.
    for (const Row &row : rows) {
        RunResult r = run_script(row.script);
        // Addresses inside the fixture depend on its build; 0x00000000 does not.
        std::string error = std::regex_replace(r.error, std::regex("0x(?!00000000)[0-9a-f]{8}"), "ADDRESS");
        const std::string &expected = row.error;
        EXPECT_EQ(r.exit_code, 1) << "script: " << row.script;
        EXPECT_EQ(error, expected) << "script: " << row.script;
    }
}

TEST(Script, TraceIsKeptUpToTheError) {
    RunResult r = run_script("query\nbogus\nquery\n");
    EXPECT_EQ(r.exit_code, 1);
    // Requiring at least five lines keeps the indexing from the end in range.
    ASSERT_GE(r.trace.size(), 5u);
    EXPECT_EQ(r.trace[r.trace.size() - 1], "{\"step\":\"bogus\",\"line\":2}");
    EXPECT_EQ(r.trace[r.trace.size() - 2], "{\"return\":0}");
}

TEST(Script, InstructionCounting) {
    bench::RunRequest request;
    request.count_instructions = true;
    RunResult r = run_script("install\nupdate\n", request);
    ASSERT_EQ(r.exit_code, 0) << r.error;
    // With counting on, each return line carries an instruction count. Install and update return
    // null, so exactly two lines should match, each with a count between 3 and 1000.
    std::regex counted("\\{\"return\":null,\"instructions\":([0-9]+)\\}");
    int lines = 0;
    for (const auto &l : r.trace) {
        std::smatch m;
        if (std::regex_match(l, m, counted)) {
            ++lines;
            EXPECT_GT(std::stoul(m[1].str()), 3u) << l;
            EXPECT_LT(std::stoul(m[1].str()), 1000u) << l;
        }
    }
    EXPECT_EQ(lines, 2);
}

// One bench kept for many runs (as the fuzz targets keep it) gives each run
// the result and trace a bench of its own gives, and is left with no module
// loaded whether the run ends well, in a mistake or in a fault.  Only the
// sound handles differ: the sound library numbers them on across runs, as
// one long process would.
TEST(Script, OneBenchServesManyRuns) {
    // Handle numbers are masked because the kept bench's sound library keeps numbering across
    // runs.
    auto any_handle = [](const std::string &trace) { return std::regex_replace(trace, std::regex("\"handle\":[0-9]+"), "\"handle\":H"); };
    const std::vector<std::string> scripts = {
        "install\nupdate\ndraw\nmouse 5 5\nkill\n",
        "install\ngenerate 98\nupdate\n",
        "install\nbogus\n",
        "unload\n",
        "query\ninstall\nupdate\ndraw\n",
    };
    // The kept bench writes its trace into out, which is emptied before each run so that only that
    // run's lines are compared.
    std::ostringstream out;
    bench::Trace trace(&out);
    bench::Bench kept(trace);
    for (int round = 0; round < 2; ++round) {
        for (const std::string &script : scripts) {
            // A fresh run of the same script is the reference for the exit code, the error text
            // and the trace.
            RunResult fresh = run_script(script);
            bench::RunRequest request;
            request.module_path = kFixture;
            std::istringstream in(script);
            std::ostringstream err;
            out.str("");
            int exit_code = bench::run_command(kept, request, in, err);
            std::string expected;
            for (const auto &line : fresh.trace) expected += line + "\n";
            EXPECT_EQ(exit_code, fresh.exit_code) << "round " << round << ", script: " << script;
            EXPECT_EQ(err.str(), fresh.error) << "round " << round << ", script: " << script;
            EXPECT_EQ(any_handle(out.str()), any_handle(expected)) << "round " << round << ", script: " << script;
            // Whether the run ended well, in a mistake or in a fault, the kept bench must have no
            // module left loaded.
            EXPECT_TRUE(kept.modules().empty()) << "round " << round << ", script: " << script;
        }
    }
}

}  // namespace
