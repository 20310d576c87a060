// Distance from every sample of a canvas to a set of line segments, for
// drawing lettering and other strokes with soft, supersampled edges.
#pragma once

#include <vector>

#include "canvas.h"
#include "hershey.h"

class DistanceField {
public:
    // Samples farther than reach from every segment read as reach.
    DistanceField(const Canvas& canvas, const std::vector<Segment>& segments, double reach);

    double at(double x, double y) const;
    Box bounds() const { return bounds_; }

private:
    int sw_, sh_, s_;
    double reach_;
    std::vector<double> d_;
    Box bounds_;
};
