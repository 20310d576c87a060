// Lifetime: many install and kill cycles, and many load and unload cycles,
// of each gauge of facts/gauges.ini in one bench process.  The module's writable data must come
// back the same after every cycle, differ from the data as loaded only in
// fields the host or the gauge may write, and the process must not grow.
//
// Figures (cycles run, resident memory before and after) are printed for
// the record; WEXA_LIFETIME_INSTALLS and WEXA_LIFETIME_LOADS change the
// cycle counts (defaults 10000 and 1000).
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "element_tree.h"
#include "errors.h"
#include "gauge_table.h"
#include "guest_heap.h"
#include "host_services.h"
#include "sound_library.h"

// Where this build keeps the modules (cmake/build_paths.cmake).
extern const char kDistDir[];

namespace {

const std::string kDist = kDistDir;

unsigned count_from_env(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    return v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

// Bytes the C++ heap holds now (glibc's count, small and large blocks).
long heap_kib() {
    struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Resident memory may move by allocator noise, not by anything per cycle.
// Under AddressSanitizer freed memory waits in quarantine (hundreds of MiB),
// so resident size says nothing there; LeakSanitizer checks at exit instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif
constexpr long kResidentSlackKib = 1024;
// Bounded histories (the last events and plays) fill up early; after that
// nothing per cycle may stay on the heap.
constexpr long kHeapSlackKib = 64;

struct GaugeCase {
    const char *gauge;
    std::vector<std::pair<uint32_t, double>> variables;  // set before the cycles
    std::vector<uint32_t> reads;                         // every variable the gauge reads (the table's)
    // Statics of its own that the gauge writes in a cycle, by the value they
    // end with: the module handle (kHandle) or a number.
    std::vector<uint32_t> statics;
    PIXPOINT click{-1, -1};  // where each cycle clicks twice (the knob comes back pushed in)
};

constexpr uint32_t kHandle = 0xffffffffu;  // stands for the module's handle in `statics`

// What a kind of gauge is given and does in a cycle, by the place of its
// variables among the ones it reads (facts/gauges.ini).
struct KindCase {
    const char *kind;
    std::vector<double> values;  // set before the cycles, one for each variable read; NaN: a lamp's threshold
    std::vector<uint32_t> statics;
    PIXPOINT click{-1, -1};
};

const KindCase kKinds[] = {
    {"pressure_lamp", {NAN}, {}},
    {"prop_control", {8192.0, 0.0}, {}, {80, 90}},
    // click_sound_loaded (the load's result, 1) and click_sound_module
    {"boost_pump_switch", {1.0}, {1, kHandle}, {15, 25}},
};

// One case for each gauge of the table.
std::vector<GaugeCase> gauge_cases() {
    std::vector<GaugeCase> cases;
    for (const wexa_gauge &g : wexa_gauges) {
        const KindCase *kind = nullptr;
        for (const KindCase &k : kKinds)
            if (std::string(k.kind) == g.kind) kind = &k;
        if (!kind) {
            std::fprintf(stderr, "facts/gauges.ini: %s is of kind %s, which the lifetime test has no case for\n",
                         g.module, g.kind);
            std::abort();
        }
        GaugeCase c{g.module, {}, {}, kind->statics, kind->click};
        for (size_t i = 0; g.reads[i]; ++i) {
            c.reads.push_back(g.reads[i]);
            double value = i < kind->values.size() ? kind->values[i] : 0.0;
            c.variables.emplace_back(g.reads[i], std::isnan(value) ? g.threshold_psi * 144.0 : value);
        }
        cases.push_back(c);
    }
    return cases;
}

std::string path_of(const GaugeCase &g) { return kDist + "/" + g.gauge + ".gau"; }

// The module's writable sections, as guest memory holds them now.
std::map<uint32_t, std::vector<uint8_t>> writable_data(bench::Bench &b, const bench::LoadedModule &m) {
    std::map<uint32_t, std::vector<uint8_t>> data;
    for (const auto &s : m.image.pe.sections) {
        if (!s.writable() || !s.virtual_size) continue;
        std::vector<uint8_t> bytes(s.virtual_size);
        b.cpu().read(m.base() + s.virtual_address, bytes.data(), bytes.size());
        data[m.base() + s.virtual_address] = std::move(bytes);
    }
    return data;
}

uint32_t word_at(const std::map<uint32_t, std::vector<uint8_t>> &data, uint32_t address) {
    for (const auto &[start, bytes] : data)
        if (address >= start && address + 4 <= start + bytes.size()) {
            uint32_t v;
            std::memcpy(&v, &bytes[address - start], 4);
            return v;
        }
    return 0;
}

// Addresses of the 32-bit words that the host owns in the gauge's records.
std::set<uint32_t> host_words(bench::Bench &b, const bench::LoadedModule &m, const GaugeCase &g,
                              const std::map<uint32_t, std::vector<uint8_t>> &data) {
    std::set<uint32_t> words;
    auto span = [&](uint32_t at, uint32_t size) {
        for (uint32_t a = at; a < at + size; a += 4) words.insert(a);
    };
    auto binding = [&](uint32_t var) {  // MODULE_VAR: everything but the number is the host's
        span(var + offsetof(MODULE_VAR, host_tag), sizeof(MODULE_VAR) - offsetof(MODULE_VAR, host_tag));
    };
    for (const auto &e : bench::walk_elements(b.cpu(), b.first_element(m))) {
        uint32_t a = e.address;
        span(a + offsetof(ELEMENT_HEADER, host_point), sizeof(PIXPOINT));
        span(a + offsetof(ELEMENT_HEADER, host_link), 4);
        span(a + offsetof(ELEMENT_HEADER, host_word0), 8);
        if (e.head.kind == ELEMENT_TYPE_STATIC_IMAGE) span(a + offsetof(ELEMENT_STATIC_IMAGE, image), 4);
        if (e.head.kind == ELEMENT_TYPE_ICON) {
            binding(a + offsetof(ELEMENT_ICON, source_var));
            span(a + offsetof(ELEMENT_ICON, host_picture), 8);
        }
        if (e.head.kind == ELEMENT_TYPE_NEEDLE) {
            ELEMENT_NEEDLE n = b.cpu().read_as<ELEMENT_NEEDLE>(a);
            binding(a + offsetof(ELEMENT_NEEDLE, source_var));
            span(a + offsetof(ELEMENT_NEEDLE, host_angle), 16);
            for (uint32_t i = 0; i < n.calibration_count; ++i)
                span(n.calibration.addr + i * uint32_t(sizeof(NONLINEARITY)) + offsetof(NONLINEARITY, degrees), 8);
        }
    }
    // Bindings of the variables the gauge looks up itself (those it reads
    // that no element binds), wherever they are.
    std::set<uint32_t> looked_up(g.reads.begin(), g.reads.end());
    for (const auto &e : bench::walk_elements(b.cpu(), b.first_element(m))) {
        if (e.head.kind == ELEMENT_TYPE_ICON) looked_up.erase(b.cpu().read_as<ELEMENT_ICON>(e.address).source_var.id);
        if (e.head.kind == ELEMENT_TYPE_NEEDLE) looked_up.erase(b.cpu().read_as<ELEMENT_NEEDLE>(e.address).source_var.id);
    }
    for (const auto &[start, bytes] : data)
        for (uint32_t off = 0; off + sizeof(MODULE_VAR) <= bytes.size(); off += 8)
            for (uint32_t var : looked_up)
                if (word_at(data, start + off) == var) binding(start + off);
    return words;
}

// The image flags words of the gauge's elements: gauge code changes the
// hidden bit there and nothing else.
std::set<uint32_t> flag_words(bench::Bench &b, const bench::LoadedModule &m) {
    std::set<uint32_t> words;
    for (const auto &e : bench::walk_elements(b.cpu(), b.first_element(m)))
        words.insert(e.address + offsetof(ELEMENT_HEADER, image_flags));
    return words;
}

// Differences between two snapshots, as sentences; empty when equal.
std::vector<std::string> differences(const std::map<uint32_t, std::vector<uint8_t>> &before,
                                     const std::map<uint32_t, std::vector<uint8_t>> &after, const std::set<uint32_t> &allowed,
                                     std::vector<uint32_t> statics, uint32_t handle,
                                     const std::set<uint32_t> &flags = {}) {
    std::vector<std::string> out;
    for (const auto &[start, bytes] : before) {
        const std::vector<uint8_t> &now = after.at(start);
        for (uint32_t off = 0; off + 4 <= bytes.size(); off += 4) {
            uint32_t a = start + off, was = word_at(before, a), is = word_at(after, a);
            if (was == is || allowed.count(a)) continue;
            if (flags.count(a) && (was ^ is) == IMAGE_HIDDEN) continue;
            bool known = false;
            for (auto it = statics.begin(); it != statics.end(); ++it)
                if ((*it == kHandle ? handle : *it) == is) {
                    statics.erase(it);
                    known = true;
                    break;
                }
            if (!known) out.push_back(bench::hex32(a) + ": " + bench::hex32(was) + " became " + bench::hex32(is));
        }
        (void)now;
    }
    return out;
}

void call(bench::Bench &b, uint32_t routine, std::initializer_list<uint32_t> args, const char *role) {
    b.call(routine, args, role);
}

void one_cycle(bench::Bench &b, const bench::LoadedModule &m, PIXPOINT click = {-1, -1}) {
    GAUGEHDR h = b.gauge_header(m);
    call(b, h.install, {m.base()}, "gauge install");
    call(b, h.initialize, {}, "gauge initialize");
    call(b, h.update, {}, "gauge update");
    if (click.x >= 0) {
        b.host().pointer_event(click.x, click.y, MOUSE_LEFTSINGLE);
        call(b, h.update, {}, "gauge update");
        b.host().pointer_event(click.x, click.y, MOUSE_LEFTSINGLE);
    }
    call(b, h.generate, {0}, "gauge generate");
    call(b, h.draw, {}, "gauge draw");
    call(b, h.kill, {}, "gauge kill");
}

void PrintTo(const GaugeCase &g, std::ostream *os) { *os << g.gauge; }

class Lifetime : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(Lifetime, InstallKillCyclesLeaveTheSameData) {
    const GaugeCase &g = GetParam();
    unsigned cycles = count_from_env("WEXA_LIFETIME_INSTALLS", 10000);
    bench::Trace quiet;
    bench::Bench b(quiet);
    for (auto [var, value] : g.variables) b.host().variables().set(var, value);
    bench::LoadedModule &m = b.load(path_of(g));
    auto loaded = writable_data(b, m);
    uint32_t heap_before = b.heap().in_use();

    // The second cycle is the steady state: a variable binding's previous
    // value takes one more refresh to settle.
    one_cycle(b, m, g.click);
    one_cycle(b, m, g.click);
    auto first = writable_data(b, m);
    std::vector<std::string> changed =
        differences(loaded, first, host_words(b, m, g, loaded), g.statics, m.base(), flag_words(b, m));
    EXPECT_TRUE(changed.empty()) << g.gauge << ": the cycles changed words that neither host nor gauge may: "
                                 << ::testing::PrintToString(changed);

    long rss_warm = 0, heap_warm = 0;
    for (unsigned i = 3; i <= cycles; ++i) {
        one_cycle(b, m, g.click);
        if (i == 100) rss_warm = resident_kib(), heap_warm = heap_kib();
        auto now = writable_data(b, m);
        if (now != first) {
            ADD_FAILURE() << g.gauge << ": cycle " << i << " left different data: "
                          << ::testing::PrintToString(differences(first, now, {}, {}, m.base()));
            break;
        }
    }
    long rss_end = resident_kib(), heap_end = heap_kib();
    EXPECT_EQ(b.heap().in_use(), heap_before) << g.gauge << ": guest heap after " << cycles << " cycles";
    EXPECT_EQ(b.sound().loaded_count(), 0u) << g.gauge;
    EXPECT_TRUE(b.host().pictures().empty()) << g.gauge;
    if (kResidentMeaningful) {
        EXPECT_LE(rss_end - rss_warm, kResidentSlackKib) << g.gauge << ": resident memory grew";
        EXPECT_LE(heap_end - heap_warm, kHeapSlackKib) << g.gauge << ": the heap grew";
    }
    std::printf("%s: %u install/kill cycles, resident %ld KiB after 100, %ld KiB after %u; heap %ld KiB, %ld KiB\n",
                g.gauge, cycles, rss_warm, rss_end, cycles, heap_warm, heap_end);
    b.unload(m);
}

TEST_P(Lifetime, LoadUnloadCyclesLeaveNothingBehind) {
    const GaugeCase &g = GetParam();
    unsigned cycles = count_from_env("WEXA_LIFETIME_LOADS", 1000);
    bench::Trace quiet;
    bench::Bench b(quiet);
    uint32_t heap_before = b.heap().in_use();
    std::map<uint32_t, std::vector<uint8_t>> first;
    long rss_warm = 0;
    for (unsigned i = 1; i <= cycles; ++i) {
        bench::LoadedModule &m = b.load(path_of(g));
        auto now = writable_data(b, m);
        if (i == 1) first = now;
        if (now != first) {
            ADD_FAILURE() << g.gauge << ": load " << i << " gave different data: "
                          << ::testing::PrintToString(differences(first, now, {}, {}, m.base()));
            break;
        }
        if (i % 10 == 0) one_cycle(b, m);  // now and then use it too
        b.unload(m);
        ASSERT_TRUE(b.modules().empty());
        if (i == 50) rss_warm = resident_kib();
    }
    long rss_end = resident_kib();
    EXPECT_EQ(b.heap().in_use(), heap_before) << g.gauge << ": guest heap after " << cycles << " loads";
    EXPECT_EQ(b.sound().loaded_count(), 0u) << g.gauge;
    EXPECT_TRUE(b.host().pictures().empty()) << g.gauge;
    EXPECT_TRUE(b.host().mouse_tables().empty()) << g.gauge;
    if (kResidentMeaningful) EXPECT_LE(rss_end - rss_warm, kResidentSlackKib) << g.gauge << ": resident memory grew";
    std::printf("%s: %u load/unload cycles, resident %ld KiB after 50, %ld KiB after %u\n", g.gauge, cycles, rss_warm,
                rss_end, cycles);
}

INSTANTIATE_TEST_SUITE_P(Gauges, Lifetime, ::testing::ValuesIn(gauge_cases()),
                         [](const auto &info) { return std::string(info.param.gauge); });

}  // namespace
