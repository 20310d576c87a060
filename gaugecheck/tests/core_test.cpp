// gaugecheck's portable core against the references it stands in for:
// number text against C++ std::to_chars / glibc strtod, the script reader
// and step parser against the bench itself (all its runs in one
// `gaugebench run --batch`, as a program).
//
//   gaugecheck_core_test GAUGEBENCH DIST_DIR SOURCE_DIR [DOUBLES]
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern "C" {
#include "gc_num.h"
#include "gc_script.h"
#include "gc_text.h"
}

#include "test_report.h"

namespace {

using gc_test::bits_of;
using gc_test::fail;
using gc_test::failures;
using gc_test::hexbits;
using gc_test::of_bits;

// One double: printed as to_chars prints it, and read back to itself.
bool check_double(double v) {
    char want[64], got[GC_DOUBLE_TEXT];
    auto r = std::to_chars(want, want + sizeof want, v);
    *r.ptr = 0;
    gc_format_double(v, got);
    if (std::strcmp(want, got) != 0) {
        fail("format " + hexbits(bits_of(v)) + ": to_chars \"" + want + "\", gaugecheck \"" + got + "\"");
        return false;
    }
    if (std::isnan(v)) return true;
    double back = 0;
    int status = gc_parse_real(got, std::strlen(got), &back);
    if (status != GC_NUM_OK || bits_of(back) != bits_of(v)) {
        fail(std::string("parse \"") + got + "\": status " + std::to_string(status) + ", " + hexbits(bits_of(back)) +
             " instead of " + hexbits(bits_of(v)));
        return false;
    }
    return true;
}

// One decimal text: read as glibc's strtod reads it (the bench's reader).
bool check_parse(const std::string &text) {
    errno = 0;
    double want = std::strtod(text.c_str(), nullptr);
    bool range = errno == ERANGE && std::isinf(want);
    double got = 0;
    int status = gc_parse_real(text.data(), text.size(), &got);
    if (range ? status != GC_NUM_RANGE : (status != GC_NUM_OK || bits_of(got) != bits_of(want))) {
        fail("parse \"" + (text.size() > 60 ? text.substr(0, 60) + "..." : text) + "\": status " +
             std::to_string(status) + ", " + hexbits(bits_of(got)) + "; strtod " + hexbits(bits_of(want)) +
             (range ? " (out of range)" : ""));
        return false;
    }
    return true;
}

struct MemoryReader {
    std::string data;
    size_t pos = 0;
};

int read_memory(void *ctx, char *buf, size_t cap, size_t *got) {
    auto *m = static_cast<MemoryReader *>(ctx);
    size_t n = std::min(cap, m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    *got = n;
    return 0;
}

// The core's reading of a script: the {"step":...,"line":N} lines the bench
// would trace before any module call, and the first fault as "LINE: sentence".
std::vector<std::string> core_steps(const std::string &script, std::string *fault) {
    static gc_script s;
    static gc_step step;
    MemoryReader m{script};
    gc_script_open(&s, read_memory, &m);
    std::vector<std::string> steps;
    char err[70000];
    for (;;) {
        int r = gc_script_next(&s, err, sizeof err);
        if (r == 0) break;
        if (r < 0) {
            *fault = std::to_string(s.number) + ": " + err;
            break;
        }
        r = gc_step_split(s.line, s.line_len, &step, err, sizeof err);
        if (r < 0) {
            *fault = std::to_string(s.number) + ": " + err;
            break;
        }
        if (r == 0) continue;
        if (step.kind == GC_STEP_EXPECT) {  // not traced; only its text is checked here
            if (gc_step_parse(&step, err, sizeof err) < 0) {
                *fault = std::to_string(s.number) + ": " + err;
                break;
            }
            continue;
        }
        static char line[300000];
        gc_json j;
        gc_json_begin(&j, line, sizeof line);
        gc_json_text(&j, "step", step.name);
        gc_json_int(&j, "line", s.number);
        gc_json_end(&j);
        steps.push_back(std::string(line, j.len - 1));
        if (gc_step_parse(&step, err, sizeof err) < 0) {
            *fault = std::to_string(s.number) + ": " + err;
            break;
        }
    }
    return steps;
}

std::string read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One run of the bench, and what the batch answered for it.
struct BenchRun {
    std::string module, script;        // the module's path, the script's text
    std::vector<std::string> options;  // after --trace FILE
    std::string script_path, trace_path;
    bool answered = false;
    long exit_code = -1;
    std::string trace, said;  // the trace file, what the run wrote on standard error
};

// A line of a batch list: the words in double quotes, as the bench reads
// them.  False for words no line holds (a line break in one).
bool list_line(const std::vector<std::string> &words, std::string *line) {
    line->clear();
    for (const std::string &word : words) {
        *line += line->empty() ? "\"" : " \"";
        for (char c : word) {
            if (c == '\n' || c == '\r') return false;
            if (c == '"' || c == '\\') *line += '\\';
            *line += c;
        }
        *line += '"';
    }
    return true;
}

std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// Every run of this test in one bench process (`gaugebench run --batch
// LIST`): starting the bench costs more than most scripts, several times
// more under the sanitizers.  Each script and trace is a file of a private
// folder, which is also the bench's working folder (the previews' frame
// steps write their animations there) and is removed at the end.
class BenchBatch {
public:
    BenchBatch() {
        std::string pattern = std::filesystem::absolute(std::filesystem::temp_directory_path()) / "gc_core_test.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "gaugecheck_core_test: cannot make a folder %s: %s\n", pattern.c_str(),
                         std::strerror(errno));
            std::exit(2);
        }
        folder_ = pattern;
    }
    ~BenchBatch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BenchBatch(const BenchBatch &) = delete;
    BenchBatch &operator=(const BenchBatch &) = delete;

    // Adds a run; its answer is runs()[the index returned] once run() is done.
    size_t add(const std::string &module, const std::string &script, std::vector<std::string> options = {}) {
        BenchRun r;
        r.module = std::filesystem::absolute(module);
        r.script = script;
        r.options = std::move(options);
        std::string stem = folder_ + "/run-" + std::to_string(runs_.size() + 1);
        r.script_path = stem + ".txt";
        r.trace_path = stem + ".jsonl";
        runs_.push_back(std::move(r));
        return runs_.size() - 1;
    }

    // Runs them all in one `gaugebench run --batch LIST` and reads its
    // answers.  A batch that fails as a whole is a failure here; a run it
    // did not answer stays unanswered, for its check to name.
    void run(const std::string &bench) {
        std::string list_path = folder_ + "/runs.txt", out_path = folder_ + "/answers.jsonl",
                    err_path = folder_ + "/batch.err";
        {
            std::ofstream list(list_path, std::ios::binary);
            for (const BenchRun &r : runs_) {  // line N of the list is run N
                std::ofstream(r.script_path, std::ios::binary) << r.script;
                std::vector<std::string> words = {r.module, r.script_path, "--trace", r.trace_path};
                words.insert(words.end(), r.options.begin(), r.options.end());
                std::string line;
                if (list_line(words, &line)) {
                    list << line << "\n";
                } else {  // left unanswered, so its check names it
                    fail("a line break in a word of run " + r.script_path + ": no line of a batch list holds it");
                    list << "#\n";
                }
            }
        }
        std::vector<std::string> argv = {std::filesystem::absolute(bench), "run", "--batch", list_path};
        int status = run_in_folder(argv, out_path, err_path);
        std::string said = read_file(err_path);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1 || !said.empty())
            fail("the bench's batch (" + argv[0] + " run --batch " + list_path + ") " +
                 (status < 0 ? "could not be started" : wait_status_text(status)) + ", saying \"" + said + "\"");

        std::ifstream answers(out_path, std::ios::binary);
        for (std::string line; std::getline(answers, line);) {
            try {
                nlohmann::json a = nlohmann::json::parse(line);
                size_t number = a.at("line").get<size_t>();
                if (number < 1 || number > runs_.size() || runs_[number - 1].answered) {
                    fail("the bench's batch answered list line " + std::to_string(number) +
                         ", which is no run or one answered already: " + line);
                    continue;
                }
                BenchRun &r = runs_[number - 1];
                r.exit_code = a.at("exit").get<long>();
                r.said = a.value("stderr", std::string());
                if (a.value("trace", std::string()) != r.trace_path)
                    fail("the bench's batch answered list line " + std::to_string(number) + " with another trace than " +
                         r.trace_path + ": " + line);
                r.trace = read_file(r.trace_path);
                r.answered = true;
            } catch (const nlohmann::json::exception &e) {
                fail("the bench's batch answered a line that is not {\"line\":N,\"trace\":...,\"exit\":E} (" +
                     std::string(e.what()) + "): " + line);
            }
        }
    }

    const std::vector<BenchRun> &runs() const { return runs_; }

private:
    // Starts argv in the folder, its standard output and error to files,
    // and waits for it; returns its wait status, or -1.
    int run_in_folder(const std::vector<std::string> &argv, const std::string &out_path, const std::string &err_path) {
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::string not_started = "cannot start " + argv[0] + "\n";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {  // only calls that are safe after fork until exec
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0 && err >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0 && chdir(folder_.c_str()) == 0)
                execv(args[0], args.data());
            [[maybe_unused]] ssize_t said = write(2, not_started.data(), not_started.size());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return status;
    }

    std::string folder_;
    std::vector<BenchRun> runs_;
};

// The bench's reading of a script, from its run in the batch: the trace's
// step lines and its sentence, the script's path and ':' taken off.
std::vector<std::string> bench_steps(const BenchRun &r, std::string *fault) {
    std::vector<std::string> steps;
    std::istringstream in(r.trace);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("{\"step\":", 0) == 0) steps.push_back(line);
    std::string err = r.said;
    if (!err.empty()) {
        if (err.rfind(r.script_path + ":", 0) == 0) err = err.substr(r.script_path.size() + 1);
        while (!err.empty() && err.back() == '\n') err.pop_back();
        *fault = err;
    }
    return steps;
}

// A script read by the core and by the bench; `run` is its run in the batch.
struct ScriptCase {
    std::string name, script;
    bool module_faults_allowed;
    size_t run;
};

void check_script(const ScriptCase &c, const BenchRun &r) {
    if (!r.answered) {
        fail("script " + c.name + ": the bench's batch did not answer its run (" + r.script_path + ")");
        return;
    }
    if (r.exit_code != 0 && r.exit_code != 1) {
        fail("script " + c.name + ": the bench refused the run's words (exit " + std::to_string(r.exit_code) +
             "), saying \"" + r.said + "\"");
        return;
    }
    std::string core_fault, bench_fault;
    std::vector<std::string> a = core_steps(c.script, &core_fault);
    std::vector<std::string> b = bench_steps(r, &bench_fault);
    if (c.module_faults_allowed && core_fault.empty()) {
        // a step the module refused ends the bench's trace early; the core
        // parsed on: compare up to the bench's end
        if (!bench_fault.empty() && b.size() <= a.size()) a.resize(b.size()), bench_fault.clear();
    }
    if (a != b) {
        std::string sa, sb;
        for (auto &s : a) sa += s + "\n";
        for (auto &s : b) sb += s + "\n";
        fail("script " + c.name + ": steps differ\n  gaugecheck:\n" + sa + "  bench:\n" + sb);
    }
    if (core_fault != bench_fault)
        fail("script " + c.name + ": gaugecheck says \"" + core_fault + "\", the bench \"" + bench_fault + "\"");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gaugecheck_core_test GAUGEBENCH DIST_DIR SOURCE_DIR [DOUBLES]\n");
        return 2;
    }
    std::string bench = argv[1], dist = argv[2], source = argv[3];
    long random_count = argc > 4 ? std::atol(argv[4]) : 2000000;

    // ---- short hexadecimal, as the bench's sentences write resource ids and sizes ----
    for (uint32_t v : {0u, 1u, 0xfu, 0x10u, 0x1000u, 0x3000u, 0x1a000u, 0x80000000u, 0xffffffffu}) {
        char text[16], want[16];
        gc_str s;
        gc_str_begin(&s, text, sizeof text);
        gc_str_hex(&s, v);
        std::snprintf(want, sizeof want, "0x%x", v);
        if (std::string(text) != want) fail(std::string("gc_str_hex: ") + text + ", expected " + want);
    }

    // ---- doubles: boundaries, then random bit patterns ----
    long checked = 0;
    std::vector<uint64_t> edges = {0, 1, 2, 3, 0x000fffffffffffffull, 0x0010000000000000ull, 0x0010000000000001ull,
                                   0x001fffffffffffffull, 0x0020000000000000ull, 0x3ff0000000000000ull,
                                   0x7fefffffffffffffull, 0x7ff0000000000000ull, 0x7ff8000000000000ull,
                                   0x3fb999999999999aull, 0x4340000000000000ull, 0x4330000000000000ull};
    for (int e = 0; e < 2047; ++e)  // every power of two and its neighbours
        for (int d = -2; d <= 2; ++d) edges.push_back((uint64_t(e) << 52) + uint64_t(int64_t(d)));
    for (int p = -325; p <= 309; ++p) {  // every power of ten's neighbours
        double v = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
        for (int d = -2; d <= 2; ++d) edges.push_back(bits_of(v) + uint64_t(int64_t(d)));
    }
    for (int64_t i = -100000; i <= 100000; ++i) edges.push_back(bits_of(double(i)));
    for (uint64_t b : edges) {
        b &= 0x7fffffffffffffffull;
        if ((b >> 52) == 0x7ff && (b & 0xfffffffffffffull) && b != 0x7ff8000000000000ull) continue;
        check_double(of_bits(b));
        check_double(of_bits(b | 0x8000000000000000ull));
        checked += 2;
    }
    std::mt19937_64 rng(20261215);
    for (long i = 0; i < random_count; ++i) {
        uint64_t b = rng();
        if ((b >> 52 & 0x7ff) == 0x7ff) continue;
        if (i % 4 == 1) b &= 0x800fffffffffffffull;               // subnormals
        if (i % 4 == 2) b = (b & 0x800fffffffffffffull) | (uint64_t(1023 + int(rng() % 80) - 20) << 52);  // everyday sizes
        check_double(of_bits(b));
        checked++;
    }
    std::printf("doubles formatted and read back against std::to_chars: %ld\n", checked);

    // ---- decimal texts against strtod: halfway points, long digit strings, ranges ----
    long parsed = 0;
    std::vector<std::string> texts = {"0", "-0", "+0", "0.0", "-0.0", ".5", "5.", "1e308", "1.7976931348623157e308",
                                      "1.7976931348623158e308", "1.7976931348623159e308", "2e308", "1e400", "-1e400",
                                      "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
                                      "2.47032822920623272e-324", "1e-330", "1e-400", "2.2250738585072011e-308",
                                      "2.2250738585072012e-308", "9007199254740993", "9007199254740992.5",
                                      "9007199254740993.0000000000000000000000000000000000000000000000001",
                                      "1152", "1151.0", "2880.0", "0.1", "1e23", "8.533e-17", "1e-5", "123E+2",
                                      "1e99999999999999999999", "1e-99999999999999999999", "0e99999"};
    for (int i = 0; i < 20000; ++i) {
        // exact halfway points between neighbours, as decimals: m + 1/2 ulp
        uint64_t b = rng() & 0x7fefffffffffffffull;
        double lo = of_bits(b), hi = std::nextafter(lo, INFINITY);
        char t[64];
        std::snprintf(t, sizeof t, "%.40e", lo / 2 + hi / 2);
        texts.push_back(t);
        std::snprintf(t, sizeof t, "%.17g", lo);
        texts.push_back(t);
    }
    for (int i = 0; i < 2000; ++i) {
        // long digit strings around halfway points, beyond the kept digits
        uint64_t b = (rng() & 0x000fffffffffffffull) | (uint64_t(1023 + int(rng() % 200) - 100) << 52);
        double lo = of_bits(b), hi = std::nextafter(lo, INFINITY);
        char t[1200];
        std::snprintf(t, sizeof t, "%.1000e", lo + (hi - lo) / 2);
        std::string s = t;
        texts.push_back(s);
        size_t e = s.find('e');
        std::string tail = s.substr(e);
        std::string body = s.substr(0, e);
        texts.push_back(body + "1" + tail);
        texts.push_back(body.substr(0, 900) + tail);
    }
    for (const auto &t : texts) {
        check_parse(t);
        parsed++;
    }
    std::printf("decimal texts read against strtod: %ld\n", parsed);

    // ---- integers and one-line text ----
    struct IntCase {
        const char *text;
        int64_t min, max;
        int status;
        int64_t value;
    } ints[] = {{"0", 0, 10, GC_NUM_OK, 0},       {"0x20000000", 0, 4294967295LL, GC_NUM_OK, 0x20000000},
                {"-5", -10, 10, GC_NUM_OK, -5},   {"-0x10", -100, 100, GC_NUM_OK, -16},
                {"+5", 0, 10, GC_NUM_SYNTAX, 0},  {"0x", 0, 10, GC_NUM_SYNTAX, 0},
                {"", 0, 10, GC_NUM_SYNTAX, 0},    {"-", 0, 10, GC_NUM_SYNTAX, 0},
                {"1.5", 0, 10, GC_NUM_SYNTAX, 0}, {"11", 0, 10, GC_NUM_RANGE, 0},
                {"18446744073709551616", 0, 10, GC_NUM_RANGE, 0}, {"9223372036854775808", 0, 10, GC_NUM_RANGE, 0},
                {"0XfF", 0, 1000, GC_NUM_OK, 255}};
    for (const auto &c : ints) {
        int64_t v = 0;
        int s = gc_parse_int(c.text, std::strlen(c.text), c.min, c.max, &v);
        if (s != c.status || (s == GC_NUM_OK && v != c.value))
            fail(std::string("integer \"") + c.text + "\": status " + std::to_string(s) + ", value " + std::to_string(v));
    }
    for (int64_t v : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX, int64_t(4294967295LL), int64_t(-2147483648LL)}) {
        char t[24];
        gc_i64_text(v, t);
        if (std::to_string(v) != t) fail("integer text " + std::to_string(v) + ": " + t);
    }

    // ---- the step parser on every script, and on faults, against the bench ----
    // All of this test's runs go to one batch of the bench, run once the
    // cases are gathered; the core reads each script as the checks come.
    BenchBatch batch;
    std::vector<ScriptCase> script_cases;
    auto add_script = [&](const std::string &name, const std::string &module, const std::string &script) {
        script_cases.push_back({name, script, false, batch.add(module, script)});
    };
    for (const char *dir : {"examples", "previews"}) {
        for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(source) / dir)) {
            if (entry.path().extension() != ".txt") continue;
            std::string module = dist + "/" + entry.path().stem().string() + ".gau";
            if (!std::filesystem::exists(module)) continue;
            // png steps, which write pictures, are left out (commented, so
            // the line numbers hold)
            std::string script = read_file(entry.path());
            std::string no_png;
            std::istringstream in(script);
            for (std::string line; std::getline(in, line);) no_png += (line.rfind("png ", 0) == 0 ? "# " + line : line) + "\n";
            add_script(entry.path().string(), module, no_png);
        }
    }
    std::string lamp = dist + "/Wexa_Warn_Oil.gau";
    const char *faults[] = {
        "install\nbogus 1\n", "set\n", "set 1\n", "set 1 2 3\n", "set x 1\n", "set 1 x\n", "set 1 1e400\n",
        "set 1 -1e999\n", "set 4294967296 1\n", "set -1 1\n", "set 0x 1\n", "set 1 1e-400\n", "set 1 .5e\n",
        "mouse 1\n", "mouse 1 2 3 4\n", "mouse 2147483648 0\n", "mouse 0 0 -1\n", "handler 0 1 1\n",
        "handler 257 1 1\n", "generate\n", "generate -1\n", "size 1\n", "size -1 1\n", "sound\n", "sound load\n",
        "sound play x\n", "sound bogus 1\n", "sound load 2147483648\n", "fpu\n", "fpu quad\n", "fpu double sideways\n",
        "fpu double up masked extra\n", "light dim\n", "model\n", "png\n", "frame\n", "frame f.png\n", "install\nmouse 1 2 none\n",
        "mouse 1 2 bogus\n", "mouse 1 2 CLICK\n", "mouse 1 2 Right-Click\n", "mouse 1 2 clik\n", "install\nmouse 1 2 drag+none\n",
        "handler 1 2 3 qq\n", "flags extra\n", "install # comment\nquery extra\n",
        "\xef\xbb\xbfquery x\n", "query\r\nkill x\r\n", "caf\xc3\xa9 1\n", "bad\x01word\n", "\xff\xfe\n",
        "   \n# only a comment\n\t\nquery 1\n", "set 5 nan\nset 5 -inf\nset 5 +7\nset 5 -0.0\nfpu single\n",
        "instal\n", "udpate\n", "expcet x\n", "zzzz\n", "expect\n", "expect   # nothing\n", "expect flags\n",
        "expect {\"flags\":[1,7]\n", "expect {\"flags\":[1,7}]\n", "expect {\"a\":1} junk\n",
        "expect {\"call\": \"module_init\" }  # a comment\nbogus\n", "expect#\n",
        "expect\t{ \"call\" : \"DllMain\" , \"reason\" : 1 , \"return\" : 1 }\r\nquery x\n",
        "expect {\"a\":\"\x01\"} more\n", "set oil_pressure 20 psi\nset 562 20psi\nset prop_lever 33 %\nset 129 50%\n",
        "set fuel_pressure 8 psf\nset 425 1e400 psi\n", "set oil_presure 1\n", "set zz 1\n", "set 704 1 psi\n",
        "set 562 20 bar\n", "set 1 2 psi\n", "set 562 20bar\n", "set 562 1 2 3\n", "set 129 5 psi\n", "set 562 nan%\n"};
    for (const char *f : faults) add_script(std::string("fault ") + f, lamp, f);
    add_script("a line over the limit", lamp, "query\n" + std::string(GC_MAX_SCRIPT_LINE + 1, 'x') + "\n");
    add_script("a word over the limit", lamp, "set 1 " + std::string(GC_MAX_WORD + 1, '1') + "\n");

    // ---- expect steps answered from the bench's own trace, against the bench ----
    // Each script runs on the bench with --keep-going; the core answers
    // each expect from the trace the bench had written by then (every line
    // before the next step's), and must say what the bench said.
    struct ExpectCase {
        const char *module, *script;
    } expect_cases[] = {
        {"Wexa_Warn_Oil", "expect {\"call\":\"DllMain\",\"reason\":1,\"return\":1}\ninstall\ninitialize\nflags\n"
                          "expect {\"flags\":[1,7]}\nset 562 2880\nupdate\nflags\nexpect {\"flags\":[1,7]}\n"
                          "expect {\"call\":\"lookup_var\",\"var\":562,\"value\":2880}\n"
                          "expect {\"call\":\"sound_play\",\"handle\":1,\"arg\":0,\"result\":1}\nexpect {\"nothing\":1}\n"
                          "expect {\"flags\":[1,1073741831]}\nexpect {\"flags\":[1,1073741831]}\nexpect {}\n"},
        {"Wexa_Switch_Boost_Pump", "install\nmouse 15 25\nexpect {\"call\":\"sound_play\",\"handle\":2,\"arg\":0,\"result\":1}\n"
                                   "expect { \"return\" : 0 }\nexpect {\"return\":0}\nmouse 40 60\n"
                                   "expect {\"mouse\":[40,60],\"flags\":536870912,\"event\":\"click\",\"area\":1}\n"},
    };
    std::vector<size_t> expect_runs;
    for (const ExpectCase &c : expect_cases)
        expect_runs.push_back(batch.add(dist + "/" + c.module + ".gau", c.script, {"--keep-going"}));

    batch.run(bench);

    for (const ScriptCase &c : script_cases) check_script(c, batch.runs()[c.run]);
    std::printf("scripts read against the bench: %zu\n", script_cases.size());

    long expects = 0;
    for (size_t i = 0; i < std::size(expect_cases); ++i) {
        const ExpectCase &c = expect_cases[i];
        const BenchRun &r = batch.runs()[expect_runs[i]];
        if (!r.answered) {
            fail(std::string("expects on ") + c.module + ": the bench's batch did not answer its run (" + r.script_path + ")");
            continue;
        }
        const std::string &trace = r.trace, &err = r.said, &path = r.script_path;
        std::string core_said;
        gc_expect x;
        gc_expect_begin(&x);
        std::istringstream lines(c.script);
        unsigned number = 0;
        for (std::string text; std::getline(lines, text);) {
            ++number;
            static gc_step step;
            char fault[70000];
            if (gc_step_split(text.data(), text.size(), &step, fault, sizeof fault) != 1 || step.kind != GC_STEP_EXPECT)
                continue;
            if (gc_step_parse(&step, fault, sizeof fault) < 0) {
                core_said += std::to_string(number) + ": " + fault + "\n";
                continue;
            }
            // the trace up to the first step after this line
            size_t upto = 0;
            for (size_t at = 0; at < trace.size();) {
                size_t end = std::min(trace.find('\n', at), trace.size() - 1);  // a last line may lack its \n
                unsigned step_line = 0;
                if (std::sscanf(trace.c_str() + at, "{\"step\":\"%*[^\"]\",\"line\":%u}", &step_line) == 1 && step_line > number)
                    break;
                upto = at = end + 1;
            }
            if (gc_expect_check(&x, trace.data(), upto, step.expect, number, fault, sizeof fault) < 0)
                core_said += std::to_string(number) + ": " + fault + "\n";
            expects++;
        }
        std::string bench_said;
        std::istringstream said(err);
        for (std::string l; std::getline(said, l);)
            if (l.rfind(path + ":", 0) == 0 && l.find(": warning: ") == std::string::npos) bench_said += l.substr(path.size() + 1) + "\n";
        if (core_said != bench_said)
            fail(std::string("expects on ") + c.module + ": gaugecheck says\n" + core_said + "the bench\n" + bench_said);
        if (core_said.empty()) fail(std::string("expects on ") + c.module + ": no expect missed, so the sentences were not compared");
    }
    std::printf("expect steps answered against the bench: %ld\n", expects);
    if (failures) std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
