/*
 * Writes trace lines as compact JSON. A JsonLine's body grows from "{": each adder puts a comma
 * and a quoted key through key(), then its value in the fixed form that json_real, json_quote or
 * an "0x%08x" string gives, and str() adds the closing brace to a copy. Trace::emit passes each
 * finished line to its stream, sink and tap.
 */
#include "trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "errors.h"

namespace bench {

std::string json_real(double v) {
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // The shortest text for 3.0 is "3", which reads back as an integer; ".0" makes it "3.0", while
    // "0.5" or "1e+20" are left as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string json_quote(std::string_view text) {
    // Text reaches here as one_line text already; anything else is made
    // so, so that no trace line is invalid UTF-8.
    std::string fixed;
    if (!valid_utf8(text)) fixed = one_line(text);
    std::string_view s = fixed.empty() ? text : fixed;
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    return out + "\"";
}

void JsonLine::key(std::string_view k) {
    // A body longer than "{" already holds a member, so a comma goes only between members.
    if (body_.size() > 1) body_ += ",";
    body_ += json_quote(k);
    body_ += ":";
}

JsonLine &JsonLine::text(std::string_view k, std::string_view value) {
    key(k);
    body_ += json_quote(value);
    return *this;
}

JsonLine &JsonLine::integer(std::string_view k, int64_t value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonLine &JsonLine::real(std::string_view k, double value) {
    key(k);
    body_ += json_real(value);
    return *this;
}

JsonLine &JsonLine::address(std::string_view k, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return text(k, buf);
}

JsonLine &JsonLine::null(std::string_view k) {
    key(k);
    body_ += "null";
    return *this;
}

JsonLine &JsonLine::pair(std::string_view k, int64_t a, int64_t b) {
    key(k);
    body_ += "[" + std::to_string(a) + "," + std::to_string(b) + "]";
    return *this;
}

JsonLine &JsonLine::raw(std::string_view k, std::string_view json) {
    key(k);
    body_ += json;
    return *this;
}

void Trace::emit(const JsonLine &line) {
    // Muting drops the line for the sink and tap too; only the stream gets a trailing newline.
    if (muted_) return;
    std::string s = line.str();
    if (out_) *out_ << s << '\n';
    if (sink_) sink_(s);
    if (tap_) tap_(s);
}

void Trace::flush() {
    if (out_) out_->flush();
}

}  // namespace bench
