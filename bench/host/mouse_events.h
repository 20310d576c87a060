// The host's mouse-event flags by name, for scripts and the trace: a
// handler is given the flags of the event, and an area's mask says which
// events reach it.  The names are the bench's; the bits are the host's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct MouseEventName {
    const char *name;  // "click"
    uint32_t flag;     // 0x20000000
    const char *what;  // "one left click"
};

// Every named event, in the order the trace lists them.
const std::vector<MouseEventName> &mouse_event_names();

// "click", "drag+release"; bits without a name as 0xNNNNNNNN; "none" for 0.
std::string mouse_event_text(uint32_t flags);

// The flags of "click", "right-drag", "none" (0) or names joined with
// '+'; nullopt for any other word (names are the bench's, in lower case).
std::optional<uint32_t> mouse_event_flags(std::string_view names);

}  // namespace bench
