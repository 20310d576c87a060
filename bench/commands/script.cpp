/*
 * Interprets gauge scripts: each line is one step that calls a routine of the loaded module, feeds
 * the host an event or value, or saves a picture or an animation frame. ScriptRunner::run_line
 * traces the step and dispatches it in step(); finish() unloads what is left. The runner tracks
 * install and kill lines so that calls the host would not make become warnings, or errors in
 * strict mode. The parsers for integers, reals, variables, units, mouse flags and FPU settings
 * turn script words into values with one-sentence errors. run_command wires a runner to a Bench,
 * expectations and the error stream.
 */
#include "script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>

#include "checked_output.h"
#include "command_line.h"
#include "element_tree.h"
#include "frame_label.h"
#include "errors.h"
#include "expectations.h"
#include "gauge_variables.h"
#include "host_services.h"
#include "mouse_events.h"
#include "outside_file.h"
#include "png_file.h"
#include "sound_library.h"

namespace bench {

namespace {

constexpr uint32_t kDefaultMouseFlags = MOUSE_LEFTSINGLE;
// run_line refuses a longer word before any step parses it, so no parser sees an oversized word.
constexpr size_t kMaxWordLength = 4096;  // the longest file path; no number or step is near it

std::vector<std::string> split_words(const std::string &line) {
    // Everything from the first '#' on is dropped, even a '#' inside a word; "set 5 10 # note"
    // gives set, 5, 10.
    std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The counts include the step word itself. w[0] is safe because run_line never dispatches an empty
// line, and "arguments" is plural only when the step word stands alone.
void expect_words(const std::vector<std::string> &w, size_t min, size_t max, const std::string &usage) {
    if (w.size() < min) throw BenchError(w[0] + ": missing " + (w.size() == 1 ? "arguments" : "argument") + " (usage: " + usage + ")");
    if (w.size() > max) throw BenchError(w[0] + ": unexpected \"" + w[max] + "\" (usage: " + usage + ")");
}

}  // namespace

uint32_t parse_mouse_flags(const std::string &text, const std::string &what) {
    // A leading digit or sign means a number; since the range starts at 0, "-1" is out of range
    // and is never looked up as a name.
    if (!text.empty() && (std::isdigit((unsigned char)text[0]) || text[0] == '-' || text[0] == '+'))
        return uint32_t(parse_integer(text, 0, UINT32_MAX, what));
    if (std::optional<uint32_t> flags = mouse_event_flags(text)) return *flags;
    std::vector<std::string> names;
    for (const MouseEventName &n : mouse_event_names()) names.push_back(n.name);
    // The names are lower case; CLICK or Right-Click is the same slip as clik.
    std::string lower = text;
    for (char &c : lower) c = char(std::tolower((unsigned char)c));
    // lower != text means only the letter case differed, so "CLICK" suggests "click" even when
    // closest would pick another name.
    std::string near = lower != text && mouse_event_flags(lower) ? lower : cli::closest(text, names);
    throw BenchError(what + " \"" + one_line(text) + "\" is not a number or a mouse event" +
                     (near.empty() ? " (click, drag, release, right-click, ...: see the bench's README)" : " (did you mean " + near + "?)"));
}

const std::vector<std::string> &script_step_names() {
    // These are the names that unknown_step offers suggestions from.
    static const std::vector<std::string> names = {"install", "initialize", "update", "draw",  "kill",  "query", "generate",
                                                   "set",     "mouse",      "handler", "size", "sound", "fpu",   "flags",
                                                   "light",   "model",      "png",     "frame", "unload", "expect"};
    return names;
}

std::string unknown_step(const std::string &word, const std::vector<std::string> &names) {
    std::string near = cli::closest(word, names);
    return "unknown step \"" + word + "\"" + (near.empty() ? "" : " (did you mean " + near + "?)");
}

bool is_script_step(const std::string &word) {
    static const char *const kSteps[] = {"install", "initialize", "update", "draw",  "kill",  "query", "generate", "set",
                                         "mouse",   "handler",    "size",   "sound", "fpu",   "flags", "light",    "model",
                                         "png",     "unload"};
    for (const char *s : kSteps)
        if (word == s) return true;
    return false;
}

std::ifstream open_script(const std::string &path) {
    // The OutsideFile object exists only for its check, and its sentence is given the path prefix.
    // Binary mode reads bytes unchanged.
    try {
        OutsideFile checked(path, "a script");  // a regular file, or a sentence why not
    } catch (const BenchError &e) {
        throw BenchError(one_line(path) + ": " + e.what());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BenchError(one_line(path) + ": cannot open the script");
    return in;
}

bool read_script_line(std::istream &in, std::string &line, unsigned number) {
    bool any = read_capped_line(in, line);
    // The three-byte marker is removed only from the script's first line, so the first step word
    // does not carry it.
    if (number == 1 && line.rfind("\xef\xbb\xbf", 0) == 0) line.erase(0, 3);
    return any;
}

// Accepts an optional '-', then an optional 0x or 0X, then digits of that base only. "-0x10" gives
// -16 when min allows; "+5", " 5", "0x" and "-" are "not a number".
int64_t parse_integer(const std::string &text, int64_t min, int64_t max, const std::string &what) {
    const char *s = text.c_str();
    bool negative = *s == '-';
    if (negative) ++s;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!*s) throw BenchError(what + " \"" + text + "\" is not a number");
    for (const char *p = s; *p; ++p)
        if (!(base == 16 ? std::isxdigit((unsigned char)*p) : std::isdigit((unsigned char)*p)))
            throw BenchError(what + " \"" + text + "\" is not a number");
    // Cleared first, so an ERANGE left by an earlier call is not taken for this one.
    errno = 0;
    unsigned long long magnitude = std::strtoull(s, nullptr, base);
    // Anything above INT64_MAX is refused here, before negation, and reported against the caller's
    // min and max rather than the 64-bit limit.
    if (errno == ERANGE || magnitude > (unsigned long long)INT64_MAX)
        throw BenchError(what + " " + text + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    int64_t v = negative ? -int64_t(magnitude) : int64_t(magnitude);
    if (v < min || v > max)
        throw BenchError(what + " " + text + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    return v;
}

uint32_t parse_base(const std::string &text) {
    uint32_t base = uint32_t(parse_integer(text, 0, UINT32_MAX, "--base"));
    // BaseRefused is its own type, so run_command can let it through to the command line instead
    // of reporting it as a script error.
    std::string problem = base_problem(base);
    if (!problem.empty()) throw BaseRefused("--base " + text + " " + problem);
    return base;
}

double parse_real(const std::string &text, const std::string &what) {
    if (text == "nan") return std::nan("");
    if (text == "inf") return INFINITY;
    if (text == "-inf") return -INFINITY;
    // Plain decimal only: [-]digits[.digits][e[+-]digits]
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = 0;
    while (i < n && std::isdigit((unsigned char)text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit((unsigned char)text[i])) ++i, ++digits;
    }
    // An exponent needs digits of its own: "1e" and "1e+" fail, "1.5e-3", ".5" and "5." pass. A
    // lone "." or "-" fails for want of mantissa digits.
    if (digits && i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        size_t exp_digits = 0;
        while (i < n && std::isdigit((unsigned char)text[i])) ++i, ++exp_digits;
        if (!exp_digits) digits = 0;
    }
    if (!digits || i != n) throw BenchError(what + " \"" + text + "\" is not a number (write a decimal, nan, inf or -inf)");
    errno = 0;
    double v = std::strtod(text.c_str(), nullptr);
    // Only overflow, where strtod gives infinity, is refused; underflow also sets ERANGE but its
    // tiny result is kept.
    if (errno == ERANGE && std::isinf(v)) throw BenchError(what + " " + text + " is out of range for a 64-bit float");
    return v;
}

namespace {

// nullptr means the number is not in the gauges' variable table, so set may not give it a unit.
const wexa_variable *variable_numbered(uint32_t number) {
    for (const wexa_variable &v : wexa_variables)
        if (v.number == number) return &v;
    return nullptr;
}

// What a variable's value may be given in: "psf or psi", "% of 16384".
std::string units_of(const wexa_variable &v) {
    // For a psf variable with full_scale 16384 this gives "psf or psi or % of 16384".
    std::string units;
    if (std::string(v.unit) == "psf") units = "psf or psi";
    if (v.full_scale > 0)
        units += (units.empty() ? "" : " or ") + std::string("% of ") + std::to_string(int64_t(v.full_scale));
    return units.empty() ? "no unit: write the value alone" : units;
}

bool is_unit_word(const std::string &w) { return w == "psf" || w == "psi" || w == "%"; }

}  // namespace

uint32_t parse_variable(const std::string &word, const std::string &what) {
    // Empty text also goes to parse_integer, which throws "not a number", so an empty name is
    // never looked up.
    if (word.empty() || std::isdigit((unsigned char)word[0]) || word[0] == '-' || word[0] == '+')
        return uint32_t(parse_integer(word, 0, UINT32_MAX, what));
    std::vector<std::string> names;
    for (const wexa_variable &v : wexa_variables) {
        if (word == v.name) return v.number;
        names.push_back(v.name);
    }
    std::string near = cli::closest(word, names), all;
    for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
    // The prefix is cut at the first colon: "set: variable" makes the error start "set: no
    // variable is named".
    throw BenchError(what.substr(0, what.find(':')) + ": no variable is named " + word +
                     (near.empty() ? " (the gauges' variables: " + all + ")" : " (did you mean " + near + "?)"));
}

double parse_set_value(uint32_t var, std::string value, std::string unit) {
    // A unit written onto the number: 20psi, 50%.
    if (unit.empty())
        for (const char *u : {"psi", "psf", "%"}) {
            size_t n = std::strlen(u);
            if (value.size() > n && value.compare(value.size() - n, n, u) == 0 &&
                (std::isdigit((unsigned char)value[value.size() - n - 1]) || value[value.size() - n - 1] == '.')) {
                unit = u;
                value.resize(value.size() - n);
                break;
            }
        }
    double v = parse_real(value, "set: value");
    if (unit.empty()) return v;
    // A unit is accepted only for variables in the table; a bare number for any other variable
    // returned above.
    const wexa_variable *fact = variable_numbered(var);
    if (!fact)
        throw BenchError("set: variable " + std::to_string(var) +
                         " is not one the gauges read (facts/variables.tsv), so it takes no unit");
    std::string name = std::string(fact->name) + " (" + std::to_string(var) + ")";
    // "50%" on a full_scale of 16384 gives 8192. For a psf variable, "20 psi" gives 20 * 144 =
    // 2880 psf. Any other unit and variable pair throws.
    if (unit == "%" && fact->full_scale > 0) return v * fact->full_scale / 100.0;
    if (std::string(fact->unit) == "psf" && unit == "psf") return v;
    if (std::string(fact->unit) == "psf" && unit == "psi") return v * 144.0;
    throw BenchError("set: " + (is_unit_word(unit) ? unit : "\"" + unit + "\"") + " is not a unit of " + name +
                     ", which takes " + units_of(*fact));
}

LoadedModule &ScriptRunner::module() {
    // module_ is null after an unload step, or after finish(); unloaded_at_ names the unload step.
    if (!module_) throw BenchError("no module is loaded (it was unloaded at line " + std::to_string(unloaded_at_) + ")");
    return *module_;
}

uint32_t ScriptRunner::routine(uint32_t GAUGEHDR::*slot, const char *what) {
    // The pointer to member picks which routine's address is read from the header; zero means the
    // module has no such routine.
    GAUGEHDR h = bench_.gauge_header(module());
    uint32_t address = h.*slot;
    if (!address) throw BenchError(module().name() + ": its gauge header has no " + what + " routine");
    return address;
}

// result is empty for routines that return nothing and is traced as null. The instruction count is
// the counter's difference from before, and only when counting is on.
void ScriptRunner::emit_return(std::optional<int32_t> result, uint64_t before) {
    JsonLine line;
    if (result) line.integer("return", *result);
    else line.null("return");
    if (counting_) line.integer("instructions", int64_t(bench_.cpu().instructions_counted() - before));
    bench_.trace().emit(line);
}

void ScriptRunner::call_routine(uint32_t GAUGEHDR::*slot, const char *what, std::initializer_list<uint32_t> args,
                                bool has_result) {
    uint32_t address = routine(slot, what);
    // Read before the call, so the count covers this routine alone.
    uint64_t before = bench_.cpu().instructions_counted();
    uint32_t r = bench_.call(address, args, std::string("gauge ") + what);
    emit_return(has_result ? std::optional<int32_t>(int32_t(r)) : std::nullopt, before);
}

void ScriptRunner::warn(const std::string &sentence) {
    // In strict mode a warning stops the script. Otherwise it goes to the note callback with the
    // current line, or nowhere if no callback is set.
    if (strict_) throw BenchError(sentence);
    if (note_) note_(line_, "warning: " + sentence);
}

// The host calls a gauge's routines and handlers only between its install
// and its kill; the bench runs a step outside that as asked, and says so.
void ScriptRunner::need_installed(const std::string &step) {
    // With no module loaded there is no warning: the module() call that follows throws a plainer
    // error.
    if (installed_ || !module_) return;
    warn(step + ": the gauge is not installed (" +
         (killed_at_ ? "killed at line " + std::to_string(killed_at_) + " and not installed again"
                     : std::string("no install step has run")) +
         "); the host calls a gauge only between its install and its kill");
}

// Empty when the first element is not a static image, has no image record yet, or its handle names
// no host picture; the caller then skips the bounds check.
std::optional<PIXPOINT> ScriptRunner::background_size() {
    uint32_t first = bench_.first_element(module());
    ELEMENT_HEADER head = bench_.read_record<ELEMENT_HEADER>(first, "the background element");
    if (head.kind != ELEMENT_TYPE_STATIC_IMAGE) return std::nullopt;
    uint32_t record = bench_.read_record<uint32_t>(first + offsetof(ELEMENT_STATIC_IMAGE, image), "the background element");
    if (!record) return std::nullopt;
    // The picture's own size, which is what the host lays out: the record's
    // size field is the module's to read, and a `size` step writes it.
    uint32_t handle = bench_.read_record<uint32_t>(record + uint32_t(offsetof(IMAGE_RECORD, host_handle)),
                                                   "the background's picture record");
    const LoadedPicture *picture = bench_.host().picture(handle);
    if (!picture) return std::nullopt;
    return PIXPOINT{picture->dib.width, picture->dib.height};
}

// The host sends pointer events only inside the gauge's picture.
void ScriptRunner::check_pointer_inside(int32_t x, int32_t y, uint32_t flags) {
    std::optional<PIXPOINT> size = background_size();
    // Inside means 0 <= x < width and 0 <= y < height; on a 100 x 80 picture, (100, 10) is
    // outside.
    if (!size || (x >= 0 && y >= 0 && x < size->x && y < size->y)) return;
    std::string where = "mouse: (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the gauge (" +
                        std::to_string(size->x) + " x " + std::to_string(size->y) +
                        " pixels), where the host sends no pointer event";
    // If the host would still hit a mouse area there, the call would be one the host never makes,
    // so it is an error even when not strict; otherwise only a warning.
    if (unsigned area = bench_.host().area_at(x, y, flags, pointer_gauge_))
        throw BenchError(where + "; the bench would call area " + std::to_string(area) + "'s handler there, which the host never does");
    warn(where);
}

void ScriptRunner::expect(std::string_view rest, unsigned number) {
    // The expectation is parsed even when none are checked, so a malformed expect line fails in
    // every run.
    std::string wanted = expected_trace_line(rest);
    if (!expectations_) return;
    std::string miss = expectations_->check(wanted, number);
    if (miss.empty()) return;
    // Without keep-going the first miss stops the script; with it, misses are counted for the exit
    // status and noted.
    if (!keep_going_) throw BenchError(miss);
    ++failures_;
    if (note_) note_(number, miss);
}

void ScriptRunner::run_line(const std::string &line, unsigned number) {
    // Set first, so warnings and notes raised by this step carry its line.
    line_ = number;
    std::string_view rest;
    // Expect lines are not split into words, so a '#' in the expected text is kept.
    if (is_expect_line(line, &rest)) {
        expect(rest, number);
        return;
    }
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return;
    for (const auto &w : words)
        if (w.size() > kMaxWordLength)
            throw BenchError("a word of " + std::to_string(w.size()) + " characters is longer than the bench reads (" +
                             std::to_string(kMaxWordLength) + ")");
    // Words are passed through one_line before they reach the trace or any error sentence.
    for (auto &w : words) w = one_line(w);  // script words are outside text
    std::string name = words[0];
    // Sound steps are traced with their action, as "sound load" or "sound play".
    if (words[0] == "sound" && words.size() > 1) name = "sound " + words[1];
    bench_.trace().emit(JsonLine().text("step", name).integer("line", number));
    step(words);
    // Set only after the step succeeds; module() quotes it when a later step needs the module.
    if (words[0] == "unload") unloaded_at_ = number;
}

void ScriptRunner::step(const std::vector<std::string> &w) {
    const std::string &s = w[0];
    if (s == "install") {
        expect_words(w, 1, 1, "install");
        // installed_at_ of 0 is reported as "before the script"; the call below still runs after
        // the warning.
        if (installed_ && module_)
            warn("install: the gauge is installed already (" +
                 (installed_at_ ? "at line " + std::to_string(installed_at_) : std::string("before the script")) +
                 "); the host installs a gauge again only after its kill");
        // The module's base address is the install routine's only argument.
        call_routine(&GAUGEHDR::install, "install", {module().base()}, false);
        installed_ = true;
        installed_at_ = line_;
        killed_at_ = 0;
    } else if (s == "initialize") {
        expect_words(w, 1, 1, "initialize");
        need_installed(s);
        call_routine(&GAUGEHDR::initialize, "initialize", {}, false);
    } else if (s == "update") {
        expect_words(w, 1, 1, "update");
        need_installed(s);
        // Advancing first means the update routine reads values for the new moment.
        bench_.host().model().advance();  // the simulation moves on before the gauge looks
        call_routine(&GAUGEHDR::update, "update", {}, false);
    } else if (s == "draw") {
        expect_words(w, 1, 1, "draw");
        need_installed(s);
        call_routine(&GAUGEHDR::draw, "draw", {}, false);
    } else if (s == "kill") {
        expect_words(w, 1, 1, "kill");
        need_installed(s);
        call_routine(&GAUGEHDR::kill, "kill", {}, false);
        installed_ = false;
        // kill_at_ is what need_installed quotes; a later install resets it to 0.
        killed_at_ = line_;
    } else if (s == "query") {
        expect_words(w, 1, 1, "query");
        // query does not check installation and is the only routine step whose return value is
        // traced.
        call_routine(&GAUGEHDR::query, "query", {}, true);
    } else if (s == "generate") {
        expect_words(w, 2, 2, "generate PHASE");
        // The phase is parsed before need_installed, so a bad word fails without a warning first.
        uint32_t phase = uint32_t(parse_integer(w[1], 0, UINT32_MAX, "generate: phase"));
        need_installed(s);
        call_routine(&GAUGEHDR::generate, "generate", {phase}, false);
    } else if (s == "set") {
        expect_words(w, 3, 4, "set VAR VALUE [UNIT]");
        uint32_t var = parse_variable(w[1], "set: variable");
        // set only writes the host's variable; the gauge sees it on its next routine call.
        bench_.host().variables().set(var, parse_set_value(var, w[2], w.size() > 3 ? w[3] : ""));
    } else if (s == "mouse") {
        expect_words(w, 3, 4, "mouse X Y [FLAGS]");
        int32_t x = int32_t(parse_integer(w[1], INT32_MIN, INT32_MAX, "mouse: x"));
        int32_t y = int32_t(parse_integer(w[2], INT32_MIN, INT32_MAX, "mouse: y"));
        uint32_t flags = w.size() > 3 ? parse_mouse_flags(w[3], "mouse: flags") : kDefaultMouseFlags;
        // Called for its throw alone: after an unload, mouse fails with the unload message.
        module();
        need_installed(s);
        // The bounds check runs only for an installed gauge; a pointer event that reaches no
        // handler traces nothing.
        if (installed_) check_pointer_inside(x, y, flags);
        uint64_t before = bench_.cpu().instructions_counted();
        HostServices::PointerResult r = bench_.host().pointer_event(x, y, flags, pointer_gauge_);
        if (r.called) emit_return(r.result, before);
    } else if (s == "handler") {
        expect_words(w, 4, 5, "handler N X Y [FLAGS]");
        // Areas are numbered from 1 up to kMaxMouseEntries.
        unsigned n = unsigned(parse_integer(w[1], 1, kMaxMouseEntries, "handler: area"));
        int32_t x = int32_t(parse_integer(w[2], INT32_MIN, INT32_MAX, "handler: x"));
        int32_t y = int32_t(parse_integer(w[3], INT32_MIN, INT32_MAX, "handler: y"));
        uint32_t flags = w.size() > 4 ? parse_mouse_flags(w[4], "handler: flags") : kDefaultMouseFlags;
        module();
        // Without an installed mouse table, call_handler's own error explains the failure, so no
        // installation warning is added.
        if (bench_.host().installed_mouse_table()) need_installed(s);  // without one, the error says enough
        uint64_t before = bench_.cpu().instructions_counted();
        emit_return(bench_.host().call_handler(n, x, y, flags), before);
    } else if (s == "size") {
        expect_words(w, 3, 3, "size W H");
        int32_t width = int32_t(parse_integer(w[1], 0, INT32_MAX, "size: width"));
        int32_t height = int32_t(parse_integer(w[2], 0, INT32_MAX, "size: height"));
        // This writes only the record's size field in the module's memory; background_size reads
        // the host picture, so pointer bounds keep the picture's real size.
        uint32_t first = bench_.first_element(module());
        ELEMENT_HEADER head = bench_.read_record<ELEMENT_HEADER>(first, "size: the background element");
        if (head.kind != ELEMENT_TYPE_STATIC_IMAGE) throw BenchError("size: the background element is not a static image");
        uint32_t record = bench_.read_record<uint32_t>(first + offsetof(ELEMENT_STATIC_IMAGE, image), "size: the background element");
        // The image record pointer is zero until the background image is loaded, which the message
        // ties to install.
        if (!record) throw BenchError("size: the background has no loaded image yet (install first)");
        PIXPOINT size{width, height};
        bench_.cpu().write_host_record(record + uint32_t(offsetof(IMAGE_RECORD, size)), &size, sizeof size);
    } else if (s == "sound") {
        if (w.size() < 2 || (w[1] != "load" && w[1] != "play"))
            throw BenchError("sound: expected \"sound load R...\" or \"sound play R...\"");
        if (w.size() < 3) throw BenchError("sound " + w[1] + ": missing results (usage: sound " + w[1] + " R...)");
        std::vector<int32_t> results;
        // Every word after the action is one queued result, parsed as a 32-bit signed integer.
        for (size_t i = 2; i < w.size(); ++i)
            results.push_back(int32_t(parse_integer(w[i], INT32_MIN, INT32_MAX, "sound " + w[1] + ": result")));
        if (w[1] == "load") bench_.sound().queue_load_results(results);
        else bench_.sound().queue_play_results(results);
    } else if (s == "fpu") {
        expect_words(w, 2, 4, "fpu single|double|extended [nearest|down|up|zero] [masked|unmasked]");
        bench_.cpu().set_fpu(parse_fpu_setting(std::vector<std::string>(w.begin() + 1, w.end())));
    } else if (s == "flags") {
        expect_words(w, 1, 1, "flags");
        std::string list = "[";
        // The result is a JSON array of each element's image_flags in walk order, such as [0,4].
        for (const auto &e : walk_elements(bench_.cpu(), bench_.first_element(module()))) {
            if (list.size() > 1) list += ",";
            list += std::to_string(e.head.image_flags);
        }
        bench_.trace().emit(JsonLine().raw("flags", list + "]"));
    } else if (s == "light" || s == "model") {
        expect_words(w, 2, 2, s + " on|off");
        if (w[1] != "on" && w[1] != "off") throw BenchError(s + ": \"" + w[1] + "\" is not on or off");
        if (s == "light") bench_.host().set_panel_light(w[1] == "on" ? draw::PanelLight::on : draw::PanelLight::off);
        else bench_.host().model().set_on(w[1] == "on");
    } else if (s == "png") {
        // png needs a file; frame also needs milliseconds. Further argument checks are done in
        // save_png and add_frame.
        if (w.size() < 2) throw BenchError("png: missing argument (usage: png FILE [CAPTION [| SUBCAPTION]])");
        save_png(w);
    } else if (s == "frame") {
        if (w.size() < 3) throw BenchError("frame: missing argument (usage: frame FILE MS [CAPTION [| SUBCAPTION]] [|| LABEL])");
        add_frame(w);
    } else if (s == "unload") {
        expect_words(w, 1, 1, "unload");
        LoadedModule &m = module();
        // The pointer is cleared before bench_.unload runs, so even if the unload throws, later
        // steps see no module.
        module_ = nullptr;
        installed_ = false;
        bench_.unload(m);
    } else {
        throw BenchError(unknown_step(s, script_step_names()));
    }
}

namespace {

// "CAPTION [| SUBCAPTION]" from the words from `first` up to `end`.
void read_caption(const std::vector<std::string> &w, size_t first, size_t end, std::string &caption,
                  std::string &subcaption) {
    // Words before "|" form the caption and words after it the subcaption: Dial, left, |, at, 0
    // give "Dial left" and "at 0". A second "|" is skipped, and writing continues in the
    // subcaption.
    std::string *into = &caption;
    for (size_t i = first; i < end; ++i) {
        if (w[i] == "|") {
            into = &subcaption;
            continue;
        }
        if (!into->empty()) *into += " ";
        *into += w[i];
    }
}

}  // namespace

std::string ScriptRunner::png_path(const std::string &name) const {
    // Relative names go under png_dir_ when one is set; a name starting with '/' is used as
    // written.
    return !png_dir_.empty() && name[0] != '/' ? png_dir_ + "/" + name : name;
}

SavedAnimation *AnimationFiles::owning(const std::string &path) {
    // Matching by device and inode finds the same file under another spelling; a path with no
    // identity yet owns nothing.
    std::optional<FileIdentity> id = file_identity(path);
    if (!id) return nullptr;
    for (SavedAnimation &a : all_)
        if (a.animation.file_device() == id->device && a.animation.file_inode() == id->inode) return &a;
    return nullptr;
}

SavedAnimation *AnimationFiles::named(const std::string &path) {
    // Matches the exact path string, even if the file behind it has since changed.
    for (SavedAnimation &a : all_)
        if (a.path == path) return &a;
    return nullptr;
}

SavedAnimation &AnimationFiles::start(const std::string &path, int width, int height) {
    // The limit covers all animations together; a refused start leaves kept_ and all_ unchanged.
    uint64_t more = draw::Animation::kept_bytes(width, height);
    if (kept_ + more > kMaxKeptBytes)
        throw BenchError("a new animation of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels would bring what the bench keeps between frames of its animations to " +
                         std::to_string(kept_ + more) + " bytes, more than its limit of " + size_words(kMaxKeptBytes));
    kept_ += more;
    all_.push_back({.path = path, .caption = "", .subcaption = "", .animation = draw::Animation(path)});
    return all_.back();
}

namespace {

// An animation's file as a sentence calls it.

std::string owned_by(const SavedAnimation &a) {
    return "the animation that the frame steps of " + a.owner_name + " write (from line " + std::to_string(a.line) + ")";
}

}  // namespace

void ScriptRunner::save_png(const std::vector<std::string> &w) {
    // The picture saved is the host's last drawing of the module's first element, so a draw step
    // must come first.
    const draw::Canvas *frame = bench_.host().last_frame(bench_.first_element(module()));
    if (!frame) throw BenchError("png: no frame has been drawn yet (a draw step makes one)");
    std::string path = png_path(w[1]);
    check_picture_target(path, false);
    // A file written by a frame step is refused, whichever script wrote it, so a png cannot
    // replace an animation file.
    if (const SavedAnimation *a = animations_->owning(path))
        throw BenchError("png: " + path + " is " + owned_by(*a) + "; a png step would write over it");
    draw::write_png(path, *frame);
    SavedPicture saved{path, "", ""};
    // Caption words start after the file name, at index 2.
    read_caption(w, 2, w.size(), saved.caption, saved.subcaption);
    saved_.push_back(saved);
    bench_.trace().emit(JsonLine().text("png", path).pair("size", frame->width(), frame->height()));
}

// The file is brought up to date at every frame, so it is complete whenever
// the script stops (a panel script has no end step of its own).
void ScriptRunner::add_frame(const std::vector<std::string> &w) {
    const draw::Canvas *frame = bench_.host().last_frame(bench_.first_element(module()));
    if (!frame) throw BenchError("frame: no frame has been drawn yet (a draw step makes one)");
    // The delay must be at least 1 ms and at most kMaxFrameDelay.
    unsigned ms = unsigned(parse_integer(w[2], 1, draw::Animation::kMaxFrameDelay, "frame: milliseconds"));
    std::string path = png_path(w[1]);
    // "|| LABEL" ends the step: this frame's own words, drawn under it.
    size_t bar = size_t(std::find(w.begin() + 3, w.end(), "||") - w.begin());
    bool has_label = bar < w.size();
    std::string label;
    for (size_t i = bar + 1; i < w.size(); ++i) label += (label.empty() ? "" : " ") + w[i];
    check_picture_target(path, true);
    SavedAnimation *a = animations_->owning(path);
    // script_id_ separates scripts that share the animation list, so one script cannot add frames
    // to another's file.
    if (a && a->owner != script_id_)
        throw BenchError("frame: " + path + " is " + owned_by(*a) + "; one file holds one animation");
    // The strip is there on every frame or on none: all frames are one size.
    if (a && has_label && !a->labelled)
        throw BenchError("frame: " + one_line(w[1]) + " has no room for a label: its first frame gave none (\"|| LABEL\", "
                         "or \"||\" alone for an empty strip)");
    bool labelled = a ? a->labelled : has_label;
    std::optional<draw::Canvas> with_strip;
    if (labelled) {
        try {
            with_strip = draw::with_label(*frame, label, label_text());
        } catch (const BenchError &e) {
            throw BenchError(std::string("frame: ") + e.what());
        }
    }
    const draw::Canvas &shown = with_strip ? *with_strip : *frame;
    if (!a) {
        // A stored animation with this path string but no matching file identity means its file
        // was removed or replaced since its first frame.
        if (const SavedAnimation *gone = animations_->named(path); gone && gone->owner == script_id_)
            throw BenchError("frame: " + path + " is no longer the file that its animation (from line " +
                             std::to_string(gone->line) + ") writes: it was removed or replaced");
        try {
            a = &animations_->start(path, shown.width(), shown.height());
        } catch (const BenchError &e) {
            throw BenchError(std::string("frame: ") + e.what());
        }
        a->owner = script_id_;
        a->owner_name = module().name();
        a->line = line_;
        a->labelled = labelled;
    }
    // The frame is checked before anything is added, so a refused frame leaves the animation
    // unchanged.
    if (std::string why = a->animation.refusal(shown, ms); !why.empty()) throw BenchError("frame: " + why);
    a->animation.add(shown, ms);  // "cannot write ...", as a png step says it
    // The caption comes from the first frame that gives one, from the words between MS and "||".
    if (a->caption.empty() && a->subcaption.empty()) read_caption(w, 3, bar, a->caption, a->subcaption);
    bench_.trace().emit(JsonLine()
                            .text("frame", path)
                            .pair("size", frame->width(), frame->height())
                            .integer("frames", int64_t(a->animation.frame_count()))
                            .integer("ms", int64_t(a->animation.total_ms())));
}

draw::TextWriter &ScriptRunner::label_text() {
    // Created only on the first labelled frame.
    if (!label_text_) label_text_ = std::make_unique<draw::TextWriter>();
    return *label_text_;
}

// Does nothing when the module is already unloaded. Otherwise the leftover module is unloaded with
// the trace muted, so cleanup adds no lines, and the mute is lifted on both the success and the
// failure path.
void ScriptRunner::finish() {
    if (!module_) return;
    LoadedModule &m = *module_;
    module_ = nullptr;
    bench_.trace().set_muted(true);
    try {
        bench_.unload(m);
    } catch (...) {
        bench_.trace().set_muted(false);
        throw;
    }
    bench_.trace().set_muted(false);
}

FpuSetting parse_fpu_setting(const std::vector<std::string> &words) {
    // The first word sets the precision and is required. Later words may come in any order; a
    // later one replaces an earlier one, and settings not given keep FpuSetting's defaults.
    FpuSetting f;
    if (words.empty()) throw BenchError("fpu: expected single, double or extended");
    if (words[0] == "single") f.precision = FpuPrecision::single;
    else if (words[0] == "double") f.precision = FpuPrecision::double_;
    else if (words[0] == "extended") f.precision = FpuPrecision::extended;
    else throw BenchError("fpu: \"" + words[0] + "\" is not single, double or extended");
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "nearest") f.rounding = FpuRounding::nearest;
        else if (words[i] == "down") f.rounding = FpuRounding::down;
        else if (words[i] == "up") f.rounding = FpuRounding::up;
        else if (words[i] == "zero") f.rounding = FpuRounding::zero;
        else if (words[i] == "masked") f.exceptions_unmasked = false;
        else if (words[i] == "unmasked") f.exceptions_unmasked = true;
        else throw BenchError("fpu: \"" + words[i] + "\" is not a rounding (nearest, down, up, zero) or masked|unmasked");
    }
    return f;
}

int run_command(const RunRequest &request, std::istream &script, std::ostream &out, std::ostream &err) {
    // The trace is written to out, and diagnostics go to err.
    Trace trace(&out);
    Bench bench(trace, request.config);
    return run_command(bench, request, script, err);
}

int run_command(Bench &bench, const RunRequest &request, std::istream &script, std::ostream &err) {
    // A folder opens like a file and reads like an empty one: no steps, no
    // error, which would be a lie.
    std::error_code ignored;
    // "-" is never treated as a folder; the error_code form keeps a failing check from throwing.
    if (request.script_path != "-" && std::filesystem::is_directory(request.script_path, ignored)) {
        err << one_line(request.script_path) << ": it is a folder, not a script" << std::endl;
        return 1;
    }
    Trace &trace = bench.trace();
    Expectations expectations(trace);  // from the load's own lines on
    LoadedModule *module = nullptr;
    try {
        // Counting is turned on before the load so the load's instructions are counted too.
        if (request.count_instructions) bench.set_counting(true);
        module = &bench.load(request.module_path, request.load);
    } catch (const BaseRefused &) {
        throw;  // the --base given is at fault: the command line says so
    } catch (const BenchError &e) {
        trace.flush();
        err << one_line(e.what()) << std::endl;
        return 1;
    }
    ScriptRunner runner(bench, module);
    if (request.count_instructions) runner.set_counting(true);
    runner.set_png_dir(request.png_dir);
    runner.set_expectations(&expectations);
    runner.set_strict(request.strict);
    runner.set_keep_going(request.keep_going);
    // The trace is flushed before each note, so on a shared terminal the note follows the trace
    // lines it concerns.
    runner.set_notes([&](unsigned line, const std::string &sentence) {
        trace.flush();
        err << one_line(request.script_path) << ":" << line << ": " << one_line(sentence) << std::endl;
    });
    unsigned number = 1;
    std::string line;
    try {
        for (; read_script_line(script, line, number); ++number) runner.run_line(line, number);
        // A stream gone bad ends the loop like the end of the script would, so it is checked here.
        if (script.bad()) throw BenchError("the script cannot be read any further");
        runner.finish();
    } catch (const BenchError &e) {
        trace.flush();
        err << one_line(request.script_path) << ":" << number << ": " << one_line(e.what()) << std::endl;
        // After a failure the modules are discarded rather than unloaded, so no further gauge code
        // runs.
        bench.discard_modules();
        return 1;
    } catch (const std::bad_alloc &) {
        trace.flush();
        err << one_line(request.script_path) << ":" << number << ": " << kOutOfMemory << std::endl;
        bench.discard_modules();
        return 1;
    }
    trace.flush();
    // With keep-going, missed expectations leave the run complete but make it exit 1.
    return runner.failures() ? 1 : 0;
}

}  // namespace bench
