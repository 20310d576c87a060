// A module as the bench loaded it into guest memory: its parsed file, its
// image at its final base, its resources and the names of its routines.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pe_file.h"
#include "resources.h"

namespace bench {

class Cpu;

// What the bench offers to a module's imports.
struct ImportProvider {
    // Lower-case library name -> (ordinal -> trap address).
    std::map<std::string, std::map<uint16_t, uint32_t>> by_ordinal;
    std::set<std::string> unavailable;  // lower-case names made absent with --without
};

struct LoadOptions {
    uint32_t forced_base = 0;  // 0: preferred base if free, else the first free place
};

// A 32-bit Windows gives a program the addresses from 64 KiB to 2 GB (the
// upper half is the system's) and puts every DLL at a multiple of 64 KiB.
constexpr uint32_t kLowestBase = 0x00010000;
constexpr uint32_t kUserSpaceEnd = 0x80000000;
// What is wrong with `base` as a module's base, as the end of a sentence
// about it ("lies in the upper 2 GB, ..."), or "" when nothing is: the
// rules above, and the bench's own memory below kBenchAreaEnd.
std::string base_problem(uint32_t base);

struct ModuleImage {
    std::string path;
    std::string name;  // file name without folder and extension
    std::vector<uint8_t> file;
    PeHeaders pe;
    uint32_t base = 0;
    uint32_t mapped_size = 0;
    std::vector<uint8_t> image;  // as written to guest memory (relocated, imports bound)
    std::vector<PeImport> imports;
    PeExports exports;
    ResourceTable resources;
    std::map<uint32_t, std::string> routine_names;  // RVA -> name

    bool contains(uint32_t address) const { return address >= base && address - base < mapped_size; }
    // "prop_control_update" or "routine 0x10001230".
    std::string routine_name(uint32_t address) const;
    // Bytes of a resource's data, from the image.
    Bytes resource_bytes(const ResourceEntry &e) const { return Bytes(image).subspan(e.data_rva, e.size); }
    uint32_t export_address(const std::string &name) const;  // throws if missing
};

// Reads and checks the file (through read_outside_file: a regular file of
// at most 128 MiB): everything that can be known without memory.
ModuleImage read_module_file(const std::string &path);
ModuleImage parse_module_bytes(std::vector<uint8_t> file, const std::string &path);

// Maps the image into `cpu`, relocating it and binding its imports.
void map_module(Cpu &cpu, ModuleImage &m, const ImportProvider &imports, const LoadOptions &options);
void unmap_module(Cpu &cpu, ModuleImage &m);

}  // namespace bench
