/*
 * Locates the folder whose modules a panel uses and resolves a gauge line's module name in it.
 * find_gauges_folder takes --gauges as given, then tries Gauges in the simulator's folder when the
 * panel lies under a folder called Aircraft, then Gauges beside the panel's folder, and otherwise
 * falls back to the build's folder with a sentence saying where it looked. GaugeModules::find
 * tries NAME.gau, then NAME.cab, and otherwise builds a reason. It lists the folder only when it
 * needs a "did you mean" suggestion.
 */
#include "gauges_folder.h"

#include "command_line.h"
#include "errors.h"
#include "panel_view.h"

namespace bench {

namespace fs = std::filesystem;
using panel::ascii_lower;

namespace {

// The folder in `parent` called `name` whatever its case, or nullopt.
std::optional<fs::path> folder_in(const fs::path &parent, const std::string &name) {
    // With an error code an unreadable folder yields no entries instead of throwing; `name` must
    // be lowercase, and the first entry in listing order that matches wins.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(parent, ec))
        if (ascii_lower(entry.path().filename().string()) == name && entry.is_directory(ec)) return entry.path();
    return std::nullopt;
}

}  // namespace

std::string GaugesFolder::whose() const {
    switch (source) {
    case Source::simulator: return "the simulator's";
    case Source::beside_panel: return "beside the panel's folder";
    case Source::build: return "the build's own";
    case Source::named: break;
    }
    // Source::named breaks out of the switch to reach this.
    return "as named";
}

GaugesFolder find_gauges_folder(const panel::PanelConfig &config, const std::string &named, const std::string &dist_dir) {
    if (!named.empty()) return {named, GaugesFolder::Source::named, ""};
    // Walked up by name: a panel given as "." or "../panel" has its folders
    // all the same.
    std::error_code ec;
    // Made absolute and normalized so "." or "../panel" gives real parents:
    // /SIM/Aircraft/Plane/panel/panel.cfg gives panel /SIM/Aircraft/Plane/panel, aircraft
    // /SIM/Aircraft/Plane, aircraft list /SIM/Aircraft, simulator /SIM.
    fs::path panel_folder = fs::absolute(fs::path(config.path), ec).lexically_normal().parent_path();
    fs::path aircraft = panel_folder.parent_path();
    fs::path aircraft_list = aircraft.parent_path();
    fs::path simulator = aircraft_list.parent_path();
    // Near the root parent_path returns the path itself, so the two being equal means there is no
    // folder above the aircraft's.
    bool in_simulator = aircraft_list != aircraft && ascii_lower(aircraft_list.filename().string()) == "aircraft";
    if (in_simulator)
        if (std::optional<fs::path> gauges = folder_in(simulator, "gauges"))
            return {gauges->string(), GaugesFolder::Source::simulator, ""};
    if (std::optional<fs::path> gauges = folder_in(aircraft, "gauges"))
        return {gauges->string(), GaugesFolder::Source::beside_panel, ""};
    std::string where =
        in_simulator ? "there is no Gauges folder in the simulator's folder " + simulator.string() +
                           " (two above the aircraft's) nor beside the panel's folder"
                     : "the panel is not in a simulator's Aircraft folder and has no Gauges folder beside its folder";
    return {dist_dir, GaugesFolder::Source::build,
            "the gauges are the build's own, from " + dist_dir + ": " + where + " (--gauges DIR names another)"};
}

const std::vector<std::string> &GaugeModules::names() {
    if (!listed_) {
        // Set before listing, so a folder that cannot be read is not listed again on the next
        // miss.
        listed_ = true;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(folder_, ec)) {
            std::string extension = ascii_lower(entry.path().extension().string());
            if (extension == ".gau" || extension == ".cab") names_.push_back(entry.path().stem().string());
        }
    }
    return names_;
}

GaugeModules::Found GaugeModules::find(const std::string &name) {
    Found found;
    found.file = panel::find_in_folder(folder_, name + ".gau");
    if (found.file) return found;
    // XML gauges come packed in a cabinet of the module's name.
    if (std::optional<fs::path> cab = panel::find_in_folder(folder_, name + ".cab")) {
        found.reason = other_pack_sentence(one_line(cab->filename().string()) + " is a cabinet of XML gauges");
        found.other_pack = true;
        return found;
    }
    found.reason = "no " + name + ".gau in " + folder_;
    // The host adds the extension itself: "Lamp.gau!Lamp" is Lamp.gau.gau to it.
    std::string lower = ascii_lower(name);
    // A name already ending in .gau or .cab (longer than the extension) records that extension,
    // and then no close name is suggested, since why() explains the doubled extension instead.
    for (const char *extension : {".gau", ".cab"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, extension) == 0) found.extension = extension;
    if (found.extension.empty())
        if (std::string near = cli::closest(name, names()); !near.empty()) found.reason += " (did you mean " + near + "?)";
    return found;
}

std::string GaugeModules::Found::why(const panel::PanelGauge &line) const {
    if (extension.empty()) return reason;
    // Removes the written extension from the line's module: "Lamp.gau" with gauge "Lamp" gives the
    // advice "write Lamp!Lamp".
    std::string bare = line.module.substr(0, line.module.size() - extension.size());
    return reason + ": a gauge line names the module without " + extension + ", which the host adds itself, so write " +
           bare + (line.gauge.empty() ? "" : "!" + line.gauge);
}

std::string other_pack_sentence(const std::string &what) {
    return "a gauge of another pack, which the bench cannot run: " + what;
}

}  // namespace bench
