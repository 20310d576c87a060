// The panel.cfg reader over any bytes, as a panel builder's file would hand
// them; every window and gauge it returns is read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "panel_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_check::refused_cleanly([&] {
        bench::panel::PanelConfig c =
            bench::panel::parse_panel_config(std::string_view(reinterpret_cast<const char *>(data), size), "panel.cfg");
        size_t sum = 0;
        for (const auto &w : c.windows) {
            sum += w.title.size() + w.file.size() + w.key().size();
            for (const auto &g : w.gauges) sum += g.name().size() + size_t(g.x) + size_t(g.width.value_or(0));
        }
        for (const auto &d : c.diagnostics) sum += bench::panel::describe(c.path, d).size();
        (void)sum;
    });
    return 0;
}
