/*
 * Turns a panel.cfg's bytes into a PanelConfig of windows, virtual cockpits, their gauges and
 * diagnostics. read_panel_config finds and reads the file, and parse_panel_config hands the bytes
 * to a fresh Parser. Parser::run first rejects bytes the host would not read as ANSI lines,
 * converts the text to UTF-8 and passes each line through read_line, which dispatches on the
 * current section to open_section, read_title or read_window_key. A fault inside a line is thrown
 * as LineFault and caught once per line, so one bad line is reported and skipped. After the last
 * line, titles are joined to windows, shared idents are warned of, and all diagnostics are ordered
 * by line.
 */
#include "panel_config.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "errors.h"
#include "outside_file.h"

namespace bench::panel {

namespace fs = std::filesystem;

namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the code page has none.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes; every code point passed here is below 0x10000 (a byte value or a
// table entry), so no four-byte form is needed. For example, 0xE9 becomes C3 A9.
void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Only spaces and tabs are stripped; an all-blank view gives an empty view, e.g. "  a b\t" becomes
// "a b".
std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The line without its comment: `//` or `;` and everything after.
std::string_view uncommented(std::string_view line) {
    // find gives npos, the largest size_t, when a marker is absent, so min picks the marker that
    // comes first and is npos only when neither occurs; "a=1 ; x // y" is cut at the ';'.
    size_t cut = std::min(line.find("//"), line.find(';'));
    return cut == std::string_view::npos ? line : line.substr(0, cut);
}

// "windowNN" -> NN (or `prefix` NN); nullopt for anything else.
std::optional<unsigned> window_number(const std::string &name, const std::string &prefix = "window") {
    // The prefix must be followed by one to three characters, all digits; the compare is exact, so
    // callers pass lowercased names. "window7" and "window007" both give 7, while "window" and
    // "window1000" give nullopt.
    size_t from = prefix.size();
    if (name.size() <= from || name.size() > from + 3 || name.compare(0, from, prefix) != 0) return std::nullopt;
    unsigned n = 0;
    for (size_t i = from; i < name.size(); ++i) {
        if (!std::isdigit((unsigned char)name[i])) return std::nullopt;
        n = n * 10 + unsigned(name[i] - '0');
    }
    return n;
}

// Pads to at least two digits, as section names are written: 3 gives "03", 123 stays "123".
std::string two_digits(unsigned n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

std::string hex_byte(unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    // High nibble first, in upper case: 0xFE gives "FE".
    return std::string{kHex[c >> 4], kHex[c & 15]};
}

// What the file is, when it is not text the host reads as ANSI lines at
// all: UTF-16, NUL bytes, or lines that end in CR alone; "" otherwise.
std::string not_ansi_text(std::string_view bytes) {
    static const char kRead[] = "; the host reads panel.cfg as ANSI text (Windows-1252), so save it as that";
    // Both byte orders of the UTF-16 mark are recognized, and the message shows which of the two
    // it found.
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        return "the file is UTF-16 text (it starts with the byte-order mark " + hex_byte(bytes[0]) + " " +
               hex_byte(bytes[1]) + ")" + kRead;
    if (size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        // Starting at the first NUL's parity, every second byte among the first 64 must be NUL; a
        // file under 4 bytes never counts as UTF-16. For "A\0B\0" the first NUL is at 1, so bytes
        // 1 and 3 are checked and both are NUL.
        bool every_second = bytes.size() >= 4;
        for (size_t i = nul % 2; i < bytes.size() && i < 64; i += 2) every_second = every_second && bytes[i] == '\0';
        if (every_second) return "the file is UTF-16 text without a byte-order mark (every second byte is 0)" + std::string(kRead);
        // Otherwise only the first NUL's offset is reported.
        return "the file has a NUL byte (at byte " + std::to_string(nul) + "), which no text has" + std::string(kRead);
    }
    // Only when there is no LF at all; a file that mixes line ends passes here, and run reports
    // each stray CR on its own line.
    if (bytes.find('\n') == std::string_view::npos && bytes.find('\r') != std::string_view::npos)
        return "its lines end in CR alone (as old Macs wrote them), which the host does not take for line ends, so "
               "the whole file is one line to it; save it with CRLF line ends";
    return "";
}

// A background named by a path that leaves the panel folder: from the
// root, a drive, or up with "..".
bool outside_the_panel_folder(std::string_view file) {
    // A leading slash of either kind means the root, and a letter followed by ':' means a drive.
    if (!file.empty() && (file[0] == '/' || file[0] == '\\')) return true;
    if (file.size() >= 2 && std::isalpha((unsigned char)file[0]) && file[1] == ':') return true;
    // Walks the components between slashes of either kind and flags any that is exactly ".." once
    // trimmed: "a/ .. /b" is outside, "a..b/c" is not.
    size_t at = 0;
    for (;;) {
        size_t end = file.find_first_of("/\\", at);
        if (trim(file.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)) == "..") return true;
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
}

// Holds the state of one pass: the current section, the line number, the titles seen so far, and
// the keys and gauge numbers of the window now being read. run moves config_ out, so each Parser
// serves a single run.
class Parser {
public:
    Parser(const std::string &path) { config_.path = path; }

    PanelConfig run(std::string_view bytes) {
        // Text the host would read as something else entirely: one sentence
        // that says what it is, rather than a fault of every line.
        if (std::string what = not_ansi_text(bytes); !what.empty()) {
            note(PanelDiagnostic::Kind::error, 0, what);
            return std::move(config_);
        }
        std::string text;
        // A UTF-8 byte-order mark is taken to mean UTF-8 text and is dropped; any other text is
        // converted from Windows-1252.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") text = bytes.substr(3);
        else text = windows1252_to_utf8(bytes);
        unsigned number = 0;
        size_t at = 0;
        // `<=` makes the text after the last LF a line too; for "a\n" the second line is empty and
        // read_line ignores it.
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + at, end - at);
            // Removes the CR of a CRLF line end, so any CR still left is a bare one inside the
            // line.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // line_ is set before reading, so every note and fault raised by read_line carries
            // this line's number.
            line_ = ++number;
            // A faulty line is reported and left out; the lines after it
            // are read as if it were not there.
            try {
                if (line.find('\r') != std::string_view::npos)
                    fail("the line has a CR alone in it (a line end of old Macs), which the host does not take for "
                         "a line end: \"" + one_line(line.substr(0, line.find('\r'))) + "\" and what follows are one line");
                // The comment is cut before trimming, so "key = v ; note" reaches read_line as
                // "key = v".
                read_line(trim(uncommented(line)));
            } catch (const LineFault &fault) {
                note(PanelDiagnostic::Kind::error, line_, fault.sentence);
            }
            at = end + 1;
        }
        // Without a window and without faults that hid one.
        if (config_.windows.empty() && !config_.has_errors())
            note(PanelDiagnostic::Kind::error, 0, "there is no [WindowNN] section, so there is no window to draw");
        for (PanelWindow &w : config_.windows) {
            auto title = titles_.find(w.number);
            // Titles are matched by number to [WindowNN] sections only; virtual cockpits get none.
            if (title != titles_.end()) w.title = title->second, w.title_line = title_lines_[w.number];
        }
        warn_shared_idents();
        std::stable_sort(config_.diagnostics.begin(), config_.diagnostics.end(),
                         [](const PanelDiagnostic &a, const PanelDiagnostic &b) { return a.line < b.line; });
        return std::move(config_);
    }

private:
    // Carries the sentence from fail up to run's catch, which notes it under the current line;
    // throwing ends that line's reading at once.
    struct LineFault {
        std::string sentence;
    };

    [[noreturn]] void fail(const std::string &sentence) const { throw LineFault{sentence}; }

    void note(PanelDiagnostic::Kind kind, unsigned line, const std::string &sentence) {
        config_.diagnostics.push_back({line, kind, sentence});
    }

    // The host finds a window by its ident: two windows with one ident
    // leave one of them out of reach.
    void warn_shared_idents() {
        // Idents are compared lowercased, so "Main" and "MAIN" collide; the map keeps the first
        // window with each ident, and each later one is warned of at its own ident line, pointing
        // back to the first. Only [WindowNN] sections are compared.
        std::map<std::string, const PanelWindow *> first;
        for (const PanelWindow &w : config_.windows) {
            if (w.ident.empty()) continue;
            auto [it, fresh] = first.emplace(ascii_lower(w.ident), &w);
            if (!fresh)
                note(PanelDiagnostic::Kind::warning, w.ident_line,
                     w.key() + " ident " + one_line(w.ident) + " is " + it->second->key() + "'s too (line " +
                         std::to_string(it->second->ident_line) + "); the host tells windows apart by their idents");
        }
    }

    void read_line(std::string_view line) {
        if (line.empty()) return;
        // section_ is set to other before the fault, so the key lines that follow are skipped and
        // not stored in the window before.
        if (line.front() == '[') {
            if (line.back() != ']') {
                // Its keys would land in the section before it.
                section_ = Section::other;
                fail("the section name \"" + one_line(line) + "\" has no closing ]");
            }
            // The brackets are dropped and the name trimmed; open_section lowercases it, so "[
            // WINDOW01 ]" opens window 1.
            open_section(trim(line.substr(1, line.size() - 2)));
            return;
        }
        // Lines of an unknown, ignored or rejected section are skipped without a note.
        if (section_ == Section::other) return;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            fail("\"" + one_line(line) + "\" is not a key=value line, a section name or a comment");
        // Keys are lowercased so that every match below ignores case; values keep their case.
        std::string key = ascii_lower(trim(line.substr(0, eq)));
        std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) fail("\"" + one_line(line) + "\" has no key before the =");
        if (section_ == Section::titles) read_title(key, value);
        else read_window_key(key, value);
    }

    void open_section(std::string_view written) {
        std::string name = ascii_lower(written);
        if (name == "window titles") {
            section_ = Section::titles;
            return;
        }
        // Set first, so a name that matches no known form, or a section given twice, leaves its
        // lines unread.
        section_ = Section::other;
        for (bool vcockpit : {false, true}) {
            const char *prefix = vcockpit ? "vcockpit" : "window";
            const char *form = vcockpit ? "Vcockpit" : "Window";
            if (name.rfind(prefix, 0) != 0) continue;
            std::optional<unsigned> n = window_number(name, prefix);
            // A name such as "[WindowMain]" or "[Window1000]" is only warned of; its lines are
            // then ignored.
            if (!n) {
                note(PanelDiagnostic::Kind::warning, line_,
                     "[" + one_line(written) + "] is not a " + (vcockpit ? "virtual cockpit's" : "window's") +
                         " section, which is [" + form + "NN] with NN a number from 00 to 999, so the host ignores "
                         "it and its lines");
                return;
            }
            std::vector<PanelWindow> &sections = vcockpit ? config_.vcockpits : config_.windows;
            // Windows and virtual cockpits are numbered apart, so [Window01] and [Vcockpit01] may
            // both appear; a repeat fails while section_ is still other, so its lines are skipped.
            for (const PanelWindow &w : sections)
                if (w.number == *n)
                    fail("[" + std::string(form) + two_digits(*n) + "] is given twice (first at line " +
                         std::to_string(w.line) + ")");
            section_ = vcockpit ? Section::vcockpit : Section::window;
            PanelWindow w;
            w.number = *n;
            w.line = line_;
            w.vcockpit = vcockpit;
            sections.push_back(w);
            // Both maps cover one window only, so the same key may appear again in another window.
            seen_.clear();
            gauge_numbers_.clear();
            return;
        }
    }

    void read_title(const std::string &key, std::string_view value) {
        // Keys that are not windowNN are ignored. "window1" and "window01" are the same number, so
        // the second one fails and the first title stays.
        std::optional<unsigned> n = window_number(key);
        if (!n) return;
        if (title_lines_.count(*n)) fail(key + " is titled twice (first at line " + std::to_string(title_lines_[*n]) + ")");
        title_lines_[*n] = line_;
        titles_[*n] = std::string(value);
    }

    // A key the window reads may be given once.  Counted once its value
    // is read, so that a faulty line and its correction below it are not
    // also "given twice".
    void first_time(const std::string &key, const PanelWindow &w) {
        // Records the line of the first use, which a later repeat quotes.
        auto [it, fresh] = seen_.emplace(key, line_);
        if (!fresh) fail(w.key() + " gives " + key + " twice (first at line " + std::to_string(it->second) + ")");
    }

    void read_window_key(const std::string &key, std::string_view value) {
        // read_line calls this only in a window or virtual cockpit section, and such a section is
        // entered only after its push_back, so back() is the section being read.
        PanelWindow &w = section_ == Section::vcockpit ? config_.vcockpits.back() : config_.windows.back();
        // "gauge" followed by at least one digit and nothing else: "gauge00" qualifies, while
        // "gauge" and "gauge1a" reach the warning branch below.
        bool is_gauge = key.size() > 5 && key.compare(0, 5, "gauge") == 0 &&
                        std::all_of(key.begin() + 5, key.end(), [](char c) { return std::isdigit((unsigned char)c); });
        if (is_gauge) {
            auto [it, fresh] = seen_.emplace(key, line_);
            if (!fresh) fail(key + " is given twice in [" + (w.vcockpit ? "Vcockpit" : "Window") + two_digits(w.number) + "] (first at line " + std::to_string(it->second) + ")");
            w.gauges.push_back(read_gauge(key, value));
            // gauge7 and gauge007: one number written two ways.
            size_t digits = key.find_first_not_of('0', 5);
            std::string number = digits == std::string::npos ? "0" : key.substr(digits);
            // The first key and line of each number are kept; a later spelling is warned of but
            // still added to the window's gauges.
            auto [first, alone] = gauge_numbers_.emplace(number, std::make_pair(key, line_));
            if (!alone)
                note(PanelDiagnostic::Kind::warning, line_,
                     key + " is gauge number " + number + " again (" + first->second.first + ", line " +
                         std::to_string(first->second.second) +
                         "); the host reads a gauge's key by its number, so it may take only one of the two lines");
        } else if (key.rfind("gauge", 0) == 0) {
            note(PanelDiagnostic::Kind::warning, line_,
                 key + "= is not a gauge's key, which is gauge and a number (gauge00, gauge01 ...), so the host ignores "
                       "this line");
        } else if (key == "file") {
            // An empty file= fails before first_time, so a file= line below it is still taken.
            if (value.empty()) fail(w.key() + " file= names no bitmap");
            first_time(key, w);
            w.file = std::string(value);
            w.file_line = line_;
            // The value is kept anyway; it is only warned of.
            if (outside_the_panel_folder(value))
                note(PanelDiagnostic::Kind::warning, line_,
                     w.key() + " background " + one_line(value) +
                         " lies outside the panel folder; the host looks for a window's bitmap in the panel folder, "
                         "beside panel.cfg");
        } else if (key == "size_mm" || (key == "pixel_size" && w.vcockpit)) {
            std::vector<std::string_view> parts = fields(value);
            // Needs exactly two non-empty fields: "800, 600" passes, while "800", "800," and
            // "800,600,1" fail.
            if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
                fail(w.key() + " " + key + " \"" + one_line(value) + "\" is not a width and a height (W,H)");
            int32_t width = whole(parts[0], w.key() + " " + key + " width", 1, kMaxPanelUnits);
            int32_t height = whole(parts[1], w.key() + " " + key + " height", 1, kMaxPanelUnits);
            first_time(key, w);
            if (key == "size_mm") {
                w.units_width = width;
                w.units_height = height;
                w.size_line = line_;
            } else {
                w.pixel_width = width;
                w.pixel_height = height;
                w.pixel_line = line_;
            }
        } else if (key == "texture" && w.vcockpit) {
            if (value.empty()) fail(w.key() + " texture= names no texture");
            first_time(key, w);
            w.texture = std::string(value);
            w.texture_line = line_;
        } else if (key == "position") {
            // Position must be a whole number from 0 to 8.
            int32_t position = whole(value, w.key() + " position", 0, 8);
            first_time(key, w);
            w.position = position;
        } else if (key == "visible") {
            // Only the exact strings "0" and "1" are taken.
            if (value != "0" && value != "1") fail(w.key() + " visible \"" + one_line(value) + "\" is not 0 or 1");
            first_time(key, w);
            w.visible = value == "1";
        } else if (key == "ident") {
            // An empty ident is stored as given; warn_shared_idents passes over it.
            first_time(key, w);
            w.ident = std::string(value);
            w.ident_line = line_;
        }
    }

    // Splits at every comma and trims each piece, keeping empty ones; "a,,b" gives "a", "", "b",
    // and "" gives one empty field, so parts[0] always exists.
    static std::vector<std::string_view> fields(std::string_view value) {
        std::vector<std::string_view> out;
        size_t at = 0;
        for (;;) {
            size_t comma = value.find(',', at);
            out.push_back(trim(value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
            if (comma == std::string_view::npos) return out;
            at = comma + 1;
        }
    }

    // Accepts one optional sign, then digits only. Accumulation stops at INT32_MAX + 1, so a long
    // string cannot overflow int64 and simply fails the range check: "+12" gives 12, and
    // "99999999999" becomes 2147483648, which is out of range.
    int32_t whole(std::string_view text, const std::string &what, int32_t min, int32_t max) const {
        std::string_view digits = text;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit((unsigned char)c); }))
            fail(what + " \"" + one_line(text) + "\" is not a whole number");
        int64_t v = 0;
        for (char c : digits) v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(INT32_MAX) + 1);
        // text is not empty here, because digits was not.
        if (text[0] == '-') v = -v;
        if (v < min || v > max)
            fail(what + " " + std::string(text) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
        return int32_t(v);
    }

    // Parses "module!gauge, x, y[, w[, h]]". The name splits at its first '!'; without one, the
    // whole name is the module and gauge stays empty. "dash!speed, 10, -5, 80" gives module
    // "dash", gauge "speed", x 10, y -5, width 80 and no height.
    PanelGauge read_gauge(const std::string &key, std::string_view value) {
        static const char form[] = " (the form is module!gauge, x, y[, w[, h]])";
        PanelGauge g;
        g.line = line_;
        g.key = key;
        std::vector<std::string_view> parts = fields(value);
        std::string_view name = parts[0];
        if (name.empty()) fail(key + " names no gauge" + form);
        size_t bang = name.find('!');
        g.module = std::string(trim(name.substr(0, bang)));
        if (bang != std::string_view::npos) g.gauge = std::string(trim(name.substr(bang + 1)));
        if (g.module.empty()) fail(key + " \"" + one_line(name) + "\" has no module name before the !");
        if (bang != std::string_view::npos && g.gauge.empty())
            fail(key + " \"" + one_line(name) + "\" has no gauge name after the !");
        // The host looks a gauge's module up by name in its Gauges folder;
        // a path would reach a file anywhere.
        if (g.module.find_first_of("/\\") != std::string::npos || g.module.find("..") != std::string::npos)
            fail(key + " module \"" + one_line(g.module) +
                 "\" is a path; a gauge line names a module in the gauges folder, without /, \\ or ..");
        if (std::string why = windows_file_name_problem(g.module); !why.empty())
            fail(key + " module \"" + one_line(g.module) + "\" cannot be a file's name on Windows: " + why);
        // At most five fields are allowed: the name and four numbers.
        if (parts.size() > 5)
            fail(key + " has " + std::to_string(parts.size() - 1) + " numbers after its name, more than x, y, w and h");
        const char *names[] = {"x position", "y position", "width", "height"};
        // x and y are checked for presence first, so a missing one gets its own message rather
        // than a number fault.
        for (size_t i = 1; i <= 2; ++i)
            if (parts.size() <= i || parts[i].empty()) fail(key + " has no " + names[i - 1] + form);
        g.x = whole(parts[1], key + " x position", -kMaxPanelUnits, kMaxPanelUnits);
        g.y = whole(parts[2], key + " y position", -kMaxPanelUnits, kMaxPanelUnits);
        // Field 3 is the width and field 4 the height; a trailing comma, as in "m, 1, 2,", leaves
        // an empty field, which fails.
        for (size_t i = 3; i < parts.size(); ++i) {
            if (parts[i].empty()) fail(key + " has an empty " + names[i - 1] + " after its last comma");
            int32_t v = whole(parts[i], key + " " + names[i - 1], 1, kMaxPanelUnits);
            (i == 3 ? g.width : g.height) = v;
        }
        return g;
    }

    enum class Section { other, titles, window, vcockpit };
    PanelConfig config_;
    Section section_ = Section::other;
    unsigned line_ = 0;
    // These two are keyed by window number and span the whole file, unlike seen_ and
    // gauge_numbers_.
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, unsigned> title_lines_;
    std::map<std::string, unsigned> seen_;  // keys of the current window, with their lines
    std::map<std::string, std::pair<std::string, unsigned>> gauge_numbers_;  // number -> its first key and line
};

}  // namespace

std::string describe(const std::string &path, const PanelDiagnostic &d) {
    std::string where = d.line ? path + ":" + std::to_string(d.line) : path;
    const char *kind = d.kind == PanelDiagnostic::Kind::error     ? ": error: "
                       : d.kind == PanelDiagnostic::Kind::warning ? ": warning: "
                                                                  : ": note: ";
    return one_line(where + kind + d.sentence);
}

bool PanelConfig::has_errors() const {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const PanelDiagnostic &d) { return d.kind == PanelDiagnostic::Kind::error; });
}

// Window 3 gives "window03", and virtual cockpit 12 gives "vcockpit12".
std::string PanelWindow::key() const { return (vcockpit ? "vcockpit" : "window") + two_digits(number); }

const PanelWindow *PanelConfig::window(unsigned number) const {
    // Searches [WindowNN] sections only and returns the first with the number, or nullptr.
    for (const PanelWindow &w : windows)
        if (w.number == number) return &w;
    return nullptr;
}

const PanelWindow &PanelConfig::need_window(unsigned number) const {
    if (const PanelWindow *w = window(number)) return *w;
    // The message lists the windows there are, e.g. "... has no window 5 (its windows: window01,
    // window02)".
    std::string list;
    for (const PanelWindow &x : windows) list += (list.empty() ? "" : ", ") + x.key();
    throw BenchError(path + " has no window " + std::to_string(number) + " (its windows: " + list + ")");
}

// Returns a sentence for the first problem found, or "" when there is none; the order is control
// or reserved characters byte by byte, then a trailing dot or space, then a device name.
std::string windows_file_name_problem(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 32) return "it has a control character in it";
        if (std::strchr("<>:\"/\\|?*", c))
            return std::string("it has ") + char(c) + " in it, which no Windows file name may have (< > : \" / \\ | ? *)";
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return std::string("it ends in a ") + (name.back() == '.' ? "dot" : "space") +
               ", which Windows leaves out of a file's name";
    // The devices' names, with any extension: NUL.gau is NUL.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string lower = ascii_lower(base);
    static const char *const kDevices[] = {"con", "prn", "aux", "nul"};
    bool device = std::find(std::begin(kDevices), std::end(kDevices), lower) != std::end(kDevices) ||
                  (lower.size() == 4 && (lower.rfind("com", 0) == 0 || lower.rfind("lpt", 0) == 0) && lower[3] >= '1' &&
                   lower[3] <= '9');
    if (!device) return "";
    return std::string(base) + " is the name of a device (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 are, with "
                               "any extension)";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Each byte is lowered on its own with tolower; keys, section names and idents are compared
    // through this.
    for (char &c : out) c = char(std::tolower((unsigned char)c));
    return out;
}

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        uint32_t cp = c;
        // Bytes below 0x80 or from 0xA0 keep their value as code point; 0x80..0x9F are looked up
        // in kHighControls, and those with no entry become "\x" and two lowercase hex digits, so
        // they stay visible in messages.
        if (c >= 0x80 && c < 0xA0) {
            cp = kHighControls[c - 0x80];
            if (!cp) {
                out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
                continue;
            }
        }
        put_utf8(out, cp);
    }
    return out;
}

PanelConfig parse_panel_config(std::string_view bytes, const std::string &path) { return Parser(path).run(bytes); }

// Searches a folder, not its subfolders, for panel.cfg in any case, keeping the last match; the
// error_code overloads keep is_directory and the iterator from throwing, and a path that is not a
// folder is read as a file.
PanelConfig read_panel_config(const std::string &file_or_folder) {
    std::error_code ec;
    std::string path = file_or_folder;
    if (fs::is_directory(path, ec)) {
        std::string found;
        for (const auto &entry : fs::directory_iterator(path, ec))
            if (ascii_lower(entry.path().filename().string()) == "panel.cfg") found = entry.path().string();
        if (found.empty()) throw BenchError(file_or_folder + " holds no panel.cfg");
        path = found;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = read_outside_file(path, kMaxPanelConfigBytes, "a panel.cfg");
    } catch (const BenchError &e) {
        throw BenchError("cannot open " + path + ": " + e.what());
    }
    std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // Overlong lines are rejected at their line number before any parsing.
    if (unsigned line = first_overlong_line(text))
        throw BenchError(path + ":" + std::to_string(line) + ": " + overlong_line_sentence());
    return parse_panel_config(text, path);
}

}  // namespace bench::panel
