/*
 * Runs each preview script in a folder against the module of the same name, then gathers every
 * picture those runs saved onto one contact sheet. Each script gets a fresh Bench and ScriptRunner
 * in run_preview, with its own trace file beside its pictures. One AnimationFiles instance is
 * shared by all runs, so frame steps from different scripts cannot write the same file. After the
 * scripts run, previews_command turns each saved picture and each new animation into a sheet cell,
 * appends any added pictures, and writes contact-sheet.png.
 */
#include "previews.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "bench.h"
#include "checked_output.h"
#include "contact_sheet.h"
#include "errors.h"
#include "outside_file.h"
#include "png_file.h"
#include "script.h"
#include "text.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

const char kSheetTitle[] = "Wexa gauge pack: every picture drawn by gaugebench from the modules' own element records";

// Runs one preview script; returns the pictures it saved.  Its animations
// join `animations`, which every script shares: one file, one animation.
std::vector<SavedPicture> run_preview(const fs::path &script_path, const fs::path &module_path, const fs::path &out_dir,
                                      AnimationFiles &animations) {
    // open_script throws a BenchError naming the path when the script is not a regular file or
    // cannot be opened, so nothing below runs for a bad script.
    std::ifstream script = open_script(script_path.string());
    fs::path trace_path = out_dir / (script_path.stem().string() + ".trace.jsonl");
    std::ofstream trace_file(trace_path);
    if (!trace_file) throw BenchError("cannot write " + trace_path.string());
    // The trace writes into trace_file through this pointer, so trace_file must outlive trace;
    // both are locals that end together.
    Trace trace(&trace_file);
    Bench bench(trace);
    LoadedModule &m = bench.load(module_path.string());
    ScriptRunner runner(bench, &m);
    runner.set_png_dir(out_dir.string());
    // Shared rather than per-runner, so a frame step in a later script finds animations that
    // earlier scripts started and refuses to write over their files.
    runner.share_animations(animations);
    unsigned number = 1;
    try {
        // number is incremented only after a line runs, so when a step throws it still holds the
        // failing line's number for the message below.
        for (std::string line; read_script_line(script, line, number); ++number) runner.run_line(line, number);
        runner.finish();
    } catch (const BenchError &e) {
        // Flushing before rethrowing keeps the trace lines written up to the failing step in the
        // trace file.
        trace.flush();
        throw BenchError(one_line(script_path.string()) + ":" + std::to_string(number) + ": " + e.what());
    }
    trace.flush();
    // Reached only when every line ran and finish() unloaded the module; a failure here is
    // reported as a BenchError for the trace's path.
    close_written_file(trace_file, trace_path.string());
    return runner.saved_pictures();
}

// Strips spaces only, not tabs: "  Dial | left " split at the bar gives "Dial" and "left". An
// all-space string gives "".
std::string trimmed(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A picture made elsewhere, on a row of its own; "CAPTION | SUBCAPTION" as
// in a png step.
draw::SheetPicture added_picture(const AddedPicture &a) {
    // A path whose special_file_kind is non-empty is refused with that kind named, before the
    // regular-file check below can give a vaguer message.
    if (std::string kind = special_file_kind(a.path); !kind.empty())
        throw BenchError(one_line(a.path) + ": it is " + kind + ", not a picture to add to the sheet");
    if (!std::filesystem::is_regular_file(a.path)) throw BenchError(one_line(a.path) + ": no such picture to add to the sheet");
    // When there is no bar, substr(0, npos) keeps the whole caption and the subcaption stays
    // empty.
    size_t bar = a.caption.find('|');
    std::string caption = trimmed(a.caption.substr(0, bar));
    std::string sub = bar == std::string::npos ? "" : trimmed(a.caption.substr(bar + 1));
    // With no caption, the file name stands in: "out/panel.png" is captioned "panel.png".
    if (caption.empty()) caption = fs::path(a.path).filename().string();
    draw::SheetPicture p{draw::read_png(a.path), caption, sub, true};
    // The fourth field set above opens a new row; whole_row also makes the picture span the row,
    // as the header describes for added pictures.
    p.whole_row = true;
    return p;
}

}  // namespace

int previews_command(const std::string &scripts_dir, const std::string &modules_dir, const std::string &out_dir,
                     const std::vector<AddedPicture> &added, std::ostream &out, std::ostream &err) {
    try {
        std::vector<fs::path> scripts;
        std::error_code ec;
        // The error_code form does not throw: when the folder cannot be read the loop runs zero
        // times and ec is checked just after.
        for (const auto &entry : fs::directory_iterator(scripts_dir, ec))
            if (entry.path().extension() == ".txt") scripts.push_back(entry.path());
        if (ec) throw BenchError("cannot read the folder " + scripts_dir + ": " + ec.message());
        if (scripts.empty()) throw BenchError(scripts_dir + " holds no preview scripts (NAME.txt)");
        // directory_iterator gives no order, so sorting fixes the order of the progress lines and
        // of the rows on the sheet.
        std::sort(scripts.begin(), scripts.end());
        fs::create_directories(out_dir, ec);
        if (ec) throw BenchError("cannot make the folder " + out_dir + ": " + ec.message());

        std::vector<draw::SheetPicture> sheet;
        AnimationFiles animations;
        unsigned done = 0;
        for (const fs::path &script : scripts) {
            std::string name = script.stem().string();
            fs::path module = fs::path(modules_dir) / (name + ".gau");
            out << "[" << ++done << "/" << scripts.size() << "] " << name << ": " << script.string() << " on "
                << module.string() << std::flush;
            // Animations from earlier scripts are already in the shared list; only the entries
            // past this count were started by this script.
            size_t animations_before = animations.all().size();
            std::vector<SavedPicture> saved = run_preview(script, module, out_dir, animations);
            // all() is called twice here, so it must return the same container each time for the
            // two iterators to pair.
            std::vector<SavedAnimation> animated(animations.all().begin() + long(animations_before), animations.all().end());
            out << ": " << saved.size() << " pictures";
            if (!animated.empty()) out << ", " << animated.size() << " animated";
            out << std::endl;
            size_t first = sheet.size();
            for (const SavedPicture &p : saved) {
                std::string caption = p.caption.empty() ? fs::path(p.path).filename().string() : p.caption;
                // first is taken before any cell of this script is pushed, so only its first cell,
                // whether a png or an animation, gets true. A script that saved no png starts its
                // row with its first animation.
                sheet.push_back({draw::read_png(p.path), caption, p.subcaption, sheet.size() == first});  // a row per gauge
            }
            // An animation shows its first frame, named so that one can open it.
            for (const SavedAnimation &a : animated) {
                std::string file = fs::path(a.path).filename().string();
                // With caption "Needle" and file FILE this gives "Needle (FILE)"; with no caption,
                // "Animated: FILE".
                std::string caption = a.caption.empty() ? "Animated: " + file : a.caption + " (" + file + ")";
                char length[64];
                // For 12 frames lasting 1500 ms in all this writes "12 frames, 1.5 s"; 64 bytes
                // holds any size_t count and a realistic length.
                std::snprintf(length, sizeof length, "%zu frames, %.1f s", a.animation.frame_count(),
                              double(a.animation.total_ms()) / 1000.0);
                std::string sub = a.subcaption.empty() ? length : a.subcaption + "; " + length;
                sheet.push_back({draw::read_png(a.path), caption, sub, sheet.size() == first});
            }
        }
        // Added pictures come after every script's cells; added_picture throws for a missing file,
        // which aborts the whole sheet.
        for (const AddedPicture &a : added) sheet.push_back(added_picture(a));
        draw::TextWriter text;
        draw::SheetLayout layout;
        layout.title = kSheetTitle;
        // Five 320-pixel cells across; compose_contact_sheet wraps rows after five cells and at
        // each cell flagged as a row start.
        layout.columns = 5;
        layout.cell_width = 320;
        layout.cell_height = 320;
        std::string sheet_path = (fs::path(out_dir) / "contact-sheet.png").string();
        draw::write_png(sheet_path, draw::compose_contact_sheet(sheet, layout, text));
        out << "contact sheet: " << sheet_path << " (" << sheet.size() << " pictures)" << std::endl;
    } catch (const BenchError &e) {
        out << std::flush;
        err << "\n" << one_line(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace bench
