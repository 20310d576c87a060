// One exception type for everything the bench refuses or a module does wrong.
// Its text is one complete sentence meant for the user; callers add context
// (file name, script line) in front, never behind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

class BenchError : public std::runtime_error {
public:
    explicit BenchError(const std::string &sentence) : std::runtime_error(sentence) {}
};

// Raised by the pure parsers (PE, resources, DIB, version record, wave):
// the input bytes are not what they claim to be.
class FormatError : public BenchError {
public:
    using BenchError::BenchError;
};

std::string hex32(uint32_t value);  // "0x0000abcd"

// A name read from a module, fit to stand in a sentence: anything but
// printable ASCII becomes \xNN, so a hostile file cannot break the one-line
// message or send control sequences to the user's terminal.
std::string printable(std::string_view text);

// A sentence fit for one line of a terminal: control characters (from a
// script's words, say) become \xNN; other text, UTF-8 included, is kept.
std::string one_line(std::string_view text);

}  // namespace bench
