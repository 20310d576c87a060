#include "check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include "bench.h"
#include "errors.h"
#include "host_services.h"
#include "panel.h"
#include "panel_check.h"
#include "trace.h"

namespace bench {

namespace fs = std::filesystem;
using panel::PanelDiagnostic;

namespace {

// A module as the panel would run it: its gauge's natural size, or why it
// cannot run; and the first line that places it, where what goes wrong as
// it closes is told.
struct ModuleStatus {
    LoadedModule *loaded = nullptr;
    int width = 0, height = 0;
    std::string why;
    const panel::PanelGauge *first_line = nullptr;
};

class Checker {
public:
    Checker(const CheckRequest &request) : request_(request), bench_(quiet_) {}
    // Only a check that stopped early leaves modules: close() told of the rest.
    ~Checker() { bench_.discard_modules(); }

    int run(std::ostream &out) {
        panel::PanelConfig config = panel::read_panel_config(request_.panel);
        std::vector<PanelDiagnostic> found = config.diagnostics;
        std::vector<const panel::PanelWindow *> windows;
        if (request_.window) windows.push_back(&config.need_window(*request_.window));
        else
            for (const panel::PanelWindow &w : config.windows) windows.push_back(&w);
        gauges_dir_ = request_.gauges_dir.empty() ? default_gauges_folder(config, build_dist_dir()) : request_.gauges_dir;
        std::error_code ec;
        if (!fs::is_directory(gauges_dir_, ec)) throw BenchError("the gauges folder " + gauges_dir_ + " does not exist");

        size_t gauges = 0;
        // What the panel would draw, counted against its budget as `panel`
        // counts it: every window's own pixels, then every gauge's box.
        struct Drawn {
            const panel::PanelWindow *window;
            panel::WindowSpace space;
            std::vector<std::pair<const panel::PanelGauge *, panel::Units>> boxes;
        };
        std::vector<Drawn> drawn;
        for (const panel::PanelWindow *w : windows) {
            std::optional<panel::WindowSpace> space;
            try {
                // Without a bitmap the space is size_mm alone: no need to
                // paint a canvas that may be 16384 units square.
                if (w->file.empty() && w->units_width)
                    space = panel::WindowSpace{*w->units_width, *w->units_height, *w->units_width, *w->units_height};
                else
                    space = panel::load_background(config, *w).space;
            } catch (const panel::PanelFault &fault) {
                found.push_back({fault.line, PanelDiagnostic::Kind::error, fault.sentence});
                // The gauges can still be placed in the window's units.
                if (w->units_width) space = panel::WindowSpace{0, 0, *w->units_width, *w->units_height};
            }
            std::vector<panel::PlacedGauge> placed;
            Drawn draws{w, space.value_or(panel::WindowSpace{}), {}};
            for (const panel::PanelGauge &g : w->gauges) {
                ++gauges;
                ModuleStatus &m = module(g.module);
                if (!m.first_line) m.first_line = &g;
                std::string why = m.loaded ? panel::gauge_name_mismatch(g, bench_, *m.loaded) : m.why;
                if (!why.empty()) {
                    found.push_back({g.line, PanelDiagnostic::Kind::error, g.key + " " + one_line(g.name()) + ": " + one_line(why)});
                    placed.push_back({&g, panel::given_units(g)});
                    draws.boxes.push_back({&g, panel::outline_units(g)});
                } else {
                    placed.push_back({&g, panel::gauge_units(g, m.width, m.height)});
                    draws.boxes.push_back({&g, *placed.back().units});
                }
            }
            if (space) {
                std::vector<PanelDiagnostic> more = panel::layout_warnings(*w, *space, placed);
                found.insert(found.end(), more.begin(), more.end());
                if (space->pixel_width > 0) drawn.push_back(std::move(draws));
            }
        }
        check_budget(config, drawn, found);
        close(found);

        std::stable_sort(found.begin(), found.end(),
                         [](const PanelDiagnostic &a, const PanelDiagnostic &b) { return a.line < b.line; });
        out << panel::describe_all(config.path, found);
        // A line that counts repeats stands for each of them.
        size_t errors = 0, warnings = 0;
        for (const PanelDiagnostic &d : found) (d.kind == PanelDiagnostic::Kind::error ? errors : warnings) += d.count;
        auto count = [](size_t n, const char *one, const char *many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
        out << one_line(config.path) << ": ";
        if (found.empty())
            out << "no problems (" << count(windows.size(), "window", "windows") << ", " << count(gauges, "gauge", "gauges")
                << ", gauges from " << one_line(gauges_dir_) << ")\n";
        else
            out << count(errors, "error", "errors") << ", " << count(warnings, "warning", "warnings")
                << (request_.strict && warnings ? " (--strict: warnings count)" : "") << "\n";
        return errors || (request_.strict && warnings) ? 1 : 0;
    }

private:
    template <class Drawn>
    void check_budget(const panel::PanelConfig &config, const std::vector<Drawn> &drawn, std::vector<PanelDiagnostic> &found) {
        panel::DrawBudget budget(config);
        auto counted = [&](auto &&count) {
            try {
                count();
            } catch (const panel::PanelFault &fault) {
                found.push_back({fault.line, PanelDiagnostic::Kind::error, fault.sentence});
            }
        };
        // Past the run's budget, panel stops at the first thing counted; so
        // is it told once here, and boxes too large of themselves each.
        for (const Drawn &d : drawn)
            if (!budget.spent()) counted([&] { budget.add_window(*d.window, d.space); });
        for (const Drawn &d : drawn)
            for (const auto &[line, units] : d.boxes) {
                panel::PixelBox box = d.space.box(line->x, line->y, units.width, units.height);
                if (!budget.spent()) counted([&] { budget.add_gauge(*line, box, d.space); });
                else if (int64_t(box.width) * box.height > panel::kMaxGaugePixels)
                    counted([&] { panel::DrawBudget(config).add_gauge(*line, box, d.space); });
            }
    }

    // The panel closes: each gauge that started is killed and its module
    // unloaded, as `panel` does; what faults there is an error too.
    void close(std::vector<PanelDiagnostic> &found) {
        for (auto &[key, m] : modules_) {
            if (!m.loaded) continue;
            LoadedModule &loaded = *m.loaded;
            m.loaded = nullptr;
            std::string fault;
            try {
                if (uint32_t kill = bench_.gauge_header(loaded).kill) bench_.call(kill, {}, "gauge kill");
            } catch (const BenchError &e) {
                fault = e.what();
            }
            try {
                bench_.unload(loaded);
            } catch (const BenchError &e) {
                if (fault.empty()) fault = e.what();
            }
            if (!fault.empty() && m.first_line)
                found.push_back({m.first_line->line, PanelDiagnostic::Kind::error,
                                 m.first_line->key + " " + one_line(m.first_line->name()) + ": " + one_line(fault)});
        }
    }

    ModuleStatus &module(const std::string &name) {
        std::string key = panel::ascii_lower(name);
        if (auto it = modules_.find(key); it != modules_.end()) return it->second;
        ModuleStatus &m = modules_[key];
        std::optional<fs::path> file = panel::find_in_folder(gauges_dir_, name + ".gau");
        if (!file) {
            m.why = "no " + name + ".gau in " + gauges_dir_;
            return m;
        }
        try {
            m.loaded = &bench_.load(file->string());
            // As the panel opens and draws its first frame, which gives the
            // gauge's own size; a gauge that faults there stops.
            draw::Canvas frame = panel::start_gauge(bench_, *m.loaded);
            m.width = frame.width();
            m.height = frame.height();
        } catch (const BenchError &e) {
            m.why = e.what();
            if (m.loaded) {
                try {
                    bench_.unload(*m.loaded);
                } catch (const BenchError &) {
                }
                m.loaded = nullptr;
            }
        }
        return m;
    }

    const CheckRequest &request_;
    Trace quiet_;
    Bench bench_;
    std::string gauges_dir_;
    std::map<std::string, ModuleStatus> modules_;  // by lower-case module name
};

}  // namespace

int check_command(const CheckRequest &request, std::ostream &out, std::ostream &err) {
    try {
        Checker checker(request);
        return checker.run(out);
    } catch (const BenchError &e) {
        out << std::flush;
        err << one_line(e.what()) << std::endl;
        return 1;
    }
}

}  // namespace bench
