/*
 * Runs every gauge module on one bench behind a single mutex, for the serve pages to watch and
 * drive. The constructor loads each module, installs and initializes its gauge and runs a first
 * update; after that, update_gauges advances the aircraft model and runs each running gauge's
 * update, generate and draw routines, re-encoding a gauge's PNG only when its pixels change. Trace
 * lines from the bench pass through on_trace into a bounded log with rising sequence numbers,
 * tagged through current_ with the gauge whose routine is running. The page's actions, reset,
 * state and picture all take the same lock, so they run between updates and never during one.
 */
#include "panel_session.h"

#include <algorithm>

#include "aircraft_model.h"
#include "errors.h"
#include "host_services.h"
#include "panel_frame.h"
#include "panel_view.h"
#include "png_memory.h"
#include "sound_library.h"

namespace bench::serve {

namespace {

using nlohmann::json;

// The phase handed to generate: its meaning is the host's, and this host
// draws in one pass.
constexpr uint32_t kGeneratePhase = 0;

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never scans the rest of the string.
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

PanelSession::PanelSession(const std::vector<std::string> &module_paths, BenchConfig config, bool panel_layers,
                           std::vector<std::vector<uint8_t>> module_files)
    : panel_layers_(panel_layers) {
    // The lock is held even here because the trace sink set below calls on_trace and log while
    // modules load and run.
    std::lock_guard lock(mutex_);
    module_paths_ = module_paths;
    module_files_ = module_files;
    // The sink is set before the Bench is made, so trace lines from loading already reach the log.
    trace_.set_sink([this](const std::string &line) { on_trace(line); });
    bench_ = std::make_unique<Bench>(trace_, std::move(config));
    bench_->host().model().set_on(true);

    for (size_t i = 0; i < module_paths.size(); ++i) {
        const std::string &path = module_paths[i];
        // A module with a supplied file at this index is loaded from those bytes; any path past
        // the end of module_files is read from disk instead.
        LoadedModule &m = i < module_files.size() ? bench_->load_bytes(std::move(module_files[i]), path) : bench_->load(path);
        // Names key every lookup by the page (pointer, picture, state), so a second module with a
        // name already on the panel is refused before its gauge is added.
        for (const Gauge &g : gauges_)
            if (g.name == m.name()) throw BenchError("cannot put " + path + " on the panel: a gauge named " + m.name() + " is there already");
        Gauge g;
        g.module = &m;
        g.name = m.name();
        g.header = m.gauge;
        // The first element is what render later asks the host for the frame of.
        g.first = bench_->first_element(m);
        gauges_.push_back(std::move(g));
    }
    // A module that cannot start is an error here, not a stopped gauge: the
    // user named it on the command line and should hear why at once.
    for (Gauge &g : gauges_) {
        // current_ is set by hand rather than through guarded, so a fault in install or initialize
        // throws out of the constructor instead of stopping the gauge.
        current_ = &g;
        call_routine(g, &GAUGEHDR::install, "install", {g.module->base()});
        call_routine(g, &GAUGEHDR::initialize, "initialize", {});
    }
    current_ = nullptr;
    // This first pass also has render record every gauge's shape, which is why shapes() is fixed
    // once the constructor returns; with stop_on_error false a gauge that draws nothing or faults
    // fails construction.
    update_gauges(/*stop_on_error=*/false);
}

PanelSession::~PanelSession() {
    std::lock_guard lock(mutex_);
    for (Gauge &g : gauges_) {
        // Only gauges still running are killed; each kill is guarded, so one that faults is
        // stopped and logged and the rest are still killed.
        if (!g.stopped.empty()) continue;
        guarded(g, [&] { call_routine(g, &GAUGEHDR::kill, "kill", {}); });
    }
    for (Gauge &g : gauges_) {
        try {
            if (g.module) bench_->unload(*g.module);  // none: a reset could not load it again
        } catch (const BenchError &) {
            // Nothing is left to tell at shutdown; the module's memory is freed either way.
        }
    }
}

// The address is read from the module's header on every call through the pointer-to-member slot;
// zero means the gauge has no such routine and the call is skipped. The role names the call for
// the bench.
void PanelSession::call_routine(Gauge &g, uint32_t GAUGEHDR::*slot, const char *role, std::initializer_list<uint32_t> args) {
    uint32_t address = bench_->gauge_header(*g.module).*slot;
    if (address) bench_->call(address, args, std::string("gauge ") + role);
}

template <class Work>
bool PanelSession::guarded(Gauge &g, Work &&work) {
    // current_ tags every trace line logged while work runs; a BenchError clears it, stops the
    // gauge with the error's sentence and gives false.
    current_ = &g;
    try {
        work();
    } catch (const BenchError &e) {
        current_ = nullptr;
        stop(g, e.what());
        return false;
    }
    current_ = nullptr;
    return true;
}

void PanelSession::stop(Gauge &g, const std::string &why) {
    // A non-empty reason is what marks the gauge stopped: update_gauges skips it, destruction does
    // not kill it and pointer answers 409.
    g.stopped = why;
    log(json{{"gauge", g.name}, {"stopped", why}});
}

PanelSession::Gauge &PanelSession::gauge(const std::string &name) {
    for (Gauge &g : gauges_)
        if (g.name == name) return g;
    // find_gauge looks in shapes_ and throws a 404 that lists every gauge on the panel.
    find_gauge(name, shapes_);  // throws the 404 sentence
    throw RequestError(404, "no gauge named " + name);
}

// The frame the gauge's draw routine had the bench draw (element_list_plot).
void PanelSession::render(Gauge &g) {
    // Null means the gauge's draw routine never had the bench plot its first element.
    const draw::Canvas *frame = bench_->host().last_frame(g.first);
    if (!frame) throw BenchError(g.name + ": its draw routine drew nothing (no element_list_plot)");
    draw::Canvas layer;
    // With panel layers the picture is the gauge's layer under the current lighting; layer is
    // declared outside the branch because frame keeps pointing at it.
    if (panel_layers_) {
        layer = panel::gauge_layer(bench_->cpu(), bench_->host(), g.first, bench_->host().panel_light());
        frame = &layer;
    }
    // Most frames repeat the one before; only a changed one is encoded.
    if (g.png.empty() || frame->pixels() != g.pixels) {
        g.pixels = frame->pixels();
        g.png = encode_png(*frame);
        g.changed_at = frame_;
    }
    // A shape is recorded once per name, at the gauge's first render, with that frame's size.
    auto shape = std::find_if(shapes_.begin(), shapes_.end(), [&](const GaugeShape &s) { return s.name == g.name; });
    if (shape == shapes_.end()) shapes_.push_back(GaugeShape{g.name, frame->width(), frame->height()});
}

void PanelSession::on_trace(const std::string &line) {
    // The log keeps what a gauge sends out, where the pointer landed and
    // what the aircraft model made of it; the routine-by-routine trace of
    // every update would drown it.
    if (starts_with(line, "{\"call\":\"trigger_key_event\"") || starts_with(line, "{\"call\":\"sound_") ||
        starts_with(line, "{\"mouse\":") || starts_with(line, "{\"model\":")) {
        json entry = json::parse(line);
        if (current_) entry["gauge"] = current_->name;
        // A sound_play with a non-zero result gets the count of plays made so far, the number the
        // page passes to played_sound to fetch the wave.
        if (entry.value("call", "") == "sound_play" && entry.value("result", 0) != 0)
            entry["play"] = bench_->sound().plays_made();
        log(std::move(entry));
    }
}

void PanelSession::log(json entry) {
    // Sequence numbers keep rising while the deque drops its oldest entries past kLogCapacity, so
    // state can tell the page how many it missed.
    entry["seq"] = next_seq_;
    entry["frame"] = frame_;
    log_.push_back(LogEntry{next_seq_++, std::move(entry)});
    while (log_.size() > kLogCapacity) log_.pop_front();
}

json PanelSession::describe() {
    std::lock_guard lock(mutex_);
    json gauges = json::array();
    for (const Gauge &g : gauges_) {
        const GaugeShape &shape = find_gauge(g.name, shapes_);
        json areas = json::array();
        for (const MouseTable &t : bench_->host().mouse_tables()) {
            // Only mouse tables of this gauge's header count, and of them only child rectangles;
            // handler tells whether the area has a routine behind it.
            if (t.gauge != g.header) continue;
            for (const MOUSERECT &r : t.entries) {
                if (r.kind != MOUSE_RECT_CHILD) continue;
                areas.push_back(json{{"box", {r.box.left, r.box.top, r.box.width, r.box.height}},
                                     {"mask", r.mouse_flags},
                                     {"handler", r.handler != 0}});
            }
        }
        gauges.push_back(json{{"name", g.name}, {"width", shape.width}, {"height", shape.height}, {"areas", areas}});
    }
    // The events the aircraft model answers, by the names the users' readme
    // gives them, and the values that mean more than their number.
    json events = json::array({
        json{{"event", AircraftModel::kPropPitchSet},
             {"name", "propeller lever"},
             {"values", json::array({json{{"value", AircraftModel::kFeatherValue}, {"name", "the feather value"}}})}},
        json{{"event", AircraftModel::kBoostPumpToggle}, {"name", "boost pump toggle"}, {"values", json::array()}},
    });
    json controls = json::array();
    for (const VariableControl &c : variable_controls())
        controls.push_back(json{{"var", c.var}, {"label", c.label}, {"unit", c.unit}, {"min", c.min}, {"max", c.max}, {"step", c.step}});
    // The page paints the panel around the gauges in the colour the frames
    // use, so that they sit in it without an edge, lit or not.
    auto colour = [](draw::Rgba c) { return json::array({c.r, c.g, c.b}); };
    // The lit colour comes from the same under_light the frames are drawn with.
    json panel_colour{{"off", colour(kPanelColour)}, {"on", colour(draw::under_light(kPanelColour, draw::PanelLight::on, false))}};
    return json{{"gauges", gauges}, {"controls", controls}, {"events", events}, {"panel_colour", panel_colour}};
}

void PanelSession::set_layout(const json &layout) {
    // The text is written before the lock is taken, with invalid UTF-8 replaced rather than
    // thrown; the shared pointer lets answers keep sending it after the lock is released.
    auto text = std::make_shared<const std::string>(layout.dump(-1, ' ', false, json::error_handler_t::replace));
    std::lock_guard lock(mutex_);
    layout_text_ = std::move(text);
}

std::shared_ptr<const std::string> PanelSession::layout_text() {
    std::lock_guard lock(mutex_);
    return layout_text_;
}

uint64_t PanelSession::pointer(const PointerRequest &request) {
    std::lock_guard lock(mutex_);
    Gauge &g = gauge(request.gauge);
    if (!g.stopped.empty()) throw RequestError(409, g.name + " has stopped: " + g.stopped);
    // A click is a single left press; every other action is a left drag.
    uint32_t flags = request.action == PointerAction::click ? MOUSE_LEFTSINGLE : MOUSE_LEFTDRAG;
    bool ok = guarded(g, [&] {
        bench_->host().pointer_event(request.x, request.y, flags, g.header);
    });
    // stop has already logged the reason; it is thrown again so the request answers with it.
    if (!ok) throw BenchError(g.stopped);
    return frame_;
}

uint64_t PanelSession::set_variable(const VariableRequest &request) {
    std::lock_guard lock(mutex_);
    // No range check here: the request comes through check_variable.
    bench_->host().variables().set(request.var, request.value);
    log(json{{"set", request.var}, {"value", request.value}});
    return frame_;
}

uint64_t PanelSession::set_light(const LightRequest &request) {
    std::lock_guard lock(mutex_);
    bench_->host().set_panel_light(request.on ? draw::PanelLight::on : draw::PanelLight::off);
    log(json{{"light", request.on}});
    return frame_;
}

uint64_t PanelSession::reset() {
    std::lock_guard lock(mutex_);
    // Every gauge is killed and unloaded before any is loaded again, and the host's variables,
    // model and lighting are cleared in between, so no fresh gauge sees state left by another.
    for (size_t i = 0; i < gauges_.size(); ++i) {
        Gauge &g = gauges_[i];
        if (g.stopped.empty()) guarded(g, [&] { call_routine(g, &GAUGEHDR::kill, "kill", {}); });
        try {
            if (g.module) bench_->unload(*g.module);
        } catch (const BenchError &) {
            // Its memory is freed either way; the fresh load below is what counts.
        }
        // Nulling the module keeps the destructor from unloading it again should the load below
        // fail.
        g.module = nullptr;
    }
    bench_->host().variables().clear();
    bench_->host().model().reset();
    bench_->host().set_panel_light(draw::PanelLight::off);
    log(json{{"reset", true}});
    for (size_t i = 0; i < gauges_.size(); ++i) {
        Gauge &g = gauges_[i];
        // Clearing the reason lets a gauge stopped earlier run again; a load that fails now stops
        // it instead of throwing.
        g.stopped.clear();
        current_ = &g;
        try {
            const std::string &path = module_paths_[i];
            // Index i of module_paths_ and module_files_ matches gauges_ because the constructor
            // added the gauges in path order.
            LoadedModule &m = i < module_files_.size() ? bench_->load_bytes(module_files_[i], path) : bench_->load(path);
            g.module = &m;
            g.header = m.gauge;
            g.first = bench_->first_element(m);
        } catch (const BenchError &e) {
            current_ = nullptr;
            stop(g, e.what());
            continue;
        }
        // Unlike construction, a fault while starting again only stops this gauge.
        guarded(g, [&] {
            call_routine(g, &GAUGEHDR::install, "install", {g.module->base()});
            call_routine(g, &GAUGEHDR::initialize, "initialize", {});
        });
    }
    current_ = nullptr;
    // No frame is drawn here; each gauge keeps its old picture and changed_at until the next
    // update renders it.
    return frame_;
}

void PanelSession::update() {
    std::lock_guard lock(mutex_);
    update_gauges(/*stop_on_error=*/true);
}

void PanelSession::update_gauges(bool stop_on_error) {
    // The number moves first, so log entries and changed_at from this pass carry the new frame.
    ++frame_;
    bench_->host().model().advance();  // the simulation moves on before the gauges look
    for (Gauge &g : gauges_) {
        if (!g.stopped.empty()) continue;
        auto one_frame = [&] {
            call_routine(g, &GAUGEHDR::update, "update", {});
            call_routine(g, &GAUGEHDR::generate, "generate", {kGeneratePhase});
            call_routine(g, &GAUGEHDR::draw, "draw", {});
            render(g);
        };
        if (stop_on_error) {
            // Serving: a fault stops this gauge and the others still get their frame.
            guarded(g, one_frame);
        } else {
            // Starting: an error is not caught here and leaves through the constructor.
            current_ = &g;
            one_frame();
            current_ = nullptr;
        }
    }
}

uint64_t PanelSession::frame() {
    std::lock_guard lock(mutex_);
    return frame_;
}

json PanelSession::state(uint64_t log_since, std::optional<uint64_t> pictures_after, bool all_pictures) {
    std::lock_guard lock(mutex_);
    json variables = json::object();
    // Variables are keyed by their number as text because JSON object keys are strings.
    for (const VariableControl &c : variable_controls()) variables[std::to_string(c.var)] = bench_->host().variables().get(c.var);
    json gauges = json::object();
    for (const Gauge &g : gauges_) {
        json entry{{"changed_at", g.changed_at}};
        if (!g.stopped.empty()) entry["stopped"] = g.stopped;
        // Only a change strictly after pictures_after counts: with pictures_after 5, a picture
        // changed at frame 6 is sent and one changed at 5 is not.
        if (all_pictures || (pictures_after && g.changed_at > *pictures_after))
            entry["picture"] = png_data_url(g.png);
        gauges[g.name] = std::move(entry);
    }
    json log = json::array();
    // With nothing newer, log_next echoes log_since so the page asks from the same point again.
    uint64_t next = log_since;
    for (const LogEntry &e : log_) {
        if (e.seq <= log_since) continue;
        // At the cap the loop stops early; log_more then tells the page to ask again from
        // log_next.
        if (log.size() == kMaxLogPerAnswer) break;
        log.push_back(e.json);
        next = e.seq;
    }
    // Entries the log no longer holds (the page fell behind by more than its capacity).
    uint64_t first_kept = log_.empty() ? next_seq_ : log_.front().seq;
    // With log_since 10 and the oldest kept entry 2011, entries 11 to 2010 are gone, so 2000 are
    // dropped; a page at or past first_kept - 1 has lost none.
    uint64_t dropped = first_kept > log_since + 1 ? first_kept - log_since - 1 : 0;
    // log_last is the newest sequence number, 0 before anything is logged.
    return json{{"frame", frame_},
                {"light", bench_->host().panel_light() == draw::PanelLight::on},
                {"variables", variables},
                {"gauges", gauges},
                {"log", log},
                {"log_next", next},
                {"log_last", next_seq_ - 1},
                {"log_more", next < next_seq_ - 1},
                {"log_dropped", dropped}};
}

std::optional<std::string> PanelSession::picture(const std::string &name) {
    std::lock_guard lock(mutex_);
    for (const Gauge &g : gauges_)
        if (g.name == name) return g.png;
    return std::nullopt;
}

std::optional<std::string> PanelSession::played_sound(uint64_t play) {
    std::lock_guard lock(mutex_);
    // Null means the sound library holds no play with that number; otherwise the wave bytes are
    // returned as a string.
    const PlayedSound *played = bench_->sound().play(play);
    if (!played) return std::nullopt;
    return std::string(played->wave.begin(), played->wave.end());
}

}  // namespace bench::serve
