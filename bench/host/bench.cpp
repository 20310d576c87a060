/*
 * Loads modules into the guest CPU and calls into them. load parses and maps the file, runs the
 * library entry's attach, binds the host's panels table into ImportTable, reads Linkage for the
 * gauge and runs module_init. unload runs module_deinit and then the detach. Every call into
 * module code goes through call or call_double, which report it to the profiler and recast bench
 * errors as module faults. A failed load sends the detach if attach succeeded, then undoes the
 * mapping. finish_unload is the step every removal ends with.
 */
#include "bench.h"

#include <algorithm>
#include <cctype>

#include "errors.h"
#include "guest_layout.h"
#include "host_services.h"
#include "profile.h"
#include "sound_library.h"

namespace bench {

namespace {

constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;
// Bounds the ImportTable scan when no entry with id 0 ends it.
constexpr unsigned kMaxImportEntries = 64;

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// The path as one_line text: it comes from the command line.
std::string file_name(const std::string &path) { return one_line(path.substr(path.find_last_of('/') + 1)); }

// Reports one call into a module to the profiler, also when it fails.
class ProfiledCall {
public:
    // enter runs at construction and leave in the destructor, so a call that throws is still
    // closed and the profiler's stack stays balanced.
    ProfiledCall(Profiler *p, const Cpu &cpu, uint32_t address, const std::string &what, const std::string &role)
        : profiler_(p), cpu_(cpu) {
        if (profiler_) profiler_->enter(address, what, role, counts());
    }
    ~ProfiledCall() {
        if (profiler_) profiler_->leave(counts());
    }

private:
    // Cycles and lines are 0 when the CPU has no Pentium timing; lines are code and data lines
    // added together.
    ProfileCounts counts() const {
        const PentiumTiming *t = cpu_.timing();
        return {cpu_.instructions_counted(), t ? t->cycles() : 0, t ? t->code_lines() + t->data_lines() : 0};
    }
    Profiler *profiler_;
    const Cpu &cpu_;
};

}  // namespace

// The panels table is allocated on the guest heap and filled before any module loads, because
// bind_and_init writes its address into each module. Imports from fssound.dll resolve by ordinal
// to the sound library, and --without names are stored lowercased.
Bench::Bench(Trace &trace, BenchConfig config)
    : config_(std::move(config)), trace_(trace), cpu_(config_.instruction_budget), heap_(kHeapBase, kHeapSize),
      host_work_(config_.host_work_budget) {
    cpu_.set_model(config_.cpu_model);
    cpu_.set_fpu(config_.fpu);
    host_ = std::make_unique<HostServices>(*this);
    sound_ = std::make_unique<SoundLibrary>(*this);
    sound_->set_output_dir(config_.sound_out_dir);
    panels_ = heap_.allocate(sizeof(PANELS));
    host_->write_panels_table(panels_);
    imports_.by_ordinal["fssound.dll"] = sound_->exports();
    for (const auto &dll : config_.unavailable_libraries) imports_.unavailable.insert(lower(dll));
}

Bench::~Bench() = default;

LoadedModule &Bench::load(const std::string &path, const LoadOptions &options) {
    ModuleImage image;
    try {
        image = read_module_file(path);
    } catch (const BenchError &) {
        // Read errors are rethrown with the "cannot load" prefix naming the file.
        rethrow_with_prefix("cannot load " + file_name(path) + ": ");
    }
    return load_bytes(std::move(image.file), path, options);
}

LoadedModule &Bench::load_bytes(std::vector<uint8_t> file, const std::string &path, const LoadOptions &options) {
    auto m = std::make_unique<LoadedModule>();
    try {
        m->image = parse_module_bytes(std::move(file), path);
        map_module(cpu_, m->image, imports_, options);
    } catch (const BenchError &) {
        rethrow_with_prefix("cannot load " + file_name(path) + ": ");
    }
    // The module joins modules_ before any of its code runs, so describe_routine and
    // module_containing find it during the entry and module_init calls.
    modules_.push_back(std::move(m));
    LoadedModule &loaded = *modules_.back();
    // With counting on, a newly loaded image is counted like those already loaded.
    if (counting_) cpu_.count_range(loaded.base(), loaded.base() + loaded.image.mapped_size);
    try {
        try {
            bind_and_init(loaded);
        } catch (const BenchError &e) {
            // A fault in the library entry or module_init refuses the load
            // too; the sentence says so and which file.
            std::string prefix = "cannot load " + file_name(loaded.image.path) + ": ";
            // An error that already starts with this prefix, as bind_and_init's own messages do,
            // passes through unchanged instead of getting it twice.
            if (std::string(e.what()).rfind(prefix, 0) == 0) throw;
            throw BenchError(prefix + e.what());
        }
    } catch (...) {
        // A library whose entry routine accepted the attach hears the detach
        // when its load is abandoned, as under Windows.
        if (loaded.attached) {
            try {
                uint32_t ok = call(loaded.base() + loaded.image.pe.entry_rva, {loaded.base(), kDllProcessDetach, 0}, "library entry");
                trace_.emit(JsonLine().text("call", "DllMain").integer("reason", kDllProcessDetach).integer("return", int32_t(ok)));
            } catch (const BenchError &) {
                // the load error is the one to report
            }
        }
        // This removes the module from modules_ and unmaps it, so a failed load leaves nothing
        // behind and returns no reference.
        finish_unload(loaded);
        throw;
    }
    return loaded;
}

void Bench::bind_and_init(LoadedModule &m) {
    ModuleImage &img = m.image;
    std::string file = file_name(img.path);
    // A module with no entry point skips the attach and stays unattached, so a failed load sends
    // it no detach.
    if (img.pe.entry_rva) {
        uint32_t entry = img.base + img.pe.entry_rva;
        uint32_t ok = call(entry, {img.base, kDllProcessAttach, 0}, "library entry");
        trace_.emit(JsonLine().text("call", "DllMain").integer("reason", kDllProcessAttach).integer("return", int32_t(ok)));
        // A zero return refuses the load. attached is set only after a non-zero return, and it
        // decides whether a failed load sends the detach.
        if (!ok) throw BenchError("cannot load " + file + ": its entry routine returned 0 (failure) for process attach");
        m.attached = true;
    }
    try {
        m.linkage = img.export_address("Linkage");
        m.import_table = img.export_address("ImportTable");
    } catch (const BenchError &e) {
        throw BenchError("cannot load " + file + ": " + e.what());
    }
    // The host's service pointer goes into the 0x0F entry of ImportTable.
    bool bound = false;
    // The scan stops at id 0, at an unreadable entry or at the 0x0F entry. Only an unreadable
    // first entry is an error of its own; a later one just ends the scan, which then fails as
    // unbound.
    for (unsigned i = 0; i < kMaxImportEntries; ++i) {
        uint32_t at = m.import_table + i * uint32_t(sizeof(GAUGESIMPORT_ENTRY));
        GAUGESIMPORT_ENTRY entry;
        try {
            entry = cpu_.read_as<GAUGESIMPORT_ENTRY>(at);
        } catch (const BenchError &) {
            if (i == 0) throw BenchError("cannot load " + file + ": its ImportTable at " + hex32(at) + " is not in readable memory");
            break;
        }
        if (entry.id == 0) break;
        if (entry.id == IMPORT_ID_PANELS) {
            // A host writes through the page protection like any code: an
            // ImportTable in a read-only section cannot be bound.
            if (!cpu_.writable(at + offsetof(GAUGESIMPORT_ENTRY, ptr), 4))
                throw BenchError("cannot load " + file + ": its ImportTable lies in read-only memory (" +
                                 hex32(m.import_table) + ")");
            // Stores the panels table's guest address in the entry's ptr field.
            cpu_.write_u32(at + offsetof(GAUGESIMPORT_ENTRY, ptr), panels_);
            bound = true;
            break;
        }
    }
    if (!bound) throw BenchError("cannot load " + file + ": its ImportTable has no 0x0F entry for the host's services");
    GAUGESLINKAGE linkage;
    try {
        linkage = read_record<GAUGESLINKAGE>(m.linkage, "its Linkage");
    } catch (const BenchError &e) {
        throw BenchError("cannot load " + file + ": " + e.what());
    }
    // Only the first gauge-table entry is used, and its header must lie inside the module image.
    m.gauge = linkage.gauge_table[0].addr;
    if (!m.gauge) throw BenchError("cannot load " + file + ": its Linkage names no gauge");
    if (!img.contains(m.gauge)) throw BenchError("cannot load " + file + ": its gauge header " + hex32(m.gauge) + " lies outside the module");
    // module_init is traced even when Linkage has none, and it runs only after the services
    // pointer is bound.
    trace_.emit(JsonLine().text("call", "module_init"));
    if (linkage.module_init) call(linkage.module_init, {}, "module_init");
}

void Bench::unload(LoadedModule &m) {
    std::exception_ptr failure;
    try {
        // Linkage is read again from guest memory, so the record in the module as it stands now
        // decides module_deinit.
        GAUGESLINKAGE linkage = cpu_.read_as<GAUGESLINKAGE>(m.linkage);
        trace_.emit(JsonLine().text("call", "module_deinit"));
        if (linkage.module_deinit) call(linkage.module_deinit, {}, "module_deinit");
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (m.image.pe.entry_rva) {
            uint32_t ok = call(m.base() + m.image.pe.entry_rva, {m.base(), kDllProcessDetach, 0}, "library entry");
            trace_.emit(JsonLine().text("call", "DllMain").integer("reason", kDllProcessDetach).integer("return", int32_t(ok)));
        }
    } catch (...) {
        // Both module_deinit and the detach are attempted even if the first throws. The first
        // failure is the one rethrown, after the module has been removed.
        if (!failure) failure = std::current_exception();
    }
    finish_unload(m);
    if (failure) std::rethrow_exception(failure);
}

// Each finish_unload erases the last module, so the loop ends with modules_ empty and no module
// code run.
void Bench::discard_modules() {
    while (!modules_.empty()) finish_unload(*modules_.back());
}

void Bench::finish_unload(LoadedModule &m) {
    host_->forget_module(m);
    sound_->forget_module(m.base());
    if (counting_) cpu_.stop_counting(m.base());
    unmap_module(cpu_, m.image);
    // Erases by pointer identity, so `m` refers to a destroyed module after this line.
    modules_.erase(std::remove_if(modules_.begin(), modules_.end(), [&](const auto &p) { return p.get() == &m; }),
                   modules_.end());
}

std::string Bench::describe_routine(uint32_t address, const std::string &role) const {
    for (const auto &m : modules_)
        if (m->image.contains(address)) return m->name() + ": " + m->image.routine_name(address) + " (" + role + ")";
    // Used when no loaded module contains the address, so the message names only the address and
    // role.
    return "routine " + hex32(address) + " (" + role + ")";
}

namespace {

// Whatever goes wrong inside a call into module code is the module's fault.
template <class Call>
auto blamed_on_module(Call &&call) {
    // A ModuleFault passes through untouched. Any other BenchError becomes a ModuleFault with the
    // same message, and other exceptions pass through unchanged.
    try {
        return call();
    } catch (const ModuleFault &) {
        throw;
    } catch (const BenchError &e) {
        throw ModuleFault(e.what());
    }
}

}  // namespace

uint32_t Bench::call(uint32_t address, std::initializer_list<uint32_t> args, const std::string &role) {
    std::string what = describe_routine(address, role);
    // `profiled` spans the whole call, so calls made into modules from host services during it
    // become nested frames.
    ProfiledCall profiled(profiler_, cpu_, address, what, role);
    // Only the outermost call, when the CPU reports no call in progress, restarts the host work
    // budget; nested calls share the outer call's budget.
    if (cpu_.nesting() == 0) host_work_.start_call();
    return blamed_on_module([&] { return cpu_.call(address, args, what); });
}

// Same steps as call, for routines whose result is a double.
double Bench::call_double(uint32_t address, std::initializer_list<uint32_t> args, const std::string &role) {
    std::string what = describe_routine(address, role);
    ProfiledCall profiled(profiler_, cpu_, address, what, role);
    if (cpu_.nesting() == 0) host_work_.start_call();
    return blamed_on_module([&] { return cpu_.call_double(address, args, what); });
}

LoadedModule *Bench::module_at_handle(uint32_t handle) {
    // Linear search over the loaded modules; a handle is a module's base address.
    for (auto &m : modules_)
        if (m->base() == handle) return m.get();
    return nullptr;
}

LoadedModule *Bench::module_containing(uint32_t address) {
    for (auto &m : modules_)
        if (m->image.contains(address)) return m.get();
    return nullptr;
}

GAUGEHDR Bench::gauge_header(const LoadedModule &m) const { return read_record<GAUGEHDR>(m.gauge, m.name() + ": its gauge header"); }

// Reads the first 32-bit word of the header's element list; a header with no list is an error.
uint32_t Bench::first_element(const LoadedModule &m) const {
    GAUGEHDR h = gauge_header(m);
    if (!h.elements.addr) throw BenchError(m.name() + ": its gauge header has no element list");
    return read_record<uint32_t>(h.elements.addr, m.name() + ": its gauge header's element list");
}

void Bench::set_counting(bool on) {
    // Setting the current state does nothing. Otherwise every loaded module's range is started or
    // stopped, and load_bytes covers modules loaded later.
    if (on == counting_) return;
    counting_ = on;
    for (auto &m : modules_) {
        if (on) cpu_.count_range(m->base(), m->base() + m->image.mapped_size);
        else cpu_.stop_counting(m->base());
    }
}

}  // namespace bench
