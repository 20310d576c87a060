// The self-test's failures in a panel builder's words (gc_words.c), on the
// self-test's own cases (selftest/): a table of failures and the sentence
// each must give, and every expect of every case, missed with nothing
// instead and with a changed line instead, told in words (no trace line
// left in the sentence), so that a case added with an expect of a new kind
// cannot fall back to the trace's text unnoticed.
//
//   gaugecheck_words_test SELFTEST_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include "gc_words.h"
}
#include "gauge_table.h"
#include "test_report.h"

using gc_test::fail;

namespace {

// Handed to gc_case_words and gc_case_broke_words with every failure. The rows' flag value
// 1073741831 is this bit plus 7, so it carries the bit and 7 does not.
constexpr uint32_t kHidden = 0x40000000u;  // the host's IMAGE_HIDDEN

// Reads the bytes unchanged. fail only counts and prints, so a file that cannot be read comes back
// as an empty string; that string holds no expect, so its row also fails as having none.
std::string read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

// Searches wexa_gauges one by one for the module name and returns nullptr for a name not in the
// table. The sweep reports such a folder as not a gauge of the table.
const char *kind_of(const std::string &module) {
    for (const auto &g : wexa_gauges)
        if (module == g.module) return g.kind;
    return nullptr;
}

// (gauge, case file, the expect's line, what came instead or "" for
// nothing, the sentence)
struct Row {
    const char *gauge, *file;
    unsigned line;
    const char *instead, *sentence;
};

// Each row names one expect by its line. An empty instead becomes a null pointer in main, meaning
// nothing came where the expect wanted a line.
const Row kRows[] = {
    // the threshold one double low: dark one double early
    {"Wexa_Warn_Fuel_Press", "02-lit-just-below-8-psi.txt", 7, R"({"flags":[1,1073741831]})",
     "at a fuel pressure of 1151.9999999999998 psf (7.999999999999998 psi), the lamp should be lit, and it was "
     "dark."},
    {"Wexa_Warn_Oil", "03-dark-at-20-psi.txt", 7, R"({"flags":[1,7]})",
     "at an oil pressure of 2880 psf (20 psi), the lamp should be dark, and it was lit."},
    {"Wexa_Warn_Oil", "01-lit-at-load.txt", 5, R"({"flags":[1,1073741831]})",
     "before any pressure was read, the lamp should be lit, and it was dark."},
    {"Wexa_Warn_Fuel_Press", "05-nan-is-lit.txt", 7, R"({"flags":[1,1073741831]})",
     "at a fuel pressure that is not a number (nan), the lamp should be lit, and it was dark."},
    {"Wexa_Warn_Fuel_Press", "06-infinite-pressures.txt", 6, R"({"flags":[1,7]})",
     "at an infinite fuel pressure (inf), the lamp should be dark, and it was lit."},
    {"Wexa_Warn_Fuel_Press", "03-dark-at-8-psi.txt", 5, R"({"call":"lookup_var","var":425,"value":1151.0})",
     "after an update, the gauge should read the fuel pressure (variable 425) as 1152 psf (8 psi), and it read "
     "1151 psf (7.993055555555555 psi)."},
    {"Wexa_Warn_Fuel_Press", "08-drawn-generated-queried.txt", 9, "",
     "after a query, the gauge's routine should return 0, and it did not return."},
    // the lever without its own x87 control word, under single precision
    {"Wexa_Prop_Control", "07-other-control-words.txt", 6,
     R"({"call":"trigger_key_event","event":65923,"value":16383})",
     "after a drag to row 0 of the lever strip (the knob's picture 160 pixels high), the gauge "
     "should send the propeller lever event (65923) with 16384 (full forward), and it sent the propeller lever "
     "event (65923) with 16383."},
    {"Wexa_Prop_Control", "04-feather.txt", 9, "",
     "after an update, the gauge should send the propeller lever event (65923) with -61439 (the feather command), "
     "and it sent no event."},
    {"Wexa_Prop_Control", "04-feather.txt", 6, R"({"flags":[1,3,1073741827]})",
     "after a click at (80, 90), the knob should be pulled out, and it was pushed in."},
    {"Wexa_Prop_Control", "03-lever-from-the-strip.txt", 4,
     R"({"mouse":[20,20],"flags":8388608,"event":"drag","area":1,"at":[0,0]})",
     "a pointer event drag at (20, 20) should land on the lever strip at (15, 0) within it, and it landed on the "
     "knob at (0, 0) within it."},
    {"Wexa_Prop_Control", "05-knob-follows-the-lever.txt", 5,
     R"({"call":"value_callback","var":129,"in":8192.0,"out":16384.0})",
     "after an update, with the propeller lever at 8192, the needle's value should be 8192, and it was 16384."},
    {"Wexa_Switch_Boost_Pump", "01-click.txt", 5, "",
     "after a click at (15, 25), the switch should play its click through FSSound.dll's entry 7, sound 1, which "
     "answers 1, and it played nothing."},
    {"Wexa_Switch_Boost_Pump", "03-pointer-outside.txt", 4,
     R"({"mouse":[40,60],"flags":536870912,"event":"click","area":1,"at":[40,60]})",
     "a click at (40, 60) should land on nothing, and it landed on the switch at (40, 60) within it."},
    {"Wexa_Switch_Boost_Pump", "04-install-and-kill-three-times.txt", 7, R"({"call":"sound_release","handle":1})",
     "after closing the gauge (kill), the switch should release its click through FSSound.dll's entry 14, "
     "sound 2, and it released sound 1."},
    {"Wexa_Switch_Boost_Pump", "05-drawn-and-clicked-away.txt", 10, R"({"flags":[1,1073741827]})",
     "after a click at (15, 25), the switch's lever should be shown, and it was hidden."},
};

// A step in which the gauge broke the calling contract: (gauge, case file,
// the step's line, the sentence).
struct Broke {
    const char *gauge, *file;
    unsigned line;
    const char *sentence;
};

// Checked through gc_case_broke_words, which is given the step's line with an empty want and no
// instead.
const Broke kBroke[] = {
    // the click handler returning with ESI changed
    {"Wexa_Switch_Boost_Pump", "01-click.txt", 3,
     "on a click at (15, 25), the gauge broke a rule that the simulator's own code relies on, so the simulator "
     "could crash or misbehave with it."},
    {"Wexa_Prop_Control", "01-lever-rows-160.txt", 12,
     "on a drag to row 20 of the lever strip (the knob's picture 160 pixels high), the gauge broke a rule that the "
     "simulator's own code relies on, so the simulator could crash or misbehave with it."},
    {"Wexa_Warn_Oil", "06-install-and-kill-three-times.txt", 7,
     "on closing the gauge (kill), the gauge broke a rule that the simulator's own code relies on, so the simulator "
     "could crash or misbehave with it."},
};

struct Expect {
    unsigned line;
    std::string want;
};

// Splits on newlines and numbers the lines from 1, including a last line without a newline. It
// keeps each line that starts with "expect " and removes every space from the rest, so expect
// {"flags": [1, 7]} gives want {"flags":[1,7]} on its line.
std::vector<Expect> expects_of(const std::string &script) {
    std::vector<Expect> out;
    unsigned number = 0;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(at, end - at);
        ++number;
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (line.rfind("expect ", 0) == 0) {
            std::string want;
            for (char ch : line.substr(7))
                if (ch != ' ') want += ch;  // the cases' lines hold no blank inside a string
            out.push_back({number, want});
        }
        at = end + 1;
    }
    return out;
}

// Builds one failure from the whole script, the expect's line and want, and what came instead
// (null for nothing). written is gc_case_words' return, and the buffer is read back as a C string.
std::string words(const char *kind, const std::string &script, unsigned line, const std::string &want,
                  const char *instead, int *written) {
    char out[4000];
    gc_case_failure f{kind, script.data(), script.size(), line, want.c_str(), instead, kHidden};
    *written = gc_case_words(&f, out, sizeof out);
    return out;
}

// the first number of the line one more: another value of the same kind
std::string changed(const std::string &line) {
    // Inserts 9 before the first digit, so that number gains a leading digit: {"flags":[1,7]}
    // becomes {"flags":[91,7]}. A line with no digit comes back unchanged.
    size_t at = line.find_first_of("0123456789");
    if (at == std::string::npos) return line;
    return line.substr(0, at) + "9" + line.substr(at);
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when any check failed, and 0 otherwise. Every check
// still runs after a failure.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SELFTEST_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path cases = argv[1];
    for (const Row &row : kRows) {
        std::string script = read(cases / row.gauge / row.file);
        std::string want;
        for (const auto &e : expects_of(script))
            if (e.line == row.line) want = e.want;
        if (want.empty()) {
            fail(std::string(row.file) + ": no expect on line " + std::to_string(row.line));
            continue;
        }
        int written = 0;
        // An empty instead in the table stands for nothing having come, and is passed as a null
        // pointer.
        std::string got = words(kind_of(row.gauge), script, row.line, want, *row.instead ? row.instead : nullptr,
                                &written);
        // A row passes only when words were written and they match the table's sentence character
        // for character.
        if (!written || got != row.sentence)
            fail(std::string(row.gauge) + "/" + row.file + ":" + std::to_string(row.line) + ": \"" + got +
                 "\"\n     should be \"" + row.sentence + "\"");
    }
    for (const Broke &row : kBroke) {
        std::string script = read(cases / row.gauge / row.file);
        char out[4000];
        // A broken step has no expect of its own, so want is empty and instead is null.
        gc_case_failure f{kind_of(row.gauge), script.data(), script.size(), row.line, "", nullptr, kHidden};
        if (!gc_case_broke_words(&f, out, sizeof out) || std::string(out) != row.sentence)
            fail(std::string(row.gauge) + "/" + row.file + ":" + std::to_string(row.line) + ": \"" + out +
                 "\"\n     should be \"" + row.sentence + "\"");
    }
    // Counts the words asked for in the sweep: two per expect.
    unsigned swept = 0;  // every case's expects, each missed two ways
    // Every subfolder of SELFTEST_DIR is taken as a gauge named by the folder. Plain files at the
    // top level are skipped, and every file inside a gauge folder is read as a case.
    for (const auto &folder : std::filesystem::directory_iterator(cases)) {
        if (!folder.is_directory()) continue;
        const char *kind = kind_of(folder.path().filename().string());
        if (!kind) fail(folder.path().string() + ": not a gauge of the table");
        if (!kind) continue;
        for (const auto &file : std::filesystem::directory_iterator(folder.path())) {
            std::string script = read(file.path());
            for (const auto &e : expects_of(script)) {
                // Each expect is missed twice: once with nothing (the empty string, passed as
                // null) and once with its own line changed.
                for (const std::string &instead : {std::string(), changed(e.want)}) {
                    int written = 0;
                    std::string got =
                        words(kind, script, e.line, e.want, instead.empty() ? nullptr : instead.c_str(), &written);
                    // A sentence must exist, hold no '{' and end with a full stop. The table's
                    // trace lines are JSON objects, so a brace would be trace text left in the
                    // sentence.
                    if (!written || got.find('{') != std::string::npos || got.empty() || got.back() != '.')
                        fail(file.path().string() + ":" + std::to_string(e.line) + " (" + e.want + ", instead " +
                             (instead.empty() ? "nothing" : instead) + "): no words, or not a sentence: \"" + got +
                             "\"");
                    swept++;
                }
            }
        }
    }
    // fail prints only its first 20 failures but counts them all, so this total can exceed what
    // was printed.
    if (gc_test::failures) {
        std::fprintf(stderr, "%d failures\n", gc_test::failures);
        return 1;
    }
    std::printf("gaugecheck's words: every failure of the table told as given, every expect of the cases told in "
                "words\n");
    (void)swept;
    return 0;
}
