// The live panel page's files (HTML, CSS, JavaScript), built into the
// binary from bench/serve/web/ by embed_web.cmake.
#pragma once

#include <cstddef>
#include <span>

namespace bench::serve {

struct WebFile {
    const char *path;          // "/index.html"
    const char *content_type;  // "text/html; charset=utf-8"
    const unsigned char *data;
    std::size_t size;          // bytes, without the terminating 0 the table adds
};

std::span<const WebFile> web_files();

}  // namespace bench::serve
