// Writes the seed corpora of the fuzz targets from built modules and
// scripts, one folder per target:
//
//   make_fuzz_seeds OUT_DIR MODULE.gau... -- SCRIPT.txt...
//
//   pe_file/     each module file whole
//   info/        each module file headed by its file name on a line of its
//                own (named_module.h)
//   resources/   each module's resource section, its data entries rebased
//                to offsets within the section (what fuzz_resources reads)
//   dib/ wave/ version/   each BITMAP, "SOUND" and VERSION resource
//   script/      each script as FOLDER-NAME, headed by a comment naming the
//                gauge it is for (its file name up to the first '.' or '-')
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "module_image.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path &path, const void *data, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Rebases every data entry under the directory at `off` (the module parsed
// it already, so the walk needs no checks beyond the ones it did).
void rebase(std::vector<uint8_t> &sec, uint32_t off, unsigned level, uint32_t section_rva) {
    unsigned n = (sec[off + 12] | sec[off + 13] << 8) + (sec[off + 14] | sec[off + 15] << 8);
    for (unsigned i = 0; i < n; ++i) {
        uint32_t target = get32(sec, off + 20 + i * 8);
        if (level < 2) rebase(sec, target & 0x7fffffffu, level + 1, section_rva);
        else put32(sec, target, get32(sec, target) - section_rva);
    }
}

void module_seeds(const fs::path &out, const fs::path &gau) {
    std::vector<uint8_t> file = read_file(gau);
    std::string stem = gau.stem().string();
    write_file(out / "pe_file" / (stem + ".gau"), file.data(), file.size());
    std::vector<uint8_t> named(file);
    std::string head = gau.filename().string() + "\n";
    named.insert(named.begin(), head.begin(), head.end());
    write_file(out / "info" / (stem + ".gau"), named.data(), named.size());
    bench::ModuleImage m = bench::parse_module_bytes(file, gau.string());
    auto [rva, size] = m.pe.dirs[bench::kDirResource];
    if (size) {
        std::vector<uint8_t> sec(m.image.begin() + rva, m.image.begin() + rva + size);
        rebase(sec, 0, 0, rva);
        write_file(out / "resources" / (stem + ".rsrc"), sec.data(), sec.size());
    }
    for (const auto &e : m.resources.entries()) {
        bench::Bytes data = m.resource_bytes(e);
        std::string id = e.name.is_id ? std::to_string(e.name.id) : e.name.text;
        const char *kind = nullptr;
        if (e.type.is_id && e.type.id == bench::kResourceBitmap) kind = "dib";
        else if (e.type.is_id && e.type.id == bench::kResourceVersion) kind = "version";
        else if (!e.type.is_id && e.type.text == "SOUND") kind = "wave";
        if (kind) write_file(out / kind / (stem + "-" + id), data.data(), data.size());
    }
}

void script_seed(const fs::path &out, const fs::path &script) {
    std::vector<uint8_t> text = read_file(script);
    std::string name = script.filename().string();
    std::string gauge = name.substr(0, name.find_first_of(".-"));
    std::string head = "# " + gauge + "\n";
    text.insert(text.begin(), head.begin(), head.end());
    // examples/X.txt and previews/X.txt both become seeds.
    std::string folder = script.parent_path().filename().string();
    write_file(out / "script" / (folder + "-" + name), text.data(), text.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: make_fuzz_seeds OUT_DIR MODULE.gau... -- SCRIPT.txt...\n";
        return 2;
    }
    try {
        fs::path out = argv[1];
        bool scripts = false;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--") scripts = true;
            else if (scripts) script_seed(out, a);
            else module_seeds(out, a);
        }
    } catch (const std::exception &e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
