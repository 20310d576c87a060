// panel.cfg as panel builders write it: Windows-1252 text (a UTF-8 byte
// order mark means UTF-8), CRLF or LF lines, `//` and `;` comments whole
// or trailing, `[Window Titles]`, `[WindowNN]` and `[VcockpitNN]` sections
// (a virtual cockpit's gauges, drawn on a texture of the aircraft's model).  Section and
// key names are case-insensitive, as the simulator reads them; unknown
// sections and keys are ignored.  The whole file is read, and every fault
// found is kept as a diagnostic of its line, so that one run can report
// them all: an error where the file says something the host cannot follow,
// a warning where it can but the panel builder likely meant something else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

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

// One finding about panel.cfg, each one sentence.
struct PanelDiagnostic {
    // A note is no fault: what `check` could not check, or a word on what
    // the host does with a line (--strict does not count notes).
    enum class Kind { error, warning, note };
    unsigned line = 0;  // 0: the file as a whole
    Kind kind = Kind::error;
    std::string sentence;
    // The findings it stands for: more than 1 for a line that counts the
    // repeats of a warning past those listed one by one.
    size_t count = 1;
};
// "PATH:LINE: error: SENTENCE" ("PATH: warning: ..." without a line;
// "note:" for a note).
std::string describe(const std::string &path, const PanelDiagnostic &diagnostic);

// A fault of one panel.cfg line found beyond the reader (a background, a
// gauge's module), thrown with its line so that it can become a diagnostic.
class PanelFault : public BenchError {
public:
    PanelFault(const std::string &path, unsigned line, const std::string &sentence)
        : BenchError(describe(path, {line, PanelDiagnostic::Kind::error, sentence})), line(line), sentence(sentence) {}
    unsigned line;
    std::string sentence;
};

// A [WindowNN] section, or a [VcockpitNN] one, which has the same keys
// and a texture's.
struct PanelWindow {
    unsigned number = 0;  // NN of [WindowNN]
    unsigned line = 0;    // of its section header
    bool vcockpit = false;  // a [VcockpitNN] section
    std::string title;    // from [Window Titles], UTF-8
    unsigned title_line = 0;  // 0: [Window Titles] has no line for it
    std::string file;     // background bitmap as written, "" for none
    unsigned file_line = 0;
    std::optional<int32_t> units_width, units_height;  // size_mm
    unsigned size_line = 0;
    std::optional<int32_t> position;                   // 0..8
    std::optional<bool> visible;
    std::string ident;
    unsigned ident_line = 0;
    // A virtual cockpit's: the texture it is drawn on (texture=$Name) and
    // the texture's size in pixels (pixel_size=W,H).
    std::string texture;
    unsigned texture_line = 0;
    std::optional<int32_t> pixel_width, pixel_height;
    unsigned pixel_line = 0;
    std::vector<PanelGauge> gauges;  // in file order
    std::string key() const;         // "window00", "vcockpit01"
};

struct PanelConfig {
    std::string path;                  // as named in error sentences
    std::vector<PanelWindow> windows;  // in file order; a section given twice is left out
    std::vector<PanelWindow> vcockpits;  // likewise
    std::vector<PanelDiagnostic> diagnostics;  // in line order
    bool has_errors() const;
    const PanelWindow *window(unsigned number) const;
    // The window numbered so, or a sentence that lists the windows there are.
    const PanelWindow &need_window(unsigned number) const;
};

// Names as the simulator compares them: ASCII letters without case.
std::string ascii_lower(std::string_view text);

// Why `name` (a module's, without .gau) cannot be a file's name in a
// Windows folder, or "": a character Windows forbids, a dot or space at
// the end, or a device's name (CON, NUL.gau, COM1...).
std::string windows_file_name_problem(std::string_view name);

// Windows-1252 bytes as UTF-8.  The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for no character, so they
// are kept as the bench shows any byte it cannot read: \xNN.
std::string windows1252_to_utf8(std::string_view bytes);

// `path` is only named in sentences; the text is the file's bytes.  Never
// throws for what the text holds: its faults are the config's diagnostics.
PanelConfig parse_panel_config(std::string_view bytes, const std::string &path);

// The largest panel.cfg read: a real one is a few KiB, and 20,000 gauge
// lines take some 1.5 MiB.
constexpr uint64_t kMaxPanelConfigBytes = uint64_t(4) << 20;
// Reads the file as every file from outside is read (outside_file.h), up to
// kMaxPanelConfigBytes, its lines capped; a folder means its panel.cfg
// (found whatever its case).
PanelConfig read_panel_config(const std::string &file_or_folder);

}  // namespace bench::panel
