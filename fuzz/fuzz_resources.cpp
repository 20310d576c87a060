// The resource directory walker over any bytes: the input is a resource
// section whose data entries give offsets into the input itself (the seed
// maker rebases real sections that way).  Then the lookups the bench makes.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bench::Bytes image(data, size);
    fuzz_check::refused_cleanly([&] {
        bench::ResourceTable table(bench::parse_resource_directory(image, 0, uint32_t(size)));
        for (const auto &e : table.entries()) {
            (void)bench::resource_type_label(e.type);
            (void)e.name.describe();
            (void)image.subspan(e.data_rva, e.size);  // the bench reads the data this way
        }
        (void)table.find(bench::kResourceBitmap, 0x1000);
        (void)table.find("SOUND", 0x3000);
        (void)table.find(bench::kResourceVersion, 1);
    });
    return 0;
}
