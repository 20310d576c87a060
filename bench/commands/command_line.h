// The command line of gaugebench, as tables: each command with what it
// does, its arguments and options, each with a sentence, and an example.
// One parser reads every command by its table, and the help is written
// from the same tables, so the two cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace bench::cli {

struct OptionSpec {
    std::string name;   // "--window"
    std::string value;  // what follows it: "N", "PNG CAPTION" (two words), "\"A [B]\"" (one); "" for a switch
    std::string help;   // what it does, a sentence or two
    size_t values() const;
};

struct ArgumentSpec {
    std::string name;  // "MODULE.gau"
    std::string help;
};

struct CommandSpec {
    std::string name;      // "panel"
    std::string synopsis;  // after "gaugebench panel "
    std::string summary;   // one line, for `gaugebench --help`
    std::string about;     // one paragraph, for `gaugebench panel --help`
    std::vector<ArgumentSpec> arguments;
    std::vector<OptionSpec> options;
    std::vector<std::string> examples;
    size_t min_arguments = 0, max_arguments = 0;
    std::string too_few;  // the sentence when fewer arguments are given
};

// A usage error: one sentence; the command exits 2.
class UsageError : public BenchError {
public:
    using BenchError::BenchError;
};

// The arguments as read: the words that are not options, in order, and
// each option with its values, in the order given.
struct Parsed {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
    bool has(std::string_view name) const;
    // The value of the last time the option was given.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::vector<std::string>> all(std::string_view name) const;
};

// Reads `args` (the words after the command's name) by the command's
// table.  "--name VALUE" and "--name=VALUE" both work; "-" alone is an
// argument.  Throws a UsageError sentence: "unknown option --windw (did
// you mean --window?)", "--png needs a value", "unexpected argument X".
Parsed parse(const CommandSpec &cmd, const std::vector<std::string> &args);

// The closest of `known` to `word`, when it is close enough to be a slip
// of the fingers (a letter missing, extra, wrong or two swapped, twice at
// most); "" otherwise.
std::string closest(std::string_view word, const std::vector<std::string> &known);

// "  gaugebench panel ..." wrapped at 78 columns.
std::string usage_lines(const CommandSpec &cmd);
// `gaugebench COMMAND --help`: usage, paragraph, arguments, options, examples.
std::string command_help(const CommandSpec &cmd);
// `gaugebench --help`: every command's usage, then each with one line.
std::string overview(const std::vector<CommandSpec> &commands);

// `text` wrapped at `width` columns, each line after `indent` spaces; the
// first after `first_indent` spaces, where `used` columns are taken already.
std::string wrap(std::string_view text, size_t indent, size_t first_indent, size_t width = 78, size_t used = 0);

}  // namespace bench::cli
