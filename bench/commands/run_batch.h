// `gaugebench run --batch LIST`: many runs in one process.  Each line of
// LIST holds the words of one `run` (MODULE.gau SCRIPT --trace FILE and any
// of run's options); each run gets a bench of its own, as a process of its
// own would, writes its trace to its own file, and is answered by one JSON
// line on standard output as soon as it ends, so that a program can keep
// one bench process and feed it runs.  Starting a process (linking the
// emulator's libraries) costs more than most scripts.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// The words of one line of a list: blanks part them, double quotes keep
// blanks inside one word ("single zero unmasked"), and within quotes \"
// and \\ stand for " and \.  Throws a BenchError sentence for a quote that
// is not closed.
std::vector<std::string> batch_words(const std::string &line);

// What one run of a batch did: its exit code (as `run` would exit), and
// the trace file it named ("" when its words did not get that far).
struct BatchRunResult {
    int exit_code = 0;
    std::string trace;
};
// Runs the words of one line; what `run` would write on standard error
// goes to `err`.
using BatchRun = std::function<BatchRunResult(const std::vector<std::string> &words, std::ostream &err)>;

// Reads `list` a line at a time (blank lines and lines starting with #
// skipped) and runs each, writing for each a line
//   {"line":N,"trace":"FILE","exit":E,"stderr":"..."}
// ("stderr" only when the run wrote there) and flushing it.  Returns 0 when
// every run exited 0, else 1; a list that cannot be read is one sentence on
// `err` ("LIST:LINE: ...") and 1.
int run_batch(std::istream &list, const std::string &list_name, const BatchRun &run_one, std::ostream &out,
              std::ostream &err);

}  // namespace bench
