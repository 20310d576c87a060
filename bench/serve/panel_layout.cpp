#include "panel_layout.h"

#include <filesystem>
#include <map>

#include "bench.h"
#include "errors.h"
#include "panel.h"
#include "png_memory.h"

namespace bench::serve {

namespace fs = std::filesystem;
using nlohmann::json;
using panel::ascii_lower;

PanelPlan plan_panel(const std::string &panel_path, std::optional<unsigned> window, const std::string &dist_dir) {
    PanelPlan plan;
    plan.config = panel::read_panel_config(panel_path);
    plan.window = window ? &plan.config.need_window(*window) : &plan.config.windows.front();
    plan.background = panel::load_background(plan.config, *plan.window);
    plan.gauges_dir = default_gauges_folder(plan.config, dist_dir);
    std::error_code ec;
    if (!fs::is_directory(plan.gauges_dir, ec)) throw BenchError("the gauges folder " + plan.gauges_dir + " does not exist");

    // Each module is tried once in a quiet bench of its own: what loads
    // goes on the session, anything else is an outline.
    Trace quiet;
    Bench probe(quiet);
    std::map<std::string, PanelPlan::Place> tried;  // by lower-case module name
    std::map<std::string, LoadedModule *> loaded;
    for (const panel::PanelGauge &line : plan.window->gauges) {
        std::string key = ascii_lower(line.module);
        auto it = tried.find(key);
        if (it == tried.end()) {
            PanelPlan::Place place;
            if (std::optional<fs::path> file = panel::find_in_folder(plan.gauges_dir, line.module + ".gau")) {
                try {
                    LoadedModule &m = probe.load(file->string());
                    loaded[key] = &m;
                    place.gauge = m.name();
                    plan.module_paths.push_back(file->string());
                } catch (const BenchError &e) {
                    place.why = e.what();
                }
            } else {
                place.why = "no " + line.module + ".gau in " + plan.gauges_dir;
            }
            it = tried.emplace(key, place).first;
        }
        if (auto m = loaded.find(key); m != loaded.end()) panel::check_gauge_name(plan.config, line, probe, *m->second);
        PanelPlan::Place place = it->second;
        place.line = &line;
        plan.places.push_back(place);
    }
    for (auto &[key, m] : loaded) probe.unload(*m);
    return plan;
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
            units = panel::outline_units(*p.line);
            place["outline"] = p.why;
        }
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
