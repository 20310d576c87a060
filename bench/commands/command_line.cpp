/*
 * Parses and documents gaugebench's command line from the CommandSpec tables. parse() uses
 * values() to know how many words each option takes and closest() to suggest a spelling for an
 * unknown one. usage_lines(), command_help() and overview() build help from the same specs, with
 * wrap() laying sentences out to 78 columns. Parsed keeps options in the order given, so has(),
 * value() and all() can answer for repeated options.
 */
#include "command_line.h"

#include <algorithm>
#include <sstream>

namespace bench::cli {

size_t OptionSpec::values() const {
    // A leading quote marks one value whatever it holds; otherwise each space adds a word, so "PNG
    // CAPTION" gives 1 + 1 = 2.
    if (value.empty()) return 0;
    // "\"PRECISION [ROUNDING]\"" is one word in quotes; "PNG CAPTION" two.
    if (value.front() == '"') return 1;
    return size_t(std::count(value.begin(), value.end(), ' ')) + 1;
}

bool Parsed::has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const auto &o) { return o.first == name; });
}

std::optional<std::string> Parsed::value(std::string_view name) const {
    // Options given with no values, switches among them, are skipped here, so a switch always
    // yields nullopt; the last valued one given wins.
    std::optional<std::string> last;
    for (const auto &[option, values] : options)
        if (option == name && !values.empty()) last = values[0];
    return last;
}

std::vector<std::vector<std::string>> Parsed::all(std::string_view name) const {
    std::vector<std::vector<std::string>> out;
    for (const auto &[option, values] : options)
        if (option == name) out.push_back(values);
    return out;
}

namespace {

// Edits between two words, a swap of neighbours counting as one.
size_t distance(std::string_view a, std::string_view b) {
    // The table has one row per prefix of `a` and one column per prefix of `b`; d[i][j] is the
    // cost between those prefixes, and row 0 and column 0 count pure insertions or deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one edit, not two: "windwo" against "window" gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

const OptionSpec *find_option(const CommandSpec &cmd, std::string_view name) {
    for (const OptionSpec &o : cmd.options)
        if (o.name == name) return &o;
    return nullptr;
}

std::string with_suggestion(const std::string &sentence, std::string_view word, const std::vector<std::string> &known) {
    std::string near = closest(word, known);
    return near.empty() ? sentence : sentence + " (did you mean " + near + "?)";
}

}  // namespace

std::string closest(std::string_view word, const std::vector<std::string> &known) {
    // Long words (a whole path) are no slips; and comparing them costs.
    if (word.size() > 64) return "";
    std::string best;
    // Starting at 3 keeps at most two edits, and the strict < below leaves the first match in
    // `known` when two are equally close.
    size_t best_distance = 3;
    for (const std::string &k : known) {
        size_t d = distance(word, k);
        // Two edits in a four-letter word make another word.
        if (d < best_distance && d * 3 <= std::max(word.size(), k.size())) best = k, best_distance = d;
    }
    return best;
}

Parsed parse(const CommandSpec &cmd, const std::vector<std::string> &args) {
    Parsed parsed;
    std::vector<std::string> names;
    for (const OptionSpec &o : cmd.options) names.push_back(o.name);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A single "-" or any word not starting with '-' is an argument.
        if (a.size() < 2 || a[0] != '-') {
            parsed.arguments.push_back(a);
            continue;
        }
        std::string name = a;
        std::optional<std::string> attached;
        // Only "--" options split at '=', so "-x=1" is looked up whole as an option name.
        if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
            name = a.substr(0, eq);
            attached = a.substr(eq + 1);
        }
        const OptionSpec *option = find_option(cmd, name);
        if (!option) throw UsageError(with_suggestion("unknown option " + one_line(name), name, names));
        std::vector<std::string> values;
        size_t wanted = option->values();
        if (attached) {
            // An attached value fits only an option taking exactly one value; a switch or a
            // multi-word option refuses it.
            if (wanted != 1) throw UsageError(option->name + (wanted ? " takes " + option->value + " as separate words" : " takes no value"));
            values.push_back(*attached);
        }
        while (values.size() < wanted) {
            if (i + 1 >= args.size()) {
                if (wanted == 1) throw UsageError(option->name + " needs a value (" + option->name + " " + option->value + ")");
                throw UsageError(option->name + " needs " + std::to_string(wanted) + " values (" + option->name + " " + option->value + ")");
            }
            // The next words are taken as values even when they start with '-', so "--png -out.png
            // CAP" gives "-out.png" as the PNG.
            values.push_back(args[++i]);
        }
        parsed.options.emplace_back(option->name, std::move(values));
    }
    // Counts are checked after every word is read; the error names the first argument beyond
    // max_arguments.
    if (parsed.arguments.size() < cmd.min_arguments) throw UsageError(cmd.too_few);
    if (parsed.arguments.size() > cmd.max_arguments)
        throw UsageError("unexpected argument " + one_line(parsed.arguments[cmd.max_arguments]));
    return parsed;
}

std::string wrap(std::string_view text, size_t indent, size_t first_indent, size_t width, size_t used) {
    std::string out(first_indent, ' ');
    size_t column = used + first_indent;
    bool line_empty = true;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        // A word is moved to a new line only when the line already holds one, so a word wider than
        // `width` stays whole on a line of its own.
        if (!line_empty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    return out + "\n";
}

std::string usage_lines(const CommandSpec &cmd) {
    std::string head = "gaugebench " + cmd.name + " ";
    // Options stay whole on a line: break between bracketed groups.
    std::string out = "  " + head;
    // Continuation lines start under the first group, after "  gaugebench NAME ". At first column
    // equals indent, so the first group gets no extra space.
    size_t column = out.size(), indent = 2 + head.size();
    int depth = 0;
    std::string group;
    auto flush = [&] {
        if (group.empty()) return;
        if (column > indent && column + 1 + group.size() > 78) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += group;
        column += group.size();
        group.clear();
    };
    for (char c : cmd.synopsis) {
        // Spaces inside brackets belong to the group, so "[--window N]" is never split across
        // lines.
        if (c == ' ' && depth == 0) {
            flush();
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']') --depth;
        group += c;
    }
    flush();
    return out + "\n";
}

std::string command_help(const CommandSpec &cmd) {
    std::string out = "usage:\n" + usage_lines(cmd) + "\n" + wrap(cmd.about, 0, 0);
    auto table = [&](const char *title, const std::vector<std::pair<std::string, std::string>> &rows) {
        if (rows.empty()) return;
        out += std::string("\n") + title + ":\n";
        // The sentences start after the widest name that leaves them room;
        // a longer name has its sentence on the line below.
        size_t widest = 0;
        for (const auto &r : rows)
            if (r.first.size() <= 22) widest = std::max(widest, r.first.size());
        size_t column = widest + 4;
        for (const auto &[left, help] : rows) {
            std::string head = "  " + left;
            // With widest "--window N" (10), column is 14; "  --window N" is 12, 12 + 2 is not
            // over 14, so its sentence starts on the same line after 2 spaces, with used = 12.
            if (head.size() + 2 > column) out += head + "\n" + wrap(help, column, column);
            else out += head + wrap(help, column, column - head.size(), 78, head.size());
        }
    };
    std::vector<std::pair<std::string, std::string>> arguments, options;
    for (const ArgumentSpec &a : cmd.arguments) arguments.emplace_back(a.name, a.help);
    for (const OptionSpec &o : cmd.options) options.emplace_back(o.name + (o.value.empty() ? "" : " " + o.value), o.help);
    // Every command takes --help, so it is always listed last in the options table, though no spec
    // holds it.
    options.emplace_back("--help, -h", "Shows this help.");
    table("arguments", arguments);
    table("options", options);
    if (!cmd.examples.empty()) {
        out += cmd.examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n";
        for (const std::string &e : cmd.examples) out += "  " + e + "\n";
    }
    return out;
}

std::string overview(const std::vector<CommandSpec> &commands) {
    std::string out = "usage:\n";
    for (const CommandSpec &c : commands) out += usage_lines(c);
    out += "  gaugebench --help | --version\n\ncommands:\n";
    for (const CommandSpec &c : commands) {
        std::string head = "  " + c.name;
        // Each summary starts at column 12: first_indent pads from the end of the name and `used`
        // tells wrap the columns already taken.
        out += head + wrap(c.summary, 12, 12 - head.size(), 78, head.size());
    }
    out += "\n" + wrap("gaugebench COMMAND --help says what the command does and what each of its options means, "
                       "and gives an example.", 0, 0);
    return out;
}

}  // namespace bench::cli
