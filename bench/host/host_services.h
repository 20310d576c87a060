// The host's service table (PANELS), one small function per service.  The
// table itself lives in guest memory: twelve trap addresses in slot order.
// Each service reads its arguments from the guest stack, does its work on
// the records in guest memory, writes one trace line and returns a 32-bit
// result (0 unless said otherwise).
//
// What the bench does not do: draw (element_list_plot counts frames and
// leaves the picture to the drawing code, which uses drawn_elements()),
// failures (failure lists are read by `info` only), cursors and help texts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "aircraft_model.h"
#include "canvas.h"
#include "cpu.h"
#include "dib.h"
#include "gauge_host.h"
#include "host_budget.h"
#include "lighting.h"

namespace bench {

class Bench;
struct LoadedModule;

// Variables by number, as 64-bit floats; an unset variable reads 0.0.
class VariableTable {
public:
    double get(uint32_t id) const {
        auto it = values_.find(id);
        return it == values_.end() ? 0.0 : it->second;
    }
    void set(uint32_t id, double value) { values_[id] = value; }
    // Every variable back to unset (0.0), as at the start.
    void clear() { values_.clear(); }

private:
    std::unordered_map<uint32_t, double> values_;
};

// A picture loaded by element_list_install; IMAGE_RECORD.host_handle names it.
struct LoadedPicture {
    uint32_t record = 0;  // guest address of its IMAGE_RECORD
    uint32_t module_base = 0;
    uint32_t resource_id = 0;
    Dib dib;
};

struct MouseTable {
    uint32_t address = 0;
    uint32_t gauge = 0;
    std::vector<MOUSERECT> entries;  // up to and including the end-of-list entry
    bool registered = false;
};

struct KeyEvent {
    uint32_t event = 0;
    int32_t value = 0;
};

constexpr unsigned kMaxMouseEntries = 256;
constexpr size_t kKeptKeyEvents = 1024;
constexpr unsigned kMaxIconPictures = 256;
constexpr unsigned kMaxCalibrationEntries = 256;

class HostServices {
public:
    explicit HostServices(Bench &bench);

    // Fills the PANELS table at `table` (48 bytes of guest memory).
    void write_panels_table(uint32_t table);

    VariableTable &variables() { return variables_; }
    // The most recent events (a long session keeps only the last
    // kKeptKeyEvents), and how many were sent in all.
    const std::deque<KeyEvent> &key_events() const { return key_events_; }
    uint64_t key_events_sent() const { return key_events_sent_; }
    unsigned frames_drawn() const { return frames_drawn_; }
    AircraftModel &model() { return model_; }

    // Panel lighting for the frames drawn from now on.
    void set_panel_light(draw::PanelLight light) { panel_light_ = light; }
    draw::PanelLight panel_light() const { return panel_light_; }
    // The frame element_list_plot drew last for the tree under `first`
    // (nullptr if none).
    const draw::Canvas *last_frame(uint32_t first) const;
    const std::map<uint32_t, LoadedPicture> &pictures() const { return pictures_; }
    const LoadedPicture *picture(uint32_t handle) const;

    // The newest installed mouse table (nullptr if none).
    const MouseTable *installed_mouse_table() const;
    const std::vector<MouseTable> &mouse_tables() const { return mouse_tables_; }

    // A pointer event at gauge pixel (x, y): finds the registered child area
    // and calls its handler with the position relative to the area.
    struct PointerResult {
        unsigned area = 0;  // child area number in its table, from 1; 0: no area
        bool called = false;
        int32_t result = 0;
    };
    // With `gauge` (a gauge header address), only that gauge's areas count:
    // several gauges on one bench each get their own pointer.
    PointerResult pointer_event(int32_t x, int32_t y, uint32_t flags, uint32_t gauge = 0);
    // The child area pointer_event would choose (0: none), without calling
    // or tracing anything.
    unsigned area_at(int32_t x, int32_t y, uint32_t flags, uint32_t gauge = 0) const;
    // Calls the handler of child area `number` (from 1, in table order) of
    // the newest installed table, with the position as given.
    int32_t call_handler(unsigned number, int32_t x, int32_t y, uint32_t flags);

    // Forgets everything that belongs to a module being unloaded.
    void forget_module(const LoadedModule &m);

    // The angle of a point seen from a needle's position, in degrees:
    // 0 straight up, clockwise positive, in (-180, 180].
    static double angle_of(PIXPOINT from, PIXPOINT to);
    // The calibrated angle for `value`: linear between neighbouring entries,
    // clamped to the ends; NaN gives the first entry's angle.
    static double calibrated_angle(const std::vector<NONLINEARITY> &table, double value);
    // The picture an icon shows for `value`.
    static uint32_t icon_picture(double value, uint32_t picture_count);

private:
    // The twelve services, in PANELS slot order.
    uint32_t element_list_query(const TrapCall &c);
    uint32_t element_list_install(const TrapCall &c);
    uint32_t element_list_initialize(const TrapCall &c);
    uint32_t element_list_update(const TrapCall &c);
    uint32_t element_list_generate(const TrapCall &c);
    uint32_t element_list_plot(const TrapCall &c);
    uint32_t element_list_kill(const TrapCall &c);
    uint32_t mouse_list_install(const TrapCall &c);
    uint32_t mouse_list_register(const TrapCall &c);
    uint32_t mouse_list_unregister(const TrapCall &c);
    uint32_t trigger_key_event(const TrapCall &c);
    uint32_t lookup_var(const TrapCall &c);

    std::string caller(const TrapCall &c) const;  // "Wexa_Prop_Control: element_list_install"
    // One block of IMAGE_RECORDs, one per resource id, in guest memory.
    uint32_t load_pictures(LoadedModule &m, const std::vector<uint32_t> &ids, const std::string &who);
    void release_pictures(uint32_t block);
    void install_element(LoadedModule &m, const struct ElementRef &e, const std::string &who);
    void kill_element(const struct ElementRef &e);
    void update_element(const struct ElementRef &e, const std::string &who);
    void refresh_var(uint32_t var_address);
    MouseTable *find_table(uint32_t address);
    int32_t run_handler(uint32_t handler, int32_t x, int32_t y, uint32_t flags);

    Bench &bench_;
    uint32_t traps_[PANELS_SERVICE_COUNT] = {};
    VariableTable variables_;
    std::deque<KeyEvent> key_events_;
    uint64_t key_events_sent_ = 0;
    std::map<uint32_t, LoadedPicture> pictures_;  // by host handle
    std::map<uint32_t, std::vector<uint32_t>> blocks_;  // record block -> picture handles
    uint32_t next_picture_ = 1;
    std::vector<MouseTable> mouse_tables_;  // in install order
    unsigned frames_drawn_ = 0;
    draw::PanelLight panel_light_ = draw::PanelLight::off;
    // The last frame of each element tree, by first element, with the
    // module whose call drew it (its memory is counted against that module).
    struct KeptFrame {
        draw::Canvas canvas;
        uint32_t module = 0;
    };
    std::map<uint32_t, KeptFrame> frames_;
    ModuleMemory picture_memory_{"pictures", kMaxPictureBytesPerModule};
    ModuleMemory frame_memory_{"frames", kMaxFrameBytesPerModule};
    AircraftModel model_;
};

}  // namespace bench
