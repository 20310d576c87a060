// A frame as PNG bytes in memory, for sending over HTTP.  The page asks for
// frames many times a second, so this favours speed over size (zlib level 1).
#pragma once

#include <string>

#include "canvas.h"

namespace bench::serve {

// 8-bit RGB when every pixel is opaque, else RGBA.  Throws a BenchError
// sentence if libpng fails.
std::string encode_png(const draw::Canvas &canvas);

// PNG bytes as a data: URL, for pictures sent inside JSON.
std::string png_data_url(const std::string &png);

}  // namespace bench::serve
