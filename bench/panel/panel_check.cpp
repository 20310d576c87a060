#include "panel_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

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

namespace {

// Boxes' y ranges as runs of elementary intervals, each box stored at the
// O(log n) nodes that cover its run exactly; each node keeps the indices
// stored there in a heap (best on top, dead entries dropped when they come
// to the top) and the best index of its whole subtree.  `Better` picks min
// or max.
template <class Better>
class IntervalIndex {
public:
    IntervalIndex(size_t intervals, size_t boxes) : size_(1) {
        while (size_ < intervals) size_ *= 2;
        heaps_.resize(2 * size_);
        best_.assign(2 * size_, kNone);
        alive_.assign(boxes, 0);
    }
    void insert(int box, size_t a, size_t b) {
        alive_[size_t(box)] = 1;
        cover(1, 0, size_, a, b, [&](size_t v) {
            heaps_[v].push_back(box);
            std::push_heap(heaps_[v].begin(), heaps_[v].end(), worse);
        });
    }
    void erase(int box, size_t a, size_t b) {
        alive_[size_t(box)] = 0;
        cover(1, 0, size_, a, b, [&](size_t v) {
            std::vector<int> &h = heaps_[v];
            while (!h.empty() && !alive_[size_t(h.front())]) {
                std::pop_heap(h.begin(), h.end(), worse);
                h.pop_back();
            }
        });
    }
    // The best box whose run shares an interval with [a, b); kNone if none.
    int best(size_t a, size_t b) const { return query(1, 0, size_, a, b); }
    static constexpr int kNone = -1;

private:
    static int pick(int x, int y) { return x == kNone ? y : y == kNone ? x : Better()(x, y) ? x : y; }
    static bool worse(int x, int y) { return Better()(y, x); }
    int top(size_t v) const { return heaps_[v].empty() ? kNone : heaps_[v].front(); }
    // Runs `at` on the nodes that cover [a, b) exactly, then brings the
    // subtree bests of every node on their paths up to date.
    template <class At>
    void cover(size_t v, size_t lo, size_t hi, size_t a, size_t b, At &&at) {
        if (b <= lo || hi <= a) return;
        if (a <= lo && hi <= b) {
            at(v);
        } else {
            size_t mid = (lo + hi) / 2;
            cover(2 * v, lo, mid, a, b, at);
            cover(2 * v + 1, mid, hi, a, b, at);
        }
        best_[v] = v < size_ ? pick(top(v), pick(best_[2 * v], best_[2 * v + 1])) : top(v);
    }
    int query(size_t v, size_t lo, size_t hi, size_t a, size_t b) const {
        if (b <= lo || hi <= a) return kNone;
        if (a <= lo && hi <= b) return best_[v];
        // A box stored here covers this node, so it meets [a, b) too.
        size_t mid = (lo + hi) / 2;
        return pick(top(v), pick(query(2 * v, lo, mid, a, b), query(2 * v + 1, mid, hi, a, b)));
    }

    size_t size_;
    std::vector<std::vector<int>> heaps_;
    std::vector<int> best_;
    std::vector<char> alive_;
};

}  // namespace

// A sweep across x: a box meets the boxes open where it starts, and each
// pair that overlaps is met once, when the second of them starts.  Where a
// box starts, the earliest open box it meets says whether it has one
// before it; every open box after it in the list that it meets, not yet
// known to have one, has one now, and is taken out of the second index, so
// that each box is found so at most once.
std::vector<bool> overlaps_one_before(const std::vector<std::optional<UnitBox>> &boxes) {
    std::vector<bool> found(boxes.size(), false);
    std::vector<double> ys;
    for (const auto &b : boxes)
        if (b && b->x1 > b->x0 && b->y1 > b->y0) ys.insert(ys.end(), {b->y0, b->y1});
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    if (ys.size() < 2) return found;
    auto run = [&](const UnitBox &b) {
        return std::make_pair(size_t(std::lower_bound(ys.begin(), ys.end(), b.y0) - ys.begin()),
                              size_t(std::lower_bound(ys.begin(), ys.end(), b.y1) - ys.begin()));
    };
    struct Event {
        double x;
        bool starts;
        int box;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (const auto &b = boxes[i]; b && b->x1 > b->x0 && b->y1 > b->y0)
            events.insert(events.end(), {{b->x0, true, int(i)}, {b->x1, false, int(i)}});
    // Boxes that only touch do not overlap: at one x, the ends come first.
    std::sort(events.begin(), events.end(), [](const Event &p, const Event &q) {
        return p.x != q.x ? p.x < q.x : p.starts != q.starts ? !p.starts : p.box < q.box;
    });
    IntervalIndex<std::less<int>> open(ys.size() - 1, boxes.size());
    IntervalIndex<std::greater<int>> open_not_found(ys.size() - 1, boxes.size());
    for (const Event &e : events) {
        auto [a, b] = run(*boxes[size_t(e.box)]);
        if (!e.starts) {
            open.erase(e.box, a, b);
            if (!found[size_t(e.box)]) open_not_found.erase(e.box, a, b);
            continue;
        }
        int earliest = open.best(a, b);
        if (earliest != open.kNone && earliest < e.box) found[size_t(e.box)] = true;
        for (int later; (later = open_not_found.best(a, b)) > e.box;) {
            found[size_t(later)] = true;
            auto [la, lb] = run(*boxes[size_t(later)]);
            open_not_found.erase(later, la, lb);
        }
        open.insert(e.box, a, b);
        if (!found[size_t(e.box)]) open_not_found.insert(e.box, a, b);
    }
    return found;
}

std::vector<PanelDiagnostic> window_list_warnings(const PanelConfig &config,
                                                  const std::vector<const PanelWindow *> &windows) {
    std::vector<unsigned> numbers;
    for (const PanelWindow &w : config.windows) numbers.push_back(w.number);
    std::sort(numbers.begin(), numbers.end());
    static const char kMenu[] = "the simulator's View menu";
    std::vector<PanelDiagnostic> out;
    for (const PanelWindow *w : windows) {
        if (w->vcockpit) continue;
        std::string title = "Window" + w->key().substr(6) + "=";
        if (!w->title_line)
            out.push_back({w->line, PanelDiagnostic::Kind::warning,
                           w->key() + " has no " + title + " line under [Window Titles]; a window without one is not "
                                      "in " + kMenu});
        // The window numbered just below it, if any.
        auto at = std::lower_bound(numbers.begin(), numbers.end(), w->number);
        unsigned expected = at == numbers.begin() ? 0 : *(at - 1) + 1;
        if (w->number == expected) continue;
        auto name = [](unsigned n) { return "[Window" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "]"; };
        std::string missing = w->number - expected == 1 ? "no " + name(expected)
                                                        : "no " + name(expected) + " to " + name(w->number - 1);
        out.push_back({w->line, PanelDiagnostic::Kind::warning,
                       w->key() + " comes after a gap in the window numbers (" + missing +
                           "); windows are numbered on without a gap (Window00, Window01, ...), or those after the gap "
                           "are not in " + kMenu});
    }
    return out;
}

WindowSpace vcockpit_space(const PanelConfig &config, const PanelWindow &vc) {
    std::optional<WindowSpace> bitmap;
    if (!vc.file.empty()) {
        // The bitmap's own pixels, whatever size_mm says.
        PanelWindow alone = vc;
        alone.units_width.reset();
        alone.units_height.reset();
        bitmap = window_space(config, alone);
    }
    WindowSpace s;
    if (vc.pixel_width) s.pixel_width = *vc.pixel_width, s.pixel_height = *vc.pixel_height;
    else if (bitmap) s.pixel_width = bitmap->pixel_width, s.pixel_height = bitmap->pixel_height;
    else if (vc.units_width) s.pixel_width = *vc.units_width, s.pixel_height = *vc.units_height;
    else
        throw PanelFault(config.path, vc.line,
                         vc.key() + " has no size: neither size_mm= (its panel units) nor pixel_size= (its texture's "
                                    "pixels)");
    s.units_width = vc.units_width.value_or(s.pixel_width);
    s.units_height = vc.units_height.value_or(s.pixel_height);
    return s;
}

std::vector<PanelDiagnostic> vcockpit_warnings(const PanelWindow &vc) {
    if (!vc.texture.empty()) return {};
    return {{vc.line, PanelDiagnostic::Kind::warning,
             vc.key() + " has no texture= line, which names the texture of the aircraft's model that its gauges are "
                        "drawn on (texture=$NAME); without one they show nowhere"}};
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
    // against the bitmap's (a virtual cockpit's texture's) matter.
    bool pixels_given = !window.file.empty() || window.pixel_width;
    if (window.units_width && pixels_given && space.pixel_width > 0 && space.pixel_height > 0) {
        double across = space.scale_x(), down = space.scale_y();
        if (std::abs(across / down - 1.0) > 0.01) {
            char scales[96];
            std::snprintf(scales, sizeof scales, "%.2f pixels a unit across and %.2f down", across, down);
            std::string pixels = window.pixel_width ? "texture's pixel_size " + std::to_string(*window.pixel_width) +
                                                          "," + std::to_string(*window.pixel_height)
                                                    : "background " + one_line(window.file) + " (" +
                                                          std::to_string(space.pixel_width) + " x " +
                                                          std::to_string(space.pixel_height) + " pixels)";
            warn(window.size_line, window.key() + " size_mm " + std::to_string(*window.units_width) + "," +
                                       std::to_string(*window.units_height) + " is not the shape of its " + pixels +
                                       ", so every gauge is stretched: " + scales);
        }
    }

    std::vector<std::optional<UnitBox>> boxes;
    for (const PlacedGauge &p : gauges) {
        if (p.units) boxes.push_back(UnitBox{double(p.line->x), double(p.line->y), p.line->x + p.units->width,
                                             p.line->y + p.units->height});
        else boxes.push_back(std::nullopt);
    }
    std::vector<bool> overlapping = overlaps_one_before(boxes);

    // Each kind listed up to kMaxListed lines, then counted on one line
    // more, at the first gauge not listed.
    enum Repeated { off_window, past_edge, over_earlier, kinds };
    size_t listed[kinds] = {}, unlisted[kinds] = {};
    const PanelGauge *first_unlisted[kinds] = {};
    auto listing = [&](Repeated kind, const PanelGauge &g) {
        if (listed[kind] < kMaxListed) return ++listed[kind], true;
        if (!unlisted[kind]++) first_unlisted[kind] = &g;
        return false;
    };

    for (size_t j = 0; j < gauges.size(); ++j) {
        const PanelGauge &g = *gauges[j].line;
        const std::optional<Units> &u = gauges[j].units;
        std::string at = g.key + " at " + std::to_string(g.x) + "," + std::to_string(g.y);
        if (u) at += ", " + units_text(u->width) + " x " + units_text(u->height) + " units,";
        bool outside = g.x >= width || g.y >= height || (u && (g.x + u->width <= 0 || g.y + u->height <= 0));
        if (outside) {
            if (listing(off_window, g)) warn(g.line, at + " lies outside " + window_text + ", so it is never seen");
            continue;
        }
        std::vector<std::string> edges;
        if (g.x < 0) edges.push_back("left");
        if (g.y < 0) edges.push_back("top");
        if (u && g.x + u->width > width) edges.push_back("right");
        if (u && g.y + u->height > height) edges.push_back("bottom");
        if (!edges.empty() && listing(past_edge, g))
            warn(g.line, at + " reaches past the " + joined(edges) + (edges.size() == 1 ? " edge of " : " edges of ") +
                             window_text + ", so part of it is not seen");
        if (!u || !overlapping[j] || !listing(over_earlier, g)) continue;
        // Named one by one: the first gauge before it that it overlaps (the
        // later line is drawn on top, and takes the pointer there), and how
        // many more.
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
    static const char *const kWhat[kinds][2] = {{"lies outside", "lie outside"},
                                                {"reaches past an edge of", "reach past an edge of"},
                                                {"overlaps gauges before it in", "overlap gauges before them in"}};
    for (int kind = 0; kind < kinds; ++kind) {
        size_t n = unlisted[kind];
        if (!n) continue;
        std::string who = first_unlisted[kind]->key;
        if (n > 1) who += " and " + std::to_string(n - 1) + (n == 2 ? " more gauge" : " more gauges") + " after it";
        out.push_back({first_unlisted[kind]->line, PanelDiagnostic::Kind::warning,
                       who + " also " + kWhat[kind][n > 1] + " " + window_text + ", not listed one by one (the first " +
                           std::to_string(kMaxListed) + " of this kind are)",
                       n});
    }
    return out;
}

std::string describe_all(const std::string &path, const std::vector<PanelDiagnostic> &diagnostics) {
    std::string out;
    for (const PanelDiagnostic &d : diagnostics) out += describe(path, d) + "\n";
    return out;
}

}  // namespace bench::panel
