#include "check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include "bench.h"
#include "command_line.h"
#include "errors.h"
#include "gauges_folder.h"
#include "host_services.h"
#include "panel.h"
#include "panel_check.h"
#include "trace.h"

namespace bench {

namespace fs = std::filesystem;
using panel::PanelDiagnostic;

namespace {

// A module as the panel would run it: its gauge's natural size and name,
// or why it cannot run (`unchecked`: what the host loads but the bench
// does not run, a note; else an error); and the first line that places
// it, where what goes wrong as it closes is told.
struct ModuleStatus {
    LoadedModule *loaded = nullptr;
    int width = 0, height = 0;
    std::string gauge;
    std::string why;
    // Not in the gauges folder as a .gau: what was found instead.
    std::optional<GaugeModules::Found> missing;
    bool unchecked = false;
    const panel::PanelGauge *first_line = nullptr;
};

// The bench runs the gauges built as ours are (no C runtime, nothing
// imported but the sound library); a gauge of another pack loads in the
// host all the same.
const char kUnchecked[] = "not checked: ";

// Findings about gauge lines, listed one by one up to kMaxListed of a kind
// and then counted on one line, at the first line not listed, as the
// layout's warnings are: a panel.cfg of 200,000 lines gives a page, not
// 200,000 lines.
class Listing {
public:
    // `rest` says what the lines not listed have, after "gaugeNN and N more
    // gauge lines after it: ".
    void add(std::vector<PanelDiagnostic> &found, const std::string &kind, const panel::PanelGauge &g,
             PanelDiagnostic finding, const std::string &rest) {
        Kind &k = kinds_[kind];
        if (k.listed < panel::kMaxListed) {
            ++k.listed;
            found.push_back(std::move(finding));
            return;
        }
        if (!k.unlisted++) k.first = {g.line, finding.kind, g.key + " and N " + rest};
    }
    void finish(std::vector<PanelDiagnostic> &found) {
        for (auto &[name, k] : kinds_) {
            if (!k.unlisted) continue;
            std::string &sentence = k.first.sentence;
            std::string more = k.unlisted == 1 ? "" : " and " + std::to_string(k.unlisted - 1) + " more gauge lines after it";
            sentence.replace(sentence.find(" and N "), 7, more + ": ");
            sentence += ", not listed one by one (the first " + std::to_string(panel::kMaxListed) + " of this kind are)";
            k.first.count = k.unlisted;
            found.push_back(k.first);
        }
    }

private:
    struct Kind {
        size_t listed = 0, unlisted = 0;
        PanelDiagnostic first;
    };
    std::map<std::string, Kind> kinds_;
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
        std::vector<const panel::PanelWindow *> vcockpits;
        if (!request_.window)
            for (const panel::PanelWindow &w : config.vcockpits) vcockpits.push_back(&w);
        std::vector<PanelDiagnostic> listed = panel::window_list_warnings(config, windows);
        found.insert(found.end(), listed.begin(), listed.end());
        GaugesFolder folder = find_gauges_folder(config, request_.gauges_dir, build_dist_dir());
        gauges_dir_ = folder.path;
        std::error_code ec;
        if (!fs::is_directory(gauges_dir_, ec)) throw BenchError("the gauges folder " + gauges_dir_ + " does not exist");
        modules_in_folder_.emplace(gauges_dir_);
        // Not the simulator's gauges, nor the panel's own: said before
        // anything else, and counted as a note.
        size_t folder_notes = 0;
        if (!folder.fallback.empty()) {
            out << panel::describe(config.path, {0, PanelDiagnostic::Kind::note, folder.fallback}) << "\n";
            folder_notes = 1;
        }

        size_t gauges = 0;
        Listing listing;
        // What the panel would draw, counted against its budget as `panel`
        // counts it: every window's own pixels, then every gauge's box.
        struct Drawn {
            const panel::PanelWindow *window;
            panel::WindowSpace space;
            std::vector<std::pair<const panel::PanelGauge *, panel::Units>> boxes;
        };
        std::vector<Drawn> drawn;
        // The windows, then the virtual cockpits: their gauges, sizes and
        // textures alike, though `panel` draws only the windows.
        std::vector<const panel::PanelWindow *> sections = windows;
        sections.insert(sections.end(), vcockpits.begin(), vcockpits.end());
        for (const panel::PanelWindow *w : sections) {
            std::optional<panel::WindowSpace> space;
            try {
                // Without a bitmap the space is size_mm alone: no need to
                // paint a canvas that may be 16384 units square.
                if (w->vcockpit) {
                    std::vector<PanelDiagnostic> more = panel::vcockpit_warnings(*w);
                    found.insert(found.end(), more.begin(), more.end());
                    space = panel::vcockpit_space(config, *w);
                } else if (w->file.empty() && w->units_width)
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
                std::string why = m.loaded ? panel::gauge_name_mismatch(g, bench_, *m.loaded)
                                  : m.missing   ? m.missing->why(g)
                                                : m.why;
                std::string who = g.key + " " + one_line(g.name()) + ": ";
                if (!why.empty()) {
                    if (m.unchecked)
                        listing.add(found, "unchecked", g, {g.line, PanelDiagnostic::Kind::note, who + one_line(why)},
                                    std::string(kUnchecked) + "...");
                    else
                        listing.add(found, "error " + panel::ascii_lower(g.module), g,
                                    {g.line, PanelDiagnostic::Kind::error, who + one_line(why)},
                                    "naming " + one_line(g.module) + " too");
                    placed.push_back({&g, panel::given_units(g)});
                    draws.boxes.push_back({&g, panel::outline_units(g)});
                    continue;
                }
                placed.push_back({&g, panel::gauge_units(g, m.width, m.height)});
                draws.boxes.push_back({&g, *placed.back().units});
                // What the host makes of what the line leaves out.
                if (g.gauge.empty())
                    listing.add(found, "unnamed", g,
                                {g.line, PanelDiagnostic::Kind::note,
                                 who + "no gauge is named (module!gauge), so the host shows the module's first, " +
                                     one_line(m.gauge)},
                                "no gauge is named either");
                if (!g.width)
                    listing.add(found, "unsized", g,
                                {g.line, PanelDiagnostic::Kind::note,
                                 who + "no width is given, so it is drawn at the gauge's natural size, " +
                                     std::to_string(m.width) + " x " + std::to_string(m.height) + " units"},
                                "no width is given either");
            }
            if (space) {
                std::vector<PanelDiagnostic> more = panel::layout_warnings(*w, *space, placed);
                found.insert(found.end(), more.begin(), more.end());
                if (space->pixel_width > 0 && !w->vcockpit) drawn.push_back(std::move(draws));
            }
        }
        listing.finish(found);
        check_budget(config, drawn, found);
        close(found);

        // In line order; on one line errors, then warnings, then notes.
        std::stable_sort(found.begin(), found.end(), [](const PanelDiagnostic &a, const PanelDiagnostic &b) {
            return a.line != b.line ? a.line < b.line : a.kind < b.kind;
        });
        out << panel::describe_all(config.path, found);
        // A line that counts repeats stands for each of them.
        size_t counts[3] = {};
        for (const PanelDiagnostic &d : found) counts[int(d.kind)] += d.count;
        size_t errors = counts[int(PanelDiagnostic::Kind::error)], warnings = counts[int(PanelDiagnostic::Kind::warning)];
        size_t notes = counts[int(PanelDiagnostic::Kind::note)] + folder_notes;
        auto count = [](size_t n, const char *one, const char *many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
        std::string noted = notes ? ", " + count(notes, "note", "notes") : "";
        out << one_line(config.path) << ": ";
        if (!errors && !warnings)
            out << "no problems (" << count(windows.size(), "window", "windows") << ", "
                << (vcockpits.empty() ? "" : count(vcockpits.size(), "virtual cockpit", "virtual cockpits") + ", ")
                << count(gauges, "gauge", "gauges")
                << ", gauges from " << one_line(gauges_dir_) << ")" << (notes ? ";" + noted.substr(1) : "") << "\n";
        else
            out << count(errors, "error", "errors") << ", " << count(warnings, "warning", "warnings") << noted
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
            for (const auto &entry : d.boxes) {
                // a named pointer, not a structured binding: C++17 lambdas cannot capture those
                const auto *line = entry.first;
                const auto &units = entry.second;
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
        GaugeModules::Found found = modules_in_folder_->find(name);
        if (!found.file) {
            m.unchecked = found.other_pack;
            if (m.unchecked) m.why = kUnchecked + found.reason;
            else m.missing = found;
            return m;
        }
        std::optional<fs::path> file = found.file;
        try {
            m.loaded = &bench_.load(file->string());
            m.gauge = panel::gauge_header_name(bench_.cpu(), bench_.gauge_header(*m.loaded).name.addr);
            // As the panel opens and draws its first frame, which gives the
            // gauge's own size; a gauge that faults there stops.
            draw::Canvas frame = panel::start_gauge(bench_, *m.loaded);
            m.width = frame.width();
            m.height = frame.height();
        } catch (const NotForTheBench &e) {
            m.why = kUnchecked + other_pack_sentence(e.brief);
            m.unchecked = true;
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
    std::optional<GaugeModules> modules_in_folder_;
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
