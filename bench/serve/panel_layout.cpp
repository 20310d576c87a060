/*
 * Plans one window of a panel for the live page and describes it in JSON. plan_panel reads the
 * config, picks the window, loads its background and finds the gauges folder. It then tries each
 * module the window names in a quiet probe bench, so each line of the window gets a Place that
 * either names the session's gauge or says why the line is drawn as an outline. Once the session
 * knows each gauge's size, panel_warnings gathers the diagnostics `panel` prints, sorted by line.
 * panel_layout gives the page every place's box in background pixels, plus the background both
 * unlit and lit.
 */
#include "panel_layout.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "bench.h"
#include "errors.h"
#include "gauges_folder.h"
#include "panel.h"
#include "panel_check.h"
#include "panel_view.h"
#include "png_memory.h"

namespace bench::serve {

namespace fs = std::filesystem;
using nlohmann::json;
using panel::ascii_lower;

PanelPlan plan_panel(const std::string &panel_path, std::optional<unsigned> window, const std::string &gauges_dir,
                     const std::string &dist_dir) {
    PanelPlan plan;
    plan.config = panel::read_panel_config(panel_path);
    // A config with errors is not served: all its diagnostics go into one BenchError, with the
    // last character of describe_all's text dropped.
    if (plan.config.has_errors()) {
        std::string all = panel::describe_all(plan.config.path, plan.config.diagnostics);
        all.pop_back();
        throw BenchError(all);
    }
    // With no window asked for, the file's first window is used.
    plan.window = window ? &plan.config.need_window(*window) : &plan.config.windows.front();
    plan.background = panel::load_background(plan.config, *plan.window);
    plan.gauges = find_gauges_folder(plan.config, gauges_dir, dist_dir);
    std::error_code ec;
    // The error_code form makes a folder that cannot be examined count as missing instead of
    // throwing.
    if (!fs::is_directory(plan.gauges.path, ec)) throw BenchError("the gauges folder " + plan.gauges.path + " does not exist");
    GaugeModules modules(plan.gauges.path);

    // Each module is tried once in a quiet bench of its own: what loads
    // goes on the session, anything else is an outline.
    Trace quiet;
    Bench probe(quiet);
    // Keyed by lower-case name, so lines naming "Alt" and "ALT" load the module once and add one
    // module path; later lines reuse the Place kept here.
    std::map<std::string, PanelPlan::Place> tried;  // by lower-case module name
    std::map<std::string, GaugeModules::Found> missing;
    std::map<std::string, LoadedModule *> loaded;
    for (const panel::PanelGauge &line : plan.window->gauges) {
        std::string key = ascii_lower(line.module);
        auto it = tried.find(key);
        if (it == tried.end()) {
            PanelPlan::Place place;
            GaugeModules::Found found = modules.find(line.module);
            if (std::optional<fs::path> file = found.file) {
                LoadedModule *m = nullptr;
                try {
                    m = &probe.load(file->string());
                    // Recorded before the gauge starts, so a module that faults while starting is
                    // still unloaded at the end.
                    loaded[key] = m;
                    // A module that faults as it starts is an outline, as `panel` draws it,
                    // rather than a panel that cannot be served.
                    panel::start_gauge(probe, *m);
                    // The kill routine runs right after the start when the header names one; a
                    // fault in the start or the kill makes the module an outline.
                    if (uint32_t kill = probe.gauge_header(*m).kill) probe.call(kill, {}, "gauge kill");
                    place.gauge = m->name();
                    plan.module_paths.push_back(file->string());
                } catch (const NotForTheBench &e) {
                    place.why = other_pack_sentence(e.brief);
                } catch (const BenchError &e) {
                    // A set m means the load worked and the start or kill faulted, hence the
                    // "stopped: " prefix; a failed load keeps its own sentence.
                    place.why = m ? "stopped: " + std::string(e.what()) : e.what();
                }
            } else {
                // A module not found gets no reason yet: the reason is made below for each line,
                // from that line's gauge name.
                missing.emplace(key, found);
            }
            it = tried.emplace(key, place).first;
        }
        // A copy, so clearing the gauge for one line's name mismatch leaves the cached place
        // untouched for other lines of the same module.
        PanelPlan::Place place = it->second;
        place.line = &line;
        // The line's own gauge name goes into the advice for a module not there.
        if (auto m = missing.find(key); m != missing.end()) place.why = m->second.why(line);
        // The module runs, but not as this gauge: an outline, as in `panel`.
        if (auto m = loaded.find(key); m != loaded.end() && !place.gauge.empty()) {
            if (std::string why = panel::gauge_name_mismatch(line, probe, *m->second); !why.empty()) {
                place.gauge.clear();
                place.why = why;
            }
        }
        plan.places.push_back(place);
    }
    for (auto &[key, m] : loaded) {
        try {
            probe.unload(*m);
        } catch (const BenchError &) {
            // A module that faulted as it started may fault again as it goes; the place says why already.
        }
    }
    return plan;
}

std::vector<panel::PanelDiagnostic> panel_warnings(const PanelPlan &plan, std::span<const GaugeShape> shapes) {
    std::vector<panel::PlacedGauge> placed;
    for (const PanelPlan::Place &p : plan.places) {
        if (p.gauge.empty()) {
            // An outline's units are what its line gives; a gauge's come from the size the session
            // reports for it.
            placed.push_back({p.line, panel::given_units(*p.line)});
        } else {
            const GaugeShape &shape = find_gauge(p.gauge, shapes);
            placed.push_back({p.line, panel::gauge_units(*p.line, shape.width, shape.height)});
        }
    }
    std::vector<panel::PanelDiagnostic> warnings = plan.config.diagnostics;
    std::vector<panel::PanelDiagnostic> listed = panel::window_list_warnings(plan.config, {plan.window});
    warnings.insert(warnings.end(), listed.begin(), listed.end());
    std::vector<panel::PanelDiagnostic> more = panel::layout_warnings(*plan.window, plan.background.space, placed);
    warnings.insert(warnings.end(), more.begin(), more.end());
    // Stable, so diagnostics on the same line keep their order: config first, then window list,
    // then layout.
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const panel::PanelDiagnostic &a, const panel::PanelDiagnostic &b) { return a.line < b.line; });
    return warnings;
}

json panel_layout(const PanelPlan &plan, std::span<const GaugeShape> shapes) {
    const panel::WindowSpace &space = plan.background.space;
    json places = json::array();
    for (const PanelPlan::Place &p : plan.places) {
        json place{{"key", p.line->key}, {"name", p.line->name()}};
        panel::Units units;
        if (!p.gauge.empty()) {
            const GaugeShape &shape = find_gauge(p.gauge, shapes);
            units = panel::gauge_units(*p.line, shape.width, shape.height);
            place["gauge"] = p.gauge;
        } else {
            // Here an outline is sized by outline_units, while panel_warnings uses given_units.
            units = panel::outline_units(*p.line);
            place["outline"] = p.why;
        }
        // The line's position and size, mapped into the background's pixel space, give the page's
        // [left, top, width, height].
        panel::PixelBox box = space.box(p.line->x, p.line->y, units.width, units.height);
        place["box"] = {box.left, box.top, box.width, box.height};
        places.push_back(std::move(place));
    }
    json background{
        {"off", png_data_url(encode_png(plan.background.picture))},
        {"on", png_data_url(encode_png(panel::lit_background(plan.background.picture, draw::PanelLight::on)))}};
    return json{{"window", plan.window->key()},
                {"title", plan.window->title},
                {"width", space.pixel_width},
                {"height", space.pixel_height},
                {"background", background},
                {"places", places}};
}

}  // namespace bench::serve
