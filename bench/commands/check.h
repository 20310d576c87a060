// `gaugebench check PANEL [--gauges DIR] [--window N] [--strict]`: reads a
// whole panel.cfg and reports every problem in one run, one line each,
// "panel.cfg:LINE: error: ..." or "...: warning: ...", then a summary.
//
// Errors: what the host cannot follow and what `panel` refuses (the text's
// faults, a background that cannot be read, a module that is not in the
// gauges folder or does not load, faults as a gauge starts or closes, a
// gauge name its module does not hold, the drawing budget).  Warnings:
// what the host draws as written but a panel builder rarely means (gauges
// off the window or partly off it, gauges that overlap, windows sharing an
// ident, a size_mm of another shape than the background).  Notes: what is
// no fault (a gauge of another pack the bench does not run, so not checked;
// a line without a width or a gauge name).  Each module is loaded and its
// gauge installed once, as `panel` does, to learn its size.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace bench {

struct CheckRequest {
    std::string panel;  // a panel folder or its panel.cfg
    std::optional<unsigned> window;  // none: every window
    std::string gauges_dir;          // "": as `panel` finds it
    bool strict = false;             // warnings count as errors for the exit code
};

// 0: no errors (and, strict, no warnings); 1 otherwise.
int check_command(const CheckRequest &request, std::ostream &out, std::ostream &err);

}  // namespace bench
