/*
 * Runs many `run` invocations from one list, one per line, and answers each with a JSON line.
 * batch_words splits a line into words with double-quote grouping. run_batch reads the list, skips
 * blank and # lines, and hands each line's words to the caller's run_one. It then reports the exit
 * code, the trace name and whatever run_one wrote to its error stream.
 */
#include "run_batch.h"

#include <istream>
#include <ostream>
#include <sstream>

#include "errors.h"
#include "script.h"
#include "trace.h"

namespace bench {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// Example: `a "b c"d` gives "a" and "b cd". A quote can open mid-word, and the quoted text joins
// the word around it. Outside quotes a backslash is kept as written.
std::vector<std::string> batch_words(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && !blank(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            size_t open = i++;
            for (;;) {
                // open is the quote's 0-based index, so the message's column is 1-based: a quote
                // at index 4 is reported at column 5.
                if (i >= line.size())
                    throw BenchError("the quote opened at column " + std::to_string(open + 1) + " is not closed");
                char c = line[i++];
                if (c == '"') break;
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

int run_batch(std::istream &list, const std::string &list_name, const BatchRun &run_one, std::ostream &out,
              std::ostream &err) {
    bool all_passed = true;
    // Every physical line counts, skipped ones included, so "line" in an answer matches the line's
    // place in the list file.
    unsigned number = 1;
    std::string line;
    try {
        for (; read_script_line(list, line, number); ++number) {
            size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#') continue;
            std::ostringstream run_err;
            BatchRunResult result;
            try {
                // The error stream is a string buffer so its text can go into this line's JSON
                // answer instead of reaching the real error stream.
                result = run_one(batch_words(line), run_err);
            } catch (const BenchError &e) {
                // Only the words themselves throw here: the run never started.
                run_err << e.what() << "\n";
                // Exit code 2 marks a line whose words could not be split, apart from the exit
                // codes a run returns itself.
                result.exit_code = 2;
            }
            std::string said = run_err.str();
            // Only one trailing newline is dropped, so a two-line message keeps its inner newline
            // inside the JSON string.
            if (!said.empty() && said.back() == '\n') said.pop_back();
            JsonLine answer;
            answer.integer("line", number);
            if (!result.trace.empty()) answer.text("trace", one_line(result.trace));
            answer.integer("exit", result.exit_code);
            if (!said.empty()) answer.text("stderr", said);
            // std::endl flushes, so a program feeding the list sees each answer as soon as its run
            // ends.
            out << answer.str() << std::endl;
            // A failing run does not stop the batch; it only makes the final status 1.
            if (result.exit_code != 0) all_passed = false;
        }
        if (list.bad()) throw BenchError("the list cannot be read any further");
    } catch (const BenchError &e) {
        // Reached when a line cannot be read or the stream goes bad; number then names the line
        // that could not be read.
        err << one_line(list_name) << ":" << number << ": " << one_line(e.what()) << std::endl;
        return 1;
    }
    return all_passed ? 0 : 1;
}

}  // namespace bench
