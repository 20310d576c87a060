#include "mouse_events.h"

#include "errors.h"
#include "gauge_host.h"

namespace bench {

const std::vector<MouseEventName> &mouse_event_names() {
    static const std::vector<MouseEventName> names = {
        {"click", MOUSE_LEFTSINGLE, "one left click"},
        {"right-click", 0x80000000u, "one right click"},
        {"middle-click", 0x40000000u, "one middle click"},
        {"double-click", 0x04000000u, "a left double click"},
        {"right-double-click", 0x10000000u, "a right double click"},
        {"middle-double-click", 0x08000000u, "a middle double click"},
        {"drag", MOUSE_LEFTDRAG, "the pointer moved with the left button held"},
        {"right-drag", 0x02000000u, "the pointer moved with the right button held"},
        {"middle-drag", 0x01000000u, "the pointer moved with the middle button held"},
        {"move", 0x00400000u, "the pointer moved with no button held"},
        {"repeat", 0x00200000u, "a button held down, repeated"},
        {"release", 0x00020000u, "the left button let go"},
        {"right-release", 0x00080000u, "the right button let go"},
        {"middle-release", 0x00040000u, "the middle button let go"},
    };
    return names;
}

std::string mouse_event_text(uint32_t flags) {
    if (flags == 0) return "none";
    std::string out;
    for (const MouseEventName &n : mouse_event_names())
        if (flags & n.flag) {
            out += (out.empty() ? "" : "+") + std::string(n.name);
            flags &= ~n.flag;
        }
    if (flags) out += (out.empty() ? "" : "+") + hex32(flags);
    return out;
}

std::optional<uint32_t> mouse_event_flags(std::string_view names) {
    uint32_t flags = 0;
    size_t at = 0;
    for (;;) {
        size_t plus = names.find('+', at);
        std::string_view name = names.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
        bool known = false;
        for (const MouseEventName &n : mouse_event_names())
            if (name == n.name) {
                flags |= n.flag;
                known = true;
            }
        if (!known) return std::nullopt;
        if (plus == std::string_view::npos) return flags;
        at = plus + 1;
    }
}

}  // namespace bench
