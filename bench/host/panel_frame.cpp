/*
 * Builds a gauge's frame from the element records in guest memory. Each drawn element is matched
 * to the picture the host loaded for it, and needles also get a pivot and a turn. draw_frame sizes
 * the canvas by the background's picture, lets an optional check refuse the work, then fills the
 * canvas and draws. Pictures are found through the IMAGE_RECORD host handles, so an element that
 * was never installed, or was killed, stops the frame with a BenchError.
 */
#include "panel_frame.h"

#include "cpu.h"
#include "element_tree.h"
#include "errors.h"
#include "gauge_host.h"
#include "host_services.h"

namespace bench {

namespace {

// The IMAGE_RECORD the host made at install for the picture an element
// shows now (0 if there is none).
uint32_t shown_record(const Cpu &cpu, const ElementRef &e) {
    switch (e.head.kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
        return cpu.read_as<ELEMENT_STATIC_IMAGE>(e.address).image.addr;
    case ELEMENT_TYPE_ICON: {
        auto icon = cpu.read_as<ELEMENT_ICON>(e.address);
        // An icon shows one record of its block, chosen by index; with no block, or an index at or
        // past picture_count, nothing is shown. For example, index 2 gives the block address plus
        // twice sizeof(IMAGE_RECORD).
        if (!icon.host_images.addr || icon.host_picture >= icon.picture_count) return 0;
        return icon.host_images.addr + icon.host_picture * uint32_t(sizeof(IMAGE_RECORD));
    }
    case ELEMENT_TYPE_NEEDLE:
        return cpu.read_as<ELEMENT_NEEDLE>(e.address).host_image.addr;
    }
    // Other element kinds have no record here, so shown_picture throws for them.
    return 0;
}

const Dib &shown_picture(const Cpu &cpu, const HostServices &host, const ElementRef &e) {
    const char *problem = "has no loaded picture: it was not installed, or was killed";
    if (uint32_t record = shown_record(cpu, e)) {
        IMAGE_RECORD r = cpu.read_as<IMAGE_RECORD>(record);
        if (const LoadedPicture *p = host.picture(r.host_handle)) return p->dib;
        problem = "names a picture record the host did not make";
    }
    throw BenchError("element " + hex32(e.address) + " " + problem);
}

}  // namespace

double needle_turn(double angle, double picture_direction) { return angle - picture_direction; }

std::vector<draw::DrawnElement> frame_elements(const Cpu &cpu, const HostServices &host, uint32_t first) {
    std::vector<draw::DrawnElement> out;
    for (const ElementRef &e : drawn_elements(cpu, first)) {
        draw::DrawnElement d;
        d.picture = &shown_picture(cpu, host, e);
        d.image_flags = e.head.image_flags;
        d.x = e.head.position.x;
        d.y = e.head.position.y;
        if (e.head.kind == ELEMENT_TYPE_NEEDLE) {
            auto n = cpu.read_as<ELEMENT_NEEDLE>(e.address);
            d.is_needle = true;
            d.pivot_x = e.head.offset.x;
            d.pivot_y = e.head.offset.y;
            PIXPOINT tip = n.host_numbers;
            // A tip at (0, 0) or on the pivot gives no direction, so the picture is taken to point
            // right, at 90 degrees. A calibrated angle of 0 then turns it by -90, a quarter turn
            // anticlockwise.
            bool has_tip = (tip.x || tip.y) && !(tip.x == e.head.offset.x && tip.y == e.head.offset.y);
            double direction = has_tip ? HostServices::angle_of(e.head.offset, tip) : 90.0;
            d.rotation_degrees = needle_turn(n.host_angle, direction);
        }
        out.push_back(d);
    }
    return out;
}

draw::Canvas draw_frame(const Cpu &cpu, const HostServices &host, uint32_t first, draw::PanelLight light,
                        const FrameCheck &before_drawing) {
    // The first element is the background: its picture sets the frame's
    // size even when it is hidden.
    ElementRef background = walk_elements(cpu, first).front();
    const Dib &size = shown_picture(cpu, host, background);
    std::vector<draw::DrawnElement> elements = frame_elements(cpu, host, first);
    if (before_drawing) {
        // The fill, then each element's clipped box.
        uint64_t work = uint64_t(size.width) * uint64_t(size.height);
        for (const draw::DrawnElement &e : elements) work += draw::element_work(size.width, size.height, e);
        // Called before the canvas exists, so a refusal costs no allocation; for a 200 by 100
        // background the work starts at 20000.
        before_drawing(size.width, size.height, work);
    }
    draw::Canvas frame(size.width, size.height, draw::under_light(kPanelColour, light, false));
    draw::draw_elements(frame, elements, light);
    return frame;
}

}  // namespace bench
