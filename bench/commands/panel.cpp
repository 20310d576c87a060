#include "panel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

#include "bench.h"
#include "checked_output.h"
#include "errors.h"
#include "expectations.h"
#include "gauges_folder.h"
#include "host_services.h"
#include "mouse_events.h"
#include "outside_file.h"
#include "panel_check.h"
#include "panel_frame.h"
#include "png_file.h"
#include "script.h"
#include "text.h"

namespace bench {

namespace fs = std::filesystem;
using panel::PanelConfig;
using panel::PanelGauge;
using panel::PanelWindow;
using panel::ascii_lower;

namespace {

// The host hands generate a phase; this host draws in one pass.
constexpr uint32_t kGeneratePhase = 0;


// A module the panel runs, loaded once however often it is placed.
struct PanelModule {
    LoadedModule *loaded = nullptr;
    std::string name;  // the module's own name
    uint32_t header = 0, first = 0;
    int natural_width = 0, natural_height = 0;
    std::unique_ptr<ScriptRunner> runner;
    draw::Canvas layer;  // the last frame, transparent around the elements
    std::string stopped;  // why its gauge stopped; empty while it runs
};

// Thrown once the sentences are written.
struct AlreadyReported {};

// One gauge line of a window that is drawn.
struct Placement {
    const PanelWindow *window = nullptr;
    const PanelGauge *line = nullptr;
    PanelModule *module = nullptr;  // nullptr: drawn as an outline
    std::string why;                // why it is an outline
};

class PanelRun {
public:
    PanelRun(const PanelRequest &request, std::ostream &out, std::ostream &err, std::ostream *trace_out)
        : request_(request), out_(out), err_(err), trace_(trace_out), expectations_(trace_), bench_(trace_) {}
    ~PanelRun() { trace_.flush(); }

    void open();
    void run_script(std::istream &script, const std::string &name);
    void draw();
    // True once a gauge has stopped: the run ends with exit 1.
    bool any_stopped() const { return any_stopped_; }
    // Expects that missed while keep-going: the run ends with exit 1.
    unsigned failures() const;

private:
    void place(const PanelWindow &window);
    void warn();
    PanelModule *module_for(const PanelGauge &line, std::string &why);
    template <class Work> void guarded(PanelModule &m, const std::string &where, Work &&work);
    void stop(PanelModule &m, const std::string &why);
    void step(const std::vector<std::string> &words, unsigned number, const std::string &text);
    template <class Work> void drive(PanelModule &m, unsigned number, Work &&work);
    void point(const std::vector<std::string> &words, unsigned number);
    panel::PixelBox box_of(const Placement &p, const panel::WindowSpace &space) const;
    void set_up(ScriptRunner &runner);
    void warn(unsigned number, const std::string &sentence);
    std::string png_path(const PanelWindow &window) const;

    const PanelRequest &request_;
    std::ostream &out_;
    std::ostream &err_;
    Trace trace_;
    Expectations expectations_;
    Bench bench_;
    PanelConfig config_;
    std::string gauges_dir_;
    std::optional<GaugeModules> modules_in_folder_;
    std::vector<const PanelWindow *> windows_;
    std::map<unsigned, panel::WindowSpace> spaces_;  // the pictures are read when drawn, one at a time
    std::map<std::string, std::unique_ptr<PanelModule>> modules_;  // by lower-case module name
    std::map<std::string, std::string> refused_;                    // module name -> why it cannot run
    std::map<std::string, GaugeModules::Found> missing_;           // module name -> what the folder has instead
    std::vector<PanelModule *> load_order_;
    std::vector<Placement> placements_;
    PanelModule *chosen_ = nullptr;
    std::unique_ptr<ScriptRunner> no_gauge_;  // runs the steps that need no gauge
    bool any_stopped_ = false;
    std::string script_name_;  // for the sentences of a step's fault
};

void PanelRun::open() {
    config_ = panel::read_panel_config(request_.panel);
    // Faults of the text stop the panel, all of them reported at once.
    if (config_.has_errors()) {
        err_ << panel::describe_all(config_.path, config_.diagnostics);
        throw AlreadyReported();
    }
    if (request_.window) {
        windows_.push_back(&config_.need_window(*request_.window));
    } else {
        for (const PanelWindow &w : config_.windows) windows_.push_back(&w);
    }
    GaugesFolder folder = find_gauges_folder(config_, request_.gauges_dir, build_dist_dir());
    gauges_dir_ = folder.path;
    std::error_code ec;
    if (!fs::is_directory(gauges_dir_, ec)) throw BenchError("the gauges folder " + gauges_dir_ + " does not exist");
    modules_in_folder_.emplace(gauges_dir_);
    // Not the simulator's gauges, nor the panel's own: said before anything else.
    if (!folder.fallback.empty())
        err_ << panel::describe(config_.path, {0, panel::PanelDiagnostic::Kind::note, folder.fallback}) << std::endl;
    // Only the bitmaps' headers now: a window's picture is read when it is
    // drawn, so that one window's pixels are held at a time.
    panel::DrawBudget budget(config_);
    for (const PanelWindow *w : windows_) {
        spaces_[w->number] = panel::window_space(config_, *w);
        budget.add_window(*w, spaces_[w->number]);
        place(*w);
    }
    // The host opens the panel: every gauge is installed and initialized.
    bench_.trace().emit(JsonLine().text("panel", "open"));
    for (PanelModule *m : load_order_) {
        guarded(*m, "", [&] {
            uint32_t install = bench_.gauge_header(*m->loaded).install, init = bench_.gauge_header(*m->loaded).initialize;
            if (install) bench_.call(install, {m->loaded->base()}, "gauge install");
            m->runner->set_installed(true);
            if (init) bench_.call(init, {}, "gauge initialize");
            draw::Canvas frame = draw_frame(bench_.cpu(), bench_.host(), m->first, bench_.host().panel_light());
            m->natural_width = frame.width();
            m->natural_height = frame.height();
        });
    }
    warn();
    // Every box is known now: what drawing them will cost is checked before
    // the script runs.
    for (const Placement &p : placements_) {
        const panel::WindowSpace &space = spaces_.at(p.window->number);
        budget.add_gauge(*p.line, box_of(p, space), space);
    }
    no_gauge_ = std::make_unique<ScriptRunner>(bench_, nullptr);
    set_up(*no_gauge_);
}

// Every runner of the script answers expects from one trace and tells its
// warnings the same way.
void PanelRun::set_up(ScriptRunner &runner) {
    runner.set_expectations(&expectations_);
    runner.set_strict(request_.strict);
    runner.set_keep_going(request_.keep_going);
    runner.set_notes([this](unsigned line, const std::string &sentence) {
        trace_.flush();
        err_ << script_name_ << ":" << line << ": " << one_line(sentence) << std::endl;
    });
}

void PanelRun::warn(unsigned number, const std::string &sentence) {
    if (request_.strict) throw BenchError(sentence);
    err_ << script_name_ << ":" << number << ": warning: " << one_line(sentence) << std::endl;
}

unsigned PanelRun::failures() const {
    unsigned n = no_gauge_ ? no_gauge_->failures() : 0;
    for (const PanelModule *m : load_order_) n += m->runner->failures();
    return n;
}

void PanelRun::place(const PanelWindow &window) {
    for (const PanelGauge &line : window.gauges) {
        Placement p;
        p.window = &window;
        p.line = &line;
        p.module = module_for(line, p.why);
        // The module runs, but not as this gauge: the line is an outline,
        // as it is for a module that is not there.
        if (p.module) {
            p.why = panel::gauge_name_mismatch(line, bench_, *p.module->loaded);
            if (!p.why.empty()) p.module = nullptr;
        }
        placements_.push_back(p);
    }
}

// The same warnings `check` gives, for the windows drawn and the file.
void PanelRun::warn() {
    std::vector<panel::PanelDiagnostic> warnings = config_.diagnostics;
    std::vector<panel::PanelDiagnostic> listed = panel::window_list_warnings(config_, windows_);
    warnings.insert(warnings.end(), listed.begin(), listed.end());
    for (const PanelWindow *w : windows_) {
        std::vector<panel::PlacedGauge> placed;
        for (const Placement &p : placements_)
            if (p.window == w)
                placed.push_back({p.line, p.module ? std::optional(panel::gauge_units(*p.line, p.module->natural_width,
                                                                                      p.module->natural_height))
                                                   : panel::given_units(*p.line)});
        std::vector<panel::PanelDiagnostic> more = panel::layout_warnings(*w, spaces_.at(w->number), placed);
        warnings.insert(warnings.end(), more.begin(), more.end());
    }
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const panel::PanelDiagnostic &a, const panel::PanelDiagnostic &b) { return a.line < b.line; });
    err_ << panel::describe_all(config_.path, warnings) << std::flush;
}

PanelModule *PanelRun::module_for(const PanelGauge &line, std::string &why) {
    std::string key = ascii_lower(line.module);
    if (auto it = modules_.find(key); it != modules_.end()) return it->second.get();
    if (auto it = refused_.find(key); it != refused_.end()) {
        why = it->second;
        return nullptr;
    }
    GaugeModules::Found found;
    auto missing = missing_.find(key);
    if (missing == missing_.end()) {
        found = modules_in_folder_->find(line.module);
        if (!found.file) missing = missing_.emplace(key, found).first;
    }
    if (missing != missing_.end()) {
        // The line's own gauge name goes into its advice.
        why = missing->second.why(line);
        return nullptr;
    }
    LoadedModule *loaded = nullptr;
    try {
        loaded = &bench_.load(found.file->string());
    } catch (const NotForTheBench &e) {
        why = refused_[key] = other_pack_sentence(e.brief);
        return nullptr;
    } catch (const BenchError &e) {
        why = refused_[key] = e.what();
        return nullptr;
    }
    auto m = std::make_unique<PanelModule>();
    m->loaded = loaded;
    m->name = loaded->name();
    m->header = loaded->gauge;
    m->first = bench_.first_element(*loaded);
    m->runner = std::make_unique<ScriptRunner>(bench_, loaded);
    m->runner->set_pointer_gauge(m->header);
    set_up(*m->runner);
    load_order_.push_back(m.get());
    return (modules_[key] = std::move(m)).get();
}

// A gauge whose module faults is stopped: its sentence is told at once, its
// places become outlines saying why, and the other gauges go on.
template <class Work>
void PanelRun::guarded(PanelModule &m, const std::string &where, Work &&work) {
    try {
        work();
    } catch (const BenchError &e) {
        // The module's own code or records went wrong (a step's fault of
        // its own text is not the gauge's, and ends the run).
        if (!dynamic_cast<const ModuleFault *>(&e) && !where.empty()) throw;
        stop(m, e.what());
        err_ << where << one_line(e.what()) << std::endl;
    }
}

void PanelRun::stop(PanelModule &m, const std::string &why) {
    m.stopped = why;
    any_stopped_ = true;
    bench_.trace().emit(JsonLine().text("gauge", m.name).text("stopped", one_line(why)));
    for (Placement &p : placements_)
        if (p.module == &m) {
            p.module = nullptr;
            p.why = "stopped: " + why;
        }
}

void PanelRun::run_script(std::istream &script, const std::string &name) {
    script_name_ = one_line(name);
    unsigned number = 1;
    try {
        for (std::string line; read_script_line(script, line, number); ++number) {
            std::string_view rest;
            if (is_expect_line(line, &rest)) {
                no_gauge_->run_line(line, number);
                continue;
            }
            std::string text = line.substr(0, line.find('#'));
            std::istringstream in(text);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(one_line(w));  // outside text, shown in sentences
            if (!words.empty()) step(words, number, line);
        }
        if (script.bad()) throw BenchError("the script cannot be read any further");
    } catch (const BenchError &e) {
        throw BenchError(one_line(name) + ":" + std::to_string(number) + ": " + e.what());
    }
}

void PanelRun::step(const std::vector<std::string> &w, unsigned number, const std::string &text) {
    static const char *const kNeedNoGauge[] = {"set", "sound", "fpu", "light", "model"};
    const std::string &s = w[0];
    if (s == "gauge") {
        if (w.size() != 2) throw BenchError("gauge: expected one name (usage: gauge NAME)");
        bench_.trace().emit(JsonLine().text("step", "gauge").integer("line", number));
        std::string wanted = ascii_lower(w[1].substr(0, w[1].find('!')));
        if (auto it = modules_.find(wanted); it != modules_.end()) {
            chosen_ = it->second.get();
            return;
        }
        if (auto it = refused_.find(wanted); it != refused_.end())
            throw BenchError("gauge: " + w[1] + " is drawn as an outline (" + it->second + "), so no step can drive it");
        for (const Placement &p : placements_)
            if (!p.module && ascii_lower(p.line->module) == wanted)
                throw BenchError("gauge: " + w[1] + " is drawn as an outline (" + p.why + "), so no step can drive it");
        std::string list;
        for (PanelModule *m : load_order_) list += (list.empty() ? "" : ", ") + m->name;
        throw BenchError("gauge: no gauge " + w[1] + " is on the panel (its gauges: " + (list.empty() ? "none" : list) + ")");
    }
    if (s == "point") {
        bench_.trace().emit(JsonLine().text("step", "point").integer("line", number));
        point(w, number);
        return;
    }
    if (s == "unload") throw BenchError("unload: the panel unloads its gauges itself, after drawing them");
    if (std::find(std::begin(kNeedNoGauge), std::end(kNeedNoGauge), s) != std::end(kNeedNoGauge)) {
        if (chosen_ && chosen_->stopped.empty())
            drive(*chosen_, number, [&] { chosen_->runner->run_line(text, number); });
        else
            no_gauge_->run_line(text, number);
        return;
    }
    if (!is_script_step(s)) {
        std::vector<std::string> names = script_step_names();
        names.insert(names.end(), {"gauge", "point"});
        throw BenchError(unknown_step(one_line(s), names));
    }
    if (!chosen_) throw BenchError(s + ": no gauge is chosen yet (a step \"gauge NAME\" chooses one)");
    drive(*chosen_, number, [&] { chosen_->runner->run_line(text, number); });
}

// A step for one gauge: skipped once the gauge has stopped (the trace says
// so); a fault of the module stops it there.
template <class Work>
void PanelRun::drive(PanelModule &m, unsigned number, Work &&work) {
    if (!m.stopped.empty()) {
        bench_.trace().emit(JsonLine().integer("line", number).text("skipped", m.name + " has stopped"));
        return;
    }
    guarded(m, script_name_ + ":" + std::to_string(number) + ": ", work);
}

void PanelRun::point(const std::vector<std::string> &w, unsigned number) {
    if (w.size() < 3 || w.size() > 4) throw BenchError("point: expected X Y [FLAGS] (usage: point X Y [FLAGS])");
    if (windows_.size() != 1) throw BenchError("point: the panel's windows are all drawn; choose one with --window");
    int32_t x = int32_t(parse_integer(w[1], INT32_MIN, INT32_MAX, "point: x"));
    int32_t y = int32_t(parse_integer(w[2], INT32_MIN, INT32_MAX, "point: y"));
    uint32_t flags = w.size() > 3 ? parse_mouse_flags(w[3], "point: flags") : MOUSE_LEFTSINGLE;
    const panel::WindowSpace &space = spaces_.at(windows_[0]->number);
    // The middle of the panel unit, on the bitmap.
    double px = (x + 0.5) * space.scale_x(), py = (y + 0.5) * space.scale_y();
    JsonLine line;
    line.pair("point", x, y);
    // The topmost gauge: the last drawn that covers the point.
    for (auto p = placements_.rbegin(); p != placements_.rend(); ++p) {
        panel::PixelBox box = box_of(*p, space);
        if (!box.contains(px, py)) continue;
        if (!p->module) {
            bench_.trace().emit(line.null("gauge").text("outline", p->line->name()));
            warn(number, "point: (" + std::to_string(x) + ", " + std::to_string(y) + ") is on " + one_line(p->line->name()) +
                             ", which is drawn as an outline (" + one_line(p->why) + "): no code runs there");
            return;
        }
        std::optional<panel::GaugePixel> at = panel::gauge_pixel(box, p->module->natural_width, p->module->natural_height, px, py);
        bench_.trace().emit(line.text("gauge", p->module->name).pair("at", at->x, at->y));
        PanelModule &m = *p->module;  // the placement turns into an outline if the gauge stops
        if (m.stopped.empty() && !bench_.host().area_at(at->x, at->y, flags, m.header))
            warn(number, "point: (" + std::to_string(x) + ", " + std::to_string(y) + ") is on " + m.name + " at (" +
                             std::to_string(at->x) + ", " + std::to_string(at->y) + "), where none of its mouse areas takes " +
                             mouse_event_text(flags) + ": nothing happens");
        uint64_t events_before = bench_.host().key_events_sent();
        drive(m, number, [&] {
            HostServices::PointerResult r = bench_.host().pointer_event(at->x, at->y, flags, m.header);
            if (r.called) bench_.trace().emit(JsonLine().integer("return", r.result));
        });
        // The gauge asked the simulation for something that only the
        // aircraft model answers here.
        if (!bench_.host().model().on() && bench_.host().key_events_sent() > events_before) {
            const KeyEvent &e = bench_.host().key_events().back();
            warn(number, "point: " + m.name + " sent event " + std::to_string(e.event) +
                             ", which changes nothing on the panel while the aircraft model is off (a step \"model on\" "
                             "turns it on)");
        }
        return;
    }
    bench_.trace().emit(line.null("gauge"));
    warn(number, "point: (" + std::to_string(x) + ", " + std::to_string(y) + ") reaches no gauge: it is on the bare background");
}

panel::PixelBox PanelRun::box_of(const Placement &p, const panel::WindowSpace &space) const {
    panel::Units u = p.module ? panel::gauge_units(*p.line, p.module->natural_width, p.module->natural_height)
                              : panel::outline_units(*p.line);
    return space.box(p.line->x, p.line->y, u.width, u.height);
}

std::string PanelRun::png_path(const PanelWindow &window) const {
    std::string path = request_.png.empty() ? "panel.png" : request_.png;
    if (windows_.size() == 1) return path;
    fs::path p(path);
    return (p.parent_path() / (p.stem().string() + "-" + window.key() + p.extension().string())).string();
}

void PanelRun::draw() {
    // The host's frame: the aircraft moves on, then each gauge looks,
    // generates and draws.
    bench_.trace().emit(JsonLine().text("panel", "draw"));
    bench_.host().model().advance();
    for (PanelModule *m : load_order_) {
        if (!m->stopped.empty()) continue;
        guarded(*m, "", [&] {
            GAUGEHDR h = bench_.gauge_header(*m->loaded);
            if (h.update) bench_.call(h.update, {}, "gauge update");
            if (h.generate) bench_.call(h.generate, {kGeneratePhase}, "gauge generate");
            if (h.draw) bench_.call(h.draw, {}, "gauge draw");
            try {
                m->layer = panel::gauge_layer(bench_.cpu(), bench_.host(), m->first, bench_.host().panel_light());
            } catch (const BenchError &e) {
                throw ModuleFault(m->name + ": " + e.what());
            }
        });
    }
    std::unique_ptr<draw::TextWriter> text;
    for (const PanelWindow *w : windows_) {
        panel::Background bg = panel::load_background(config_, *w);
        const panel::WindowSpace &placed = spaces_.at(w->number);
        if (bg.space.pixel_width != placed.pixel_width || bg.space.pixel_height != placed.pixel_height)
            throw BenchError(config_.path + ":" + std::to_string(w->file_line) + ": " + w->key() + " background " +
                             one_line(w->file) + " changed its size while the panel ran");
        draw::Canvas canvas = panel::lit_background(std::move(bg.picture), bench_.host().panel_light());
        unsigned gauges = 0, outlines = 0;
        for (const Placement &p : placements_) {
            if (p.window != w) continue;
            panel::PixelBox box = box_of(p, bg.space);
            if (p.module) {
                panel::draw_scaled(canvas, p.module->layer, box);
                ++gauges;
            } else {
                if (!text) text = std::make_unique<draw::TextWriter>();
                panel::draw_outline(canvas, box, p.line->name(), *text);
                ++outlines;
            }
        }
        std::string path = png_path(*w);
        check_picture_target(path, false);
        draw::write_png(path, canvas);
        out_ << w->key() << (w->title.empty() ? "" : " \"" + one_line(w->title) + "\"") << ": " << gauges
             << (gauges == 1 ? " gauge" : " gauges") << ", " << outlines << (outlines == 1 ? " outline" : " outlines")
             << ", " << canvas.width() << " x " << canvas.height() << " pixels -> " << path << "\n";
        for (const Placement &p : placements_)
            if (p.window == w && !p.module)
                out_ << "  " << p.line->key << " " << one_line(p.line->name()) << ": an outline (" << one_line(p.why) << ")\n";
    }
    // The panel closes: each gauge is killed, each module unloaded.
    bench_.trace().emit(JsonLine().text("panel", "close"));
    for (PanelModule *m : load_order_) {
        if (m->stopped.empty()) {
            guarded(*m, "", [&] {
                uint32_t kill = bench_.gauge_header(*m->loaded).kill;
                if (kill) bench_.call(kill, {}, "gauge kill");
            });
        }
        try {
            bench_.unload(*m->loaded);
        } catch (const BenchError &e) {
            if (m->stopped.empty()) {
                stop(*m, e.what());
                err_ << one_line(e.what()) << std::endl;
            }
        }
    }
}

}  // namespace

int panel_command(const PanelRequest &request, std::ostream &out, std::ostream &err) {
    if (request.script.empty() || request.script == "-") return panel_command(request, std::cin, out, err);
    std::ifstream script;
    try {
        script = open_script(request.script);
    } catch (const BenchError &e) {
        err << e.what() << std::endl;
        return 1;
    }
    return panel_command(request, script, out, err);
}

int panel_command(const PanelRequest &request, std::istream &script, std::ostream &out, std::ostream &err) {
    std::ofstream trace_file;
    if (!request.trace.empty()) {
        trace_file.open(request.trace);
        if (!trace_file) {
            err << "cannot write the trace " << one_line(request.trace) << std::endl;
            return 1;
        }
    }
    bool stopped = false;
    try {
        {
            PanelRun run(request, out, err, request.trace.empty() ? nullptr : &trace_file);
            run.open();
            if (!request.script.empty()) run.run_script(script, request.script);
            run.draw();
            if (run.any_stopped() || run.failures()) stopped = true;
        }
        if (!request.trace.empty()) close_written_file(trace_file, request.trace);
    } catch (const BenchError &e) {
        out << std::flush;
        err << one_line(e.what()) << std::endl;
        return 1;
    } catch (const AlreadyReported &) {
        return 1;
    }
    // The picture is written, but a gauge on it stopped: that is a failure.
    return stopped ? 1 : 0;
}

}  // namespace bench
