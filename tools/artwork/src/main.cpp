// artwork: draws every picture and the click sound of the Wexa gauges and
// writes them where the module builds take them from, plus a review sheet.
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

const char* const kFileNames[] = {
    "Wexa_Warn_Fuel_Press/lamp_unlit_1000.bmp", "Wexa_Warn_Fuel_Press/lamp_lit_2000.bmp",
    "Wexa_Warn_Oil/lamp_unlit_1000.bmp",        "Wexa_Warn_Oil/lamp_lit_2000.bmp",
    "Wexa_Prop_Control/placard_1000.bmp",       "Wexa_Prop_Control/ring_knob_3000.bmp",
    "Wexa_Prop_Control/pulled_knob_2000.bmp",   "Wexa_Switch_Boost_Pump/background_1000.bmp",
    "Wexa_Switch_Boost_Pump/lever_down_2000.bmp", "Wexa_Switch_Boost_Pump/lever_up_2003.bmp",
    "Wexa_Switch_Boost_Pump/click_3000.wav",
    "panel/Wexa_Panel.bmp",                     "panel/panel.cfg",
};

// The sample panel lays the gauges out at their natural sizes; stop if a
// picture's size no longer matches its place.
bool placements_match(const AllPictures& p)
{
    bool ok = true;
    for (const panel_layout::Placement& g : panel_layout::kGauges) {
        const std::string name = g.gauge;
        const IndexedImage& background = name == "Wexa_Prop_Control"        ? p.placard
                                         : name == "Wexa_Switch_Boost_Pump" ? p.switch_background
                                                                            : p.lamps.unlit;
        if (background.w != g.w || background.h != g.h) {
            std::fprintf(stderr, "artwork: %s is %dx%d, but the sample panel gives it %dx%d\n", g.gauge,
                         background.w, background.h, g.w, g.h);
            ok = false;
        }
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
            for (const char* name : kFileNames) std::printf("%s\n", name);
            return 0;
        } else {
            usage();
            return 2;
        }
    }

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
    if (!placements_match(p)) return 1;
    const std::string cfg = panel_cfg_text();

    const std::vector<uint8_t> unlit = bmp_bytes(p.lamps.unlit), lit = bmp_bytes(p.lamps.lit);
    const std::vector<std::vector<uint8_t>> contents = {
        unlit, lit, unlit, lit,
        bmp_bytes(p.placard), bmp_bytes(p.ring_knob), bmp_bytes(p.pulled_knob),
        bmp_bytes(p.switch_background), bmp_bytes(p.lever_down), bmp_bytes(p.lever_up),
        click_wave_bytes(),
        bmp_bytes(p.panel_background), std::vector<uint8_t>(cfg.begin(), cfg.end()),
    };
    bool ok = true;
    for (size_t i = 0; i < contents.size(); ++i)
        ok = write_file(std::filesystem::path(out_dir) / kFileNames[i], contents[i]) && ok;
    if (review != "none") {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(review).parent_path(), ec);
        ok = write_review_sheet(review, p, font) && ok;
    }
    return ok ? 0 : 1;
}
