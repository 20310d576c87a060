// Scripted runs: one step per line against one loaded module, each step
// and everything it causes written to the trace.  `#` starts a comment.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apng_file.h"
#include "bench.h"
#include "text.h"

namespace bench {

// A picture written by a `png` step, with the caption the step gave it.
struct SavedPicture {
    std::string path;
    std::string caption;     // before a '|' in the step's text
    std::string subcaption;  // after it
};

// An animated picture that `frame` steps build, with the caption the first
// step that gave one gave it.
struct SavedAnimation {
    std::string path;  // as its first frame step named it
    std::string caption;
    std::string subcaption;
    draw::Animation animation;
    bool labelled = false;        // its first frame gave a label: every frame has the strip
    unsigned owner = 0;           // the script whose frame steps write it (AnimationFiles::join)
    std::string owner_name = "";  // its module, for sentences
    unsigned line = 0;            // of its first frame step
};

// Every animation that one command's `frame` steps write, shared by all its
// scripts (`previews` runs one for each gauge).  A file holds one animation,
// whatever path spells it: the frame steps of one script add to it, and a
// png step or another script's frame steps are refused there.  Each keeps
// its last frame between frames (draw::Animation), and all of them together
// keep at most kMaxKeptBytes.
class AnimationFiles {
public:
    static constexpr uint64_t kMaxKeptBytes = uint64_t(64) << 20;
    // A number for one more script's frame steps.
    unsigned join() { return ++scripts_; }
    const std::vector<SavedAnimation> &all() const { return all_; }
    // The animation that writes the file `path` names now, if any.
    SavedAnimation *owning(const std::string &path);
    // The one that was written under this very spelling, if any.
    SavedAnimation *named(const std::string &path);
    // A new animation; refused past kMaxKeptBytes.
    SavedAnimation &start(const std::string &path, int width, int height);

private:
    std::vector<SavedAnimation> all_;
    uint64_t kept_ = 0;
    unsigned scripts_ = 0;
};

class Expectations;

// What a script's run tells beside its trace: each warning (a mistake the
// bench runs through, the sentence starting "warning: ") and, with
// keep-going, each expect that missed; with the script line.
using ScriptNote = std::function<void(unsigned line, const std::string &sentence)>;

class ScriptRunner {
public:
    ScriptRunner(Bench &bench, LoadedModule *module) : bench_(bench), module_(module) {}

    // Where `png` steps put files named without a folder ("" = as given).
    void set_png_dir(const std::string &dir) { png_dir_ = dir; }
    const std::vector<SavedPicture> &saved_pictures() const { return saved_; }
    // In the order of each one's first frame.
    const std::vector<SavedAnimation> &saved_animations() const { return animations_->all(); }
    // Shares the animations of `files` with other scripts of the command.
    void share_animations(AnimationFiles &files) {
        animations_ = &files;
        script_id_ = files.join();
    }

    // Runs one line (comments and blank lines do nothing).  Throws a
    // BenchError sentence without the script and line in front.
    void run_line(const std::string &line, unsigned number);
    // Unloads the module if no `unload` step did.  This closing unload is
    // not traced (so the last step's lines end with its own result); a
    // failure in it is still an error.
    void finish();
    bool module_loaded() const { return module_ != nullptr; }

    // `mouse` steps reach only the areas of this gauge header (0: any).
    void set_pointer_gauge(uint32_t gauge_header) { pointer_gauge_ = gauge_header; }

    // With counting on, routine results carry "instructions".
    void set_counting(bool on) { counting_ = on; bench_.set_counting(on); }

    // `expect` steps are answered from `e` (nullptr: they are read and
    // checked as text only, as `stats` and `previews` do).
    void set_expectations(Expectations *e) { expectations_ = e; }
    // Where warnings and kept-going misses go (nothing: they are dropped).
    void set_notes(ScriptNote note) { note_ = std::move(note); }
    // Warnings are errors: the step is refused with the sentence.
    void set_strict(bool on) { strict_ = on; }
    // A missed expect is told and the script goes on; see failures().
    void set_keep_going(bool on) { keep_going_ = on; }
    // Expects that missed while keep-going.
    unsigned failures() const { return failures_; }
    // The host installed the gauge already (a panel installs its gauges
    // before its script runs).
    void set_installed(bool on) { installed_ = on; }

private:
    void step(const std::vector<std::string> &words);
    LoadedModule &module();
    uint32_t routine(uint32_t GAUGEHDR::*slot, const char *what);
    void call_routine(uint32_t GAUGEHDR::*slot, const char *what, std::initializer_list<uint32_t> args, bool has_result);
    void emit_return(std::optional<int32_t> result, uint64_t instructions_before);
    void save_png(const std::vector<std::string> &words);
    void add_frame(const std::vector<std::string> &words);
    std::string png_path(const std::string &name) const;
    draw::TextWriter &label_text();
    void warn(const std::string &sentence);
    void need_installed(const std::string &step);
    void expect(std::string_view rest, unsigned number);
    void check_pointer_inside(int32_t x, int32_t y, uint32_t flags);
    std::optional<PIXPOINT> background_size();

    Bench &bench_;
    LoadedModule *module_;
    unsigned unloaded_at_ = 0;
    unsigned line_ = 0;  // of the step running
    bool counting_ = false;
    uint32_t pointer_gauge_ = 0;
    std::string png_dir_;
    std::vector<SavedPicture> saved_;
    std::unique_ptr<draw::TextWriter> label_text_;  // opened at the first frame label
    Expectations *expectations_ = nullptr;
    ScriptNote note_;
    bool strict_ = false, keep_going_ = false;
    unsigned failures_ = 0;
    bool installed_ = false;     // between an install and its kill
    unsigned installed_at_ = 0;  // the line of that install (0: before the script)
    unsigned killed_at_ = 0;     // the line of the last kill, while not installed again
    AnimationFiles own_animations_;
    AnimationFiles *animations_ = &own_animations_;
    unsigned script_id_ = own_animations_.join();
};

// Opens a script file, checked as every file from outside is
// (outside_file.h): "PATH: it is a FIFO, not a regular file".
std::ifstream open_script(const std::string &path);

// Reads line `number` of a script into `line`; false at the end.  A line
// longer than kMaxLineLength is refused while it is read, and a UTF-8
// byte-order mark before the first line is skipped.
bool read_script_line(std::istream &in, std::string &line, unsigned number);

// Number forms shared by the command line and the script.
int64_t parse_integer(const std::string &text, int64_t min, int64_t max, const std::string &what);
double parse_real(const std::string &text, const std::string &what);
// A variable by number or by its name among the gauges' (facts/variables.tsv).
uint32_t parse_variable(const std::string &word, const std::string &what);
// A `set` value with its unit, written apart ("20", "psi") or onto it
// ("20psi", "50%"), in the host's unit: psi as 144 psf, % of the variable's
// full scale.  No unit: the value as it is.
double parse_set_value(uint32_t var, std::string value, std::string unit);
// --base: a number that a 32-bit Windows could give a DLL as its base (see
// base_problem); the sentence of a refusal names the rule.
uint32_t parse_base(const std::string &text);
// Mouse-event flags: a number, or event names joined with '+' ("drag",
// "click+release"; see mouse_events.h).
uint32_t parse_mouse_flags(const std::string &text, const std::string &what);
// True for a word that begins a step of a `run` script.
bool is_script_step(const std::string &word);
// Every step of a `run` script, for "did you mean".
const std::vector<std::string> &script_step_names();
// "unknown step \"instal\" (did you mean install?)", from these names.
std::string unknown_step(const std::string &word, const std::vector<std::string> &names);
// "single|double|extended [nearest|down|up|zero] [masked|unmasked]", as words.
FpuSetting parse_fpu_setting(const std::vector<std::string> &words);

// `gaugebench run`: returns the process exit code.
struct RunRequest {
    std::string module_path;
    std::string script_path = "-";
    LoadOptions load;
    BenchConfig config;
    bool count_instructions = false;
    std::string png_dir;  // for `png` steps; "" = the current folder
    bool strict = false;      // --strict: warnings fail the run
    bool keep_going = false;  // --keep-going: every missed expect is told, the run goes on
};
int run_command(const RunRequest &request, std::istream &script, std::ostream &out, std::ostream &err);
// The same run on a bench that exists already (its trace and configuration
// stand; request.config is not read), left with no module loaded, so that
// one bench and its emulator serve many runs.
int run_command(Bench &bench, const RunRequest &request, std::istream &script, std::ostream &err);

}  // namespace bench
