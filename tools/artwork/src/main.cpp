// artwork: draws every picture and the click sound of the Wexa gauges (each
// gauge of facts/gauges.ini gets its kind's) and writes them where the
// module builds take them from, plus a review sheet.
//
//   artwork [--out DIR] [--review FILE|none] [--font FILE.jhf] [--list]
//
// The output is the same, byte for byte, on every run and machine.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gauge_table.h"
#include "hershey.h"
#include "panel.h"
#include "pictures.h"
#include "review.h"
#include "wave.h"

#ifndef ARTWORK_DEFAULT_OUT
#define ARTWORK_DEFAULT_OUT "resources"
#endif
#ifndef ARTWORK_DEFAULT_REVIEW
#define ARTWORK_DEFAULT_REVIEW "build/artwork-review.png"
#endif
#ifndef ARTWORK_DEFAULT_FONT
#define ARTWORK_DEFAULT_FONT "/usr/share/hershey-fonts/futural.jhf"
#endif

namespace {

struct OutputFile {
    std::string path;  // relative to the output directory
    std::vector<uint8_t> bytes;
};

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "artwork: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// The files of each kind of gauge, by name: every gauge of the table
// (facts/gauges.ini) gets its kind's, in resources/MODULE/.  The first of
// a kind is its background, whose size is the gauge's natural size.
struct KindFile {
    const char* kind;
    const char* file;
    const IndexedImage* (*picture)(const AllPictures&);  // null: not a picture
    std::vector<uint8_t> (*bytes)(const AllPictures&);
};

const KindFile kKindFiles[] = {
    {"pressure_lamp", "lamp_unlit_1000.bmp", [](const AllPictures& p) { return &p.lamps.unlit; },
     [](const AllPictures& p) { return bmp_bytes(p.lamps.unlit); }},
    {"pressure_lamp", "lamp_lit_2000.bmp", [](const AllPictures& p) { return &p.lamps.lit; },
     [](const AllPictures& p) { return bmp_bytes(p.lamps.lit); }},
    {"prop_control", "placard_1000.bmp", [](const AllPictures& p) { return &p.placard; },
     [](const AllPictures& p) { return bmp_bytes(p.placard); }},
    {"prop_control", "ring_knob_3000.bmp", [](const AllPictures& p) { return &p.ring_knob; },
     [](const AllPictures& p) { return bmp_bytes(p.ring_knob); }},
    {"prop_control", "pulled_knob_2000.bmp", [](const AllPictures& p) { return &p.pulled_knob; },
     [](const AllPictures& p) { return bmp_bytes(p.pulled_knob); }},
    {"boost_pump_switch", "background_1000.bmp", [](const AllPictures& p) { return &p.switch_background; },
     [](const AllPictures& p) { return bmp_bytes(p.switch_background); }},
    {"boost_pump_switch", "lever_down_2000.bmp", [](const AllPictures& p) { return &p.lever_down; },
     [](const AllPictures& p) { return bmp_bytes(p.lever_down); }},
    {"boost_pump_switch", "lever_up_2003.bmp", [](const AllPictures& p) { return &p.lever_up; },
     [](const AllPictures& p) { return bmp_bytes(p.lever_up); }},
    {"boost_pump_switch", "click_3000.wav", [](const AllPictures&) -> const IndexedImage* { return nullptr; },
     [](const AllPictures&) { return click_wave_bytes(); }},
};

// A generated file: its path under the output folder and what makes it.
struct Output {
    std::string path;
    const KindFile* file;  // null: the sample panel's
};

// Every file, gauge by gauge in the table's order, then the sample panel's.
// A gauge of a kind the generator draws nothing for stops it.
bool outputs(std::vector<Output>& out)
{
    bool ok = true;
    for (const wexa_gauge& g : wexa_gauges) {
        size_t before = out.size();
        for (const KindFile& f : kKindFiles)
            if (std::string(f.kind) == g.kind) out.push_back({std::string(g.module) + "/" + f.file, &f});
        if (out.size() == before) {
            std::fprintf(stderr, "artwork: facts/gauges.ini gives %s the kind %s, for which the generator draws no "
                                 "pictures (kKindFiles in tools/artwork/src/main.cpp)\n", g.module, g.kind);
            ok = false;
        }
    }
    out.push_back({std::string("panel/") + panel_layout::kBackgroundFile, nullptr});
    out.push_back({"panel/panel.cfg", nullptr});
    return ok;
}

// Each gauge's background is its natural size in the table (which the
// sample panel lays it out at); stop if a picture's size no longer matches.
bool sizes_match(const AllPictures& p)
{
    bool ok = true;
    for (const wexa_gauge& g : wexa_gauges)
        for (const KindFile& f : kKindFiles) {
            if (std::string(f.kind) != g.kind) continue;
            const IndexedImage* background = f.picture(p);
            if (background && (background->w != g.width || background->h != g.height)) {
                std::fprintf(stderr, "artwork: %s's %s is %dx%d, but facts/gauges.ini gives it the size %d x %d\n",
                             g.module, f.file, background->w, background->h, g.width, g.height);
                ok = false;
            }
            break;  // the first of its kind is the background
        }
    return ok;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: artwork [--out DIR] [--review FILE|none] [--font FILE.jhf] [--list]\n"
                 "  --out DIR      where the module resource folders go (default %s)\n"
                 "  --review FILE  review sheet PNG, or none (default %s)\n"
                 "  --font FILE    Hershey .jhf font for the lettering (default %s)\n"
                 "  --list         print the generated file names and stop\n",
                 ARTWORK_DEFAULT_OUT, ARTWORK_DEFAULT_REVIEW, ARTWORK_DEFAULT_FONT);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out_dir = ARTWORK_DEFAULT_OUT, review = ARTWORK_DEFAULT_REVIEW, font_path = ARTWORK_DEFAULT_FONT;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--out" || a == "--review" || a == "--font") && i + 1 < argc) {
            std::string v = argv[++i];
            (a == "--out" ? out_dir : a == "--review" ? review : font_path) = v;
        } else if (a == "--list") {
            std::vector<Output> files;
            if (!outputs(files)) return 1;
            for (const Output& o : files) std::printf("%s\n", o.path.c_str());
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    std::vector<Output> files;
    if (!outputs(files) || !panel_layout::placements_ok()) return 1;
    HersheyFont font = HersheyFont::load(font_path);
    AllPictures p;
    p.lamps = draw_lamps(font);
    p.placard = draw_placard(font);
    p.ring_knob = draw_ring_knob();
    p.pulled_knob = draw_pulled_knob();
    p.switch_background = draw_switch_background();
    p.lever_down = draw_lever(false);
    p.lever_up = draw_lever(true);
    p.panel_background = draw_panel_background(font);
    if (!sizes_match(p)) return 1;
    const std::string cfg = panel_cfg_text();

    bool ok = true;
    for (const Output& o : files) {
        std::vector<uint8_t> bytes = o.file                       ? o.file->bytes(p)
                                     : o.path == "panel/panel.cfg" ? std::vector<uint8_t>(cfg.begin(), cfg.end())
                                                                   : bmp_bytes(p.panel_background);
        ok = write_file(std::filesystem::path(out_dir) / o.path, bytes) && ok;
    }
    if (review != "none") {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(review).parent_path(), ec);
        ok = write_review_sheet(review, p, font) && ok;
    }
    return ok ? 0 : 1;
}
