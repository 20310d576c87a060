// `gaugebench diff A B`: two traces compared for what the module did,
// leaving out what differs between runs and hosts by nature:
//
// - addresses: each "0x%08x" string becomes an offset from the base of the
//   module it lies in ("module+0x2080"), the bases read from the trace's
//   own "module" fields (the handle install and sound_load are given), so
//   a run at another base, or gaugecheck's --relative trace, compares
//   equal; with several modules (a panel's trace) they are numbered in the
//   order the trace names them ("module2+0x2080").  A trace that names no
//   module keeps its addresses as they are;
// - the steps that only draw (png, frame, light), with every line they
//   wrote, as the two hosts' comparison does;
// - instruction counts (--count) and the files sound plays were written
//   to (--sound-out).
//
// The rest is compared line by line, as text in the trace's own form, with
// a diff that finds lines put in or left out (not merely the first place
// the two part).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// One trace line as diff compares it, with where it came from.
struct ComparedLine {
    std::string text;       // normalized, in the trace's form
    unsigned file_line = 0; // in the trace file, from 1
    unsigned step_line = 0; // the script line of the step that wrote it; 0: the load
    std::string step;       // that step's name
};

// A trace file's lines as diff compares them.  Throws a BenchError
// sentence naming the file and line for what is not a trace.
std::vector<ComparedLine> comparable_trace(const std::string &path);
// The same from text (the file's name only for sentences).
std::vector<ComparedLine> comparable_trace_text(const std::string &text, const std::string &name);

// Prints the differences (at most `most` groups of them) and returns 0 when
// the traces agree, 1 when they differ, 2 when one cannot be read.
int diff_command(const std::string &a, const std::string &b, unsigned most, std::ostream &out, std::ostream &err);

}  // namespace bench
