#include "image.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

#include "bench.h"
#include "checked_output.h"
#include "errors.h"
#include "outside_file.h"
#include "script.h"

namespace bench {

int image_command(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    LoadOptions load;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--base") {
            if (i + 1 >= args.size()) throw BenchError("--base needs a value");
            load.forced_base = parse_base(args[++i]);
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
    } catch (const BaseRefused &) {
        throw;  // the --base given is at fault: the command line says so
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 1;
    }
    // The module by another name (a link, "./", a hard link) is still the
    // module: its image written over it would leave a file that no longer
    // loads.
    const std::string &path = positional[1];
    std::optional<FileIdentity> input = file_identity(positional[0]);
    if (input && file_identity(path) == input) {
        err << "cannot write " << one_line(path) << ": it is the module " << one_line(positional[0])
            << " itself, which the image would replace" << std::endl;
        return 1;
    }
    try {
        errno = 0;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) throw BenchError("cannot write " + one_line(path) + ": " + std::strerror(errno ? errno : EIO));
        // A large write goes straight to the file, so its failure is known here.
        if (!file.write(reinterpret_cast<const char *>(image->image.data()), std::streamsize(image->image.size())))
            throw BenchError("cannot write " + one_line(path) + ": " + std::strerror(errno ? errno : EIO));
        close_written_file(file, path);
    } catch (const BenchError &e) {
        err << one_line(e.what()) << std::endl;
        return 1;
    }
    char line[64];
    std::snprintf(line, sizeof line, "base 0x%08" PRIx32 " size 0x%zx", image->base, image->image.size());
    out << line << std::endl;
    bench.discard_modules();
    return 0;
}

}  // namespace bench
