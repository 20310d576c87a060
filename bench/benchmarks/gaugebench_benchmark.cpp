// Figures of the bench's speed with the built modules (every gauge of
// facts/gauges.ini): module load
// time, calls per second into a module, frames drawn per second for each
// gauge, and the guest instructions of each routine (as `gaugebench stats`
// counts them).  A program that prints figures, not a test: nothing here
// passes or fails.
//
//   gaugebench_benchmark [DIST_DIR]      (default: dist)
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench.h"
#include "errors.h"
#include "gauge_table.h"
#include "host_services.h"
#include "script.h"
#include "stats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSecondsPerFigure = 0.4;

// Runs `work` in batches until kSecondsPerFigure has passed; returns the
// number of runs per second and the mean time of one run in microseconds.
struct Rate {
    double per_second;
    double microseconds;
};
Rate measure(const std::function<void()> &work) {
    work();  // warm: first calls translate guest code
    uint64_t runs = 0;
    auto start = Clock::now();
    double elapsed = 0;
    for (uint64_t batch = 1; elapsed < kSecondsPerFigure; batch *= 2) {
        for (uint64_t i = 0; i < batch; ++i) work();
        runs += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return Rate{double(runs) / elapsed, elapsed * 1e6 / double(runs)};
}

// One loaded, installed and updated gauge in a quiet bench.
struct Gauge {
    bench::Trace quiet;
    bench::Bench bench{quiet};
    bench::LoadedModule *module;
    bench::ScriptRunner runner;
    explicit Gauge(const std::string &path) : module(&bench.load(path)), runner(bench, module) {
        for (const char *step : {"install", "initialize", "update"}) runner.run_line(step, 0);
    }
    ~Gauge() {
        try {
            runner.run_line("kill", 0);
            runner.finish();
        } catch (...) {
        }
    }
    uint32_t routine(uint32_t GAUGEHDR::*slot) { return bench.gauge_header(*module).*slot; }
};

}  // namespace

int main(int argc, char **argv) {
    std::string dist = argc > 1 ? argv[1] : "dist";
    std::printf("gaugebench benchmark: modules from %s/, each figure measured for %.1f s\n\n", dist.c_str(),
                kSecondsPerFigure);
    try {
        std::printf("%-24s %14s %16s %16s %16s %14s\n", "module", "load+unload us", "empty call /s", "update /s",
                    "frames /s", "us per frame");
        for (const wexa_gauge &gauge : wexa_gauges) {
            const char *name = gauge.module;
            std::string path = dist + "/" + name + ".gau";
            bench::Trace quiet;
            bench::Bench loader(quiet);
            Rate load = measure([&] { loader.unload(loader.load(path)); });

            Gauge g(path);
            // The module init routine returns at once: what one call into
            // the module costs the bench.
            GAUGESLINKAGE linkage = g.bench.cpu().read_as<GAUGESLINKAGE>(g.module->linkage);
            Rate empty = measure([&] { g.bench.call(linkage.module_init, {}, "module_init"); });
            uint32_t update = g.routine(&GAUGEHDR::update), draw = g.routine(&GAUGEHDR::draw);
            Rate updates = measure([&] { g.bench.call(update, {}, "gauge update"); });
            Rate frames = measure([&] { g.bench.call(draw, {}, "gauge draw"); });
            std::printf("%-24s %14.1f %16.0f %16.0f %16.0f %14.1f\n", name, load.microseconds, empty.per_second,
                        updates.per_second, frames.per_second, frames.microseconds);
        }

        std::printf("\nOwn guest instructions per call (the module's code only; built-in exercise of gaugebench "
                    "stats):\n\n");
        for (const wexa_gauge &gauge : wexa_gauges) {
            const char *name = gauge.module;
            bench::StatsReport r = bench::profile_module(dist + "/" + name + ".gau", "");
            std::printf("%s (%llu bytes: code %llu, data %llu, resources %llu, headers %llu)\n", name,
                        (unsigned long long)r.sizes.file, (unsigned long long)r.sizes.code,
                        (unsigned long long)r.sizes.data, (unsigned long long)r.sizes.resources,
                        (unsigned long long)r.sizes.headers);
            for (const bench::RoutineProfile &p : r.routines)
                std::printf("  %-24s %8.1f instructions  %8.2f us per call\n", p.role.c_str(), p.own_per_call(),
                            p.microseconds_per_call());
        }
    } catch (const bench::BenchError &e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
