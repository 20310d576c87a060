// `expect` steps: a script says which trace lines its steps must have
// written, in the form and meaning of gaugecheck's self-test, so that one
// script is a test on both hosts.
//
//   expect {"flags":[1,7]}
//
// An expect finds its line among the lines written since the line the
// expect before it matched (from the start of the run for the first one),
// compared as text once the blanks outside strings are taken out; it then
// moves past that line.  Placed after a step, it checks what the step
// wrote; several after a run of steps check them in order.  The text is the
// rest of the line after the word: one JSON object, a `#` after it starts a
// comment.  Expect steps are not traced themselves.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "trace.h"

namespace bench {

// The trace line an expect step names, as the trace would write it (the
// blanks outside strings taken out).  `rest` is the line after the word
// "expect".  Throws a BenchError sentence for a text that is not one JSON
// object.
std::string expected_trace_line(std::string_view rest);

// If the line is an expect step: the text after its word; nothing otherwise.
bool is_expect_line(std::string_view line, std::string_view *rest);

// Watches a trace and answers expect steps against what it wrote.  One
// per script; it reads the trace from its construction to its end.
class Expectations {
public:
    explicit Expectations(Trace &trace);
    ~Expectations();
    Expectations(const Expectations &) = delete;
    Expectations &operator=(const Expectations &) = delete;

    // Checks one expect step at script line `line`: "" when its line came,
    // else the sentence saying what came instead.
    std::string check(const std::string &wanted, unsigned line);

    // The most trace text kept between two expect steps that matched.
    static constexpr size_t kMaxKeptBytes = 16u << 20;

private:
    struct Seen {
        std::string text;
        unsigned step_line;  // 0: written by the load, before any step
        std::string step;
    };
    void seen(const std::string &line);

    Trace &trace_;
    std::deque<Seen> window_;  // written since the last match
    size_t kept_bytes_ = 0;
    bool cut_ = false;          // lines of the window were dropped for room
    unsigned step_line_ = 0;    // the step now writing
    std::string step_;
    unsigned matched_by_ = 0;   // script line of the expect that matched last
};

}  // namespace bench
