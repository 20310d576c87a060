/*
 * Builds a JSON description of a gauge module. The file part (sections, exports, imports,
 * resources, version) comes from the loaded image; the gauge part is read from guest memory
 * through the linkage, the ImportTable and the gauge header. The gauge part then runs install to
 * add what it made (pictures, calibration degrees, the mouse table) and runs kill afterwards; a
 * failure there becomes install_error instead of being thrown. Each module_info uses its own quiet
 * Trace and Bench and unloads the module when done. print_value renders the same JSON as indented
 * "key: value" text.
 */
#include "info.h"

#include <cstdio>
#include <ostream>

#include "bench.h"
#include "element_tree.h"
#include "errors.h"
#include "host_services.h"
#include "version_info.h"

namespace bench {

namespace {

using json = nlohmann::ordered_json;

std::string hex(uint32_t v) { return hex32(v); }

json point(PIXPOINT p) { return json::array({p.x, p.y}); }

json routine(const LoadedModule &m, uint32_t address) {
    // A zero address is written as null, otherwise as the address and the image's name for that
    // routine.
    if (!address) return nullptr;
    return hex(address) + " " + m.image.routine_name(address);
}

// Reads one byte at a time through read_record, so an unreadable byte throws with `what` in the
// sentence; it stops at a NUL or after `max` bytes, so an unterminated string is cut at 256.
std::string guest_string(const Bench &bench, uint32_t address, const std::string &what, size_t max = 256) {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        char c = bench.read_record<char>(address + uint32_t(i), what);
        if (!c) break;
        s.push_back(c);
    }
    return one_line(s);
}

json file_part(const ModuleImage &img) {
    json j;
    j["file"] = img.path;
    j["name"] = img.name;
    j["machine"] = "i386";
    j["preferred_base"] = hex(img.pe.image_base);
    j["image_size"] = img.pe.size_of_image;
    j["entry_rva"] = hex(img.pe.entry_rva);
    json sections = json::array();
    for (const auto &s : img.pe.sections) {
        std::string prot = std::string(s.readable() ? "r" : "-") + (s.writable() ? "w" : "-") + (s.executable() ? "x" : "-");
        sections.push_back({{"name", s.name}, {"rva", hex(s.virtual_address)}, {"size", s.virtual_size}, {"access", prot}});
    }
    j["sections"] = sections;
    json exports = json::array();
    for (const auto &e : img.exports.entries) {
        const PeSection *s = img.pe.section_at(e.rva);
        // An export whose address is outside every section, or in a section that is not
        // executable, is listed as DATA.
        std::string kind = e.forwarder ? "forwarder" : (s && s->executable() ? "code" : "DATA");
        exports.push_back({{"ordinal", e.ordinal}, {"name", e.name}, {"rva", hex(e.rva)}, {"kind", kind}});
    }
    j["export_name"] = img.exports.dll_name;
    j["exports"] = exports;
    json imports = json::array();
    for (const auto &i : img.imports) {
        json x{{"library", i.dll}};
        if (i.by_ordinal) x["ordinal"] = i.ordinal;
        else x["name"] = i.name;
        imports.push_back(x);
    }
    j["imports"] = imports;
    json resources = json::array();
    for (const auto &r : img.resources.entries()) {
        json x{{"type", resource_type_label(r.type)}};
        if (r.name.is_id) x["id"] = ResourceName{true, r.name.id, {}}.describe();
        else x["name"] = r.name.text;
        x["language"] = ResourceName{true, r.language, {}}.describe();
        x["size"] = r.size;
        // A bitmap that fails to parse gets an "error" field, and the rest of the listing goes on.
        if (r.type.is_id && r.type.id == kResourceBitmap) {
            try {
                Dib d = parse_dib(img.resource_bytes(r), "bitmap");
                x["pixels"] = json::array({d.width, d.height});
                x["bits_per_pixel"] = d.bits_per_pixel;
                x["palette"] = d.palette.size();
            } catch (const FormatError &e) {
                x["error"] = e.what();
            }
        }
        resources.push_back(x);
    }
    j["resources"] = resources;
    // Only the version resource with id 1 is shown.
    if (const ResourceEntry *v = img.resources.find(kResourceVersion, 1)) {
        VersionInfo vi = parse_version_info(img.resource_bytes(*v));
        json version;
        version["file_version"] = version_quad(vi.fixed.file_version_ms, vi.fixed.file_version_ls);
        version["product_version"] = version_quad(vi.fixed.product_version_ms, vi.fixed.product_version_ls);
        version["flags_mask"] = hex(vi.fixed.flags_mask);
        version["flags"] = hex(vi.fixed.flags);
        version["os"] = hex(vi.fixed.os);
        version["file_type"] = vi.fixed.file_type;
        // The low half's text loses its first two characters, so that the two halves read as one
        // number.
        version["file_date"] = hex(vi.fixed.date_ms) + hex(vi.fixed.date_ls).substr(2);
        json tables = json::array();
        for (const auto &t : vi.string_tables) {
            json strings = json::array();
            for (const auto &[k, val] : t.strings) strings.push_back(json::array({k, val}));
            tables.push_back({{"key", t.key}, {"strings", strings}});
        }
        version["string_tables"] = tables;
        json tr = json::array();
        for (const auto &t : vi.translations)
            tr.push_back({{"language", ResourceName{true, t.language, {}}.describe()}, {"codepage", t.codepage}});
        version["translations"] = tr;
        j["version"] = version;
    }
    return j;
}

json element_json(const Bench &bench, const LoadedModule &m, const ElementRef &e) {
    json x;
    x["address"] = hex(e.address);
    x["kind"] = element_kind_name(e.head.kind);
    x["kind_number"] = e.head.kind;
    x["bitmap"] = ResourceName{true, e.head.resource_id, {}}.describe();
    x["position"] = point(e.head.position);
    x["offset"] = point(e.head.offset);
    x["flags"] = hex(e.head.image_flags);
    x["gauge"] = hex(e.head.gauge.addr);
    json failures = json::array();
    if (e.head.failures.addr) {
        // At most 64 failure records of 8 bytes each, ending at the first one whose key and action
        // are both zero.
        for (uint32_t i = 0; i < 64; ++i) {
            FAILURE_RECORD f = bench.read_record<FAILURE_RECORD>(e.head.failures.addr + i * 8,
                                                                 "the failure list of element " + hex(e.address));
            if (f.key == 0 && f.action == 0) break;
            failures.push_back(json::array({f.key, f.action}));
        }
    }
    // null tells a missing list apart from an empty one.
    x["failures"] = e.head.failures.addr ? failures : json(nullptr);
    json next = json::array();
    if (e.head.next_list.addr)
        for (uint32_t i = 0; i < kMaxElements; ++i) {
            uint32_t p = bench.read_record<uint32_t>(e.head.next_list.addr + 4 * i, "the next list of element " + hex(e.address));
            if (!p) break;
            next.push_back(hex(p));
        }
    x["next"] = next;
    if (e.head.kind == ELEMENT_TYPE_ICON) {
        ELEMENT_ICON icon = bench.read_record<ELEMENT_ICON>(e.address, "icon");
        x["variable"] = icon.source_var.id;
        x["callback"] = routine(m, icon.callback);
        x["picture_count"] = icon.picture_count;
    } else if (e.head.kind == ELEMENT_TYPE_NEEDLE) {
        ELEMENT_NEEDLE n = bench.read_record<ELEMENT_NEEDLE>(e.address, "needle");
        x["variable"] = n.source_var.id;
        x["callback"] = routine(m, n.callback);
        x["host_numbers"] = point(n.host_numbers);
        json cal = json::array();
        // The count is capped at kMaxCalibrationEntries, so a large count in the record cannot
        // make the loop read far past the table.
        for (uint32_t i = 0; i < std::min<uint32_t>(n.calibration_count, kMaxCalibrationEntries); ++i) {
            NONLINEARITY c = bench.read_record<NONLINEARITY>(n.calibration.addr + i * uint32_t(sizeof(NONLINEARITY)),
                                                             "the calibration of needle " + hex(e.address));
            cal.push_back({{"point", point(c.pt)}, {"value", c.value}});
        }
        x["calibration"] = cal;
        x["max_degrees_per_update"] = n.max_degrees_per_update;
    }
    return x;
}

// What install made: picture ids and sizes, calibration angles.
void add_installed(const Bench &bench, const ElementRef &e, json &x) {
    const Cpu &cpu = bench.cpu();
    // The host is needed to map picture handles, and Bench hands it out only through a non-const
    // call.
    HostServices &host = const_cast<Bench &>(bench).host();
    auto pictures = [&](uint32_t block, uint32_t count) {
        json list = json::array();
        // A zero block gives an empty list whatever the count.
        for (uint32_t i = 0; block && i < count; ++i) {
            IMAGE_RECORD r = cpu.read_as<IMAGE_RECORD>(block + i * uint32_t(sizeof(IMAGE_RECORD)));
            // A handle the host does not know is shown as bitmap id 0.
            const LoadedPicture *p = host.picture(r.host_handle);
            list.push_back({{"bitmap", ResourceName{true, p ? p->resource_id : 0, {}}.describe()},
                            {"size", point(r.size)}});
        }
        return list;
    };
    if (e.head.kind == ELEMENT_TYPE_STATIC_IMAGE) {
        x["pictures"] = pictures(cpu.read_u32(e.address + offsetof(ELEMENT_STATIC_IMAGE, image)), 1);
    } else if (e.head.kind == ELEMENT_TYPE_ICON) {
        ELEMENT_ICON icon = cpu.read_as<ELEMENT_ICON>(e.address);
        x["pictures"] = pictures(icon.host_images.addr, icon.picture_count);
    } else {
        ELEMENT_NEEDLE n = cpu.read_as<ELEMENT_NEEDLE>(e.address);
        x["pictures"] = pictures(n.host_image.addr, 1);
        // Iterates over the calibration entries that element_json listed, so the same cap applies,
        // and adds the degrees install wrote into each.
        for (uint32_t i = 0; i < x["calibration"].size(); ++i)
            x["calibration"][i]["degrees"] =
                cpu.read_f64(n.calibration.addr + i * uint32_t(sizeof(NONLINEARITY)) + offsetof(NONLINEARITY, degrees));
    }
}

const char *mouse_kind(uint32_t k) {
    switch (k) {
    case MOUSE_RECT_EOL: return "end_of_list";
    case MOUSE_RECT_PARENT: return "parent";
    case MOUSE_RECT_CHILD: return "child";
    case MOUSE_RECT_END_PARENT: return "end_of_parent";
    default: return "unknown";
    }
}

json gauge_part(Bench &bench, LoadedModule &m) {
    const Cpu &cpu = bench.cpu();
    json j;
    GAUGESLINKAGE l = bench.read_record<GAUGESLINKAGE>(m.linkage, "its Linkage");
    j["linkage"] = {{"address", hex(m.linkage)},   {"module_id", hex(l.module_id)},
                    {"module_init", routine(m, l.module_init)}, {"module_deinit", routine(m, l.module_deinit)},
                    {"flags", l.flags},            {"priority", l.priority},
                    {"version", l.version},        {"gauges", json::array({hex(l.gauge_table[0].addr), hex(l.gauge_table[1].addr)})}};
    GAUGESIMPORT it = bench.read_record<GAUGESIMPORT>(m.import_table, "its ImportTable");
    j["import_table"] = {{"address", hex(m.import_table)},
                         {"entries", json::array({json::array({hex(it.entries[0].id), hex(it.entries[0].ptr.addr)}),
                                                  json::array({hex(it.entries[1].id), hex(it.entries[1].ptr.addr)})})}};
    GAUGEHDR h = bench.read_record<GAUGEHDR>(m.gauge, "its gauge header");
    json g;
    g["address"] = hex(m.gauge);
    g["key"] = h.key;
    g["name"] = h.name.addr ? json(guest_string(bench, h.name.addr, "its gauge header's name")) : json(nullptr);
    g["element_list"] = hex(h.elements.addr);
    g["query"] = routine(m, h.query);
    g["install"] = routine(m, h.install);
    g["initialize"] = routine(m, h.initialize);
    g["update"] = routine(m, h.update);
    g["generate"] = routine(m, h.generate);
    g["draw"] = routine(m, h.draw);
    g["kill"] = routine(m, h.kill);
    g["reserved"] = h.reserved;
    g["width_mm"] = h.width_mm;
    g["height_mm"] = h.height_mm;
    g["size_adjust"] = json::array({h.size_adjust_x, h.size_adjust_y});
    g["position"] = point(h.position);
    g["mouse_rect"] = hex(h.mouse_rect.addr);
    g["gauge_callback"] = hex(h.gauge_callback);
    g["user_data"] = h.user_data;
    j["gauge"] = g;

    // This is thrown, unlike the install errors below, and loaded_module_info turns it into a
    // "cannot load" sentence.
    if (!h.elements.addr) throw BenchError("its gauge header has no element list");
    uint32_t first = bench.read_record<uint32_t>(h.elements.addr, "its gauge header's element list");
    std::vector<ElementRef> elements = walk_elements(cpu, first);
    json list = json::array();
    for (const auto &e : elements) list.push_back(element_json(bench, m, e));

    // Run install to see what the host would make of the records.
    json mouse = nullptr;
    try {
        if (!h.install) throw BenchError("its gauge header has no install routine");
        // Install is called with the module's base, and it runs after every element was read, so
        // the fields above show the records as the module built them.
        bench.call(h.install, {m.base()}, "gauge install");
        for (size_t i = 0; i < elements.size(); ++i) {
            ElementRef now = elements[i];
            // The header is read again because the copy in `elements` was taken before install
            // ran.
            now.head = cpu.read_as<ELEMENT_HEADER>(now.address);
            add_installed(bench, now, list[i]);
        }
        // The mouse section is null unless install gave the host a mouse table.
        if (const MouseTable *t = bench.host().installed_mouse_table()) {
            json areas = json::array();
            for (size_t i = 0; i < t->entries.size(); ++i) {
                const MOUSERECT &r = t->entries[i];
                areas.push_back({{"entry", i + 1},
                                 {"kind", mouse_kind(r.kind)},
                                 {"box", json::array({r.box.left, r.box.top, r.box.width, r.box.height})},
                                 {"cursor", r.cursor},
                                 {"help_id", r.help_id},
                                 {"mouse_flags", hex(r.mouse_flags)},
                                 {"event", r.event_id},
                                 {"handler", routine(m, r.handler)},
                                 {"extra_data", r.extra_data}});
            }
            mouse = {{"table", hex(t->address)}, {"registered", t->registered}, {"areas", areas}};
        }
        if (h.kill) bench.call(h.kill, {}, "gauge kill");
    } catch (const BenchError &e) {
        j["install_error"] = e.what();
    }
    j["elements"] = list;
    j["mouse"] = mouse;
    return j;
}

void print_value(const json &v, std::ostream &out, int indent, const std::string &key);

// An array is flat when it holds only scalars and flat arrays, so it prints on one line: [1,[2,3]]
// prints as (1, (2, 3)).
bool is_flat(const json &v) {
    if (!v.is_array()) return false;
    for (const auto &x : v)
        if (x.is_structured() && !(x.is_array() && is_flat(x))) return false;
    return true;
}

std::string flat(const json &v) {
    // Text from the module goes to a terminal: control characters in it
    // (escape sequences of a hostile file) are shown as \xNN, never sent.
    if (v.is_string()) return one_line(v.get<std::string>());
    if (v.is_null()) return "-";
    if (v.is_array()) {
        std::string s = "(";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + flat(v[i]);
        return s + ")";
    }
    // The replace handler stops invalid UTF-8 from making dump throw.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

void print_value(const json &v, std::ostream &out, int indent, const std::string &key) {
    std::string pad(size_t(indent) * 2, ' ');
    if (v.is_object()) {
        if (!key.empty()) out << pad << key << ":\n";
        // The top object has no key, so its members start at indent 0; each nested object adds one
        // level under its key.
        for (auto it = v.begin(); it != v.end(); ++it) print_value(it.value(), out, indent + (key.empty() ? 0 : 1), it.key());
    } else if (v.is_array() && !is_flat(v)) {
        out << pad << key << ":" << (v.empty() ? " none" : "") << "\n";
        // Arrays that are not flat list their items under numbers that start at [1].
        for (size_t i = 0; i < v.size(); ++i) print_value(v[i], out, indent + 1, "[" + std::to_string(i + 1) + "]");
    } else {
        out << pad << key << ": " << flat(v) << "\n";
    }
}

}  // namespace

namespace {

json loaded_module_info(Bench &bench, LoadedModule &m) {
    json info;
    try {
        info = file_part(m.image);
        json gauge = gauge_part(bench, m);
        // The gauge part's keys follow the file part's, in their order, since the JSON is ordered.
        for (auto it = gauge.begin(); it != gauge.end(); ++it) info[it.key()] = it.value();
    } catch (const BenchError &e) {
        // What info reads beyond the load is about the same file.
        const std::string &p = m.image.path;
        // The message names the file after its last '/', or the whole path when there is none,
        // because npos + 1 is 0.
        throw BenchError("cannot load " + p.substr(p.find_last_of('/') + 1) + ": " + e.what());
    }
    // Reached only when both parts were built; on a throw the module stays loaded in the Bench
    // that is being left.
    bench.unload(m);
    return info;
}

}  // namespace

json module_info(const std::string &path) {
    Trace quiet;
    Bench bench(quiet);
    return loaded_module_info(bench, bench.load(path));
}

json module_info(std::vector<uint8_t> file, const std::string &path) {
    Trace quiet;
    Bench bench(quiet);
    return loaded_module_info(bench, bench.load_bytes(std::move(file), path));
}

void print_info_text(const json &info, std::ostream &out) { print_value(info, out, 0, ""); }

int info_command(const std::string &path, bool as_json, std::ostream &out, std::ostream &err) {
    try {
        json info = module_info(path);
        // Text in it is one_line text already; replacing stays as the
        // fallback, so that writing can never throw.
        if (as_json) out << info.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
        else print_info_text(info, out);
        // Usage and reading errors of the module come back as BenchError, are printed on one line,
        // and give 1.
        return 0;
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 1;
    }
}

}  // namespace bench
