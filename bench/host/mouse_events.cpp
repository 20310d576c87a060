/*
 * Maps the host's mouse-event bits to the bench's names and back, both built on one list expanded
 * from the WEXA_MOUSE_EVENTS rows, so text from mouse_event_text reads back through
 * mouse_event_flags to the same bits.
 */
#include "mouse_events.h"

#include "errors.h"
#include "gauge_host.h"
#include "mouse_event_names.h"

namespace bench {

static_assert(MOUSE_LEFTSINGLE == 0x20000000u && MOUSE_LEFTDRAG == 0x00800000u,
              "the named events' click and drag are the masks the gauges use");

const std::vector<MouseEventName> &mouse_event_names() {
    // A function-local static, built once on the first call; every later call returns the same
    // list.
    static const std::vector<MouseEventName> names = {
#define WEXA_MOUSE_EVENT_ROW(name, flag, what) {name, flag, what},
        WEXA_MOUSE_EVENTS(WEXA_MOUSE_EVENT_ROW)
#undef WEXA_MOUSE_EVENT_ROW
    };
    return names;
}

std::string mouse_event_text(uint32_t flags) {
    if (flags == 0) return "none";
    std::string out;
    for (const MouseEventName &n : mouse_event_names())
        if (flags & n.flag) {
            out += (out.empty() ? "" : "+") + std::string(n.name);
            // Each matched bit is cleared, so only the unnamed bits are left to be printed once in
            // hex after the names.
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
        // "none", as the trace names no flags, is an event too: the host
        // sends flags 0 to a handler as well.
        bool known = name == "none";
        for (const MouseEventName &n : mouse_event_names())
            if (name == n.name) {
                flags |= n.flag;
                known = true;
            }
        // An empty piece, as in "a++b" or after a trailing '+', matches no name, so the whole text
        // fails.
        if (!known) return std::nullopt;
        if (plus == std::string_view::npos) return flags;
        at = plus + 1;
    }
}

}  // namespace bench
