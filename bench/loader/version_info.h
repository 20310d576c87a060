// The version resource (VS_VERSIONINFO): the fixed part plus the
// StringFileInfo tables and the VarFileInfo translations, all UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"

namespace bench {

struct FixedFileInfo {
    uint32_t signature = 0;  // 0xFEEF04BD
    uint32_t struct_version = 0;
    uint32_t file_version_ms = 0, file_version_ls = 0;
    uint32_t product_version_ms = 0, product_version_ls = 0;
    uint32_t flags_mask = 0, flags = 0;
    uint32_t os = 0, file_type = 0, file_subtype = 0;
    uint32_t date_ms = 0, date_ls = 0;
};

struct VersionStringTable {
    std::string key;  // "040904b0"
    std::vector<std::pair<std::string, std::string>> strings;  // in stored order
};

struct VersionTranslation {
    uint16_t language = 0;
    uint16_t codepage = 0;
};

struct VersionInfo {
    FixedFileInfo fixed;
    std::vector<VersionStringTable> string_tables;
    std::vector<VersionTranslation> translations;
};

VersionInfo parse_version_info(Bytes data);

std::string version_quad(uint32_t ms, uint32_t ls);  // "3.0.0.0"

}  // namespace bench
