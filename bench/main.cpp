// gaugebench: runs a gauge module (.gau) under the bench.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "checked_output.h"
#include "errors.h"
#include "info.h"
#include "panel.h"
#include "previews.h"
#include "script.h"
#include "stats.h"
#include "serve_command.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  gaugebench run MODULE.gau [SCRIPT|-] [--base ADDR] [--without DLL] [--sound-out DIR] [--count]\n"
    "                 [--png-dir DIR] [--cpu MODEL] [--fpu \"PRECISION [ROUNDING] [masked|unmasked]\"]\n"
    "  gaugebench info MODULE.gau [--json]\n"
    "  gaugebench stats MODULE.gau [SCRIPT]\n"
    "  gaugebench previews SCRIPTS_DIR MODULES_DIR OUT_DIR [--add PNG CAPTION]...\n"
    "  gaugebench panel PANEL_DIR_OR_CFG [--window N] [--gauges DIR] [--png FILE] [--trace FILE] [SCRIPT|-]\n"
    "  gaugebench serve [MODULE.gau...] [--host ADDR] [--port N] [--rate HZ]\n"
    "  gaugebench serve --panel PANEL_DIR_OR_CFG [--window N] [--host ADDR] [--port N] [--rate HZ]\n"
    "  gaugebench --help | --version\n";

bool asks_for_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

int usage(const std::string &problem) {
    if (!problem.empty()) std::cerr << "gaugebench: " << bench::one_line(problem) << "\n";
    std::cerr << kUsage;
    return 2;
}

int run(const std::vector<std::string> &args) {
    bench::RunRequest req;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](const char *option) -> std::string {
            if (i + 1 >= args.size()) throw bench::BenchError(std::string(option) + " needs a value");
            return args[++i];
        };
        if (a == "--base") {
            req.load.forced_base = uint32_t(bench::parse_integer(value("--base"), 1, UINT32_MAX, "--base"));
        } else if (a == "--without") {
            req.config.unavailable_libraries.insert(value("--without"));
        } else if (a == "--sound-out") {
            req.config.sound_out_dir = value("--sound-out");
        } else if (a == "--count") {
            req.count_instructions = true;
        } else if (a == "--png-dir") {
            req.png_dir = value("--png-dir");
        } else if (a == "--cpu") {
            std::string name = value("--cpu");
            const bench::CpuModel *model = bench::find_cpu_model(name);
            if (!model) {
                std::string known;
                for (const auto &m : bench::cpu_models()) known += (known.empty() ? "" : ", ") + m.name;
                throw bench::BenchError("--cpu: \"" + name + "\" is not a CPU model the bench knows (" + known + ")");
            }
            req.config.cpu_model = *model;
        } else if (a == "--fpu") {
            std::istringstream words(value("--fpu"));
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            req.config.fpu = bench::parse_fpu_setting(w);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            throw bench::BenchError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) throw bench::BenchError("run needs a module");
    if (positional.size() > 2) throw bench::BenchError("unexpected argument " + positional[2]);
    req.module_path = positional[0];
    if (positional.size() == 2) req.script_path = positional[1];
    if (req.script_path == "-") return bench::run_command(req, std::cin, std::cout, std::cerr);
    std::ifstream script;
    try {
        script = bench::open_script(req.script_path);
    } catch (const bench::BenchError &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return bench::run_command(req, script, std::cout, std::cerr);
}

int panel(const std::vector<std::string> &args) {
    bench::PanelRequest req;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](const char *option) -> std::string {
            if (i + 1 >= args.size()) throw bench::BenchError(std::string(option) + " needs a value");
            return args[++i];
        };
        if (a == "--window") req.window = unsigned(bench::parse_integer(value("--window"), 0, 999, "--window"));
        else if (a == "--gauges") req.gauges_dir = value("--gauges");
        else if (a == "--png") req.png = value("--png");
        else if (a == "--trace") req.trace = value("--trace");
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-') throw bench::BenchError("unknown option " + a);
        else positional.push_back(a);
    }
    if (positional.empty()) throw bench::BenchError("panel needs a panel folder or panel.cfg");
    if (positional.size() > 2) throw bench::BenchError("unexpected argument " + positional[2]);
    req.panel = positional[0];
    if (positional.size() == 2) req.script = positional[1];
    return bench::panel_command(req, std::cout, std::cerr);
}

}  // namespace

static int command_line(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("");
    // Asked for, the usage is the answer: standard output, exit 0.
    if (asks_for_help(args[0]) || (args.size() > 1 && asks_for_help(args[1]))) {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "gaugebench " << GAUGEBENCH_VERSION << "\n";
        return 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "run") return run(args);
        if (command == "panel") return panel(args);
        if (command == "info") {
            bool json = false;
            std::vector<std::string> files;
            for (const auto &a : args) {
                if (a == "--json") json = true;
                else if (a.size() > 1 && a[0] == '-' && a[1] == '-') return usage("unknown option " + a);
                else files.push_back(a);
            }
            if (files.size() != 1) return usage("info needs exactly one module");
            return bench::info_command(files[0], json, std::cout, std::cerr);
        }
        if (command == "stats") {
            for (const auto &a : args)
                if (a.size() > 1 && a[0] == '-' && a[1] == '-') return usage("unknown option " + a);
            if (args.empty() || args.size() > 2) return usage("stats needs a module and at most one script");
            return bench::stats_command(args[0], args.size() > 1 ? args[1] : "", std::cout, std::cerr);
        }
        if (command == "serve") return bench::serve::serve_command(args, bench::fail_fast_standard_output(), std::cerr);
        if (command == "previews") {
            std::vector<std::string> folders;
            std::vector<bench::AddedPicture> added;
            for (size_t i = 0; i < args.size(); ++i) {
                if (args[i] == "--add") {
                    if (i + 2 >= args.size()) return usage("--add needs a PNG file and a caption");
                    added.push_back({args[i + 1], args[i + 2]});
                    i += 2;
                } else if (args[i].size() > 1 && args[i][0] == '-' && args[i][1] == '-') {
                    return usage("unknown option " + args[i]);
                } else {
                    folders.push_back(args[i]);
                }
            }
            if (folders.size() != 3)
                return usage("previews needs a scripts folder, a modules folder and an output folder");
            return bench::previews_command(folders[0], folders[1], folders[2], added, std::cout, std::cerr);
        }
    } catch (const bench::BenchError &e) {
        return usage(e.what());
    }
    return usage("unknown command " + command);
}

int main(int argc, char **argv) {
    // Whatever the command, output that did not reach its reader is an error.
    return bench::with_checked_output([&] { return command_line(argc, argv); });
}
