// The panel behind `gaugebench serve`: one bench with every module loaded,
// the aircraft model on, each gauge installed and initialized, and a log of
// what the modules send out (events, sound-library calls, pointer hits).
//
// The emulator is single-threaded, so one mutex guards the whole bench:
// every public member takes it, the update loop and the HTTP handlers alike.
// Frames are drawn and encoded once per update, not per request, so any
// number of pages can watch without costing the gauges anything.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "canvas.h"
#include "lighting.h"
#include "request_checks.h"
#include "trace.h"

namespace bench::serve {

class PanelSession {
public:
    // Loads every module, installs and initializes each gauge, runs a first
    // update and draws it.  Throws a BenchError sentence if any module will
    // not load or start.  With `panel_layers` each picture is transparent
    // wherever the gauge draws nothing, for a page that lays the gauges
    // over a panel background.  `module_files`, when given, holds each
    // module's file already read, in the order of `module_paths` (which
    // still name them); nothing is read from disk then.
    explicit PanelSession(const std::vector<std::string> &module_paths, BenchConfig config = {},
                          bool panel_layers = false, std::vector<std::vector<uint8_t>> module_files = {});
    // Kills every gauge that still runs and unloads the modules.
    ~PanelSession();

    // Fixed once constructed; safe to read without the lock.
    const std::vector<GaugeShape> &shapes() const { return shapes_; }

    // The panel as the page lays it out: gauges with their sizes and mouse
    // areas, and the variable controls; the layout, if one was set, is
    // layout_text().
    nlohmann::json describe();
    // A panel window for the page to lay the gauges out in (panel_layout.h).
    // Its background pictures can take hundreds of MB as JSON, so it is
    // written out as JSON text here, once, and every answer sends that text.
    void set_layout(const nlohmann::json &layout);
    // The layout as JSON text; null when none was set.  Fixed once set.
    std::shared_ptr<const std::string> layout_text();

    // Actions from the page, already checked.  A gauge that faulted earlier
    // answers 409; one that faults now is stopped and its sentence thrown as
    // a BenchError.  Each returns the frame number after which it shows.
    uint64_t pointer(const PointerRequest &request);
    uint64_t set_variable(const VariableRequest &request);
    uint64_t set_light(const LightRequest &request);
    // The panel as it started: every gauge killed and its module unloaded
    // and loaded again (a gauge keeps its statics across a kill, so only a
    // fresh load is its first state), installed and initialized; every
    // variable unset, the aircraft model not feathering, the lighting off.
    // A gauge that faults as it starts again is stopped, as any fault.
    uint64_t reset();

    // One update of the panel, as the host's frame: the aircraft model
    // steps, then each gauge is updated, generated and drawn, and the frames
    // the bench drew are encoded for the pages.
    void update();

    // The newest frame's number.
    uint64_t frame();

    // State for the page: frame number, lighting, variables, each gauge's
    // picture version, and the log entries after `log_since` (at most
    // kMaxLogPerAnswer of them).  With `pictures_after` set, the PNG of each
    // gauge whose picture changed after that frame is included as a data
    // URL; with `all_pictures`, every gauge's picture is included.
    nlohmann::json state(uint64_t log_since, std::optional<uint64_t> pictures_after, bool all_pictures);

    // The latest picture of a gauge as PNG bytes (nullopt: no such gauge).
    std::optional<std::string> picture(const std::string &gauge);
    // The wave the sound library played as play number `play` (from 1).
    std::optional<std::string> played_sound(uint64_t play);

    static constexpr size_t kLogCapacity = 2000;
    static constexpr size_t kMaxLogPerAnswer = 500;

private:
    struct Gauge {
        LoadedModule *module = nullptr;
        std::string name;
        uint32_t header = 0;
        uint32_t first = 0;
        std::vector<draw::Rgba> pixels;  // the frame last encoded
        std::string png;
        uint64_t changed_at = 0;  // frame in which the picture last changed
        std::string stopped;      // why the gauge no longer runs; empty while it runs
    };
    struct LogEntry {
        uint64_t seq = 0;
        nlohmann::json json;
    };

    Gauge &gauge(const std::string &name);
    // Calls a gauge routine from the gauge header, if the header has one.
    void call_routine(Gauge &g, uint32_t GAUGEHDR::*slot, const char *role, std::initializer_list<uint32_t> args);
    // Runs `work` on a gauge; a module error stops the gauge and is logged.
    template <class Work>
    bool guarded(Gauge &g, Work &&work);
    void stop(Gauge &g, const std::string &why);
    // One frame of every running gauge; a module error either stops its
    // gauge (while serving) or is thrown (while starting).
    void update_gauges(bool stop_on_error);
    void render(Gauge &g);
    void on_trace(const std::string &line);
    void log(nlohmann::json entry);

    std::mutex mutex_;
    Trace trace_;
    std::unique_ptr<Bench> bench_;
    std::vector<Gauge> gauges_;
    std::vector<GaugeShape> shapes_;
    bool panel_layers_ = false;
    std::shared_ptr<const std::string> layout_text_;  // null: the page places the gauges itself
    uint64_t frame_ = 0;
    const Gauge *current_ = nullptr;  // whose routine runs now, for the log
    std::deque<LogEntry> log_;
    uint64_t next_seq_ = 1;
    // What each gauge was loaded from, to load it afresh for a reset.
    std::vector<std::string> module_paths_;
    std::vector<std::vector<uint8_t>> module_files_;
};

}  // namespace bench::serve
