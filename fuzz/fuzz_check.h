// What every fuzz target holds its parser to: it returns, or it refuses the
// input with exactly one non-empty sentence.  Any other exception (or a
// crash, which the sanitizers catch) is a finding.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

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

// What a run may say on standard error: warning lines "-:LINE: warning:
// sentence" for mistakes it ran through, and, when it failed (exit 1),
// exactly one line after them that is not a warning (starting "-:" where
// `error_names_line`).  Returns what is wrong with `e`, or "".
inline std::string messages_fault(const std::string &e, int rc, bool error_names_line) {
    if (!e.empty() && e.back() != '\n') return "its last line has no line end";
    std::vector<std::string> errors;
    std::istringstream in(e);
    std::string line;
    while (std::getline(in, line)) {
        size_t digits = line.rfind("-:", 0) == 0 ? line.find_first_not_of("0123456789", 2) : std::string::npos;
        bool warning = digits != std::string::npos && digits > 2 && line.compare(digits, 11, ": warning: ") == 0 &&
                       line.size() > digits + 11;
        if (!warning) {
            if (!errors.empty() || line.empty()) return "a line that is not a warning is not the last, or is empty";
            errors.push_back(line);
        }
    }
    if (rc == 0 && !errors.empty()) return "exit 0 with a line that is not a warning";
    if (rc == 1 && errors.size() != 1) return "exit 1 without one line saying why";
    if (rc == 1 && error_names_line && errors[0].rfind("-:", 0) != 0) return "its error is not \"-:LINE: sentence\"";
    return "";
}

// The script with every png and frame step commented out, line numbers
// kept: a fuzzer must not write files under names it made up.
inline std::string without_file_steps(const std::string &script) {
    std::istringstream in(script);
    std::string out, line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        words >> first;
        out += (first == "png" || first == "frame" ? "# " : "") + line + "\n";
    }
    return out;
}

// Where `text` stops being UTF-8 as RFC 3629 has it (no overlong forms, no
// surrogates, nothing past U+10FFFF), or npos if it is valid throughout.
inline size_t invalid_utf8_at(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = text[i];
        size_t n;
        unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
        if (c < 0x80) n = 0;
        else if (c >= 0xc2 && c <= 0xdf) n = 1;
        else if (c >= 0xe0 && c <= 0xef) n = 2, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (c >= 0xf0 && c <= 0xf4) n = 3, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        else return i;
        if (n && i + n >= text.size()) return i;  // cut short
        for (size_t k = 1; k <= n; ++k) {
            unsigned char b = text[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return i;
        }
        i += n + 1;
    }
    return std::string_view::npos;
}

// Stops the fuzzer when `text`, written by `what`, is not valid UTF-8,
// showing the bytes around the first bad one.
inline void valid_utf8(std::string_view text, const char *what) {
    size_t at = invalid_utf8_at(text);
    if (at == std::string_view::npos) return;
    size_t from = at < 40 ? 0 : at - 40;
    std::string shown;
    for (unsigned char c : text.substr(from, 80)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        shown += buf;
    }
    std::fprintf(stderr, "%s wrote invalid UTF-8 at byte %zu: ...%s...\n", what, at, shown.c_str());
    std::abort();
}

}  // namespace fuzz_check
