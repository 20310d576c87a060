// Where `check`, `panel` and `serve --panel` find a panel's modules, and
// what they say of a module a gauge line names that they cannot run.
//
// The folder, unless --gauges names one:
//   1. the simulator's Gauges, when the panel lies in an aircraft of a
//      simulator's folders (SIM\Aircraft\PLANE\panel\panel.cfg: the folder
//      above the aircraft's is called Aircraft, and SIM, two above the
//      aircraft's, holds Gauges): those are the modules the simulator
//      loads for that panel, and no others;
//   2. a Gauges folder beside the panel's folder, as the add-on archive
//      unpacks (Wexa_Gauges-N\Panel beside Wexa_Gauges-N\Gauges);
//   3. the build's dist/, said in the first line of the command's output,
//      with where it looked.
// Folder names are matched without regard to case, as Windows matches them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panel_config.h"

namespace bench {

struct GaugesFolder {
    enum class Source { named, simulator, beside_panel, build };
    std::string path;
    Source source = Source::named;
    // Source::build: one sentence that says so and where the others were
    // looked for, for the first line of the command's output.
    std::string fallback;
    // "the simulator's", "beside the panel", ...: said after the path.
    std::string whose() const;
};

// `named` (--gauges) as given, else found as above.  `dist_dir` is the
// build's modules' folder.
GaugesFolder find_gauges_folder(const panel::PanelConfig &config, const std::string &named, const std::string &dist_dir);

// The modules of one gauges folder, looked up by the module part of a
// gauge line ("Wexa_Warn_Oil" for Wexa_Warn_Oil.gau), as the host looks
// them up: by name, without regard to case.  The folder is listed once,
// for "did you mean".
class GaugeModules {
public:
    explicit GaugeModules(std::string folder) : folder_(std::move(folder)) {}

    struct Found {
        std::optional<std::filesystem::path> file;  // the .gau
        // The host loads what is there but the bench does not run it (a
        // cabinet of XML gauges): a note, not an error.
        bool other_pack = false;
        // Without a file: why, for the line `line` naming the module, after
        // "gaugeNN module!gauge: ".
        std::string why(const panel::PanelGauge &line) const;

        std::string reason;     // the sentence, but for what a line adds
        std::string extension;  // ".gau" or ".cab" when the name has one written in
    };
    // `module` as a gauge line names it (without .gau).
    Found find(const std::string &module);

    const std::string &folder() const { return folder_; }

private:
    const std::vector<std::string> &names();
    std::string folder_;
    std::vector<std::string> names_;  // modules (.gau) and cabinets (.cab), without the extension
    bool listed_ = false;
};

// What `check` notes ("not checked: ...") and `panel` and `serve` outline
// for a gauge of another pack, which the simulator loads but the bench
// does not run (imports it does not provide, a run-time library's
// per-thread data, a cabinet of XML gauges); `what` says which, in a panel
// builder's words.
std::string other_pack_sentence(const std::string &what);

}  // namespace bench
