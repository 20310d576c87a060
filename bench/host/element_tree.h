// Walking a gauge's element tree in guest memory: each element, then the
// elements of its next list, depth first.  This is the drawing order, so
// the same walk serves install, update, kill, `flags` and drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "gauge_host.h"

namespace bench {

class Cpu;

struct ElementRef {
    uint32_t address = 0;
    ELEMENT_HEADER head{};
    bool hidden() const { return head.image_flags & IMAGE_HIDDEN; }
};

constexpr unsigned kMaxElementDepth = 32;
constexpr unsigned kMaxElements = 1024;

// Throws a BenchError sentence for a loop, a too deep or too large tree, an
// unknown kind or unreadable memory.
std::vector<ElementRef> walk_elements(const Cpu &cpu, uint32_t first);

// The elements that a frame draws, in order.  A hidden element is left out,
// but its next list is still drawn.
std::vector<ElementRef> drawn_elements(const Cpu &cpu, uint32_t first);

const char *element_kind_name(uint32_t kind);  // "static_image", "needle", "icon"

}  // namespace bench
