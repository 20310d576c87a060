// The JSON-lines trace: one object per line, keys in the order written.
// Numbers follow fixed rules so that tests can compare text: addresses as
// "0x%08x" strings, 32-bit results as signed decimal, floats as the
// shortest text that reads back to the same double, always with a '.' or
// an exponent, and non-finite values as the strings "nan", "inf", "-inf".
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

std::string json_real(double v);
std::string json_quote(std::string_view s);

class JsonLine {
public:
    JsonLine &text(std::string_view key, std::string_view value);
    JsonLine &integer(std::string_view key, int64_t value);
    JsonLine &real(std::string_view key, double value);
    JsonLine &address(std::string_view key, uint32_t value);
    JsonLine &null(std::string_view key);
    JsonLine &pair(std::string_view key, int64_t a, int64_t b);
    JsonLine &raw(std::string_view key, std::string_view json);
    std::string str() const { return body_ + "}"; }

private:
    void key(std::string_view k);
    std::string body_ = "{";
};

// Where trace lines go: a stream, a callback (the HTTP mode collects them),
// or nowhere (`info` runs the gauge quietly).
class Trace {
public:
    Trace() = default;
    explicit Trace(std::ostream *out) : out_(out) {}

    void emit(const JsonLine &line);
    void set_sink(std::function<void(const std::string &)> sink) { sink_ = std::move(sink); }
    // A second reader of every line written, for a script's `expect` steps
    // (expectations.h); empty to stop.
    void set_tap(std::function<void(const std::string &)> tap) { tap_ = std::move(tap); }
    void set_muted(bool muted) { muted_ = muted; }
    void flush();

private:
    std::ostream *out_ = nullptr;
    std::function<void(const std::string &)> sink_;
    std::function<void(const std::string &)> tap_;
    bool muted_ = false;
};

}  // namespace bench
