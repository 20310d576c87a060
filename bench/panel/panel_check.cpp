#include "panel_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench::panel {

namespace {

// Units as a panel builder wrote them: whole numbers plainly, a height
// kept from a picture's aspect to one decimal.
std::string units_text(double v) {
    if (v == std::floor(v)) return std::to_string(int64_t(v));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return out;
}

}  // namespace

std::optional<Units> given_units(const PanelGauge &line) {
    if (!line.width || !line.height) return std::nullopt;
    return Units{double(*line.width), double(*line.height)};
}

std::vector<PanelDiagnostic> layout_warnings(const PanelWindow &window, const WindowSpace &space,
                                             const std::vector<PlacedGauge> &gauges) {
    std::vector<PanelDiagnostic> out;
    auto warn = [&](unsigned line, const std::string &sentence) {
        out.push_back({line, PanelDiagnostic::Kind::warning, sentence});
    };
    const double width = space.units_width, height = space.units_height;
    const std::string window_text =
        window.key() + " (" + units_text(width) + " x " + units_text(height) + " units)";

    // The shape: size_mm is a coordinate space, so only its proportions
    // against the bitmap's matter.
    if (window.units_width && !window.file.empty() && space.pixel_width > 0 && space.pixel_height > 0) {
        double across = space.scale_x(), down = space.scale_y();
        if (std::abs(across / down - 1.0) > 0.01) {
            char scales[96];
            std::snprintf(scales, sizeof scales, "%.2f pixels a unit across and %.2f down", across, down);
            warn(window.size_line, window.key() + " size_mm " + std::to_string(*window.units_width) + "," +
                                       std::to_string(*window.units_height) + " is not the shape of its background " +
                                       one_line(window.file) + " (" + std::to_string(space.pixel_width) + " x " +
                                       std::to_string(space.pixel_height) + " pixels), so every gauge is stretched: " +
                                       scales);
        }
    }

    for (size_t j = 0; j < gauges.size(); ++j) {
        const PanelGauge &g = *gauges[j].line;
        const std::optional<Units> &u = gauges[j].units;
        std::string at = g.key + " at " + std::to_string(g.x) + "," + std::to_string(g.y);
        if (u) at += ", " + units_text(u->width) + " x " + units_text(u->height) + " units,";
        bool outside = g.x >= width || g.y >= height || (u && (g.x + u->width <= 0 || g.y + u->height <= 0));
        if (outside) {
            warn(g.line, at + " lies outside " + window_text + ", so it is never seen");
            continue;
        }
        std::vector<std::string> edges;
        if (g.x < 0) edges.push_back("left");
        if (g.y < 0) edges.push_back("top");
        if (u && g.x + u->width > width) edges.push_back("right");
        if (u && g.y + u->height > height) edges.push_back("bottom");
        if (!edges.empty())
            warn(g.line, at + " reaches past the " + joined(edges) + (edges.size() == 1 ? " edge of " : " edges of ") +
                             window_text + ", so part of it is not seen");
        if (!u) continue;
        // Overlaps with the gauges before it: the later line is drawn on
        // top, and takes the pointer there.
        const PanelGauge *first = nullptr;
        double first_w = 0, first_h = 0;
        unsigned more = 0;
        for (size_t i = 0; i < j; ++i) {
            const std::optional<Units> &v = gauges[i].units;
            if (!v) continue;
            const PanelGauge &h = *gauges[i].line;
            double w = std::min(g.x + u->width, h.x + v->width) - std::max<double>(g.x, h.x);
            double t = std::min(g.y + u->height, h.y + v->height) - std::max<double>(g.y, h.y);
            if (w <= 0 || t <= 0) continue;
            if (!first) first = &h, first_w = w, first_h = t;
            else ++more;
        }
        if (first)
            warn(g.line, g.key + " overlaps " + first->key + " (line " + std::to_string(first->line) + ") by " +
                             units_text(first_w) + " x " + units_text(first_h) + " units" +
                             (more ? " and " + std::to_string(more) + (more == 1 ? " more gauge" : " more gauges") : "") +
                             "; it is drawn over it and takes the pointer there");
    }
    return out;
}

std::string describe_all(const std::string &path, const std::vector<PanelDiagnostic> &diagnostics) {
    std::string out;
    for (const PanelDiagnostic &d : diagnostics) out += describe(path, d) + "\n";
    return out;
}

}  // namespace bench::panel
