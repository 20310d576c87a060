// gaugecheck's readers of files, natively: the PE headers it reads before
// Windows' loader runs anything (gc_pe.c), against facts of the built
// modules and fixtures and on every truncation of them (each in a buffer
// of exactly its size, so a sanitizer build catches any read past it), the
// file version of each module against the gauge table's, and its SHA-256
// (gc_sha256.c) against the standard's vectors and sha256sum.
//
//   gaugecheck_files_test DIST_DIR STANDIN_DLL LACKS_14_DLL
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "gc_pe.h"
#include "gc_sha256.h"
}
#include "gauge_table.h"
#include "test_report.h"

using gc_test::fail;

namespace {

std::vector<uint8_t> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256(const void *data, size_t len, size_t piece) {
    gc_sha256 h;
    gc_sha256_begin(&h);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t at = 0; at < len; at += piece) gc_sha256_add(&h, p + at, std::min(piece, len - at));
    char hex[65];
    gc_sha256_hex(&h, hex);
    return hex;
}

std::string sha256sum(const std::string &path) {
    std::string command = "sha256sum '" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    char line[200] = {0};
    if (!p || !std::fgets(line, sizeof line, p)) fail("sha256sum gave nothing for " + path);
    if (p) pclose(p);
    return std::string(line).substr(0, 64);
}

void check_sums(const std::string &dist) {
    // FIPS 180-4's examples, and a million 'a' in pieces of several sizes
    struct Vector {
        std::string text;
        const char *digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &v : vectors)
        for (size_t piece : {1, 3, 64, 1000})
            if (sha256(v.text.data(), v.text.size(), piece) != v.digest)
                fail("sha256 of \"" + v.text + "\" in pieces of " + std::to_string(piece));
    std::string million(1000000, 'a');
    for (size_t piece : {1, 55, 56, 63, 64, 65, 4096})
        if (sha256(million.data(), million.size(), piece) !=
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
            fail("sha256 of a million 'a' in pieces of " + std::to_string(piece));
    for (const char *name : {"Wexa_Warn_Fuel_Press.gau", "Wexa_Switch_Boost_Pump.gau", "gaugecheck.exe"}) {
        std::string path = dist + "/" + name;
        auto bytes = read(path);
        if (sha256(bytes.data(), bytes.size(), 8192) != sha256sum(path)) fail(std::string("sha256 of ") + name);
    }
}

struct Facts {
    std::string path;
    int imports_fssound;             // gc_pe_imports(..., "FSSound.dll")
    std::vector<uint32_t> ordinals;  // exported
    std::vector<uint32_t> not_ordinals;
    std::string version;  // its version resource's file version, "" for none
};

std::string version_text(const gc_pe &pe) {
    uint16_t v[4];
    int got = gc_pe_file_version(&pe, v);
    if (got < 0) return "(unreadable)";
    if (got == 0) return "";
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

void check_pe(const Facts &f) {
    auto bytes = read(f.path);
    gc_pe pe;
    if (!gc_pe_open(&pe, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        fail(f.path + ": not read as a module");
        return;
    }
    if (gc_pe_imports(&pe, "fssound.DLL") != f.imports_fssound)
        fail(f.path + ": imports FSSound.dll should be " + std::to_string(f.imports_fssound));
    for (uint32_t o : f.ordinals)
        if (gc_pe_exports_ordinal(&pe, o) != 1) fail(f.path + ": should export ordinal " + std::to_string(o));
    for (uint32_t o : f.not_ordinals)
        if (gc_pe_exports_ordinal(&pe, o) == 1) fail(f.path + ": should not export ordinal " + std::to_string(o));
    if (version_text(pe) != f.version)
        fail(f.path + ": file version " + version_text(pe) + ", should be " + (f.version.empty() ? "none" : f.version));
    // every truncation, in a buffer of its own size: no answer may come
    // from past its end, and none may read there
    for (size_t len = 0; len < bytes.size(); ++len) {
        std::unique_ptr<uint8_t[]> cut(new uint8_t[len ? len : 1]);
        std::memcpy(cut.get(), bytes.data(), len);
        gc_pe short_pe;
        if (!gc_pe_open(&short_pe, cut.get(), static_cast<uint32_t>(len))) continue;
        gc_pe_imports(&short_pe, "FSSound.dll");
        for (uint32_t o = 0; o < 20; ++o) gc_pe_exports_ordinal(&short_pe, o);
        std::string cut_version = version_text(short_pe);
        if (cut_version != f.version && cut_version != "(unreadable)" && cut_version != "")
            fail(f.path + " cut to " + std::to_string(len) + " bytes: file version " + cut_version);
    }
    // headers that point anywhere: e_lfanew at every value near the end
    for (uint32_t at = static_cast<uint32_t>(bytes.size()) - 32; at < bytes.size() + 8; ++at) {
        auto bent = bytes;
        std::memcpy(bent.data() + 60, &at, 4);
        gc_pe b;
        if (gc_pe_open(&b, bent.data(), static_cast<uint32_t>(bent.size()))) {
            gc_pe_imports(&b, "FSSound.dll");
            gc_pe_exports_ordinal(&b, 7);
            version_text(b);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIST_DIR STANDIN_DLL LACKS_14_DLL\n", argv[0]);
        return 2;
    }
    std::string dist = argv[1];
    check_sums(dist);
    const Facts facts[] = {
        {dist + "/Wexa_Switch_Boost_Pump.gau", 1, {}, {}, ""},
        {dist + "/Wexa_Warn_Oil.gau", 0, {}, {7, 9, 14}, ""},
        {dist + "/Wexa_Prop_Control.gau", 0, {}, {}, ""},
        {argv[2], 0, {7, 9, 14}, {8, 10, 13, 15}, ""},
        {argv[3], 0, {7, 9}, {14}, ""},
    };
    for (auto f : facts) {
        // each module's version is the table's, A.B.C as A.B.C.0
        for (const auto &g : wexa_gauges)
            if (f.path == dist + "/" + g.module + ".gau") f.version = std::string(g.version) + ".0";
        check_pe(f);
    }
    std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'};
    gc_pe none;
    if (gc_pe_open(&none, text.data(), static_cast<uint32_t>(text.size()))) fail("a text file read as a module");
    if (gc_test::failures) {
        std::fprintf(stderr, "%d failures\n", gc_test::failures);
        return 1;
    }
    std::printf("gaugecheck's file readers: all checks held\n");
    return 0;
}
