// The resource directory of a module: a three-level tree (type, name,
// language) walked with bounds checks, a depth limit and loop detection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace bench {

constexpr uint32_t kResourceBitmap = 2;
constexpr uint32_t kResourceVersion = 16;
constexpr uint16_t kLangEnUs = 0x0409;
// Limits of the walk, far above a gauge's few dozen resources: entries at
// all three levels together, and characters in one name.
constexpr unsigned kMaxResourceEntries = 16384;
constexpr unsigned kMaxResourceNameLength = 256;

// A resource type or name: a number or a string.
struct ResourceName {
    bool is_id = true;
    uint32_t id = 0;
    std::string text;  // upper/lower case as stored, as one_line text
    bool operator==(const ResourceName &o) const { return is_id == o.is_id && (is_id ? id == o.id : text == o.text); }
    std::string describe() const;  // "2", "\"SOUND\""
};

struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    uint16_t language = 0;
    uint32_t data_rva = 0;
    uint32_t size = 0;
    uint32_t codepage = 0;
};

// `image` is the module laid out at its RVAs; dir_rva/dir_size from the
// resource data directory.  Every entry's data is checked to lie in the image.
std::vector<ResourceEntry> parse_resource_directory(Bytes image, uint32_t dir_rva, uint32_t dir_size);

class ResourceTable {
public:
    ResourceTable() = default;
    explicit ResourceTable(std::vector<ResourceEntry> entries) : entries_(std::move(entries)) {}

    const std::vector<ResourceEntry> &entries() const { return entries_; }
    // Exact language first, then language neutral, then any language.
    const ResourceEntry *find(const ResourceName &type, uint32_t id, uint16_t language = kLangEnUs) const;
    const ResourceEntry *find(uint32_t type, uint32_t id, uint16_t language = kLangEnUs) const {
        return find(ResourceName{true, type, {}}, id, language);
    }
    const ResourceEntry *find(const std::string &type, uint32_t id, uint16_t language = kLangEnUs) const {
        return find(ResourceName{false, 0, type}, id, language);
    }

private:
    std::vector<ResourceEntry> entries_;
};

std::string resource_type_label(const ResourceName &type);  // "BITMAP", "VERSION", "SOUND", "RT_12"

}  // namespace bench
