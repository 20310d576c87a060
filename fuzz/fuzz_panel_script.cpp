// Panel scripts of any text, run the way `gaugebench panel PANEL -` runs
// them on the sample panel (its gauges from the build's modules): the
// run ends with exit 0 and nothing on stderr but warning lines, or exit 1
// with exactly one line after any warnings.  The script reader (line cap, byte-order mark, words made one-line
// text), the panel's own steps (gauge, point, unload) and every run step
// that reaches a chosen gauge are fed.
//
// `png FILE` and `frame FILE MS` steps are turned into comments first, as in
// fuzz_script: a fuzzer must not write files under names it made up.  The window's own
// picture goes to one file in a folder of this process's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "panel.h"

// This build's modules and the sample panel (cmake/build_paths.cmake).
extern const char kDefaultModules[], kDefaultPanel[];

namespace {

[[noreturn]] void finding(const char *what, int rc, const std::string &err) {
    std::fprintf(stderr, "%s (exit %d, stderr \"%s\")\n", what, rc, err.c_str());
    std::abort();
}

const std::string &picture_path() {
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() / ("fuzz_panel_script-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "panel.png").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *panel = std::getenv("WEXA_FUZZ_PANEL");
    const char *modules = std::getenv("WEXA_FUZZ_MODULES");
    bench::PanelRequest request;
    request.panel = panel ? panel : kDefaultPanel;
    request.gauges_dir = modules ? modules : kDefaultModules;
    request.png = picture_path();
    request.script = "-";
    // The panel is run once with no script first: a module of it that does
    // not load makes every input a refusal.  (Looked for in the runs'
    // messages instead, the words are soon in the fuzzer's dictionary and
    // echoed by a script.)
    static bool panel_runs = false;
    if (!panel_runs) {
        std::istringstream none;
        std::ostringstream out, err;
        int rc = bench::panel_command(request, none, out, err);
        if (rc != 0) finding("the panel does not run with no script", rc, err.str());
        panel_runs = true;
    }
    std::istringstream script(fuzz_check::without_file_steps(std::string(reinterpret_cast<const char *>(data), size)));
    std::ostringstream out, err;
    int rc = bench::panel_command(request, script, out, err);
    std::string e = err.str();
    if (rc != 0 && rc != 1) finding("unexpected exit code", rc, e);
    std::string fault = fuzz_check::messages_fault(e, rc, false);
    if (!fault.empty()) finding(fault.c_str(), rc, e);
    return 0;
}
