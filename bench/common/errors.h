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

// Whatever went wrong inside a call into module code (a guest fault, a
// broken calling rule, a budget run out, a host service refusing what the
// module asked): the module is to blame, and a host that runs several
// gauges stops that one and goes on.
class ModuleFault : public BenchError {
public:
    using BenchError::BenchError;
};

// What a host would load but the bench does not run: imports it does not
// provide, thread-local storage.  A FormatError, as the parsers throw it;
// `brief` says what in a panel builder's words ("it calls GetTickCount of
// KERNEL32.dll, which the bench does not provide"), for what `check`,
// `panel` and `serve` say of a gauge of another pack.
class NotForTheBench : public FormatError {
public:
    NotForTheBench(const std::string &sentence, std::string brief) : FormatError(sentence), brief(std::move(brief)) {}
    std::string brief;
};

// A base asked for a module (--base) that a 32-bit Windows would not give a
// DLL, or that this module cannot have: the value given is at fault, and the
// command line says so as it does of any bad value.
class BaseRefused : public BenchError {
public:
    using BenchError::BenchError;
};

// What a command says when the system gives it no more memory (it stops
// there, exit 1, with what it wrote so far kept): never an abort.
inline constexpr const char *kOutOfMemory =
    "out of memory: the system would give the bench no more, so the command stops here; what it wrote so far is kept";

// Rethrows the exception being handled with `prefix` before its sentence,
// as the same kind of error ("cannot load X.gau: " before a loader's
// sentence); anything that is no BenchError is rethrown as it is.
[[noreturn]] void rethrow_with_prefix(const std::string &prefix);

std::string hex32(uint32_t value);  // "0x0000abcd"

// The one rule for text from outside (module bytes, file names, script
// words), applied once where it enters: the result is valid UTF-8 fit for
// one line of a terminal and for JSON.  Control characters (C0, DEL and
// C1) and bytes that are not part of valid UTF-8 become \xNN; other text,
// UTF-8 included, is kept.  Applying it twice changes nothing more.
std::string one_line(std::string_view text);

// True when `text` is well-formed UTF-8 (what one_line always returns).
bool valid_utf8(std::string_view text);

// The same rule for UTF-16LE text from a module (resource names, version
// strings), read up to the first NUL: a lone surrogate becomes U+FFFD.
std::string one_line_utf16(const uint8_t *data, size_t bytes);

}  // namespace bench
