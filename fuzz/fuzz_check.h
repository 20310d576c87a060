// What every fuzz target holds its parser to: it returns, or it refuses the
// input with exactly one non-empty sentence.  Any other exception (or a
// crash, which the sanitizers catch) is a finding.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "errors.h"

namespace fuzz_check {

template <class F>
void refused_cleanly(F &&parse) {
    try {
        parse();
    } catch (const bench::BenchError &e) {
        const char *s = e.what();
        if (!s[0]) {
            std::fprintf(stderr, "refused with an empty sentence\n");
            std::abort();
        }
        for (const char *p = s; *p; ++p)
            if (*p == '\n') {
                std::fprintf(stderr, "refused with more than one line: %s\n", s);
                std::abort();
            }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "escaped as %s: %s\n", typeid(e).name(), e.what());
        std::abort();
    }
}

}  // namespace fuzz_check
