/*
 * Walks a gauge's element tree in guest memory depth first, visiting each element before the
 * elements of its next list, and copies out every element's header with its address. Walk carries
 * the cpu, the growing output list and the set of addresses already visited through the recursion.
 * walk_elements starts it at depth zero. drawn_elements drops hidden elements from that same list,
 * and element_kind_name maps a kind to its name.
 */
#include "element_tree.h"

#include <set>

#include "cpu.h"
#include "errors.h"

namespace bench {

namespace {

// The whole walk shares seen, so an element that is reached twice is refused, whether by a loop or
// by two next lists naming it.
struct Walk {
    const Cpu &cpu;
    std::vector<ElementRef> out;
    std::set<uint32_t> seen;

    void visit(uint32_t address, unsigned depth) {
        // The root is at depth 0, so in a chain where each element is the only next of the one
        // before, the 34th element (depth 33) throws.
        if (depth > kMaxElementDepth)
            throw BenchError("the element tree is nested more than " + std::to_string(kMaxElementDepth) + " deep");
        // This counts elements already collected, before adding this one, so at most kMaxElements
        // are returned.
        if (out.size() >= kMaxElements)
            throw BenchError("the element tree has more than " + std::to_string(kMaxElements) + " elements");
        if (!seen.insert(address).second)
            throw BenchError("the element tree comes back to element " + hex32(address));
        ElementRef e;
        e.address = address;
        try {
            e.head = cpu.read_as<ELEMENT_HEADER>(address);
        } catch (const BenchError &) {
            throw BenchError("element " + hex32(address) + " is not in readable memory");
        }
        if (e.head.kind != ELEMENT_TYPE_STATIC_IMAGE && e.head.kind != ELEMENT_TYPE_NEEDLE &&
            e.head.kind != ELEMENT_TYPE_ICON)
            throw BenchError("element " + hex32(address) + " has kind " + std::to_string(e.head.kind) +
                             ", which the bench does not know");
        out.push_back(e);
        uint32_t list = e.head.next_list.addr;
        if (!list) return;
        // A next list is an array of 32-bit element addresses ended by a zero entry; a list
        // without a zero within kMaxElements entries is refused.
        for (unsigned i = 0;; ++i) {
            if (i >= kMaxElements) throw BenchError("the next list of element " + hex32(address) + " does not end");
            uint32_t next;
            try {
                next = cpu.read_u32(list + 4 * i);
            } catch (const BenchError &) {
                throw BenchError("the next list of element " + hex32(address) + " is not in readable memory");
            }
            if (!next) break;
            // Recursing here, before reading the next entry, is what gives depth-first drawing
            // order.
            visit(next, depth + 1);
        }
    }
};

}  // namespace

std::vector<ElementRef> walk_elements(const Cpu &cpu, uint32_t first) {
    if (!first) throw BenchError("the first element is a null pointer");
    Walk w{cpu, {}, {}};
    w.visit(first, 0);
    return std::move(w.out);
}

std::vector<ElementRef> drawn_elements(const Cpu &cpu, uint32_t first) {
    std::vector<ElementRef> drawn;
    for (const auto &e : walk_elements(cpu, first))
        if (!e.hidden()) drawn.push_back(e);
    return drawn;
}

const char *element_kind_name(uint32_t kind) {
    switch (kind) {
    case ELEMENT_TYPE_STATIC_IMAGE: return "static_image";
    case ELEMENT_TYPE_NEEDLE: return "needle";
    case ELEMENT_TYPE_ICON: return "icon";
    default: return "unknown";
    }
}

}  // namespace bench
