// PNG files of canvases, through libpng.  Failures are one BenchError
// sentence naming the file.
#pragma once

#include <string>

#include "canvas.h"

namespace bench::draw {

// Writes 8-bit RGBA, or RGB when every pixel is opaque (smaller files).
void write_png(const std::string &path, const Canvas &canvas);
// Reads any PNG that libpng can turn into 8-bit RGBA.
Canvas read_png(const std::string &path);

}  // namespace bench::draw
