/*
 * Turns an expect step's text into the compact trace line it names, and matches that line against
 * a window of trace lines gathered through the trace's tap. The constructor installs the tap and
 * the destructor clears it through the held reference, so the trace must outlive the Expectations.
 * Each line is stored with the step that was writing when it came. check consumes the window up to
 * and including the first equal line. On a miss, it reports the first line of the same kind.
 */
#include "expectations.h"

#include <cstdlib>

#include "errors.h"

namespace bench {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// What kind of line a trace line is: its first key, and for a call the
// call's name ("call" "lookup_var"; "flags" "").  Trace lines are written
// one way only, so the text tells.
struct LineKind {
    std::string key, call;
    bool operator==(const LineKind &o) const { return key == o.key && call == o.call; }
};

// Gives an empty key unless the text starts exactly with {", and check treats an empty key as no
// kind at all. The call's name is read only when the key's closing quote is followed at once by
// ":" so {"call":"lookup_var",...} gives the call "lookup_var".
LineKind kind_of(std::string_view text) {
    LineKind k;
    if (text.size() < 3 || text[0] != '{' || text[1] != '"') return k;
    size_t end = text.find('"', 2);
    if (end == std::string_view::npos) return k;
    k.key = std::string(text.substr(2, end - 2));
    if (k.key == "call" && text.substr(end, 3) == "\":\"") {
        size_t name_end = text.find('"', end + 3);
        if (name_end != std::string_view::npos) k.call = std::string(text.substr(end + 3, name_end - end - 3));
    }
    return k;
}

std::string describe(const LineKind &k) {
    // A line of a named call is described by that call, any other line by its first key.
    if (!k.call.empty()) return "no " + k.call + " call";
    return "no \"" + k.key + "\" line";
}

// {"step":"update","line":7}: the step and its script line.
bool step_of(std::string_view text, std::string &step, unsigned &line) {
    static constexpr std::string_view kHead = "{\"step\":\"";
    if (text.substr(0, kHead.size()) != kHead) return false;
    size_t end = text.find('"', kHead.size());
    // This search may start from npos when no closing quote was found; it then also returns npos,
    // so the one test below rejects both misses.
    size_t at = text.find("\"line\":", end);
    if (end == std::string_view::npos || at == std::string_view::npos) return false;
    step = std::string(text.substr(kHead.size(), end - kHead.size()));
    // strtoul reads the digits after "line": and stops at the closing brace; text that is not a
    // number gives 0, the value that stands for the load.
    line = unsigned(std::strtoul(std::string(text.substr(at + 7)).c_str(), nullptr, 10));
    return true;
}

}  // namespace

bool is_expect_line(std::string_view line, std::string_view *rest) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    static constexpr std::string_view kWord = "expect";
    if (line.substr(i, kWord.size()) != kWord) return false;
    i += kWord.size();
    // The word must end the line or be followed by a blank or '#', so "expects" or "expect{" is
    // not an expect step; `rest` keeps the blank after the word.
    if (i < line.size() && !is_blank(line[i]) && line[i] != '#') return false;
    *rest = line.substr(i);
    return true;
}

std::string expected_trace_line(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    // A blank rest, or one that is only a comment, has no argument.
    if (i == rest.size() || rest[i] == '#') throw BenchError("expect: missing argument (usage: expect TRACE-LINE)");
    size_t last = rest.size();
    while (last > i && is_blank(rest[last - 1])) --last;
    // The trimmed text, used only in the error sentences below.
    std::string shown = one_line(rest.substr(i, last - i));
    if (rest[i] != '{')
        throw BenchError("expect: \"" + shown + "\" is not a trace line (one JSON object, as the trace writes it)");
    // The object's text with the blanks outside its strings taken out, up
    // to the brace that closes it.
    std::string compact, closers;
    bool in_string = false, escaped = false;
    for (; i < rest.size(); ++i) {
        char c = rest[i];
        // Inside a string every character is kept, blanks too, and a backslash makes the next
        // character literal, so \" does not end the string.
        if (in_string) {
            compact += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (is_blank(c)) continue;
        compact += c;
        if (c == '"') in_string = true;
        else if (c == '{') closers += '}';
        else if (c == '[') closers += ']';
        else if (c == '}' || c == ']') {
            // A closer that does not match the innermost opener stops the scan with closers still
            // open, so the test below rejects it; the closer of the outermost brace stops the scan
            // with i on it.
            if (closers.empty() || closers.back() != c) break;
            closers.pop_back();
            if (closers.empty()) break;
        }
    }
    // `{"a":1` runs off the end with "}" still in closers; both that and a mismatch are errors.
    if (i == rest.size() || !closers.empty()) throw BenchError("expect: " + shown + " is not one whole JSON object");
    // After the object only blanks may follow, and a '#' starts a comment that is ignored.
    for (size_t j = i + 1; j < rest.size(); ++j) {
        if (rest[j] == '#') break;
        if (!is_blank(rest[j])) {
            size_t end = rest.size();
            while (end > j && is_blank(rest[end - 1])) --end;
            throw BenchError("expect: unexpected \"" + one_line(rest.substr(j, end - j)) + "\" after the trace line");
        }
    }
    return one_line(compact);
}

Expectations::Expectations(Trace &trace) : trace_(trace) {
    trace_.set_tap([this](const std::string &line) { seen(line); });
}

Expectations::~Expectations() { trace_.set_tap(nullptr); }

void Expectations::seen(const std::string &line) {
    std::string step;
    unsigned number = 0;
    // A step line updates the current step before it is stored, so it is credited to its own step.
    if (step_of(line, step, number)) step_line_ = number, step_ = step;
    window_.push_back(Seen{line, step_line_, step_});
    kept_bytes_ += line.size();
    // Drops the oldest lines while over the limit, but always keeps the newest, so a single line
    // larger than kMaxKeptBytes still stays; cut_ remembers that lines were lost.
    while (kept_bytes_ > kMaxKeptBytes && window_.size() > 1) {
        kept_bytes_ -= window_.front().text.size();
        window_.pop_front();
        cut_ = true;
    }
}

std::string Expectations::check(const std::string &wanted, unsigned line) {
    for (size_t i = 0; i < window_.size(); ++i) {
        if (window_[i].text != wanted) continue;
        // Everything up to and including the match leaves the window, so the next expect searches
        // only lines written after it.
        for (size_t k = 0; k <= i; ++k) kept_bytes_ -= window_[k].text.size();
        window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(i) + 1);
        cut_ = false;
        matched_by_ = line;
        return "";
    }
    std::string sentence = "expected " + wanted;
    LineKind want = kind_of(wanted);
    const Seen *instead = nullptr;
    // Lines without a kind (no leading key) cannot be paired with another line, so no "came
    // instead" is sought.
    if (!want.key.empty())
        for (const Seen &s : window_)
            if (kind_of(s.text) == want) {
                instead = &s;
                break;
            }
    if (instead) {
        sentence += "; came instead: " + instead->text + " (" +
                    (instead->step_line ? "line " + std::to_string(instead->step_line) + ", " + instead->step
                                        : std::string("the load")) +
                    ")";
    } else {
        sentence += ", which did not come";
        if (!want.key.empty())
            sentence += " (" + describe(want) + " came" +
                        (matched_by_ ? " after the one line " + std::to_string(matched_by_) + " expected" : std::string()) +
                        ")";
    }
    if (cut_)
        sentence += " (the bench keeps only the last " + std::to_string(kMaxKeptBytes >> 20) +
                    " MiB of trace between two expect steps)";
    return sentence;
}

}  // namespace bench
