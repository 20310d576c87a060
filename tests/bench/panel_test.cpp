// panel.cfg reading, background bitmaps and the scaling of gauge frames:
// tables of small inputs made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "dib.h"
#include "errors.h"
#include "panel_check.h"
#include "panel_config.h"
#include "panel_view.h"
#include "text.h"

namespace {

using bench::panel::PanelConfig;
using bench::panel::parse_panel_config;

// Every read uses the fixed path panel.cfg, which is why each expected diagnostic in the tables
// below starts with "panel.cfg".
PanelConfig parse(const std::string &text) { return parse_panel_config(text, "panel.cfg"); }

// Every diagnostic of the text, one line each.
std::string diagnostics_of(const std::string &text) {
    PanelConfig c = parse(text);
    std::string out;
    // Diagnostics are joined by newlines with none after the last one. A row with one fault
    // therefore expects a single sentence, and a row with several lists them in the order the
    // reader stored them. Warnings are joined the same way as errors.
    for (const auto &d : c.diagnostics) out += (out.empty() ? "" : "\n") + bench::panel::describe(c.path, d);
    // An empty result becomes "(no error)". A row that expects a clean read then compares against
    // a visible string, so an empty line cannot pass for it.
    return out.empty() ? "(no error)" : out;
}

// What a good file reads as: one line per fact, so a row shows what differs.
std::string summary(const PanelConfig &c) {
    std::string s;
    // Virtual cockpit sections are PanelWindow values too. Collecting pointers to both lists lets
    // one loop print them, windows first. So a [VcockpitNN] always follows every window in the
    // summary, wherever it stands in the file.
    std::vector<const bench::panel::PanelWindow *> sections;
    for (const auto &w : c.windows) sections.push_back(&w);
    for (const auto &w : c.vcockpits) sections.push_back(&w);
    for (const auto *section : sections) {
        const auto &w = *section;
        // key() gives the section's name in lower case, such as window01 or vcockpit01, whatever
        // case the file wrote it in.
        s += w.key() + " line " + std::to_string(w.line) + " title \"" + w.title + "\" file \"" + w.file + "\"";
        // Optional facts are printed only when present. An expected line then shows exactly the
        // keys the file gave, and a field filled in wrongly shows up as extra text.
        if (w.title_line) s += " titled at " + std::to_string(w.title_line);
        // The height is read whenever the width is set. This relies on the reader storing
        // size_mm's two numbers together or not at all, which the row "a bad height leaves no
        // width behind" checks.
        if (w.units_width) s += " size " + std::to_string(*w.units_width) + "x" + std::to_string(*w.units_height);
        if (w.pixel_width) s += " pixels " + std::to_string(*w.pixel_width) + "x" + std::to_string(*w.pixel_height);
        if (!w.texture.empty()) s += " texture " + w.texture + " at " + std::to_string(w.texture_line);
        if (w.position) s += " position " + std::to_string(*w.position);
        if (w.visible) s += std::string(" visible ") + (*w.visible ? "1" : "0");
        if (!w.ident.empty()) s += " ident " + w.ident;
        s += "\n";
        for (const auto &g : w.gauges) {
            // Gauges keep their key as written and their file order, so gauge02 can come before
            // gauge00. Each gauge line starts with two spaces to set it under its window.
            s += "  " + g.key + " line " + std::to_string(g.line) + " " + g.name() + " at " + std::to_string(g.x) + "," +
                 std::to_string(g.y);
            if (g.width) s += " w " + std::to_string(*g.width);
            if (g.height) s += " h " + std::to_string(*g.height);
            s += "\n";
        }
    }
    return s;
}

// One table row. name goes to SCOPED_TRACE so a failure names its row, text is fed to the reader,
// and want is the expected summary or diagnostic text.
struct ReadCase {
    const char *name;
    std::string text;
    std::string want;
};

// Each row is a file the reader must take without any diagnostic, compared through summary. Lines
// count from 1, and a byte order mark adds no line.
TEST(PanelConfig, ReadsWhatPanelBuildersWrite) {
    const std::vector<ReadCase> cases = {
        {"LF, natural size, width, width and height",
         "[Window00]\nfile=panel.bmp\ngauge00=A!a, 1, 2\ngauge01=B!b, 3, 4, 50\ngauge02=C!c, -5, 6, 70, 80\n",
         "window00 line 1 title \"\" file \"panel.bmp\"\n  gauge00 line 3 A!a at 1,2\n  gauge01 line 4 B!b at 3,4 w 50\n"
         "  gauge02 line 5 C!c at -5,6 w 70 h 80\n"},
        {"CRLF, title in Windows-1252 (0xE9, 0x80), every window key",
         "[Window Titles]\r\nWindow00=Caf\xE9 \x80\r\n\r\n[Window00]\r\nfile=p.bmp\r\nsize_mm=640,480\r\nposition=7\r\n"
         "visible=0\r\nident=MAIN_PANEL\r\ngauge00=A!a,1,2\r\n",
         "window00 line 4 title \"Caf\xC3\xA9 \xE2\x82\xAC\" file \"p.bmp\" titled at 2 size 640x480 position 7 visible 0 ident "
         "MAIN_PANEL\n"
         "  gauge00 line 10 A!a at 1,2\n"},
        {"UTF-8 with a byte order mark stays UTF-8",
         "\xEF\xBB\xBF[Window Titles]\nwindow00=Caf\xC3\xA9\n[Window00]\nsize_mm=10,10\n",
         "window00 line 3 title \"Caf\xC3\xA9\" file \"\" titled at 2 size 10x10\n"},
        {"comments whole-line and trailing, // and ;",
         "// a panel\n; another\n[Window00] ; main\nfile=p.bmp // the face\ngauge00=A!a, 1, 2 ; lamp\n//gauge01=B!b, 3, 4\n",
         "window00 line 3 title \"\" file \"p.bmp\"\n  gauge00 line 5 A!a at 1,2\n"},
        {"names of sections and keys in any case, spaces around",
         "[WINDOW TITLES]\nWINDOW01 = Radio\n[window01]\nFILE = r.bmp\nGauge07 =  A!a , 1 , 2 \n",
         "window01 line 3 title \"Radio\" file \"r.bmp\" titled at 2\n  gauge07 line 5 A!a at 1,2\n"},
        {"unknown sections and keys ignored, gauges in file order",
         "[Views]\nVIEW_FORWARD_WINDOWS=MAIN_PANEL\nnonsense line\n[Window00]\nfile=p.bmp\nzoom=1.0\ntype=special\n"
         "gauge02=B!b, 3, 4\ngauge00=A!a, 1, 2\n[Vcockpit01]\ngauge00=X!x, 0, 0\n",
         "window00 line 4 title \"\" file \"p.bmp\"\n  gauge02 line 8 B!b at 3,4\n  gauge00 line 9 A!a at 1,2\n"
         "vcockpit01 line 10 title \"\" file \"\"\n  gauge00 line 11 X!x at 0,0\n"},
        {"a virtual cockpit as FS2002's aircraft have it, its keys in any case, beside a window of the same number",
         "[Window01]\nsize_mm=10,10\n[VCockpit01]\nBackground_color=0,0,0\nsize_mm=512,512\nvisible=0\n"
         "PIXEL_SIZE=256,256\ntexture=$Panel_1\ngauge00=A!a, 0, 0, 128, 128\n",
         "window01 line 1 title \"\" file \"\" size 10x10\nvcockpit01 line 3 title \"\" file \"\" size 512x512 pixels "
         "256x256 texture $Panel_1 at 8 visible 0\n  gauge00 line 9 A!a at 0,0 w 128 h 128\n"},
        {"pixel_size and texture are a virtual cockpit's keys, unknown to a window",
         "[Window00]\nsize_mm=10,10\npixel_size=oops\ntexture=\n", "window00 line 1 title \"\" file \"\" size 10x10\n"},
        {"a module without a gauge name", "[Window00]\nfile=p.bmp\ngauge00=Lamp, 1, 2\n",
         "window00 line 1 title \"\" file \"p.bmp\"\n  gauge00 line 3 Lamp at 1,2\n"},
        {"two windows, a title for a window with no section",
         "[Window Titles]\nwindow00=Main\nwindow01=GPS\nwindow02=Spare\n[Window00]\nfile=a.bmp\n[Window01]\nsize_mm=100,50\n",
         "window00 line 5 title \"Main\" file \"a.bmp\" titled at 2\nwindow01 line 7 title \"GPS\" file \"\" titled at 3 size "
         "100x50\n"},
        {"no newline at the end", "[Window00]\nfile=p.bmp", "window00 line 1 title \"\" file \"p.bmp\"\n"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        PanelConfig config = parse(c.text);
        EXPECT_EQ(summary(config), c.want);
        // gtest builds the streamed message only when the expectation fails, so diagnostics[0] is
        // read only when the list is not empty.
        EXPECT_TRUE(config.diagnostics.empty()) << "found: " << bench::panel::describe(config.path, config.diagnostics[0]);
    }
}

TEST(PanelConfig, EachFaultIsOneSentenceWithItsLine) {
    // Most rows hold one fault, so want is one sentence. It starts with "panel.cfg:N:" when the
    // fault belongs to a line, and with "panel.cfg:" alone when it belongs to the whole file, such
    // as no window or UTF-16 text.
    const std::vector<ReadCase> cases = {
        {"no window", "[Window Titles]\nwindow00=Main\n", "panel.cfg: error: there is no [WindowNN] section, so there is no window to draw"},
        {"empty file", "", "panel.cfg: error: there is no [WindowNN] section, so there is no window to draw"},
        {"no closing bracket", "[Window00\nfile=p.bmp\n", "panel.cfg:1: error: the section name \"[Window00\" has no closing ]"},
        {"a line that is no key", "[Window00]\nfile p.bmp\n",
         "panel.cfg:2: error: \"file p.bmp\" is not a key=value line, a section name or a comment"},
        {"no key before =", "[Window00]\n=p.bmp\n", "panel.cfg:2: error: \"=p.bmp\" has no key before the ="},
        {"window twice", "[Window00]\nfile=a.bmp\n[window00]\nfile=b.bmp\n", "panel.cfg:3: error: [Window00] is given twice (first at line 1)"},
        {"title twice", "[Window Titles]\nwindow00=A\nWindow00=B\n[Window00]\n", "panel.cfg:3: error: window00 is titled twice (first at line 2)"},
        {"file twice", "[Window00]\nfile=a.bmp\nFILE=b.bmp\n", "panel.cfg:3: error: window00 gives file twice (first at line 2)"},
        {"empty file", "[Window00]\nfile=\n", "panel.cfg:2: error: window00 file= names no bitmap"},
        {"gauge twice", "[Window00]\nfile=p.bmp\ngauge03=A!a,1,2\nGauge03=B!b,3,4\n",
         "panel.cfg:4: error: gauge03 is given twice in [Window00] (first at line 3)"},
        {"no y", "[Window00]\nfile=p.bmp\n\ngauge03=A!a, 10\n",
         "panel.cfg:4: error: gauge03 has no y position (the form is module!gauge, x, y[, w[, h]])"},
        {"no x", "[Window00]\ngauge00=A!a\n", "panel.cfg:2: error: gauge00 has no x position (the form is module!gauge, x, y[, w[, h]])"},
        {"empty x", "[Window00]\ngauge00=A!a, , 5\n",
         "panel.cfg:2: error: gauge00 has no x position (the form is module!gauge, x, y[, w[, h]])"},
        {"no name", "[Window00]\ngauge00=, 1, 2\n", "panel.cfg:2: error: gauge00 names no gauge (the form is module!gauge, x, y[, w[, h]])"},
        {"no module", "[Window00]\ngauge00=!a, 1, 2\n", "panel.cfg:2: error: gauge00 \"!a\" has no module name before the !"},
        {"no gauge after !", "[Window00]\ngauge00=A!, 1, 2\n", "panel.cfg:2: error: gauge00 \"A!\" has no gauge name after the !"},
        {"x not a number", "[Window00]\ngauge00=A!a, 1o, 2\n", "panel.cfg:2: error: gauge00 x position \"1o\" is not a whole number"},
        {"y a fraction", "[Window00]\ngauge00=A!a, 1, 2.5\n", "panel.cfg:2: error: gauge00 y position \"2.5\" is not a whole number"},
        {"width zero", "[Window00]\ngauge00=A!a, 1, 2, 0\n", "panel.cfg:2: error: gauge00 width 0 is out of range (1 to 16384)"},
        {"height negative", "[Window00]\ngauge00=A!a, 1, 2, 5, -5\n", "panel.cfg:2: error: gauge00 height -5 is out of range (1 to 16384)"},
        {"empty height", "[Window00]\ngauge00=A!a, 1, 2, 5,\n", "panel.cfg:2: error: gauge00 has an empty height after its last comma"},
        {"x far out", "[Window00]\ngauge00=A!a, 99999999999, 2\n",
         "panel.cfg:2: error: gauge00 x position 99999999999 is out of range (-16384 to 16384)"},
        {"too many numbers", "[Window00]\ngauge00=A!a, 1, 2, 3, 4, 5\n",
         "panel.cfg:2: error: gauge00 has 5 numbers after its name, more than x, y, w and h"},
        {"size_mm one number", "[Window00]\nsize_mm=640\n", "panel.cfg:2: error: window00 size_mm \"640\" is not a width and a height (W,H)"},
        {"size_mm word", "[Window00]\nsize_mm=640,tall\n", "panel.cfg:2: error: window00 size_mm height \"tall\" is not a whole number"},
        {"size_mm zero", "[Window00]\nsize_mm=0,10\n", "panel.cfg:2: error: window00 size_mm width 0 is out of range (1 to 16384)"},
        {"position 9", "[Window00]\nposition=9\n", "panel.cfg:2: error: window00 position 9 is out of range (0 to 8)"},
        {"visible yes", "[Window00]\nvisible=yes\n", "panel.cfg:2: error: window00 visible \"yes\" is not 0 or 1"},
        {"CRLF counts lines alike", "[Window00]\r\nfile=p.bmp\r\ngauge00=A!a, 1\r\n",
         "panel.cfg:3: error: gauge00 has no y position (the form is module!gauge, x, y[, w[, h]])"},
        {"a control byte is shown, not sent", "[Window00]\ngauge00=A!a, 1\x1b, 2\n",
         "panel.cfg:2: error: gauge00 x position \"1\\x1b\" is not a whole number"},
        {"a module named by an absolute path", "[Window00]\ngauge00=/abs/path/x!x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"/abs/path/x\" is a path; a gauge line names a module in the gauges "
         "folder, without /, \\ or .."},
        {"a module up the tree", "[Window00]\ngauge00=../../x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"../../x\" is a path; a gauge line names a module in the gauges folder, "
         "without /, \\ or .."},
        {"a module in a Windows folder", "[Window00]\ngauge00=Sub\\Lamp!Lamp, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"Sub\\Lamp\" is a path; a gauge line names a module in the gauges "
         "folder, without /, \\ or .."},
        // Names no Windows folder can hold a file by.
        {"a device's name", "[Window00]\ngauge00=CON, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"CON\" cannot be a file's name on Windows: CON is the name of a device "
         "(CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 are, with any extension)"},
        {"a device's name in lower case, with an extension", "[Window00]\ngauge00=nul.old!x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"nul.old\" cannot be a file's name on Windows: nul is the name of a "
         "device (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 are, with any extension)"},
        {"a serial port", "[Window00]\ngauge00=COM1!x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"COM1\" cannot be a file's name on Windows: COM1 is the name of a device "
         "(CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 are, with any extension)"},
        {"a printer port", "[Window00]\ngauge00=Lpt9, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"Lpt9\" cannot be a file's name on Windows: Lpt9 is the name of a device "
         "(CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 are, with any extension)"},
        {"a star", "[Window00]\ngauge00=a*b, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"a*b\" cannot be a file's name on Windows: it has * in it, which no "
         "Windows file name may have (< > : \" / \\ | ? *)"},
        {"a question mark", "[Window00]\ngauge00=q?x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"q?x\" cannot be a file's name on Windows: it has ? in it, which no "
         "Windows file name may have (< > : \" / \\ | ? *)"},
        {"a colon", "[Window00]\ngauge00=C:lamp, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"C:lamp\" cannot be a file's name on Windows: it has : in it, which no "
         "Windows file name may have (< > : \" / \\ | ? *)"},
        {"a trailing dot", "[Window00]\ngauge00=trail.!x, 1, 2\n",
         "panel.cfg:2: error: gauge00 module \"trail.\" cannot be a file's name on Windows: it ends in a dot, which "
         "Windows leaves out of a file's name"},
        {"a name that only starts like a device", "[Window00]\ngauge00=Console, 1, 2\ngauge01=COM10, 1, 2\n",
         "(no error)"},
        // Text the host does not read as lines of ANSI text.
        {"lines that end in CR alone", "[Window00]\rsize_mm=200,100\rgauge00=A!a, 0, 0\r",
         "panel.cfg: error: its lines end in CR alone (as old Macs wrote them), which the host does not take for line "
         "ends, so the whole file is one line to it; save it with CRLF line ends"},
        {"one line end of CR alone", "[Window00]\nsize_mm=200,100\rgauge00=A!a, 0, 0\n",
         "panel.cfg:2: error: the line has a CR alone in it (a line end of old Macs), which the host does not take for "
         "a line end: \"size_mm=200,100\" and what follows are one line"},
        {"UTF-16 as Windows' Notepad saves it", std::string("\xFF\xFE[\0W\0", 6),
         "panel.cfg: error: the file is UTF-16 text (it starts with the byte-order mark FF FE); the host reads "
         "panel.cfg as ANSI text (Windows-1252), so save it as that"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0[\0W", 6),
         "panel.cfg: error: the file is UTF-16 text (it starts with the byte-order mark FE FF); the host reads "
         "panel.cfg as ANSI text (Windows-1252), so save it as that"},
        {"UTF-16 without its mark", std::string("[\0W\0i\0n\0", 8),
         "panel.cfg: error: the file is UTF-16 text without a byte-order mark (every second byte is 0); the host reads "
         "panel.cfg as ANSI text (Windows-1252), so save it as that"},
        {"a NUL byte", std::string("[Window00]\nfile=a\0.bmp\n", 23),
         "panel.cfg: error: the file has a NUL byte (at byte 17), which no text has; the host reads panel.cfg as ANSI "
         "text (Windows-1252), so save it as that"},
        {"a virtual cockpit twice", "[Window00]\n[Vcockpit01]\n[VCOCKPIT01]\n",
         "panel.cfg:3: error: [Vcockpit01] is given twice (first at line 2)"},
        {"a virtual cockpit's gauge twice", "[Window00]\n[Vcockpit01]\ngauge00=A!a,1,2\ngauge00=A!a,1,2\n",
         "panel.cfg:4: error: gauge00 is given twice in [Vcockpit01] (first at line 3)"},
        {"pixel_size one number", "[Window00]\n[Vcockpit01]\npixel_size=512\n",
         "panel.cfg:3: error: vcockpit01 pixel_size \"512\" is not a width and a height (W,H)"},
        {"pixel_size zero", "[Window00]\n[Vcockpit01]\npixel_size=512,0\n",
         "panel.cfg:3: error: vcockpit01 pixel_size height 0 is out of range (1 to 16384)"},
        {"texture empty", "[Window00]\n[Vcockpit01]\ntexture=\n", "panel.cfg:3: error: vcockpit01 texture= names no texture"},
        {"texture twice", "[Window00]\n[Vcockpit01]\ntexture=$A\nTexture=$B\n",
         "panel.cfg:4: error: vcockpit01 gives texture twice (first at line 3)"},
        {"a virtual cockpit section without its number", "[Window00]\n[Vcockpit]\ngauge00=A!a, 1, 2\n",
         "panel.cfg:2: warning: [Vcockpit] is not a virtual cockpit's section, which is [VcockpitNN] with NN a number "
         "from 00 to 999, so the host ignores it and its lines"},
        {"a window section with a negative number", "[Window-1]\nsize_mm=200,100\n",
         "panel.cfg: error: there is no [WindowNN] section, so there is no window to draw\n"
         "panel.cfg:1: warning: [Window-1] is not a window's section, which is [WindowNN] with NN a number from 00 to "
         "999, so the host ignores it and its lines"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole joined text is compared, so an extra warning beside the expected error also
        // fails the row.
        EXPECT_EQ(diagnostics_of(c.text), c.want);
    }
}

// One run reports every fault, in line order, and reads on past each.
TEST(PanelConfig, EveryFaultOfTheFileInOneRun) {
    // Each row puts several faults in one file, and want lists them in line order. No "given
    // twice" follows a rejected size_mm, position or visible, so a rejected value does not count
    // as the key being given. The position=99 under a repeated [Window00] goes unreported, which
    // shows the repeated section's keys are not read.
    const std::vector<ReadCase> cases = {
        {"a missing y and a duplicated gauge01",
         "[Window00]\nfile=p.bmp\ngauge00=A!a, 1\ngauge01=B!b, 1, 2\ngauge01=C!c, 3, 4\ngauge02=D!d, 5, 6\n",
         "panel.cfg:3: error: gauge00 has no y position (the form is module!gauge, x, y[, w[, h]])\n"
         "panel.cfg:5: error: gauge01 is given twice in [Window00] (first at line 4)"},
        {"a section without ] leaves its keys unread, the next section is read",
         "[Window00\nfile=p.bmp\nfile=q.bmp\n[Window01]\nsize_mm=1,2\nsize_mm=3,4\n",
         "panel.cfg:1: error: the section name \"[Window00\" has no closing ]\n"
         "panel.cfg:6: error: window01 gives size_mm twice (first at line 5)"},
        {"a window given twice: its keys are not added to the first",
         "[Window00]\nfile=a.bmp\n[Window00]\nfile=b.bmp\nposition=99\n",
         "panel.cfg:3: error: [Window00] is given twice (first at line 1)"},
        {"a bad height leaves no width behind, and its correction is no second size_mm",
         "[Window00]\nsize_mm=5,x\nsize_mm=5,6\nposition=9\nposition=1\nvisible=2\nvisible=1\nfile=\nfile=p.bmp\n",
         "panel.cfg:2: error: window00 size_mm height \"x\" is not a whole number\n"
         "panel.cfg:4: error: window00 position 9 is out of range (0 to 8)\n"
         "panel.cfg:6: error: window00 visible \"2\" is not 0 or 1\n"
         "panel.cfg:8: error: window00 file= names no bitmap"},
        {"a window section numbered past 999 among good ones",
         "[Window00]\nsize_mm=9,9\n[Window9999999999]\nsize_mm=9,9\ngauge00=A!a, 0, 0\n[Window 01]\n",
         "panel.cfg:3: warning: [Window9999999999] is not a window's section, which is [WindowNN] with NN a number from "
         "00 to 999, so the host ignores it and its lines\n"
         "panel.cfg:6: warning: [Window 01] is not a window's section, which is [WindowNN] with NN a number from 00 to "
         "999, so the host ignores it and its lines"},
        {"keys that look like gauges' but are not",
         "[Window00]\nsize_mm=9,9\ngauge=A!a, 0, 0\ngauge0x1=A!a, 0, 0\ngauge7=A!a, 0, 0\ngauge007=B!b, 1, 1\n",
         "panel.cfg:3: warning: gauge= is not a gauge's key, which is gauge and a number (gauge00, gauge01 ...), so the "
         "host ignores this line\n"
         "panel.cfg:4: warning: gauge0x1= is not a gauge's key, which is gauge and a number (gauge00, gauge01 ...), so "
         "the host ignores this line\n"
         "panel.cfg:6: warning: gauge007 is gauge number 7 again (gauge7, line 5); the host reads a gauge's key by its "
         "number, so it may take only one of the two lines"},
        {"backgrounds outside the panel folder, and one in a folder of it",
         "[Window00]\nfile=../face.bmp\n[Window01]\nfile=/home/me/face.bmp\n[Window02]\nfile=C:\\FS\\face.bmp\n"
         "[Window03]\nfile=bitmaps\\face.bmp\n[Window04]\nfile=bitmaps\\..\\..\\face.bmp\n",
         "panel.cfg:2: warning: window00 background ../face.bmp lies outside the panel folder; the host looks for a "
         "window's bitmap in the panel folder, beside panel.cfg\n"
         "panel.cfg:4: warning: window01 background /home/me/face.bmp lies outside the panel folder; the host looks for "
         "a window's bitmap in the panel folder, beside panel.cfg\n"
         "panel.cfg:6: warning: window02 background C:\\FS\\face.bmp lies outside the panel folder; the host looks for "
         "a window's bitmap in the panel folder, beside panel.cfg\n"
         "panel.cfg:10: warning: window04 background bitmaps\\..\\..\\face.bmp lies outside the panel folder; the host "
         "looks for a window's bitmap in the panel folder, beside panel.cfg"},
        {"two windows with one ident (case aside)",
         "[Window00]\nsize_mm=9,9\nident=Main_Panel\n[Window01]\nsize_mm=9,9\n[Window02]\nsize_mm=9,9\nident=MAIN_PANEL\n",
         "panel.cfg:8: warning: window02 ident MAIN_PANEL is window00's too (line 3); the host tells windows apart by "
         "their idents"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnostics_of(c.text), c.want);
    }
    // gauge00 lacks its y, yet the window and its good gauge01 still come through: the faulty line
    // is dropped and reading goes on.
    PanelConfig good_after_bad = parse("[Window00]\nfile=p.bmp\ngauge00=A!a, 1\ngauge01=B!b, 1, 2\n");
    // ASSERT stops the test here if the window itself was lost, since the summary check below
    // would then fail for another reason.
    ASSERT_EQ(good_after_bad.windows.size(), 1u);
    EXPECT_EQ(summary(good_after_bad), "window00 line 1 title \"\" file \"p.bmp\"\n  gauge01 line 4 B!b at 1,2\n");
}

// The windows as the simulator's View menu lists them: each row's text,
// and the warnings of window_list_warnings for all its windows.
TEST(PanelWindows, EachNeedsItsTitleAndNoGapBeforeIt) {
    // Two sentence endings shared by several rows. Each expected warning is an opening that names
    // the window and its missing title or gap, followed by one of these.
    const std::string no_title = " line under [Window Titles]; a window without one is not in the simulator's View menu";
    const std::string gap = "); windows are numbered on without a gap (Window00, Window01, ...), or those after the gap "
                            "are not in the simulator's View menu";
    const std::vector<ReadCase> cases = {
        {"titled and numbered on, in any order and case",
         "[Window01]\n[window00]\n[Window Titles]\nWINDOW00=Main\nwindow01=Radio\n[Vcockpit05]\n", "(no warning)"},
        {"no [Window Titles] at all", "[Window00]\n[Window01]\n",
         "panel.cfg:1: warning: window00 has no Window00=" + no_title + "\npanel.cfg:2: warning: window01 has no Window01=" +
             no_title},
        {"a title for another number", "[Window Titles]\nwindow00=Main\nwindow02=Radio\n[Window00]\n[Window01]\n",
         "panel.cfg:5: warning: window01 has no Window01=" + no_title},
        {"one window missing", "[Window Titles]\nwindow00=A\nwindow01=B\nwindow03=D\n[Window00]\n[Window01]\n[Window03]\n",
         "panel.cfg:7: warning: window03 comes after a gap in the window numbers (no [Window02]" + gap},
        {"numbered from 01", "[Window Titles]\nwindow01=A\n[Window01]\n",
         "panel.cfg:3: warning: window01 comes after a gap in the window numbers (no [Window00]" + gap},
        {"several missing", "[Window Titles]\nwindow00=A\nwindow10=B\n[Window00]\n[Window10]\n",
         "panel.cfg:5: warning: window10 comes after a gap in the window numbers (no [Window01] to [Window09]" + gap},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        PanelConfig config = parse(c.text);
        std::vector<const bench::panel::PanelWindow *> windows;
        // Only the [WindowNN] sections are handed to window_list_warnings, so the [Vcockpit05] of
        // the first row is never judged for a title or a gap.
        for (const auto &w : config.windows) windows.push_back(&w);
        std::string got;
        for (const auto &d : bench::panel::window_list_warnings(config, windows))
            got += (got.empty() ? "" : "\n") + bench::panel::describe(config.path, d);
        // "(no warning)" stands for an empty result, as "(no error)" does above. The gap row
        // "several missing" expects the missing numbers as one range, [Window01] to [Window09].
        EXPECT_EQ(got.empty() ? "(no warning)" : got, c.want);
    }
}

// A window's layout: each row places gauges (x, y, w, h in units; h 0
// for a size not known) in a 200 x 100 window and wants the warnings.
TEST(PanelLayout, WarnsOfGaugesOffTheWindowAndOverlapping) {
    // A gauge as a row gives it, in window units. An h of 0 means the size is not known, whatever
    // w says, since only h is tested below.
    struct Placed {
        int x, y, w, h;
    };
    struct Row {
        const char *name;
        std::vector<Placed> gauges;
        std::string want;
    } rows[] = {
        {"flush neighbours and a gauge at the far corner", {{0, 0, 100, 50}, {100, 0, 100, 50}, {150, 50, 50, 50}}, ""},
        {"wholly outside, far", {{500, 500, 64, 64}},
         "panel.cfg:10: warning: gauge00 at 500,500, 64 x 64 units, lies outside window00 (200 x 100 units), so it "
         "is never seen"},
        {"wholly outside, left and above", {{-64, -10, 64, 64}},
         "panel.cfg:10: warning: gauge00 at -64,-10, 64 x 64 units, lies outside window00 (200 x 100 units), so it "
         "is never seen"},
        {"partly off the right and bottom", {{150, 80, 64, 64}},
         "panel.cfg:10: warning: gauge00 at 150,80, 64 x 64 units, reaches past the right and bottom edges of "
         "window00 (200 x 100 units), so part of it is not seen"},
        {"partly off the left", {{-1, 10, 20, 20}},
         "panel.cfg:10: warning: gauge00 at -1,10, 20 x 20 units, reaches past the left edge of window00 (200 x 100 "
         "units), so part of it is not seen"},
        {"size not known: only where it starts counts", {{190, 90, 0, 0}, {200, 10, 0, 0}, {-5, 10, 0, 0}},
         "panel.cfg:11: warning: gauge01 at 200,10 lies outside window00 (200 x 100 units), so it is never seen\n"
         "panel.cfg:12: warning: gauge02 at -5,10 reaches past the left edge of window00 (200 x 100 units), so part "
         "of it is not seen"},
        {"two overlap, both lines named", {{10, 10, 64, 64}, {30, 30, 64, 64}},
         "panel.cfg:11: warning: gauge01 overlaps gauge00 (line 10) by 44 x 44 units; it is drawn over it and takes "
         "the pointer there"},
        {"one over two", {{0, 0, 50, 50}, {50, 0, 50, 50}, {25, 25, 50, 50}},
         "panel.cfg:12: warning: gauge02 overlaps gauge00 (line 10) by 25 x 25 units and 1 more gauge; it is drawn "
         "over it and takes the pointer there"},
        {"a gauge of unknown size overlaps nothing", {{0, 0, 50, 50}, {10, 10, 0, 0}}, ""},
    };
    bench::panel::WindowSpace space{400, 200, 200, 100};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::panel::PanelWindow window;
        window.file = "p.bmp";
        window.units_width = 200, window.units_height = 100;
        for (size_t i = 0; i < r.gauges.size(); ++i) {
            bench::panel::PanelGauge g;
            g.line = unsigned(10 + i);
            g.key = "gauge0" + std::to_string(i);
            g.x = r.gauges[i].x, g.y = r.gauges[i].y;
            window.gauges.push_back(g);
        }
        std::vector<bench::panel::PlacedGauge> placed;
        // Pointers into window.gauges are taken only after the loop above has pushed every gauge.
        // A later push_back could reallocate the vector and leave earlier pointers dangling.
        for (size_t i = 0; i < r.gauges.size(); ++i) {
            std::optional<bench::panel::Units> u;
            // A size goes in only when h is not 0. A gauge without one is judged by its start
            // point alone: {190, 90, 0, 0} raises nothing, while a start at x 200 already lies
            // past the 200-unit width.
            if (r.gauges[i].h) u = bench::panel::Units{double(r.gauges[i].w), double(r.gauges[i].h)};
            placed.push_back({&window.gauges[i], u});
        }
        // In "two overlap", the boxes span 10 to 74 and 30 to 94, sharing 30 to 74 each way, hence
        // 44 x 44 units. In "one over two", gauge02 (25 to 75) meets gauge00 over 25 to 50 both
        // ways and gauge01 over 50 to 75 across. gauge00 and gauge01 only touch at x 50 and are
        // not reported.
        std::string got = bench::panel::describe_all("panel.cfg", bench::panel::layout_warnings(window, space, placed));
        // describe_all ends each sentence with a newline. The last one is dropped to match want,
        // which has newlines only between sentences.
        if (!got.empty()) got.pop_back();
        EXPECT_EQ(got, r.want);
    }
}

// The sweep that finds which boxes overlap one before them, against every
// pair compared: boxes on a small grid of whole units, so that many touch
// edge to edge (no overlap), share edges and coincide.  Each row: a seed,
// how many boxes, the grid, and how many have no size.
TEST(PanelLayout, TheSweepFindsWhatComparingEveryPairFinds) {
    // seed starts the random sequence and boxes is how many to make. grid bounds the corners to 0
    // to grid - 1, and largest bounds sizes. A nonzero no_size_one_in makes about one box in that
    // many size-less.
    struct Row {
        unsigned seed;
        size_t boxes;
        int grid, largest;
        unsigned no_size_one_in;
    } rows[] = {{1, 10, 4, 2, 0}, {2, 200, 20, 5, 0}, {3, 500, 50, 3, 5}, {4, 300, 10, 10, 0}, {5, 1000, 200, 30, 3},
                {6, 2, 1, 1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE("seed " + std::to_string(r.seed));
        // Multiplying by a large odd constant spreads nearby seeds such as 1 and 2 far apart in
        // the 32-bit state before the first step.
        uint32_t state = r.seed * 2654435761u;
        auto next = [&](int n) {
            // A linear congruential step, wrapping modulo 2^32 through unsigned arithmetic. The
            // low bits of such a generator repeat with short periods, so the value is taken from
            // bit 8 up before it is reduced to 0 to n - 1.
            state = state * 1664525u + 1013904223u;
            return int((state >> 8) % uint32_t(n));
        };
        std::vector<std::optional<bench::panel::UnitBox>> boxes;
        for (size_t i = 0; i < r.boxes; ++i) {
            // The draw that decides size-lessness is made only when no_size_one_in is set. Rows
            // with 0 spend every draw on coordinates.
            if (r.no_size_one_in && next(int(r.no_size_one_in)) == 0) {
                boxes.push_back(std::nullopt);
                continue;
            }
            // Corners and widths are whole units, while heights come in half units from 0.5 up to
            // largest. Boxes thus often touch, share an edge or coincide. In the row with seed 6
            // (grid 1, largest 1), both boxes start at 0,0 with width 1, so the second always
            // overlaps the first.
            double x = next(r.grid), y = next(r.grid), w = 1 + next(r.largest), h = 0.5 * (1 + next(2 * r.largest));
            boxes.push_back(bench::panel::UnitBox{x, y, x + w, y + h});
        }
        // overlaps_one_before gives one flag per box: true when the box overlaps any box earlier
        // in the list.
        std::vector<bool> got = bench::panel::overlaps_one_before(boxes);
        for (size_t j = 0; j < boxes.size(); ++j) {
            bool want = false;
            // The reference compares each box with every earlier one. The strict > on both axes
            // means boxes that only touch at an edge do not overlap. The loop condition ends at
            // once for a size-less box, which so never overlaps, and size-less earlier boxes are
            // skipped.
            for (size_t i = 0; i < j && boxes[j]; ++i)
                if (boxes[i] && std::min(boxes[i]->x1, boxes[j]->x1) > std::max(boxes[i]->x0, boxes[j]->x0) &&
                    std::min(boxes[i]->y1, boxes[j]->y1) > std::max(boxes[i]->y0, boxes[j]->y0))
                    want = true;
            // ASSERT ends the test at the first wrong flag, so a broken sweep gives one message
            // rather than one for each of hundreds of boxes.
            ASSERT_EQ(got[j], want) << "box " << j;
        }
    }
}

// Past kMaxListed of a kind, the rest of that kind is one line that counts
// them, at the first gauge not listed; the count of findings stays whole.
TEST(PanelLayout, RepeatsPastTheListAreCountedOnOneLine) {
    bench::panel::PanelWindow window;
    std::vector<bench::panel::PanelGauge> lines;
    // Every gauge is 10 units square. The first 120 share 0,0, where each after gauge0 overlaps
    // those before it: 119 findings. The other 130 sit at x 5000, outside the 100-unit window: 130
    // findings.
    for (int i = 0; i < 250; ++i) {
        bench::panel::PanelGauge g;
        g.line = unsigned(10 + i);
        g.key = "gauge" + std::to_string(i);
        g.x = i < 120 ? 0 : 5000;  // 120 on one another, then 130 off the window
        g.y = 0;
        lines.push_back(g);
    }
    std::vector<bench::panel::PlacedGauge> placed;
    // lines is complete before pointers into it are taken, so the pointers stay valid while
    // layout_warnings reads them.
    for (const auto &g : lines) placed.push_back({&g, bench::panel::Units{10, 10}});
    // The window has no gauges of its own; layout_warnings works from the placed list and a space
    // of 100 x 100 units.
    auto found = bench::panel::layout_warnings(window, bench::panel::WindowSpace{100, 100, 100, 100}, placed);
    size_t overlaps = 0, outside = 0, findings = 0;
    std::vector<std::string> counted;
    for (const auto &d : found) {
        // A diagnostic with count above 1 is a summary line standing for that many gauges. Single
        // findings are told apart by their wording.
        findings += d.count;
        if (d.count > 1) counted.push_back(std::to_string(d.line) + ": " + d.sentence);
        else if (d.sentence.find(" overlaps ") != std::string::npos) ++overlaps;
        else if (d.sentence.find(" lies outside ") != std::string::npos) ++outside;
    }
    // 100 of each kind are listed one by one before the rest are counted.
    EXPECT_EQ(overlaps, 100u);
    EXPECT_EQ(outside, 100u);
    // Each finding is counted once either way: 100 + 19 overlaps and 100 + 30 outside, 249 in all.
    // The gauges at x 5000 also lie on one another, yet add no overlap findings, so a gauge
    // outside the window is reported only as outside.
    EXPECT_EQ(findings, 119u + 130u);
    EXPECT_EQ(counted, (std::vector<std::string>{
                           "230: gauge220 and 29 more gauges after it also lie outside window00 (100 x 100 units), not "
                           "listed one by one (the first 100 of this kind are)",
                           "111: gauge101 and 18 more gauges after it also overlap gauges before them in window00 (100 "
                           "x 100 units), not listed one by one (the first 100 of this kind are)"}));
}

// The window's size_mm is compared in shape with its background, and a warning comes only when
// they differ.
TEST(PanelLayout, WarnsOfASizeOfAnotherShapeThanTheBackground) {
    struct Row {
        const char *name;
        // The space is built from exactly these four numbers, so only the ratio between pixels and
        // units is under test.
        int pixel_w, pixel_h, units_w, units_h;
        std::string want;
    } rows[] = {
        {"the bitmap's own size", 480, 220, 480, 220, ""},
        {"twice the bitmap: the same shape", 480, 220, 960, 440, ""},
        {"within 1 percent", 480, 220, 481, 220, ""},
        {"taller than the bitmap", 480, 220, 480, 300,
         "panel.cfg:3: warning: window00 size_mm 480,300 is not the shape of its background p.bmp (480 x 220 "
         "pixels), so every gauge is stretched: 1.00 pixels a unit across and 0.73 down"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::panel::PanelWindow window;
        window.file = "p.bmp";
        window.units_width = r.units_w, window.units_height = r.units_h;
        // size_line is the line the shape warning names, hence "panel.cfg:3".
        window.size_line = 3;
        bench::panel::WindowSpace space{r.pixel_w, r.pixel_h, r.units_w, r.units_h};
        // With no gauges, only the window's own shape is judged. 480 x 220 pixels over 480 x 300
        // units is 1.00 pixel a unit across and 220 / 300 = 0.73 down. Doubling both unit sizes
        // keeps the ratio, and 481 across (480 / 481, about 0.998) stays within the 1 percent the
        // row names.
        std::string got = bench::panel::describe_all("panel.cfg", bench::panel::layout_warnings(window, space, {}));
        if (!got.empty()) got.pop_back();
        EXPECT_EQ(got, r.want);
    }
}

TEST(PanelConfig, Windows1252TurnsIntoUtf8) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain", "plain"},
        {"\xE9", "\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"},
        {"\x9F", "\xC5\xB8"},
        {"\x81", "\\x81"},  // undefined in the code page: shown as the byte it is
        {"a\x8D\x8F\x90\x9D" "b", "a\\x8d\\x8f\\x90\\x9db"},
        {"\xFF", "\xC3\xBF"},
    };
    // The first input byte is streamed as a number, so a failing row names the byte it tested.
    // Plain ASCII passes unchanged. Bytes the code page leaves undefined come out as a lower-case
    // \x escape, each on its own, as the row of four shows.
    for (const Row &r : rows) EXPECT_EQ(bench::panel::windows1252_to_utf8(r.in), r.out) << "input byte " << int(uint8_t(r.in[0]));
}

// A .bmp file: w x h, 24-bit (colour per pixel) or 8-bit (grey palette).
std::vector<uint8_t> bmp(int w, int h, int bits, bool top_down = false) {
    // Each pixel row is padded to a multiple of 4 bytes. Three 24-bit pixels are 9 bytes, stored
    // in 12; three 8-bit pixels are 3 bytes, stored in 4.
    int stride = ((w * bits / 8) + 3) / 4 * 4;
    // An 8-bit file carries 256 palette entries of 4 bytes each.
    int palette = bits == 8 ? 1024 : 0;
    // Rows start after the 14-byte file header, the 40-byte info header and the palette: at 54 for
    // 24-bit and 1078 for 8-bit.
    uint32_t offset = 14 + 40 + palette;
    std::vector<uint8_t> b(offset + size_t(stride) * h);
    // put writes the lowest n bytes of v, least significant first, the byte order of every BMP
    // field.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    // The fields are total size at 2, row offset at 10, header size at 14, width at 18, height at
    // 22, planes at 26 and bits per pixel at 28. The rest of the header, compression included,
    // stays 0.
    put(2, uint32_t(b.size()), 4);
    put(10, offset, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    // A negative height marks a top-down file, whose first stored row is the image's top. The
    // conversion to uint32_t keeps the two's-complement bytes.
    put(22, uint32_t(top_down ? -h : h), 4);
    put(26, 1, 2);
    put(28, uint32_t(bits), 2);
    if (bits == 8)
        for (int i = 0; i < 256; ++i) put(54 + 4 * i, uint32_t(i * 0x010101), 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A bottom-up file stores the image's last row first, so image row y lands at stored
            // row h - 1 - y.
            int stored = top_down ? y : h - 1 - y;
            size_t at = offset + size_t(stored) * stride + size_t(x) * (bits / 8);
            // Pixel (x, y) is red 200, green 10y and blue 10x in a 24-bit file, and grey 10x + y
            // in an 8-bit one. At (2, 1) that gives 200, 10, 20 and grey 21, the colours
            // ReadsEightAndTwentyFourBitFiles expects.
            if (bits == 24) b[at] = uint8_t(10 * x), b[at + 1] = uint8_t(10 * y), b[at + 2] = 200;  // blue, green, red
            else b[at] = uint8_t(10 * x + y);
        }
    return b;
}

// The same file with `gap` bytes between the palette and the rows, the
// file header's offset saying so.
std::vector<uint8_t> gap_before_rows(std::vector<uint8_t> file, uint32_t gap) {
    // The row offset is read little-endian from bytes 10 to 13. The top byte is made uint32_t
    // before its shift by 24, so a byte of 0x80 or more cannot shift into an int's sign bit.
    uint32_t offset = uint32_t(file[10] | file[11] << 8 | file[12] << 16 | uint32_t(file[13]) << 24);
    // The gap goes in where the rows began, so headers and palette stay put and only the rows
    // move.
    file.insert(file.begin() + offset, gap, 0xEE);
    offset += gap;
    // The row offset is written back, larger by gap, in the same four bytes.
    for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(offset >> (8 * i));
    return file;
}

TEST(PanelBackground, ReadsEightAndTwentyFourBitFiles) {
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        // The same colour is wanted from bottom-up and top-down files, which shows the reader
        // undoes the stored row order.
        bench::Rgb want_at_2_1;
    } rows[] = {
        {"24-bit bottom-up", bmp(3, 2, 24), {200, 10, 20}},
        {"24-bit top-down", bmp(3, 2, 24, true), {200, 10, 20}},
        {"8-bit palette", bmp(3, 2, 8), {21, 21, 21}},
        {"8-bit, rows after a gap", gap_before_rows(bmp(3, 2, 8), 6), {21, 21, 21}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::RgbImage image = bench::parse_bmp_file(r.file, "p.bmp");
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        // at takes the column first, so this is column 2 of image row 1, counted from the top.
        const bench::Rgb &c = image.at(2, 1);
        EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{r.want_at_2_1.r, r.want_at_2_1.g, r.want_at_2_1.b}));
    }
}

TEST(PanelBackground, RefusesWhatItCannotRead) {
    std::vector<uint8_t> rows_cut = bmp(3, 2, 24);
    // Dropping the last byte leaves the final stored row one byte short.
    rows_cut.resize(rows_cut.size() - 1);
    std::vector<uint8_t> sixteen = bmp(3, 2, 24);
    // Byte 28 is the low byte of bits per pixel.
    sixteen[28] = 16;
    std::vector<uint8_t> rows_in_palette = bmp(3, 2, 8);
    // The offset is normally 1078, which needs two bytes, so both low bytes are set. 60 lies
    // inside the 1078 bytes of headers and palette.
    rows_in_palette[10] = 60;  // the rows would start inside the palette
    rows_in_palette[11] = 0;
        std::vector<uint8_t> not_bm = bmp(3, 2, 24);
    not_bm[0] = 'X';
    // A header size that wraps round when the file header's 14 bytes are
    // added (found by fuzz_bmp_file), and one longer than any BMP header.
    std::vector<uint8_t> wrapping_header = bmp(3, 2, 24);
    // Setting all four bytes of the header size to 0xff gives 4294967295. Adding the 14
    // file-header bytes to that wraps past 2^32 in 32-bit arithmetic.
    for (int i = 14; i < 18; ++i) wrapping_header[size_t(i)] = 0xff;
    std::vector<uint8_t> long_header = bmp(3, 2, 24);
    // Byte 16 is the third byte of the header size, so 2 there adds 2 x 65536 to the 40 in byte
    // 14: 131112.
    long_header[16] = 2;  // 131,112 bytes
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        std::string want;
    } rows[] = {
        {"a header size that wraps round", wrapping_header, "p.bmp is damaged: header size 4294967295"},
        {"a header longer than any", long_header, "p.bmp is damaged: header size 131112"},
        {"rows cut short", rows_cut, "p.bmp is damaged: its pixel rows run past the end"},
        {"16 bits per pixel", sixteen, "p.bmp has 16 bits per pixel; a background is read with 8 or 24"},
        {"8-bit rows inside the palette", rows_in_palette,
         "p.bmp is damaged: its pixel rows start at 60, inside its header or palette or past the end"},
        {"no BM", not_bm, "p.bmp is not a BMP file (it does not start with BM)"},
        {"too short", std::vector<uint8_t>{'B', 'M', 0}, "p.bmp is not a BMP file (it does not start with BM)"},
    };
    // The three-byte file begins with BM yet gets the same sentence as a wrong signature.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Every row must throw FormatError. A read that returns is a failure, and an exception of
        // another type escapes and fails the test too.
        try {
            bench::parse_bmp_file(r.file, "p.bmp");
            ADD_FAILURE() << "read";
        } catch (const bench::FormatError &e) {
            EXPECT_EQ(std::string(e.what()), r.want);
        }
    }
}

// bmp_file_extent must tell from the headers alone where a file's pixel data ends, or refuse the
// headers.
TEST(PanelBackground, HeadersSayHowFarToRead) {
    std::vector<uint8_t> not_bm = bmp(3, 2, 24);
    not_bm[0] = 'X';
    std::vector<uint8_t> sixteen = bmp(3, 2, 24);
    sixteen[28] = 16;
    std::vector<uint8_t> core_header = bmp(3, 2, 24);
    core_header[14] = 12;  // OS/2's 12-byte header, which the reader refuses
    std::vector<uint8_t> zero_wide = bmp(3, 2, 24);
    // Byte 18 is the low byte of the width 3, so zeroing it makes the width 0.
    zero_wide[18] = 0;
    std::vector<uint8_t> cut = bmp(3, 2, 24);
    // 53 bytes stop one short of the 54 bytes of the two headers.
    cut.resize(53);
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        int64_t want_end;  // -1: the headers are not ones the reader takes
    } rows[] = {
        {"24-bit: 54 header bytes, two rows of 12", bmp(3, 2, 24), 54 + 2 * 12},
        {"24-bit top-down", bmp(3, 2, 24, true), 54 + 2 * 12},
        {"8-bit: the palette, two rows of 4", bmp(3, 2, 8), 54 + 1024 + 2 * 4},
        {"8-bit, rows after a gap", gap_before_rows(bmp(3, 2, 8), 6), 54 + 1024 + 6 + 2 * 4},
        {"not BM", not_bm, -1},
        {"16 bits per pixel", sixteen, -1},
        {"a 12-byte header", core_header, -1},
        {"no width", zero_wide, -1},
        {"cut inside the headers", cut, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Only the first kBmpHeadBytes bytes, or the whole file when it is shorter, reach
        // bmp_file_extent.
        std::vector<uint8_t> head(r.file.begin(), r.file.begin() + std::min<size_t>(r.file.size(), bench::kBmpHeadBytes));
        std::optional<bench::BmpExtent> extent = bench::bmp_file_extent(head);
        // end is the row offset plus height rows of padded stride. That is 54 + 2 x 12 = 78 for
        // 24-bit, and 1078 + 6 + 2 x 4 = 1092 for the 8-bit file with a gap, whose offset already
        // includes the gap.
        ASSERT_EQ(extent ? int64_t(extent->end) : -1, r.want_end);
        if (!extent) continue;
        EXPECT_EQ((std::vector<int>{extent->width, extent->height}), (std::vector<int>{3, 2}));
        // What the headers cover is all the reader needs, trailing bytes or not.
        std::vector<uint8_t> longer = r.file;
        longer.resize(longer.size() + 100, 0xAB);
        // The file is padded with 100 bytes of 0xAB and cut at end. The image still reads as 3 x 2
        // = 6 pixels, so the reader needs no byte past end.
        std::vector<uint8_t> covered(longer.begin(), longer.begin() + std::ptrdiff_t(extent->end));
        EXPECT_EQ(bench::parse_bmp_file(covered, "p.bmp").pixels.size(), 6u);
    }
}

// A panel of one window, sized by size_mm, with gauge lines at the given
// boxes; the budget's verdict as the sentence it throws, or "fits".
std::string budget_of(int width, int height, std::vector<bench::panel::PixelBox> boxes) {
    // No file= is given. The pixel counts in the expected errors equal the size_mm numbers, so
    // each unit is one pixel here.
    std::string text = "[Window00]\nsize_mm=" + std::to_string(width) + "," + std::to_string(height) + "\n";
    for (size_t i = 0; i < boxes.size(); ++i) text += "gauge0" + std::to_string(i) + "=A!a, 0, 0\n";
    try {
        PanelConfig c = parse(text);
        const bench::panel::PanelWindow &w = c.windows[0];
        // The space and the budget both come from the parsed config. The window is added before
        // its gauges, so its pixels count toward the run first.
        bench::panel::WindowSpace space = bench::panel::window_space(c, w);
        bench::panel::DrawBudget budget(c);
        budget.add_window(w, space);
        for (size_t i = 0; i < boxes.size(); ++i) budget.add_gauge(w.gauges[i], boxes[i], space);
    } catch (const bench::BenchError &e) {
        return e.what();
    }
    return "fits";
}

TEST(PanelBudget, EachWindowGaugeAndRunHasItsLimit) {
    struct Row {
        const char *name;
        int width, height;
        // Boxes are in bitmap pixels: left, top, width and height.
        std::vector<bench::panel::PixelBox> boxes;
        std::string want;
    } rows[] = {
        {"the largest window", 8192, 8192, {}, "fits"},
        {"a row more", 8192, 8193, {},
         "panel.cfg:1: error: window00 has 67117056 pixels (8192 x 8193), more than the 67108864 the bench draws for one window"},
        {"a long thin window of the same pixels", 16384, 4096, {}, "fits"},
        {"a window and one gauge over all of it: the whole run", 8192, 8192, {{0, 0, 8192, 8192}}, "fits"},
        {"a second gauge's pixel past the run",
         8192, 8192, {{0, 0, 8192, 8192}, {0, 0, 1, 1}},
         "panel.cfg:4: error: gauge01 takes what the panel draws to 134217729 pixels (each window's own and what shows of each "
         "gauge), more than the 134217728 the bench draws in one run"},
        {"a gauge box past its own limit", 100, 100, {{0, 0, 8193, 8192}},
         "panel.cfg:3: error: gauge00 has 67117056 pixels (8193 x 8192) at its place, more than the 67108864 the bench draws for one gauge"},
        {"only what shows of a box counts toward the run", 8192, 8192, {{-4096, -4096, 8192, 8192}, {0, 0, 8192, 6144}},
         "fits"},
        {"a box wholly beside the window costs nothing", 100, 100, {{200, 200, 8000, 8000}}, "fits"},
    };
    // The rows fix the limits: 8192 x 8192 = 67108864 for a window and for a gauge's box, and
    // twice that, 134217728, for a run. A window plus one gauge over all of it makes exactly
    // 134217728; one more pixel makes 134217729. A gauge's limit takes its whole box, while the
    // run counts only what shows: 4096 x 4096 plus 8192 x 6144 plus the window is 134217728 again.
    for (const Row &r : rows) EXPECT_EQ(budget_of(r.width, r.height, r.boxes), r.want) << r.name;
}

std::string rgba(bench::draw::Rgba c) {
    // All four channels in one string, so a mismatch shows every channel at once.
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

// Pictures are scaled by averages weighted by alpha, so a transparent pixel adds coverage but no
// colour.
TEST(PanelScaling, AveragesOverAlphaWithoutFringes) {
    using bench::draw::Canvas;
    using bench::draw::Rgba;
    // 4 x 2: opaque red, opaque green, transparent black, half-covered blue.
    Canvas src(4, 2, Rgba{0, 0, 0, 0});
    // Column 2 keeps the canvas's fill, transparent black.
    for (int y = 0; y < 2; ++y) {
        src.set(0, y, Rgba{255, 0, 0, 255});
        src.set(1, y, Rgba{0, 255, 0, 255});
        src.set(3, y, Rgba{0, 0, 255, 128});
    }
    struct Row {
        const char *name;
        int width, height;
        // The output pixel whose colour the row wants.
        int x, y;
        std::string want;
    } rows[] = {
        {"same size is a copy", 4, 2, 3, 1, "0,0,255,128"},
        {"half: red and green mix", 2, 1, 0, 0, "128,128,0,255"},
        // The transparent black takes away coverage but adds no black.
        {"half: blue beside transparent keeps its colour", 2, 1, 1, 0, "0,0,255,64"},
        {"whole row to one pixel", 1, 1, 0, 0, "102,102,51,160"},
        {"doubled: the left edge is the first pixel", 8, 4, 0, 0, "255,0,0,255"},
        {"doubled: between red and green", 8, 4, 2, 1, "64,191,0,255"},
        {"doubled: between green and transparent", 8, 4, 3, 1, "0,255,0,191"},
    };
    // Halving red and green gives 127.5 each, shown as 128, at full alpha. Blue at 128 beside
    // alpha 0 averages its coverage to 64, and the blue stays 255 because the empty pixel adds no
    // weight. For the whole row, alpha is 638 / 4 = 159.5, shown as 160. Red is 255 x 255 / 638,
    // about 102, and blue 255 x 128 / 638, about 51.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Canvas out = bench::panel::scale_picture(src, r.width, r.height);
        ASSERT_EQ(out.width(), r.width);
        ASSERT_EQ(out.height(), r.height);
        // The doubled rows agree with sampling at (x + 0.5) / 2 - 0.5. Output x 2 maps to 0.75: a
        // quarter red and three quarters green, 64 and 191. Output x 3 maps to 1.25: alpha falls
        // to 191 while the green stays 255. Output x 0 maps to -0.25, held at the first pixel.
        EXPECT_EQ(rgba(out.at(r.x, r.y)), r.want);
    }
}

TEST(PanelScaling, OnlyWhatShowsOfAHugeBoxIsDrawn) {
    using bench::draw::Canvas;
    using bench::draw::Rgba;
    // A flat-coloured source, so each drawn pixel takes its colour and each untouched one keeps
    // the grey 9 fill.
    Canvas src(2, 2, Rgba{200, 100, 50, 255});
    struct Row {
        const char *name;
        bench::panel::PixelBox box;
        std::string want_at_0_0, want_at_3_3;
    } rows[] = {
        {"a million pixels each way, from outside", {-5, -5, 1000000, 1000000}, "200,100,50,255", "200,100,50,255"},
        {"partly off the left and top", {-1, -1, 3, 3}, "200,100,50,255", "9,9,9,255"},
        {"wholly beside the canvas", {10, 0, 5, 5}, "9,9,9,255", "9,9,9,255"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Canvas dst(4, 4, Rgba{9, 9, 9, 255});
        // Boxes are left, top, width and height in destination pixels. {-1, -1, 3, 3} covers -1 to
        // 1 each way, so (0, 0) is drawn and (3, 3) is not. The box a million pixels wide must
        // still fill the 4 x 4 canvas, and only its visible part is drawn.
        bench::panel::draw_scaled(dst, src, r.box);
        EXPECT_EQ(rgba(dst.at(0, 0)), r.want_at_0_0);
        EXPECT_EQ(rgba(dst.at(3, 3)), r.want_at_3_3);
    }
}

TEST(PanelScaling, UnitsMapToPixelsAndBack) {
    bench::panel::WindowSpace space{400, 200, 800, 400};  // size_mm twice the bitmap
    struct Row {
        const char *name;
        double x, y, w, h;
        bench::panel::PixelBox want;
        // The row's last five numbers: a bitmap position, the gauge's own frame size, and the
        // gauge pixel wanted there.
        double px, py;             // a bitmap position in it
        int natural_w, natural_h;  // the gauge's own frame
        int gx, gy;                // the gauge pixel under it
    } rows[] = {
        {"halved", 100, 50, 64, 64, {50, 25, 32, 32}, 50.2, 25.2, 64, 64, 0, 0},
        {"halved, far corner", 100, 50, 64, 64, {50, 25, 32, 32}, 81.9, 56.9, 64, 64, 63, 63},
        {"odd edges round, not sizes", 3, 3, 3, 3, {2, 2, 1, 1}, 2.5, 2.5, 30, 30, 15, 15},
        {"stretched tall", 0, 0, 60, 300, {0, 0, 30, 150}, 15.5, 75.5, 30, 51, 15, 25},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // space.box maps units to pixels at 400 / 800 = 0.5, so 100, 50, 64, 64 becomes 50, 25,
        // 32, 32. Edges are rounded, not sizes: 3, 3, 3, 3 units span 1.5 to 3 pixels, giving left
        // 2 and width 1.
        bench::panel::PixelBox b = space.box(r.x, r.y, r.w, r.h);
        EXPECT_EQ((std::vector<int>{b.left, b.top, b.width, b.height}),
                  (std::vector<int>{r.want.left, r.want.top, r.want.width, r.want.height}));
        // gauge_pixel scales a position's offset in the box by the frame's size. (81.9 - 50) x 64
        // / 32 = 63.8 becomes pixel 63. In the stretched row, (75.5 / 150) x 51 = 25.67 becomes
        // 25. So fractions are dropped.
        auto p = bench::panel::gauge_pixel(b, r.natural_w, r.natural_h, r.px, r.py);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ((std::vector<int>{p->x, p->y}), (std::vector<int>{r.gx, r.gy}));
    }
    // The box spans 50 up to but not including 82, so x 82.0 lies outside it.
    EXPECT_FALSE(bench::panel::gauge_pixel({50, 25, 32, 32}, 64, 64, 82.0, 30.0).has_value()) << "just right of the box";
}

// The label of a gauge the bench cannot run, in boxes of bitmap pixels:
// capitals at least kLabelCapitals high, inside the border, whole where it
// fits and otherwise as much of its start and end as fits around an
// ellipsis; none where no readable label fits.
TEST(PanelOutline, LabelsAreReadableAndShortenedInTheMiddle) {
    using bench::panel::PixelBox;
    // whole wants the label unchanged, shortened wants it cut around an ellipsis, and none wants
    // no label at all.
    enum Want { whole, shortened, none };
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Row {
        const char *name;
        PixelBox box;
        std::string label;
        Want want;
    } rows[] = {
        {"a short name fits whole", {0, 0, 200, 40}, "Foreign!Thing", whole},
        {"a long name in a 64-pixel box", {10, 10, 64, 64}, "Wexa_Carb_Heat!Wexa_Carb_Heat", shortened},
        {"the same in the 40-pixel box of an outline without a size", {0, 0, 40, 40}, "Wexa_Carb_Heat!Wexa_Carb_Heat",
         shortened},
        {"a long name in a wide, low box", {0, 0, 300, 18}, "Wexa_Carb_Heat!Wexa_Carb_Heat_And_Some_More_Words", shortened},
        {"Latin-1 letters are never cut in two", {0, 0, 70, 40}, "Caf\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9!\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6", shortened},
        {"a box too low for such capitals", {0, 0, 300, 14}, "Foreign!Thing", none},
        {"a box too narrow for the ellipsis", {0, 0, 15, 40}, "Foreign!Thing", none},
    };
    // One TextWriter both chooses the labels and measures them, so every check uses the same
    // widths and heights.
    bench::draw::TextWriter text;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bench::panel::OutlineLabel got = bench::panel::outline_label(r.box, r.label, text);
        if (r.want == none) {
            EXPECT_EQ(got.text, "") << "at " << got.pixel_size << " px";
            continue;
        }
        // The room across is the box width less the outline's thickness on both sides and 4 more
        // pixels.
        int room = r.box.width - 2 * bench::panel::outline_thickness(r.box) - 4;
        // The chosen size must give capitals of at least kLabelCapitals pixels, and the text must
        // fit in room.
        EXPECT_GE(text.ascent(got.pixel_size), bench::panel::kLabelCapitals) << got.text << " at " << got.pixel_size << " px";
        EXPECT_LE(text.width(got.text, got.pixel_size), room) << got.text << " at " << got.pixel_size << " px";
        if (r.want == whole) {
            EXPECT_EQ(got.text, r.label);
            continue;
        }
        size_t mark = got.text.find(ellipsis);
        ASSERT_NE(mark, std::string::npos) << got.text;
        // head and tail are the bytes before and after the ellipsis, and both must be non-empty.
        std::string head = got.text.substr(0, mark), tail = got.text.substr(mark + ellipsis.size());
        EXPECT_FALSE(head.empty() || tail.empty()) << got.text;
        // head must be the label's start and tail its end, byte for byte.
        EXPECT_EQ(r.label.substr(0, head.size()), head) << got.text;
        EXPECT_EQ(r.label.substr(r.label.size() - tail.size()), tail) << got.text;
        // Whole characters, the start one longer at most, and no room for one more.
        auto characters = [](const std::string &s) {
            size_t n = 0;
            for (unsigned char c : s) n += (c & 0xc0) != 0x80;
            return n;
        };
        // The ellipsis is the one character that is neither head nor tail.
        EXPECT_EQ(characters(head) + characters(tail), characters(got.text) - 1) << got.text;
        // Head and tail are balanced, with the head longer by one character at most.
        EXPECT_LE(characters(tail), characters(head)) << got.text;
        EXPECT_LE(characters(head), characters(tail) + 1) << got.text;
        // A head ending in a lead byte (11xxxxxx), or a tail starting with a continuation byte,
        // would mean a character was split. head.back() is a plain char, but & 0xc0 keeps the same
        // bits either way.
        EXPECT_TRUE((head.back() & 0xc0) != 0xc0 && (static_cast<unsigned char>(tail.front()) & 0xc0) != 0x80) << got.text;
        // The next longer label adds one byte where the balance allows: to the head when both have
        // as many characters, otherwise to the tail.
        std::string more = characters(head) == characters(tail)
                               ? r.label.substr(0, head.size() + 1) + ellipsis + tail
                               : head + ellipsis + r.label.substr(r.label.size() - tail.size() - 1);
        // Only when the bytes next to head and tail are ASCII is that one byte a whole character.
        // Only then must the longer label be wider than room, which shows the label holds as much
        // as fits.
        if ((static_cast<unsigned char>(r.label[head.size()]) & 0x80) == 0 &&
            (static_cast<unsigned char>(r.label[r.label.size() - tail.size() - 1]) & 0x80) == 0)
            EXPECT_GT(text.width(more, got.pixel_size), room) << more << " would fit too";
    }
}

}  // namespace
