// panel.cfg as panel builders write it: Windows-1252 text (a UTF-8 byte
// order mark means UTF-8), CRLF or LF lines, `//` and `;` comments whole
// or trailing, `[Window Titles]` and `[WindowNN]` sections.  Section and
// key names are case-insensitive, as the simulator reads them; unknown
// sections and keys are ignored.  Every refusal is one sentence, thrown as
// a BenchError with "FILE:LINE: " in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench::panel {

// Positions and sizes beyond this many panel units are refused: no panel
// is that large, and each unit may become a pixel.
constexpr int32_t kMaxPanelUnits = 16384;

// gaugeNN=module!gauge, x, y[, w[, h]]
struct PanelGauge {
    unsigned line = 0;
    std::string key;     // "gauge03", lower case
    std::string module;  // the .gau file's name without the extension
    std::string gauge;   // the gauge's name in it; empty when not given
    int32_t x = 0, y = 0;
    std::optional<int32_t> width, height;  // panel units
    std::string name() const { return gauge.empty() ? module : module + "!" + gauge; }
};

struct PanelWindow {
    unsigned number = 0;  // NN of [WindowNN]
    unsigned line = 0;    // of its section header
    std::string title;    // from [Window Titles], UTF-8
    std::string file;     // background bitmap as written, "" for none
    unsigned file_line = 0;
    std::optional<int32_t> units_width, units_height;  // size_mm
    std::optional<int32_t> position;                   // 0..8
    std::optional<bool> visible;
    std::string ident;
    std::vector<PanelGauge> gauges;  // in file order
    std::string key() const;         // "window00"
};

struct PanelConfig {
    std::string path;                  // as named in error sentences
    std::vector<PanelWindow> windows;  // in file order
    const PanelWindow *window(unsigned number) const;
    // The window numbered so, or a sentence that lists the windows there are.
    const PanelWindow &need_window(unsigned number) const;
};

// Names as the simulator compares them: ASCII letters without case.
std::string ascii_lower(std::string_view text);

// Windows-1252 bytes as UTF-8.  The five bytes the code page leaves
// undefined become the C1 control of the same number, as Windows maps them.
std::string windows1252_to_utf8(std::string_view bytes);

// `path` is only named in sentences; the text is the file's bytes.
PanelConfig parse_panel_config(std::string_view bytes, const std::string &path);

// The largest panel.cfg read: a real one is a few KiB, and 20,000 gauge
// lines take some 1.5 MiB.
constexpr uint64_t kMaxPanelConfigBytes = uint64_t(4) << 20;
// Reads the file as every file from outside is read (outside_file.h), up to
// kMaxPanelConfigBytes, its lines capped; a folder means its panel.cfg
// (found whatever its case).
PanelConfig read_panel_config(const std::string &file_or_folder);

}  // namespace bench::panel
