// The live panel's session over any module file, under any file name (see
// named_module.h): the PanelSession that `serve` makes, from the file's
// bytes, then what the page does with it: describe the panel, click and
// drag in each mouse area, turn the light on, set every control to its ends
// with an update after each, and ask for the state with every picture.
//
// The session reads the bench's trace lines again for its log, so whatever
// a module puts in them (its name, its sound resources' names, what it
// sends) reaches that parser here.  The session either starts or is refused
// with one sentence; afterwards a gauge that faults is stopped, as the page
// shows it, and nothing else may go wrong: every answer is JSON that is
// written without an exception and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "named_module.h"
#include "panel_session.h"

namespace {

using nlohmann::json;
using bench::serve::PanelSession;

constexpr uint64_t kBudget = 200'000;  // per call, far more than any gauge routine needs

[[noreturn]] void finding(const char *what, const std::exception &e) {
    std::fprintf(stderr, "%s: %s: %s\n", what, typeid(e).name(), e.what());
    std::abort();
}

// An answer as the server sends it.
void send(const json &answer, const char *what) {
    std::string body;
    try {
        body = answer.dump();
    } catch (const std::exception &e) {
        finding(what, e);
    }
    fuzz_check::valid_utf8(body, what);
}

// A page action: a stopped gauge's 409 or a gauge that faults now (its
// sentence) are answers the page shows; anything else escaping is a finding.
template <class Action>
void page_action(const char *what, Action &&action) {
    try {
        action();
    } catch (const bench::serve::RequestError &e) {
        if (e.status() != 409) finding(what, e);
    } catch (const bench::BenchError &) {
    } catch (const std::exception &e) {
        finding(what, e);
    }
}

void use_like_the_page(PanelSession &session) {
    json panel = session.describe();
    send(panel, "describe");
    for (const json &g : panel["gauges"]) {
        std::string name = g["name"].get<std::string>();
        for (const json &area : g["areas"]) {
            int64_t left = area["box"][0], top = area["box"][1], width = area["box"][2], height = area["box"][3];
            int32_t x = int32_t(left + width / 2), y = int32_t(top + height / 2);
            for (auto action : {bench::serve::PointerAction::click, bench::serve::PointerAction::drag})
                page_action("pointer", [&] { session.pointer({name, x, y, action}); });
        }
    }
    page_action("light", [&] { session.set_light({true}); });
    for (const auto &control : bench::serve::variable_controls()) {
        for (double value : {control.max, control.min}) {
            page_action("set", [&] { session.set_variable({control.var, value}); });
            page_action("update", [&] { session.update(); });
        }
    }
    send(session.state(0, 0, true), "state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::NamedModule input = fuzz_check::split_named_module(data, size);
    bench::BenchConfig config;
    config.instruction_budget = kBudget;
    std::unique_ptr<PanelSession> session;
    fuzz_check::refused_cleanly([&] {
        std::vector<std::vector<uint8_t>> files;
        files.push_back(std::move(input.file));
        session = std::make_unique<PanelSession>(std::vector<std::string>{input.path}, config, false, std::move(files));
    });
    if (!session) return 0;
    try {
        use_like_the_page(*session);
        session.reset();  // kills the gauge and unloads the module
    } catch (const std::exception &e) {
        finding("the session", e);
    }
    return 0;
}
