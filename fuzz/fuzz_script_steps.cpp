// The script's step parser at full speed: lines of any text through a
// script runner that has no module, on one bench kept across inputs (made
// afresh every few thousand, so variables and queued sound results cannot
// pile up).  Every step's words are parsed before it needs the module, so
// each line either does its module-free work or ends in one sentence.
// The end-to-end target (fuzz_script) runs real modules, far slower.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "script.h"

namespace {

constexpr unsigned kInputsPerBench = 4096;

struct Fresh {
    bench::Trace trace;
    bench::Bench bench{trace};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::unique_ptr<Fresh> fresh;
    static unsigned inputs = 0;
    if (!fresh || ++inputs % kInputsPerBench == 0) fresh = std::make_unique<Fresh>();
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    bench::ScriptRunner runner(fresh->bench, nullptr);
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        // png and frame would write a file even without a module only after
        // a frame, which needs one; still, never let a made-up name near the
        // disk.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        words >> first;
        if (first == "png" || first == "frame") continue;
        fuzz_check::refused_cleanly([&] { runner.run_line(line, number); });
    }
    return 0;
}
