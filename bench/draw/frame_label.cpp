#include "frame_label.h"

#include "errors.h"

namespace bench::draw {

Canvas with_label(const Canvas &frame, const std::string &label, TextWriter &text) {
    int width = text.width(label, kLabelSize);
    if (width > frame.width())
        throw BenchError("the label \"" + label + "\" is " + std::to_string(width) + " pixels wide, wider than the " +
                         std::to_string(frame.width()) + "-pixel frame");
    Canvas out(frame.width(), frame.height() + kLabelStripHeight, kLabelStrip);
    out.paste(frame, 0, 0);
    // Baseline placed so that capitals sit in the middle of the strip and
    // descenders (the p of "psi") still fit above its bottom edge.
    int baseline = frame.height() + (kLabelStripHeight + text.ascent(kLabelSize)) / 2;
    text.draw(out, (frame.width() - width) / 2, baseline, label, kLabelSize, kLabelInk);
    return out;
}

}  // namespace bench::draw
