// gaugecheck's number core as gaugecheck.exe runs it: the i386 build (P5
// and the x87, divisions by DIV, 64-bit shifts in pairs of registers) run
// in the bench's CPU, against C++ std::to_chars and glibc strtod.  The
// native build of the same C is checked in core_test.cpp; this one checks
// the code the program really carries.
//
//   gaugecheck_core_i386_test CORE_I386_DLL [RANDOM_DOUBLES]
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "cpu.h"
#include "errors.h"
#include "guest_layout.h"
#include "module_image.h"

#include "test_report.h"

namespace {

// Buffers of the test's own, read and written by the code under test: the
// host heap is the bench's and read-only to module code.
constexpr uint32_t kBuffers = 0x00800000, kBuffersSize = 0x10000;
// The text for t_parse goes at the start of the test's buffers, and every answer comes back 0x8000
// bytes further on, so a text of up to 0x8000 bytes (the 1000-digit ones are about 1010) never
// overlaps an answer.
constexpr uint32_t kText = kBuffers;
constexpr uint32_t kOut = kBuffers + 0x8000;

using gc_test::bits_of;
using gc_test::fail;
using gc_test::failures;
using gc_test::hexbits;
using gc_test::of_bits;

// One bench CPU with the i386 DLL mapped into it and the guest addresses of its four exports;
// every call below runs in this same CPU.
struct Core {
    bench::Cpu cpu;
    bench::ModuleImage image;
    uint32_t format = 0, json = 0, parse = 0, i64 = 0;

    explicit Core(const std::string &path) {
        image = bench::read_module_file(path);
        // The DLL is mapped with an empty import provider, and the buffers are mapped only after
        // it.
        bench::map_module(cpu, image, bench::ImportProvider{}, bench::LoadOptions{});
        cpu.map(kBuffers, kBuffersSize, UC_PROT_READ | UC_PROT_WRITE, "the test's buffers");
        format = image.export_address("t_format");
        json = image.export_address("t_json_real");
        parse = image.export_address("t_parse");
        i64 = image.export_address("t_i64");
    }

    // Splits the double's bits into the two 32-bit __stdcall arguments, low word first, with kOut
    // third; the call's return value is the text's length. For example, 1.0 (0x3ff0000000000000)
    // goes as lo 0 and hi 0x3ff00000.
    std::string text_call(uint32_t fn, uint64_t bits, const char *what) {
        uint32_t n = cpu.call(fn, {uint32_t(bits), uint32_t(bits >> 32), kOut}, what);
        std::string s(n, '\0');
        cpu.read(kOut, s.data(), n);
        return s;
    }

    // The text is written without a terminator, since its length is passed. t_parse stores the
    // double's low word first, and the two words are put back together in that order.
    int parse_text(const std::string &t, uint64_t *bits) {
        cpu.write(kText, t.data(), t.size());
        uint32_t r = cpu.call(parse, {kText, uint32_t(t.size()), kOut}, "t_parse");
        uint32_t w[2];
        cpu.read(kOut, w, 8);
        *bits = uint64_t(w[1]) << 32 | w[0];
        return int(r);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gaugecheck_core_i386_test CORE_I386_DLL [RANDOM_DOUBLES]\n");
        return 2;
    }
    long random_count = argc > 2 ? std::atol(argv[2]) : 1000;
    try {
        Core core(argv[1]);
        // Zero, the smallest and largest subnormals, the smallest normal, the largest finite
        // value, +inf, the quiet NaN and 0.1.
        std::vector<uint64_t> doubles = {0, 1, 0x000fffffffffffffull, 0x0010000000000000ull, 0x7fefffffffffffffull,
                                         0x7ff0000000000000ull, 0x7ff8000000000000ull, 0x3fb999999999999aull};
        // Every seventh exponent, each with the patterns one below, at and one above its power of
        // two. At e = 0, d = -1 wraps to all ones, a NaN that the loop below skips.
        for (int e = 0; e < 2047; e += 7)
            for (int d = -1; d <= 1; ++d) doubles.push_back((uint64_t(e) << 52) + uint64_t(int64_t(d)));
        // Powers of ten from 1e-325, which reads as zero, up to 1e308 in steps of 3.
        for (int p = -325; p <= 309; p += 3) doubles.push_back(bits_of(std::strtod(("1e" + std::to_string(p)).c_str(), nullptr)));
        for (double v : {1151.0, 1152.0, 1151.9999999999998, 2879.9999999999995, 2880.0, 20000.0, 16384.0, 8192.0,
                         -61439.0, 123456789012345683968.0, 9007199254740993.0, 0.1, 7.5})
            doubles.push_back(bits_of(v));
        // A fixed seed makes failures repeat. When i % 3 is 1 the exponent is cleared, giving
        // subnormals or zero; when it is 2 the exponent is set to 1003..1082, giving magnitudes
        // from 2^-20 to 2^59.
        std::mt19937_64 rng(20261215);
        for (long i = 0; i < random_count; ++i) {
            uint64_t b = rng();
            if (i % 3 == 1) b &= 0x800fffffffffffffull;
            if (i % 3 == 2) b = (b & 0x800fffffffffffffull) | (uint64_t(1023 + int(rng() % 80) - 20) << 52);
            doubles.push_back(b);
        }
        long checked = 0;
        for (uint64_t b0 : doubles) {
            for (uint64_t b : {b0, uint64_t(b0 ^ 0x8000000000000000ull)}) {
                double v = of_bits(b);
                // Of the NaN patterns, only the canonical quiet NaN (either sign) is checked;
                // every other one is skipped.
                if (std::isnan(v) && (b & 0x7fffffffffffffffull) != 0x7ff8000000000000ull) continue;
                char want[64];
                auto r = std::to_chars(want, want + sizeof want, v);
                std::string expect(want, r.ptr);
                std::string got = core.text_call(core.format, b, "t_format");
                if (got != expect) fail("format " + hexbits(b) + ": to_chars \"" + expect + "\", i386 \"" + got + "\"");
                std::string json = core.text_call(core.json, b, "t_json_real");
                // JSON gives NaN and the infinities as quoted words. It keeps a text that already
                // has '.' or 'e', and gives others ".0": 1152 becomes 1152.0, while 1e+23 stays as
                // it is.
                std::string json_expect = std::isnan(v) ? "\"nan\"" : std::isinf(v) ? (v > 0 ? "\"inf\"" : "\"-inf\"")
                                          : expect.find_first_of(".e") == std::string::npos ? expect + ".0" : expect;
                if (json != json_expect) fail("json " + hexbits(b) + ": \"" + json + "\", expected \"" + json_expect + "\"");
                if (!std::isnan(v)) {
                    uint64_t back = 0;
                    int status = core.parse_text(expect, &back);
                    if (status != 0 || back != b) fail("parse \"" + expect + "\": " + hexbits(back) + " status " + std::to_string(status));
                }
                ++checked;
            }
        }
        // decimal texts beyond the shortest: halfway points and long strings
        long parsed = 0;
        for (int i = 0; i < 500; ++i) {
            uint64_t b = rng() & 0x7fefffffffffffffull;
            double lo = of_bits(b), hi = std::nextafter(lo, INFINITY);
            char t[1200];
            // Texts near the point halfway between lo and its upper neighbour; every tenth one
            // runs to 1000 digits, so the rounding is decided by digits far down.
            std::snprintf(t, sizeof t, i % 10 == 0 ? "%.1000e" : "%.40e", lo / 2 + hi / 2);
            std::string text = t;
            errno = 0;
            double want = std::strtod(t, nullptr);
            // Only an overflow that strtod reports (ERANGE with an infinity) must give status 2;
            // an underflow to zero is still compared bit for bit.
            bool range = errno == ERANGE && std::isinf(want);
            uint64_t got = 0;
            int status = core.parse_text(text, &got);
            if (range ? status != 2 : (status != 0 || got != bits_of(want)))
                fail("parse " + text.substr(0, 50) + "...: " + hexbits(got) + " status " + std::to_string(status));
            ++parsed;
        }
        // INT64_MIN is included because its magnitude does not fit in an int64_t.
        for (int64_t v : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX, int64_t(4294967295LL), int64_t(-61439)}) {
            std::string got = core.text_call(core.i64, uint64_t(v), "t_i64");
            if (got != std::to_string(v)) fail("integer " + std::to_string(v) + ": \"" + got + "\"");
        }
        std::printf("i386 core in the bench's CPU: %ld doubles formatted and read back, %ld decimal texts read\n", checked,
                    parsed);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAIL %s\n", e.what());
        return 1;
    }
    if (failures) std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
