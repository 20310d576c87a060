#include "image.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <ostream>

#include "bench.h"
#include "errors.h"
#include "script.h"

namespace bench {

int image_command(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    LoadOptions load;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--base") {
            if (i + 1 >= args.size()) throw BenchError("--base needs a value");
            load.forced_base = uint32_t(parse_integer(args[++i], 1, UINT32_MAX, "--base"));
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i][1] == '-') {
            throw BenchError("unknown option " + args[i]);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) throw BenchError("image needs a module and an output file");

    // The whole load as `run` does it (library entry, ImportTable, module
    // init), so an image that only a failing load would give is not written.
    Trace quiet;
    Bench bench(quiet);
    const ModuleImage *image;
    try {
        image = &bench.load(positional[0], load).image;
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 1;
    }
    std::ofstream file(positional[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(image->image.data()), std::streamsize(image->image.size()));
    file.close();
    if (!file) {
        err << one_line(positional[1]) << ": cannot write the image" << std::endl;
        return 1;
    }
    char line[64];
    std::snprintf(line, sizeof line, "base 0x%08" PRIx32 " size 0x%zx", image->base, image->image.size());
    out << line << std::endl;
    bench.discard_modules();
    return 0;
}

}  // namespace bench
