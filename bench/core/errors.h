// One exception type for everything the bench refuses or a module does wrong.
// Its text is one complete sentence meant for the user; callers add context
// (file name, script line) in front, never behind.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace bench
