/*
 * Serves the PANELS host calls a gauge module makes. Each trap may walk the module's element tree,
 * load or release bitmaps, move needle angles and icon pictures from variables, draw and keep a
 * frame, or record mouse tables and key events. The pictures loaded for one element live in a
 * guest heap block of IMAGE_RECORDs, and blocks_ and pictures_ map that block to decoded Dibs, so
 * install, kill and forget_module all free pictures through release_pictures. Kept frames are
 * keyed by first element and counted in frame_memory_. Decoding and drawing are charged to the
 * bench's host work budget before they are done.
 */
#include "host_services.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "bench.h"
#include "element_tree.h"
#include "errors.h"
#include "guest_layout.h"
#include "mouse_events.h"
#include "panel_frame.h"

namespace bench {

namespace {

// Field offsets beyond the common head, from the record layouts.
constexpr uint32_t kStaticImage = offsetof(ELEMENT_STATIC_IMAGE, image);
constexpr uint32_t kIconVar = offsetof(ELEMENT_ICON, source_var);
constexpr uint32_t kIconCallback = offsetof(ELEMENT_ICON, callback);
constexpr uint32_t kIconCount = offsetof(ELEMENT_ICON, picture_count);
constexpr uint32_t kIconPicture = offsetof(ELEMENT_ICON, host_picture);
constexpr uint32_t kIconImages = offsetof(ELEMENT_ICON, host_images);
constexpr uint32_t kNeedleVar = offsetof(ELEMENT_NEEDLE, source_var);
constexpr uint32_t kNeedleCallback = offsetof(ELEMENT_NEEDLE, callback);
constexpr uint32_t kNeedleCalibration = offsetof(ELEMENT_NEEDLE, calibration);
constexpr uint32_t kNeedleCalibrationCount = offsetof(ELEMENT_NEEDLE, calibration_count);
constexpr uint32_t kNeedleMaxTurn = offsetof(ELEMENT_NEEDLE, max_degrees_per_update);
constexpr uint32_t kNeedleAngle = offsetof(ELEMENT_NEEDLE, host_angle);
constexpr uint32_t kNeedleImage = offsetof(ELEMENT_NEEDLE, host_image);
static_assert(offsetof(ELEMENT_ICON, source_var) == offsetof(ELEMENT_NEEDLE, source_var),
              "icons and needles keep their binding at the same place");

constexpr double kPi = 3.14159265358979323846;

// The count is checked before the vector is sized, so a garbage count cannot make the host
// allocate or read a huge table. With a count of zero the table pointer is never read through.
std::vector<NONLINEARITY> read_calibration(const Cpu &cpu, uint32_t element) {
    uint32_t table = cpu.read_u32(element + kNeedleCalibration);
    uint32_t count = cpu.read_u32(element + kNeedleCalibrationCount);
    if (count > kMaxCalibrationEntries)
        throw BenchError("needle " + hex32(element) + " has " + std::to_string(count) + " calibration entries");
    std::vector<NONLINEARITY> entries(count);
    if (count) cpu.read(table, entries.data(), count * sizeof(NONLINEARITY));
    return entries;
}

}  // namespace

// Every variable the model sets is reported as a trace line. The twelve traps are made once here,
// and the order of traps_ must match the PANELS slots, because write_panels_table copies the array
// as it stands.
HostServices::HostServices(Bench &bench)
    : bench_(bench), model_(variables_, [&bench](uint32_t var, double value) {
          bench.trace().emit(JsonLine().text("model", "set").integer("var", var).real("value", value));
      }) {
    Cpu &cpu = bench.cpu();
    // Each callback captures this, so it stays valid only while this object lives at the same
    // address.
    auto bind = [this](uint32_t (HostServices::*fn)(const TrapCall &)) {
        return [this, fn](const TrapCall &c) { return (this->*fn)(c); };
    };
    // PANELS slots, in table order (the layout checks in gauge_host.h fix it).
    traps_[0] = cpu.add_trap("element_list_query", 1, bind(&HostServices::element_list_query));
    traps_[1] = cpu.add_trap("element_list_install", 2, bind(&HostServices::element_list_install));
    traps_[2] = cpu.add_trap("element_list_initialize", 1, bind(&HostServices::element_list_initialize));
    traps_[3] = cpu.add_trap("element_list_update", 1, bind(&HostServices::element_list_update));
    traps_[4] = cpu.add_trap("element_list_generate", 2, bind(&HostServices::element_list_generate));
    traps_[5] = cpu.add_trap("element_list_plot", 1, bind(&HostServices::element_list_plot));
    traps_[6] = cpu.add_trap("element_list_kill", 1, bind(&HostServices::element_list_kill));
    traps_[7] = cpu.add_trap("mouse_list_install", 3, bind(&HostServices::mouse_list_install));
    traps_[8] = cpu.add_trap("mouse_list_register", 2, bind(&HostServices::mouse_list_register));
    traps_[9] = cpu.add_trap("mouse_list_unregister", 2, bind(&HostServices::mouse_list_unregister));
    traps_[10] = cpu.add_trap("trigger_key_event", 2, bind(&HostServices::trigger_key_event));
    traps_[11] = cpu.add_trap("lookup_var", 1, bind(&HostServices::lookup_var));
}

// Copies the trap addresses into guest memory at table, one per PANELS slot, which is the table a
// module calls through.
void HostServices::write_panels_table(uint32_t table) {
    static_assert(sizeof(PANELS) == sizeof traps_, "one trap per PANELS slot");
    bench_.cpu().load(table, traps_, sizeof traps_);  // the host's own record: read-only to modules
}

// Names the module whose image holds the trap's return address, falling back to "a module", for
// use as the prefix of error sentences.
std::string HostServices::caller(const TrapCall &c) const {
    LoadedModule *m = bench_.module_containing(c.return_address());
    return m ? m->name() : std::string("a module");
}

const LoadedPicture *HostServices::picture(uint32_t handle) const {
    auto it = pictures_.find(handle);
    return it == pictures_.end() ? nullptr : &it->second;
}

// ---- angles and pictures ---------------------------------------------------

double HostServices::angle_of(PIXPOINT from, PIXPOINT to) {
    // Measures clockwise from straight up: a point to the right gives 90, straight down gives 180,
    // and straight left gives -90. The result is kept in (-180, 180] by mapping -180 to 180.
    double dx = double(to.x) - from.x, dy = double(to.y) - from.y;  // y grows downwards
    double deg = std::atan2(dx, -dy) * 180.0 / kPi;
    return deg == -180.0 ? 180.0 : deg;
}

// A NaN value, or one at or below the first mark, gives the first mark's degrees, and a value at
// or above the last mark gives the last. A value in between is interpolated linearly: with marks
// (0, -90) and (100, 90), a value of 25 gives -90 + 180 * 25 / 100 = -45. An empty table gives 0.
double HostServices::calibrated_angle(const std::vector<NONLINEARITY> &t, double value) {
    if (t.empty()) return 0.0;
    if (std::isnan(value) || value <= t.front().value) return t.front().degrees;
    if (value >= t.back().value) return t.back().degrees;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        const NONLINEARITY &a = t[i], &b = t[i + 1];
        if (value >= a.value && value <= b.value) {
            // Two marks with the same value would divide by zero, so the first mark's degrees are
            // used.
            if (b.value == a.value) return a.degrees;
            return a.degrees + (b.degrees - a.degrees) * (value - a.value) / (b.value - a.value);
        }
    }
    return t.back().degrees;  // a table not sorted by value
}

// Picks the picture index by truncation, clamped to 0..count-1. With 4 pictures, 2.7 gives 2 and 9
// gives 3, while 0.5, -1 and NaN all give 0.
uint32_t HostServices::icon_picture(double value, uint32_t picture_count) {
    if (picture_count == 0 || std::isnan(value) || value < 1.0) return 0;
    double last = double(picture_count - 1);
    return value >= last ? picture_count - 1 : uint32_t(value);  // truncation toward zero
}

// Finds every bitmap and sizes it from its header, checks memory and work for the total, decodes
// them all, and only then allocates the guest block and registers the pictures. A throw before the
// allocation leaves pictures_, blocks_ and picture_memory_ unchanged. The return value is the
// block address.
uint32_t HostServices::load_pictures(LoadedModule &m, const std::vector<uint32_t> &ids, const std::string &who) {
    // Sizes first, from the bitmaps' headers: the limits are checked before
    // any picture is decoded.
    std::vector<Bytes> bitmaps;
    uint64_t pixels = 0, bytes = 0;
    for (uint32_t id : ids) {
        const ResourceEntry *e = m.image.resources.find(kResourceBitmap, id);
        if (!e) throw BenchError(who + ": " + m.name() + " has no bitmap " + ResourceName{true, id, {}}.describe());
        bitmaps.push_back(m.image.resource_bytes(*e));
        // The declared size is checked against the per-picture limit before decoding. A header too
        // short to read declares zero and is left for parse_dib to refuse.
        uint64_t declared = declared_dib_pixels(bitmaps.back());
        if (declared > kMaxPicturePixels)
            throw BenchError(who + ": bitmap " + ResourceName{true, id, {}}.describe() + " of " + m.name() + " has " +
                             std::to_string(declared) + " pixels, more than the " + std::to_string(kMaxPicturePixels) +
                             " the bench loads for one picture");
        pixels += declared;
        bytes += picture_bytes(declared);
    }
    std::string pictures = ids.size() == 1 ? "loading bitmap " + ResourceName{true, ids[0], {}}.describe()
                                           : "loading " + std::to_string(ids.size()) + " bitmaps";
    picture_memory_.check(m.base(), bytes, who, pictures, m.name());
    bench_.host_work().charge(pixels, who, pictures);
    std::vector<std::pair<Dib, uint32_t>> loaded;
    for (size_t i = 0; i < ids.size(); ++i) {
        std::string what = m.name() + ": bitmap " + ResourceName{true, ids[i], {}}.describe();
        loaded.emplace_back(parse_dib(bitmaps[i], what), ids[i]);
    }
    // One IMAGE_RECORD per picture, laid out contiguously, in id order. The element stores the
    // block's address, and blocks_ maps that address to the picture handles so that
    // release_pictures can find them.
    uint32_t block = bench_.heap().allocate(uint32_t(sizeof(IMAGE_RECORD) * ids.size()));
    std::vector<uint32_t> handles;
    for (size_t i = 0; i < loaded.size(); ++i) {
        // Handles come from a counter, so each load gets new handles.
        uint32_t handle = next_picture_++;
        IMAGE_RECORD rec{};
        rec.size = PIXPOINT{loaded[i].first.width, loaded[i].first.height};
        rec.bits_per_pixel = loaded[i].first.bits_per_pixel;
        rec.host_handle = handle;
        uint32_t at = block + uint32_t(i * sizeof(IMAGE_RECORD));
        bench_.cpu().load(at, &rec, sizeof rec);
        // This counts the decoded width times height, not the declared size. release_pictures
        // subtracts the same decoded figure, so the per-module count returns to where it was.
        picture_memory_.add(m.base(), picture_bytes(uint64_t(loaded[i].first.width) * uint64_t(loaded[i].first.height)));
        pictures_[handle] = LoadedPicture{at, m.base(), loaded[i].second, std::move(loaded[i].first)};
        handles.push_back(handle);
    }
    blocks_[block] = handles;
    return block;
}

// Frees only blocks made by load_pictures. Zero, or any address the module wrote itself, is
// ignored, so releasing the field of an element never installed does nothing.
void HostServices::release_pictures(uint32_t block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;  // not ours: the module wrote it, leave it
    for (uint32_t h : it->second) {
        auto p = pictures_.find(h);
        if (p == pictures_.end()) continue;
        picture_memory_.remove(p->second.module_base,
                               picture_bytes(uint64_t(p->second.dib.width) * uint64_t(p->second.dib.height)));
        pictures_.erase(p);
    }
    blocks_.erase(it);
    bench_.heap().release(block);
}

// ---- per-element work ---------------------------------------------------------

void HostServices::install_element(LoadedModule &m, const ElementRef &e, const std::string &who) {
    Cpu &cpu = bench_.cpu();
    uint32_t a = e.address;
    switch (e.head.kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
        // Releasing the block the element already holds first means installing the same list twice
        // does not keep the earlier pictures.
        release_pictures(cpu.read_u32(a + kStaticImage));
        cpu.write_u32(a + kStaticImage, load_pictures(m, {e.head.resource_id}, who));
        break;
    case ELEMENT_TYPE_ICON: {
        uint32_t count = cpu.read_u32(a + kIconCount);
        // The count must be from 1 to kMaxIconPictures before any bitmap is looked for.
        if (count == 0 || count > kMaxIconPictures)
            throw BenchError(who + ": icon " + hex32(a) + " has a picture count of " + std::to_string(count));
        // The further pictures are the next bitmaps above the first, in order.
        std::vector<uint32_t> ids{e.head.resource_id};
        // A set keeps the bitmap ids above the first sorted and unique, and gaps are skipped. With
        // a first id of 10, a count of 3 and bitmaps 10, 12, 15 and 20, the ids become 10, 12 and
        // 15.
        std::set<uint32_t> above;
        for (const auto &r : m.image.resources.entries())
            if (r.type.is_id && r.type.id == kResourceBitmap && r.name.is_id && r.name.id > e.head.resource_id)
                above.insert(r.name.id);
        for (auto it = above.begin(); ids.size() < count && it != above.end(); ++it) ids.push_back(*it);
        if (ids.size() < count)
            throw BenchError(who + ": icon " + hex32(a) + " has " + std::to_string(count) + " pictures, but " +
                             m.name() + " has only " + std::to_string(ids.size()) + " bitmaps from " +
                             ResourceName{true, e.head.resource_id, {}}.describe() + " up");
        release_pictures(cpu.read_u32(a + kIconImages));
        cpu.write_u32(a + kIconImages, load_pictures(m, ids, who));
        // The new pictures start at index 0, and update_element sets the index again from the
        // value.
        cpu.write_u32(a + kIconPicture, 0);
        break;
    }
    case ELEMENT_TYPE_NEEDLE: {
        release_pictures(cpu.read_u32(a + kNeedleImage));
        cpu.write_u32(a + kNeedleImage, load_pictures(m, {e.head.resource_id}, who));
        // The degrees of each calibration mark are computed from the needle's position to the
        // mark's point and written back into the guest table. Later updates interpolate between
        // these computed angles, not between any the module wrote.
        std::vector<NONLINEARITY> cal = read_calibration(cpu, a);
        uint32_t table = cpu.read_u32(a + kNeedleCalibration);
        for (size_t i = 0; i < cal.size(); ++i) {
            cal[i].degrees = angle_of(e.head.position, cal[i].pt);
            cpu.write_f64(table + uint32_t(i * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, degrees)),
                          cal[i].degrees);
        }
        // A freshly installed needle rests at its lowest calibration mark.
        cpu.write_f64(a + kNeedleAngle, cal.empty() ? 0.0 : cal.front().degrees);
        break;
    }
    }
}

// Releases the element's pictures and zeroes the fields that held them, so a later kill or install
// finds nothing left to release. A needle's angle and calibration are left as they are.
void HostServices::kill_element(const ElementRef &e) {
    Cpu &cpu = bench_.cpu();
    uint32_t a = e.address;
    switch (e.head.kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
        release_pictures(cpu.read_u32(a + kStaticImage));
        cpu.write_u32(a + kStaticImage, 0);
        break;
    case ELEMENT_TYPE_ICON:
        release_pictures(cpu.read_u32(a + kIconImages));
        cpu.write_u32(a + kIconImages, 0);
        cpu.write_u32(a + kIconPicture, 0);
        break;
    case ELEMENT_TYPE_NEEDLE:
        release_pictures(cpu.read_u32(a + kNeedleImage));
        cpu.write_u32(a + kNeedleImage, 0);
        break;
    }
}

// Moves the current value into previous and reads the new value by id from variables_. Both fields
// are written back to the guest record, and lookup_var turns a failure here into its own sentence.
void HostServices::refresh_var(uint32_t var_address) {
    Cpu &cpu = bench_.cpu();
    MODULE_VAR v = cpu.read_as<MODULE_VAR>(var_address);
    v.previous = v.value;
    v.value = variables_.get(v.id);
    cpu.write_f64(var_address + offsetof(MODULE_VAR, previous), v.previous);
    cpu.write_f64(var_address + offsetof(MODULE_VAR, value), v.value);
}

void HostServices::update_element(const ElementRef &e, const std::string &who) {
    if (e.head.kind == ELEMENT_TYPE_STATIC_IMAGE) return;
    Cpu &cpu = bench_.cpu();
    uint32_t a = e.address;
    uint32_t var = a + (e.head.kind == ELEMENT_TYPE_ICON ? kIconVar : kNeedleVar);
    uint32_t id = cpu.read_u32(var);
    uint32_t callback = cpu.read_u32(a + (e.head.kind == ELEMENT_TYPE_ICON ? kIconCallback : kNeedleCallback));
    // With neither a variable nor a callback nothing drives the element: an icon shows its first
    // picture and a needle keeps its angle.
    if (id == 0 && callback == 0) {
        if (e.head.kind == ELEMENT_TYPE_ICON) cpu.write_u32(a + kIconPicture, 0);
        return;
    }
    // With only a callback, the record's current value is used without being refreshed.
    if (id != 0) refresh_var(var);
    double value = cpu.read_f64(var + offsetof(MODULE_VAR, value));
    if (callback) {
        double in = value;
        // The callback receives the variable record's address, and the double it returns replaces
        // the value for the rest of this update.
        value = bench_.call_double(callback, {var}, "value callback");
        bench_.trace().emit(JsonLine().text("call", "value_callback").integer("var", id).real("in", in).real("out", value));
    }
    if (e.head.kind == ELEMENT_TYPE_ICON) {
        cpu.write_u32(a + kIconPicture, icon_picture(value, cpu.read_u32(a + kIconCount)));
        return;
    }
    double target = calibrated_angle(read_calibration(cpu, a), value);
    double now = cpu.read_f64(a + kNeedleAngle);
    double max_turn = cpu.read_f64(a + kNeedleMaxTurn);
    double delta = target - now;
    // The turn is limited only when max_turn is positive and the current angle is finite. With now
    // 10, target 50 and max 15, the needle moves to 25. A NaN or infinite angle jumps straight to
    // the target.
    if (max_turn > 0.0 && std::isfinite(now) && std::fabs(delta) > max_turn) target = now + (delta > 0 ? max_turn : -max_turn);
    cpu.write_f64(a + kNeedleAngle, target);
    (void)who;
}

// ---- the services ---------------------------------------------------------------

uint32_t HostServices::element_list_query(const TrapCall &c) {
    // Only traces the call; there is nothing to answer.
    uint32_t first = c.arg(0);
    bench_.trace().emit(JsonLine().text("call", "element_list_query").address("element", first));
    return 0;
}

uint32_t HostServices::element_list_install(const TrapCall &c) {
    uint32_t first = c.arg(0), handle = c.arg(1);
    bench_.trace().emit(JsonLine().text("call", "element_list_install").address("element", first).address("module", handle));
    std::string who = caller(c) + ": element_list_install";
    LoadedModule *m = bench_.module_at_handle(handle);
    if (!m) throw BenchError(who + ": " + hex32(handle) + " is not the handle of a loaded module");
    // A FormatError from decoding a bitmap is rewrapped with the caller's prefix, while walk and
    // limit errors pass through as they are. Elements installed before a failure keep their
    // pictures.
    try {
        for (const auto &e : walk_elements(bench_.cpu(), first)) install_element(*m, e, who);
    } catch (const FormatError &e) {
        throw BenchError(who + ": " + e.what());
    }
    return 0;
}

uint32_t HostServices::element_list_initialize(const TrapCall &c) {
    uint32_t first = c.arg(0);
    bench_.trace().emit(JsonLine().text("call", "element_list_initialize").address("element", first));
    // The tree is walked only so that a looped, oversized or unknown-kind tree throws; the list
    // itself is discarded.
    walk_elements(bench_.cpu(), first);
    return 0;
}

uint32_t HostServices::element_list_update(const TrapCall &c) {
    uint32_t first = c.arg(0);
    bench_.trace().emit(JsonLine().text("call", "element_list_update").address("element", first));
    std::string who = caller(c) + ": element_list_update";
    for (const auto &e : walk_elements(bench_.cpu(), first)) update_element(e, who);
    return 0;
}

// Only traces the call with its phase.
uint32_t HostServices::element_list_generate(const TrapCall &c) {
    uint32_t first = c.arg(0), phase = c.arg(1);
    bench_.trace().emit(JsonLine().text("call", "element_list_generate").address("element", first).integer("phase", phase));
    return 0;
}

uint32_t HostServices::element_list_plot(const TrapCall &c) {
    uint32_t first = c.arg(0);
    bench_.trace().emit(JsonLine().text("call", "element_list_plot").address("element", first));
    std::string who = caller(c) + ": element_list_plot";
    LoadedModule *m = bench_.module_containing(c.return_address());
    // When the return address lies in no module, the frame's memory is counted under module 0.
    uint32_t module = m ? m->base() : 0;
    // Work and memory are checked once the frame's size is known, before
    // the frame is made: a module can plot huge pictures, and copies of its
    // element list that each keep a frame.
    auto check = [&](int width, int height, uint64_t work) {
        uint64_t bytes = uint64_t(width) * uint64_t(height) * sizeof(draw::Rgba);
        auto kept = frames_.find(first);
        // A frame replacing this list's kept frame for the same module is charged only for its
        // growth. Replacing a 100x100 frame with a 120x100 one checks 2,000 pixels' worth of Rgba
        // bytes, and a frame that shrinks skips the memory check.
        uint64_t replaced = kept != frames_.end() && kept->second.module == module
                                ? uint64_t(kept->second.canvas.pixels().size()) * sizeof(draw::Rgba)
                                : 0;
        std::string what = "a " + std::to_string(width) + "x" + std::to_string(height) + " frame of element " + hex32(first);
        if (bytes > replaced) frame_memory_.check(module, bytes - replaced, who, what, m ? m->name() : "no module");
        bench_.host_work().charge(work, who, "drawing " + what);
    };
    draw::Canvas frame;
    try {
        frame = draw_frame(bench_.cpu(), *this, first, panel_light_, check);
    } catch (const BenchError &e) {
        // Errors that already start with who, such as those thrown by check, are rethrown
        // unchanged. Any other error gets the prefix, so the caller is named once.
        if (std::string(e.what()).rfind(who, 0) == 0) throw;
        throw BenchError(who + ": " + e.what());
    }
    // The old frame's bytes are removed before the new frame's are added, which keeps
    // frame_memory_ equal to the frames actually kept.
    if (auto kept = frames_.find(first); kept != frames_.end()) {
        frame_memory_.remove(kept->second.module, uint64_t(kept->second.canvas.pixels().size()) * sizeof(draw::Rgba));
        frames_.erase(kept);
    }
    frame_memory_.add(module, uint64_t(frame.pixels().size()) * sizeof(draw::Rgba));
    frames_[first] = KeptFrame{std::move(frame), module};
    ++frames_drawn_;
    return 0;
}

uint32_t HostServices::element_list_kill(const TrapCall &c) {
    uint32_t first = c.arg(0);
    bench_.trace().emit(JsonLine().text("call", "element_list_kill").address("element", first));
    // Each element in the walk has its pictures released.
    for (const auto &e : walk_elements(bench_.cpu(), first)) kill_element(e);
    return 0;
}

uint32_t HostServices::mouse_list_install(const TrapCall &c) {
    // The size is read only to trace it and to check the pointer is readable; it is not stored.
    uint32_t table = c.arg(0), gauge = c.arg(1), size_at = c.arg(2);
    std::string who = caller(c) + ": mouse_list_install";
    PIXPOINT size{};
    try {
        size = bench_.cpu().read_as<PIXPOINT>(size_at);
    } catch (const BenchError &) {
        throw BenchError(who + ": the size pointer " + hex32(size_at) + " does not point at readable memory");
    }
    bench_.trace().emit(JsonLine()
                            .text("call", "mouse_list_install")
                            .address("table", table)
                            .address("gauge", gauge)
                            .pair("size", size.x, size.y));
    MouseTable t;
    t.address = table;
    t.gauge = gauge;
    // Entries are read until MOUSE_RECT_EOL, which is kept as the last entry. Any kind above
    // MOUSE_RECT_END_PARENT is refused.
    for (unsigned i = 0;; ++i) {
        if (i >= kMaxMouseEntries)
            throw BenchError(who + ": mouse table " + hex32(table) + " has no end-of-list entry within " +
                             std::to_string(kMaxMouseEntries) + " entries");
        MOUSERECT r;
        try {
            r = bench_.cpu().read_as<MOUSERECT>(table + i * uint32_t(sizeof(MOUSERECT)));
        } catch (const BenchError &) {
            throw BenchError(who + ": mouse table " + hex32(table) + " runs into unreadable memory at entry " +
                             std::to_string(i + 1));
        }
        if (r.kind > MOUSE_RECT_END_PARENT)
            throw BenchError(who + ": entry " + std::to_string(i + 1) + " of mouse table " + hex32(table) +
                             " has kind " + std::to_string(r.kind));
        t.entries.push_back(r);
        if (r.kind == MOUSE_RECT_EOL) break;
    }
    // Reinstalling at the same address drops the earlier record, including its registration, and
    // puts the new one last, where installed_mouse_table finds it.
    mouse_tables_.erase(std::remove_if(mouse_tables_.begin(), mouse_tables_.end(),
                                       [&](const MouseTable &o) { return o.address == table; }),
                        mouse_tables_.end());
    mouse_tables_.push_back(std::move(t));
    return 0;
}

MouseTable *HostServices::find_table(uint32_t address) {
    for (auto &t : mouse_tables_)
        if (t.address == address) return &t;
    return nullptr;
}

uint32_t HostServices::mouse_list_register(const TrapCall &c) {
    uint32_t table = c.arg(0), gauge = c.arg(1);
    bench_.trace().emit(JsonLine().text("call", "mouse_list_register").address("table", table).address("gauge", gauge));
    MouseTable *t = find_table(table);
    // Only a table installed earlier can be registered. The gauge argument is traced but not
    // compared.
    if (!t) throw BenchError(caller(c) + ": mouse_list_register: mouse table " + hex32(table) + " was not installed");
    t->registered = true;
    return 0;
}

uint32_t HostServices::mouse_list_unregister(const TrapCall &c) {
    uint32_t table = c.arg(0), gauge = c.arg(1);
    bench_.trace().emit(JsonLine().text("call", "mouse_list_unregister").address("table", table).address("gauge", gauge));
    MouseTable *t = find_table(table);
    if (!t) throw BenchError(caller(c) + ": mouse_list_unregister: mouse table " + hex32(table) + " was not installed");
    t->registered = false;
    return 0;
}

// Every event is counted and passed to the model, but only the latest kKeptKeyEvents are kept.
uint32_t HostServices::trigger_key_event(const TrapCall &c) {
    uint32_t event = c.arg(0), value = c.arg(1);
    bench_.trace().emit(JsonLine().text("call", "trigger_key_event").integer("event", int32_t(event)).integer("value", int32_t(value)));
    key_events_.push_back(KeyEvent{event, int32_t(value)});
    ++key_events_sent_;
    if (key_events_.size() > kKeptKeyEvents) key_events_.pop_front();
    model_.key_event(event, int32_t(value));
    return 0;
}

uint32_t HostServices::lookup_var(const TrapCall &c) {
    uint32_t var = c.arg(0);
    uint32_t id;
    try {
        // refresh_var writes into the record, so a record in read-only memory fails here as well
        // as an unreadable one.
        refresh_var(var);
        id = bench_.cpu().read_u32(var);
    } catch (const BenchError &) {
        throw BenchError(caller(c) + ": lookup_var: the variable record " + hex32(var) +
                         " is not in writable memory (the host writes its value there)");
    }
    bench_.trace().emit(JsonLine().text("call", "lookup_var").integer("var", id).real("value", bench_.cpu().read_f64(var + offsetof(MODULE_VAR, value))));
    return 0;
}

// ---- pointer events -------------------------------------------------------------

const MouseTable *HostServices::installed_mouse_table() const {
    // The most recently installed table, whether it is registered or not.
    return mouse_tables_.empty() ? nullptr : &mouse_tables_.back();
}

int32_t HostServices::run_handler(uint32_t handler, int32_t x, int32_t y, uint32_t flags) {
    // The point goes to a fixed scratch address in guest memory, and the handler receives that
    // address with the flags.
    bench_.cpu().write_as(kScratchPoint, PIXPOINT{x, y});
    return int32_t(bench_.call(handler, {kScratchPoint, flags}, "mouse handler"));
}

// Tables are tried in install order, skipping unregistered ones and, when gauge is nonzero, those
// of other gauges. The first child rectangle that shares a flag bit and contains the point wins.
// Its area number counts child entries from 1, including those skipped for their flags. The
// handler gets coordinates relative to the box: for a box at left 10, top 20, 30 wide and 40 high,
// the point (15, 59) gives (5, 39), and (15, 60) misses.
HostServices::PointerResult HostServices::pointer_event(int32_t x, int32_t y, uint32_t flags, uint32_t gauge) {
    for (const MouseTable &t : mouse_tables_) {
        if (!t.registered || (gauge && t.gauge != gauge)) continue;
        unsigned child = 0;
        for (const MOUSERECT &r : t.entries) {
            if (r.kind != MOUSE_RECT_CHILD) continue;
            ++child;
            if (!(r.mouse_flags & flags)) continue;
            // Sixty-four-bit arithmetic keeps the subtraction from overflowing for extreme
            // coordinates.
            int64_t rx = int64_t(x) - r.box.left, ry = int64_t(y) - r.box.top;
            if (rx < 0 || ry < 0 || rx >= r.box.width || ry >= r.box.height) continue;
            PointerResult res;
            res.area = child;
            bench_.trace().emit(JsonLine().pair("mouse", x, y).integer("flags", flags).text("event", mouse_event_text(flags)).integer("area", child).pair("at", rx, ry));
            if (r.handler) {
                res.called = true;
                res.result = run_handler(r.handler, int32_t(rx), int32_t(ry), flags);
            }
            return res;
        }
    }
    bench_.trace().emit(JsonLine().pair("mouse", x, y).integer("flags", flags).text("event", mouse_event_text(flags)).null("area"));
    return {};
}

// The same match as pointer_event, but with no trace and no handler call; 0 means no area.
unsigned HostServices::area_at(int32_t x, int32_t y, uint32_t flags, uint32_t gauge) const {
    for (const MouseTable &t : mouse_tables_) {
        if (!t.registered || (gauge && t.gauge != gauge)) continue;
        unsigned child = 0;
        for (const MOUSERECT &r : t.entries) {
            if (r.kind != MOUSE_RECT_CHILD) continue;
            ++child;
            int64_t rx = int64_t(x) - r.box.left, ry = int64_t(y) - r.box.top;
            if ((r.mouse_flags & flags) && rx >= 0 && ry >= 0 && rx < r.box.width && ry < r.box.height) return child;
        }
    }
    return 0;
}

// Uses only the last installed table, registered or not, and numbers its child entries from 1. Any
// coordinates may be passed, whether or not they fall inside the box.
int32_t HostServices::call_handler(unsigned number, int32_t x, int32_t y, uint32_t flags) {
    const MouseTable *t = installed_mouse_table();
    if (!t) throw BenchError("no mouse table is installed");
    unsigned child = 0;
    for (const MOUSERECT &r : t->entries) {
        if (r.kind != MOUSE_RECT_CHILD || ++child != number) continue;
        if (!r.handler) throw BenchError("child area " + std::to_string(number) + " of mouse table " + hex32(t->address) + " has no handler");
        return run_handler(r.handler, x, y, flags);
    }
    throw BenchError("mouse table " + hex32(t->address) + " has no child area " + std::to_string(number) + " (it has " +
                     std::to_string(child) + ")");
}

void HostServices::forget_module(const LoadedModule &m) {
    mouse_tables_.erase(std::remove_if(mouse_tables_.begin(), mouse_tables_.end(),
                                       [&](const MouseTable &t) { return m.image.contains(t.address); }),
                        mouse_tables_.end());
    // Blocks are collected first because release_pictures erases from blocks_, which would break
    // iteration over it. Each block is attributed to a module by its first handle's module_base.
    std::vector<uint32_t> blocks;
    for (const auto &[block, handles] : blocks_)
        if (!handles.empty() && pictures_.count(handles[0]) && pictures_.at(handles[0]).module_base == m.base())
            blocks.push_back(block);
    for (uint32_t b : blocks) release_pictures(b);
    for (auto it = frames_.begin(); it != frames_.end();) {
        // A frame is dropped if its first element lies in the module's image or if its memory is
        // charged to the module.
        if (!m.image.contains(it->first) && it->second.module != m.base()) {
            ++it;
            continue;
        }
        frame_memory_.remove(it->second.module, uint64_t(it->second.canvas.pixels().size()) * sizeof(draw::Rgba));
        it = frames_.erase(it);
    }
}

// Null when no frame has been kept for this first element.
const draw::Canvas *HostServices::last_frame(uint32_t first) const {
    auto it = frames_.find(first);
    return it == frames_.end() ? nullptr : &it->second.canvas;
}

}  // namespace bench
