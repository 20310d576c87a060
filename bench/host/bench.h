// The bench: the host's stand-in.  One Bench holds one guest CPU, one
// variable table, one set of host services and one sound library, and any
// number of loaded modules at different bases.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cpu.h"
#include "gauge_host.h"
#include "guest_heap.h"
#include "host_budget.h"
#include "module_image.h"
#include "trace.h"

namespace bench {

class HostServices;
class Profiler;
class SoundLibrary;

struct BenchConfig {
    uint64_t instruction_budget = kDefaultInstructionBudget;
    CpuModel cpu_model = default_cpu_model();     // as given to --cpu
    FpuSetting fpu;                               // the host's x87 control word, as given to --fpu
    uint64_t host_work_budget = kDefaultHostWorkBudget;  // pixels per call, see host_budget.h
    std::set<std::string> unavailable_libraries;  // as given to --without
    std::string sound_out_dir;                    // empty: plays are not written
};

// A module after load: its image plus the records the host found in it.
struct LoadedModule {
    ModuleImage image;
    uint32_t linkage = 0;       // address of Linkage
    uint32_t import_table = 0;  // address of ImportTable
    uint32_t gauge = 0;         // address of its gauge header (first gauge-table entry)
    bool attached = false;      // its entry routine accepted the process attach
    const std::string &name() const { return image.name; }
    uint32_t base() const { return image.base; }
};

class Bench {
public:
    explicit Bench(Trace &trace, BenchConfig config = {});
    ~Bench();

    // Loads, binds and initialises a module.  Errors: "cannot load X.gau: ...".
    LoadedModule &load(const std::string &path, const LoadOptions &options = {});
    LoadedModule &load_bytes(std::vector<uint8_t> file, const std::string &path, const LoadOptions &options = {});
    void unload(LoadedModule &module);
    // Drops every loaded module without running any of its code, as when a
    // process ends, so that one bench can serve many runs (a run that fails
    // half way leaves its module loaded).
    void discard_modules();
    const std::vector<std::unique_ptr<LoadedModule>> &modules() const { return modules_; }

    // Calls a routine of `module`; `role` names it in messages ("gauge update").
    uint32_t call(uint32_t address, std::initializer_list<uint32_t> args, const std::string &role);
    double call_double(uint32_t address, std::initializer_list<uint32_t> args, const std::string &role);

    // "Wexa_Prop_Control: prop_control_update (gauge update)"
    std::string describe_routine(uint32_t address, const std::string &role) const;
    LoadedModule *module_at_handle(uint32_t handle);  // by base address
    LoadedModule *module_containing(uint32_t address);

    GAUGEHDR gauge_header(const LoadedModule &m) const;
    // A record of a module read from guest memory; if it is not readable the
    // sentence names it: "its Linkage at 0x10003000 is not in readable memory".
    template <class T>
    T read_record(uint32_t address, const std::string &what) const {
        try {
            return cpu_.read_as<T>(address);
        } catch (const BenchError &) {
            throw BenchError(what + " at " + hex32(address) + " is not in readable memory");
        }
    }
    uint32_t first_element(const LoadedModule &m) const;

    Cpu &cpu() { return cpu_; }
    const Cpu &cpu() const { return cpu_; }
    GuestHeap &heap() { return heap_; }
    Trace &trace() { return trace_; }
    HostServices &host() { return *host_; }
    SoundLibrary &sound() { return *sound_; }
    // The host's work in the current call into a module.
    HostWorkBudget &host_work() { return host_work_; }
    const BenchConfig &config() const { return config_; }
    uint32_t panels_table() const { return panels_; }

    // Instruction counting inside module images (for profiles).
    void set_counting(bool on);
    bool counting() const { return counting_; }
    // Every call into a module is reported to `profiler` (nullptr: none).
    void set_profiler(Profiler *profiler) { profiler_ = profiler; }

private:
    void bind_and_init(LoadedModule &m);
    void finish_unload(LoadedModule &m);

    BenchConfig config_;
    Trace &trace_;
    Cpu cpu_;
    GuestHeap heap_;
    HostWorkBudget host_work_;
    std::unique_ptr<HostServices> host_;
    std::unique_ptr<SoundLibrary> sound_;
    ImportProvider imports_;
    uint32_t panels_ = 0;
    bool counting_ = false;
    Profiler *profiler_ = nullptr;
    std::vector<std::unique_ptr<LoadedModule>> modules_;
};

}  // namespace bench
