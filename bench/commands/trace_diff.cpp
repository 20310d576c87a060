/*
 * Turns two trace files into comparable lines and prints where they differ. comparable_trace_text
 * parses each non-blank line as one JSON object, notes the step and script line it belongs to, and
 * drops drawing steps. It then rewrites addresses against module bases found in the kept lines,
 * removes instruction counts and file names, and dumps each object compactly in its own key order.
 * diff_command gives equal texts equal numbers, keeps the common start and end, runs a bounded
 * Myers diff on the middle, and prints the gaps between kept pairs as changes.
 */
#include "trace_diff.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "outside_file.h"

namespace bench {

namespace {

using nlohmann::ordered_json;

// Traces larger than 256 MiB are refused before any parsing.
constexpr uint64_t kMaxTraceBytes = 256u << 20;
// Beyond this many differing lines the middle of the traces is shown as
// one change: finding the fewest edits costs time and memory that grow with
// their number, and so many say enough.
constexpr int kMostEdits = 2000;

// Only the exact form the trace writes counts: "0x00401000" does, "0X401000" or "0x00401ABC" do
// not.
bool is_address(const std::string &s) {
    if (s.size() != 10 || s[0] != '0' || s[1] != 'x') return false;
    return std::all_of(s.begin() + 2, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool drawing_step(const std::string &step) { return step == "png" || step == "frame" || step == "light"; }

// Every "module" value at any depth, each base once, in the order first met; with several bases
// that order numbers them module1, module2 and so on.
void collect_bases(const ordered_json &v, std::vector<uint32_t> &bases) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "module" && it->is_string() && is_address(it->get<std::string>())) {
                uint32_t base = uint32_t(std::stoul(it->get<std::string>(), nullptr, 16));
                if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
            }
            collect_bases(*it, bases);
        }
    } else if (v.is_array()) {
        for (const auto &e : v) collect_bases(e, bases);
    }
}

// The base an address lies above (the nearest below it), as its name.
std::string relative(uint32_t address, const std::vector<uint32_t> &bases) {
    // Picks the highest base not above the address: with bases 0x10000000 and 0x20000000,
    // 0x20000040 gives "module2+0x40"; an address below every base stays as "0x%08x".
    int best = -1;
    for (size_t i = 0; i < bases.size(); ++i)
        if (bases[i] <= address && (best < 0 || bases[i] > bases[size_t(best)])) best = int(i);
    if (best < 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", address);
        return text;
    }
    char text[48];
    std::string name = bases.size() == 1 ? "module" : "module" + std::to_string(best + 1);
    std::snprintf(text, sizeof text, "%s+0x%x", name.c_str(), address - bases[size_t(best)]);
    return text;
}

void normalize(ordered_json &v, const std::vector<uint32_t> &bases) {
    if (v.is_object()) {
        v.erase("instructions");
        v.erase("file");
        for (auto &e : v) normalize(e, bases);
    } else if (v.is_array()) {
        for (auto &e : v) normalize(e, bases);
    } else if (v.is_string() && is_address(v.get<std::string>())) {
        // Only values are rewritten, never keys, and at every depth; a "module" field itself
        // becomes "module+0x0" (or "moduleN+0x0").
        v = relative(uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)), bases);
    }
}

// The fewest lines to leave out of a and put in from b (Myers' diff), as a
// list of kept pairs; nothing if that needs more than kMostEdits edits.
struct Kept {
    size_t a, b;
};
bool fewest_edits(const std::vector<size_t> &a, const std::vector<size_t> &b, std::vector<Kept> &kept) {
    // At most n+m edits are ever needed, so the cap binds only on large differences; kept stays
    // empty when it does.
    const int n = int(a.size()), m = int(b.size()), most = std::min(n + m, kMostEdits);
    const int offset = most + 1;
    // Diagonal k = x - y runs from -most to most and is read one further each way, hence offset
    // most+1 and 2*most+3 slots; v[k] is the furthest x reached on diagonal k.
    std::vector<int> v(size_t(2 * most + 3), 0);
    std::vector<std::vector<int>> history;
    for (int d = 0; d <= most; ++d) {
        // history[d] is v before round d, the furthest points after d-1 edits, which the walk back
        // reads.
        history.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            // Step down (a line of b put in) from diagonal k+1 when it reached further, else right
            // (a line of a left out) from k-1; then follow equal lines.
            int x = (k == -d || (k != d && v[size_t(k - 1 + offset)] < v[size_t(k + 1 + offset)])) ? v[size_t(k + 1 + offset)]
                                                                                                  : v[size_t(k - 1 + offset)] + 1;
            int y = x - k;
            while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) ++x, ++y;
            v[size_t(k + offset)] = x;
            if (x >= n && y >= m) {
                // Back through the history to the start, keeping the diagonals.
                int cx = n, cy = m;
                for (int e = d; e > 0; --e) {
                    const std::vector<int> &before = history[size_t(e)];
                    int ck = cx - cy;
                    // Re-takes the choice round e made, to find the diagonal the edit came from
                    // and the point before it.
                    bool down = ck == -e || (ck != e && before[size_t(ck - 1 + offset)] < before[size_t(ck + 1 + offset)]);
                    int pk = down ? ck + 1 : ck - 1;
                    int px = before[size_t(pk + offset)], py = px - pk;
                    int sx = down ? px : px + 1;  // where the snake of this edit began
                    while (cx > sx) kept.push_back({size_t(--cx), size_t(--cy)});
                    cx = px, cy = py;
                }
                while (cx > 0) kept.push_back({size_t(--cx), size_t(--cy)});
                std::reverse(kept.begin(), kept.end());
                return true;
            }
        }
    }
    return false;
}

std::string where(const ComparedLine &l) {
    return l.step_line ? "line " + std::to_string(l.step_line) + ", " + l.step : std::string("the load");
}

}  // namespace

std::vector<ComparedLine> comparable_trace_text(const std::string &text, const std::string &name) {
    std::vector<ordered_json> parsed;
    std::vector<ComparedLine> lines;
    unsigned file_line = 0, step_line = 0;
    std::string step;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++file_line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped but still counted, so file_line stays the file's own line
        // number.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // Parsed without exceptions: a bad line comes back discarded and is reported with at most
        // its first 80 characters.
        ordered_json j = ordered_json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            throw BenchError(name + ":" + std::to_string(file_line) + ": not a trace line (one JSON object): " +
                             one_line(line.substr(0, 80)) + (line.size() > 80 ? "..." : ""));
        // A line with a string step and an unsigned line starts a step and belongs to it, so a
        // drawing step's own line is left out with those after it.
        if (j.contains("step") && j["step"].is_string() && j.contains("line") && j["line"].is_number_unsigned()) {
            step = j["step"].get<std::string>();
            step_line = j["line"].get<unsigned>();
        }
        if (drawing_step(step)) continue;
        parsed.push_back(std::move(j));
        lines.push_back(ComparedLine{"", file_line, step_line, step});
    }
    // Bases come from all kept lines before any is normalized, so an address written before its
    // module's line still becomes an offset; drawing steps give no bases.
    std::vector<uint32_t> bases;
    for (const ordered_json &j : parsed) collect_bases(j, bases);
    for (size_t i = 0; i < parsed.size(); ++i) {
        normalize(parsed[i], bases);
        // Compact dump in the parsed key order; invalid UTF-8 becomes U+FFFD instead of an
        // exception.
        lines[i].text = parsed[i].dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    return lines;
}

std::vector<ComparedLine> comparable_trace(const std::string &path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = read_outside_file(path, kMaxTraceBytes, "a trace");
    } catch (const BenchError &e) {
        throw BenchError(one_line(path) + ": " + e.what());
    }
    return comparable_trace_text(std::string(bytes.begin(), bytes.end()), one_line(path));
}

int diff_command(const std::string &a_path, const std::string &b_path, unsigned most, std::ostream &out, std::ostream &err) {
    std::vector<ComparedLine> a, b;
    try {
        a = comparable_trace(a_path);
        b = comparable_trace(b_path);
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 2;
    }
    std::string an = one_line(a_path), bn = one_line(b_path);
    // Lines as numbers, equal text equal number.
    std::unordered_map<std::string, size_t> ids;
    auto ids_of = [&](const std::vector<ComparedLine> &lines) {
        std::vector<size_t> out_ids;
        // emplace keeps the first number a text got, and one map serves both traces, so a line in
        // a and its match in b share a number.
        for (const ComparedLine &l : lines) out_ids.push_back(ids.emplace(l.text, ids.size()).first->second);
        return out_ids;
    };
    std::vector<size_t> ai = ids_of(a), bi = ids_of(b);
    // The same start and end are kept as they are; the middle is diffed.
    size_t head = 0;
    while (head < ai.size() && head < bi.size() && ai[head] == bi[head]) ++head;
    size_t tail = 0;
    while (tail < ai.size() - head && tail < bi.size() - head && ai[ai.size() - 1 - tail] == bi[bi.size() - 1 - tail]) ++tail;
    std::vector<size_t> am(ai.begin() + std::ptrdiff_t(head), ai.end() - std::ptrdiff_t(tail));
    std::vector<size_t> bm(bi.begin() + std::ptrdiff_t(head), bi.end() - std::ptrdiff_t(tail));
    std::vector<Kept> kept;
    // With either middle empty, or the diff over its cap, kept stays empty and the whole middle
    // becomes one change.
    if (!am.empty() && !bm.empty()) fewest_edits(am, bm, kept);
    kept.push_back({am.size(), bm.size()});  // the end, as a kept pair past both

    // Groups of differing lines between kept pairs.
    struct Change {
        size_t a_from, a_to, b_from, b_to;  // [from, to) in a and b
    };
    std::vector<Change> changes;
    size_t x = 0, y = 0;
    for (const Kept &k : kept) {
        // The gap before a kept pair is one change, its indices shifted by head into the full
        // traces; in the example above the end pair {1,0} gives a [1,2), b [1,1).
        if (k.a > x || k.b > y) changes.push_back({head + x, head + k.a, head + y, head + k.b});
        x = k.a + 1, y = k.b + 1;
    }
    const char *left_out = "addresses as module offsets; png, frame and light steps, instruction counts and sound files left out";
    if (changes.empty()) {
        out << "the traces agree: " << a.size() << " lines compared (" << left_out << ")\n";
        return 0;
    }
    size_t differing = 0;
    for (const Change &c : changes) differing += (c.a_to - c.a_from) + (c.b_to - c.b_from);
    out << an << " and " << bn << " differ: " << changes.size() << (changes.size() == 1 ? " place" : " places") << ", "
        << differing << " lines (" << left_out << ")" << (changes.size() > most ? "; the first " + std::to_string(most) : "")
        << "\n";
    constexpr size_t kShownPerSide = 6;
    for (size_t i = 0; i < changes.size() && i < most; ++i) {
        const Change &c = changes[i];
        out << "\n";
        auto side = [&](const std::vector<ComparedLine> &lines, size_t from, size_t to, const std::string &name, char mark) {
            if (from == to) {
                // Nothing here: say where the other side's lines would go.
                out << "  " << mark << " (nothing "
                    << (from < lines.size() ? "before " + name + ":" + std::to_string(lines[from].file_line) + " (" +
                                                  where(lines[from]) + ")"
                                            : "at the end of " + name)
                    << ")\n";
                return;
            }
            for (size_t k = from; k < to && k < from + kShownPerSide; ++k)
                out << "  " << mark << " " << name << ":" << lines[k].file_line << " (" << where(lines[k]) << ") "
                    << lines[k].text << "\n";
            // Each side shows at most kShownPerSide lines of a change, then a count of the rest.
            if (to - from > kShownPerSide) out << "  " << mark << " ... " << (to - from - kShownPerSide) << " more\n";
        };
        side(a, c.a_from, c.a_to, an, '-');
        side(b, c.b_from, c.b_to, bn, '+');
    }
    return 1;
}

}  // namespace bench
