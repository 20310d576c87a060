// The whole load of any file as a module, then its gauge driven once: map,
// relocate (at a forced base half the time), bind imports, library entry,
// Linkage and ImportTable, module init, then install, update, draw, a
// click and kill through the host services, and unload.  Code in the input
// runs in the emulator under a small instruction budget.  Everything must
// end in a BenchError sentence or succeed; the bench must stay usable.
//
// One bench serves many inputs: a new one (its emulator above all) costs
// more than most inputs.  Unloading frees what the host held for a module;
// what a module can leave outside its image (a sound it never released, a
// mouse table in host memory) goes with the bench, made afresh every
// kInputsPerBench inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench.h"
#include "fuzz_check.h"
#include "host_services.h"

namespace {

constexpr uint64_t kBudget = 200'000;  // far more than any gauge routine needs
constexpr unsigned kInputsPerBench = 1000;

bench::BenchConfig budgeted() {
    bench::BenchConfig config;
    config.instruction_budget = kBudget;
    return config;
}

struct Fresh {
    bench::Trace quiet;
    bench::Bench bench{quiet, budgeted()};
};

void drive(bench::Bench &b, bench::LoadedModule &m) {
    GAUGEHDR h = b.gauge_header(m);
    auto call = [&](uint32_t routine, std::initializer_list<uint32_t> args, const char *role) {
        if (routine) b.call(routine, args, role);
    };
    call(h.install, {m.base()}, "gauge install");
    call(h.update, {}, "gauge update");
    call(h.draw, {}, "gauge draw");
    b.host().pointer_event(10, 10, MOUSE_LEFTSINGLE | MOUSE_LEFTDRAG);
    call(h.kill, {}, "gauge kill");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::unique_ptr<Fresh> fresh;
    static unsigned inputs = 0;
    if (!fresh || ++inputs % kInputsPerBench == 0) fresh = std::make_unique<Fresh>();
    bench::Bench &b = fresh->bench;
    bench::LoadOptions options;
    if (size && (data[size - 1] & 1)) options.forced_base = 0x30000000;  // exercise relocation
    bench::LoadedModule *m = nullptr;
    fuzz_check::refused_cleanly([&] { m = &b.load_bytes(std::vector<uint8_t>(data, data + size), "fuzz.gau", options); });
    if (!m) return 0;
    fuzz_check::refused_cleanly([&] { drive(b, *m); });
    fuzz_check::refused_cleanly([&] { b.unload(*m); });
    if (!b.modules().empty() || b.cpu().nesting() != 0) __builtin_trap();
    return 0;
}
