// Text helpers every room uses: hex numbers for sentences, the one rule
// for text from outside, and context put before an error's sentence
// (errors.h).
#include <cstdio>

#include "errors.h"

namespace bench {

void rethrow_with_prefix(const std::string &prefix) {
    try {
        throw;
    } catch (const BaseRefused &e) {
        throw BaseRefused(prefix + e.what());
    } catch (const NotForTheBench &e) {
        throw NotForTheBench(prefix + e.what(), e.brief);
    } catch (const ModuleFault &e) {
        throw ModuleFault(prefix + e.what());
    } catch (const FormatError &e) {
        throw FormatError(prefix + e.what());
    } catch (const BenchError &e) {
        throw BenchError(prefix + e.what());
    }
}

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms,
// no surrogates, nothing above U+10FFFF), 0 if there is none.
size_t utf8_sequence(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return i + k < text.size() ? (unsigned char)text[i + k] : 0u; };
    auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) { return at(k) >= lo && at(k) <= hi; };
    unsigned c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
    if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
    if (c >= 0xe1 && c <= 0xef) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

void append_escaped(std::string &out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
}

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xc0 | cp >> 6));
        out.push_back(char(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xe0 | cp >> 12));
        out.push_back(char(0x80 | (cp >> 6 & 0x3f)));
        out.push_back(char(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(char(0xf0 | cp >> 18));
        out.push_back(char(0x80 | (cp >> 12 & 0x3f)));
        out.push_back(char(0x80 | (cp >> 6 & 0x3f)));
        out.push_back(char(0x80 | (cp & 0x3f)));
    }
}

}  // namespace

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = utf8_sequence(text, i);
        // C1 controls (U+0080..U+009F) reach a terminal as controls too.
        bool c1 = c == 0xc2 && n == 2 && (unsigned char)text[i + 1] < 0xa0;
        if (c < 0x20 || c == 0x7f || n == 0) {
            append_escaped(out, c);
            ++i;
        } else if (c1) {
            append_escaped(out, c);
            append_escaped(out, (unsigned char)text[i + 1]);
            i += 2;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string one_line_utf16(const uint8_t *data, size_t bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = uint32_t(data[i] | data[i + 1] << 8);
        if (u == 0) break;
        if (u >= 0xd800 && u < 0xe000) {
            uint32_t lo = i + 3 < bytes ? uint32_t(data[i + 2] | data[i + 3] << 8) : 0;
            if (u < 0xdc00 && lo >= 0xdc00 && lo < 0xe000) {
                u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
                i += 2;
            } else {
                u = 0xfffd;  // a lone surrogate has no UTF-8 form
            }
        }
        append_utf8(out, u);
    }
    return one_line(out);
}

}  // namespace bench
