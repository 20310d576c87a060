// Scripts of any text run against a real gauge module, the way
// `gaugebench run MODULE -` runs them: every input either runs to the end
// (exit 0, nothing on stderr but warnings "-:LINE: warning: sentence") or
// stops with exactly one line "-:LINE: sentence" after any warnings, and
// exit 1.  The module is the gauge of the table
// (facts/gauges.ini) named anywhere in the script, the longest name that is
// (seeds carry it in a comment), else the table's first.
//
// `png FILE` and `frame FILE MS` steps are turned into comments first: a
// fuzzer must not write files under names it made up, anywhere on the machine.
//
// One bench serves many runs (run_command leaves it with no module loaded):
// a new one (its emulator above all) costs more than most scripts.  What a
// script sets on the bench itself (variables, queued sound results, the
// light, the model, the FPU precision) outlives its run until the bench is
// made afresh, every kRunsPerBench runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "gauge_table.h"
#include "script.h"

// This build's modules (cmake/build_paths.cmake).
extern const char kDefaultModules[];

namespace {

constexpr unsigned kRunsPerBench = 1000;

struct Fresh {
    bench::Trace quiet;
    bench::Bench bench{quiet};
};

std::string module_for(const std::string &script) {
    const char *dir = std::getenv("WEXA_FUZZ_MODULES");
    std::string folder = dir ? dir : kDefaultModules;
    std::string found = wexa_gauges[0].module;
    size_t longest = 0;
    for (const wexa_gauge &g : wexa_gauges) {
        std::string name = g.module;
        if (name.size() > longest && script.find(name) != std::string::npos) {
            found = name;
            longest = name.size();
        }
    }
    return folder + "/" + found + ".gau";
}


[[noreturn]] void finding(const char *what, int rc, const std::string &err) {
    std::fprintf(stderr, "%s (exit %d, stderr \"%s\")\n", what, rc, err.c_str());
    std::abort();
}

// Each module is loaded once on its own, with a script that only installs
// it: a module that does not load makes every input a refusal, which says
// nothing of the script reader.  (Looked for in the runs' messages instead,
// the words are soon in the fuzzer's dictionary and echoed by a script.)
void loads_on_its_own(bench::Bench &bench, const std::string &module_path) {
    static std::set<std::string> loaded;
    if (loaded.count(module_path)) return;
    bench::RunRequest request;
    request.module_path = module_path;
    std::istringstream in("install\nkill\n");
    std::ostringstream err;
    int rc = bench::run_command(bench, request, in, err);
    if (rc != 0) finding("the module itself did not load", rc, err.str());
    loaded.insert(module_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::unique_ptr<Fresh> fresh;
    static unsigned runs = 0;
    if (!fresh || ++runs % kRunsPerBench == 0) fresh = std::make_unique<Fresh>();
    std::string script = fuzz_check::without_file_steps(std::string(reinterpret_cast<const char *>(data), size));
    bench::RunRequest request;
    request.module_path = module_for(script);
    loads_on_its_own(fresh->bench, request.module_path);
    std::istringstream in(script);
    std::ostringstream err;
    int rc = bench::run_command(fresh->bench, request, in, err);
    std::string e = err.str();
    if (rc != 0 && rc != 1) finding("unexpected exit code", rc, e);
    std::string fault = fuzz_check::messages_fault(e, rc, true);
    if (!fault.empty()) finding(fault.c_str(), rc, e);
    if (!fresh->bench.modules().empty()) finding("the run left its module loaded", rc, e);
    return 0;
}
