// gaugebench: runs a gauge module (.gau) under the bench.
//
// Each command is a row of kCommands: what it does, its arguments and its
// options, each with a sentence.  The one parser in command_line.h reads
// the words by that row, the help is written from it, and the command's
// own function turns what was read into its request.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "checked_output.h"
#include "command_line.h"
#include "errors.h"
#include "image.h"
#include "info.h"
#include "panel.h"
#include "panel_config.h"
#include "previews.h"
#include "run_batch.h"
#include "script.h"
#include "serve_command.h"
#include "stats.h"
#include "trace_diff.h"

namespace {

using bench::cli::CommandSpec;
using bench::cli::Parsed;

// The --gauges text shared by panel and check; serve words its own.
const std::string kGaugesHelp =
    "Takes the modules from DIR. Without it: from the simulator's Gauges folder when the panel lies in an aircraft "
    "of a simulator's folders (SIM\\Aircraft\\PLANE\\panel: SIM is two folders above the aircraft's), else from a "
    "Gauges folder beside the panel's folder, as an add-on unpacks, else from the build's dist/, which the first line "
    "printed then says. Folder names match in any case.";

// Built from cpu_models() when the table is built, so the help names every model find_cpu_model
// accepts.
std::string cpu_help() {
    std::string known;
    for (const auto &m : bench::cpu_models()) known += (known.empty() ? "" : ", ") + m.name;
    return "Lets module code use the instructions of that CPU as well: " + known +
           "; the default, pentium, refuses anything a Pentium does not have.";
}

// The table is built once, on first call. Each row gives a name, synopsis, summary, long help,
// arguments, options and examples, then two counts and the too_few message. run's row allows zero
// arguments so that --batch can stand alone, and run() throws too_few itself when --batch is
// absent. The rows' order is the order of the usage and overview text. dispatch compares names and
// sends any row it does not match to serve, so a new command needs its own branch there.
const std::vector<CommandSpec> &commands() {
    static const std::vector<CommandSpec> table = {
        {"run",
         "MODULE.gau [SCRIPT|-] [--base ADDR] [--without DLL] [--sound-out DIR] [--count] [--png-dir DIR] [--cpu MODEL] "
         "[--fpu \"PRECISION [ROUNDING] [masked|unmasked]\"] [--strict] [--keep-going] [--trace FILE] | --batch LIST",
         "Loads a module and runs a script of steps against it, printing the trace of every call.",
         "Loads MODULE.gau as the host would (with the bench's own PE loader, its code in the emulator), runs the "
         "steps of SCRIPT one per line (install, update, draw, set VAR VALUE, mouse X Y [EVENT], png FILE, ...; "
         "bench/README.md lists them) and prints every call the module makes and every result as JSON lines on "
         "standard output. A bad step or a module fault is one line \"SCRIPT:LINE: sentence\" on standard error and "
         "exit 1; the trace up to there is kept. A step \"expect TRACE-LINE\" says a line the steps before it must "
         "have written (after the one the expect before it found); one that did not come is a sentence with what came "
         "instead, and exit 1. A mistake the bench runs through (a pointer outside the gauge, a gauge routine before "
         "install) is a warning \"SCRIPT:LINE: warning: sentence\". With --batch it runs many scripts in one "
         "process instead, each line of LIST the words of one run.",
         {{"MODULE.gau", "The gauge module to load."},
          {"SCRIPT|-", "The steps, one per line; - or nothing reads them from standard input."}},
         {{"--base", "ADDR",
           "Loads the module at ADDR (decimal or 0x hex) instead of its preferred base, so that its relocations are "
           "exercised: a base a 32-bit Windows could give a DLL, a multiple of 64 KiB below 0x80000000, above the "
           "bench's own memory (0x00500000 and up)."},
          {"--without", "DLL",
           "Makes the library DLL absent (FSSound.dll, say): a module that imports from it does not load. May be given "
           "more than once."},
          {"--sound-out", "DIR", "Writes each sound the module plays with a non-zero result to DIR/play-NNN.wav."},
          {"--count", "", "Adds the guest instructions that each routine and handler executed to its result line."},
          {"--png-dir", "DIR", "Puts the pictures of png steps that name no folder in DIR."},
          {"--cpu", "MODEL", cpu_help()},
          {"--fpu", "\"PRECISION [ROUNDING] [masked|unmasked]\"",
           "The x87 control word the host starts with: precision single, double or extended, rounding nearest, down, "
           "up or zero, the exceptions masked or unmasked; the default is \"double nearest masked\" (0x027F)."},
          {"--strict", "", "Makes warnings errors: the step is refused with the sentence and the run ends with exit 1."},
          {"--keep-going", "", "Tells every expect that missed and runs on; the exit is still 1 if any missed."},
          {"--trace", "FILE", "Writes the trace to FILE instead of standard output."},
          {"--batch", "LIST",
           "Runs every line of LIST (- reads standard input), each the words of one run: MODULE.gau SCRIPT --trace "
           "FILE and any of the options above, a word with blanks in double quotes. Each run has a bench of its own, "
           "as a process of its own would, and is answered as soon as it ends by one JSON line on standard output: "
           "{\"line\":N,\"trace\":FILE,\"exit\":CODE}, with \"stderr\" holding what the run said there. Exits 1 if "
           "any run did."}},
         {"gaugebench run dist/Wexa_Warn_Oil.gau examples/Wexa_Warn_Oil.txt",
          "gaugebench run --batch runs.txt   # a line: dist/Wexa_Warn_Oil.gau oil.txt --trace oil.jsonl --fpu single"},
         0, 2, "run needs a module"},
        {"diff", "TRACE_A TRACE_B [--most N]",
         "Compares two traces for what the module did, leaving out what differs between runs and hosts.",
         "Reads two traces (JSON lines, as run, panel --trace or gaugecheck run write them) and compares them line by "
         "line with a diff that finds lines put in or left out. Addresses are compared as offsets from the base of the "
         "module they lie in, so runs at other bases and gaugecheck's --relative traces agree; the steps that only draw "
         "(png, frame, light) and everything they wrote, instruction counts and the files sounds were written to are "
         "left out. Prints each place where the traces differ with the script line of the step that wrote each line, "
         "or one line saying they agree. Exits 0 when they agree, 1 when they differ, 2 when one cannot be read.",
         {{"TRACE_A", "The first trace file."}, {"TRACE_B", "The second trace file."}},
         {{"--most", "N", "Shows at most N places where the traces differ (5 by default)."}},
         {"gaugebench diff before.jsonl after.jsonl"},
         2, 2, "diff needs two traces"},
        {"info", "MODULE.gau [--json]",
         "Describes a module: its file, its gauge, its element tree and what install loads.",
         "Reads MODULE.gau and reports its sections, exports, imports and resources, its version record, the gauge "
         "header and its routines, the element tree (pictures, positions, variables, needle calibration) and, by "
         "running install and kill under the bench, the pictures each element loads and the mouse areas it registers.",
         {{"MODULE.gau", "The gauge module to describe."}},
         {{"--json", "", "Gives the same as one JSON object."}},
         {"gaugebench info dist/Wexa_Prop_Control.gau --json"},
         1, 1, "info needs exactly one module"},
        {"image", "MODULE.gau OUT.bin [--base ADDR]",
         "Writes a module's image as the bench's loader mapped it, to compare with another loader's.",
         "Loads MODULE.gau with the bench's loader (sections at their places, relocated to the base it got, imports "
         "bound) and writes the whole image, SizeOfImage bytes from the base, to OUT.bin; prints \"base 0x... size "
         "0x...\". Another loader's image of the same file at the same base (gaugecheck.exe --dump-image under Wine) "
         "can then be compared byte for byte.",
         {{"MODULE.gau", "The gauge module to load."}, {"OUT.bin", "Where the image goes."}},
         {{"--base", "ADDR",
           "Loads the module at ADDR instead of its preferred base (a multiple of 64 KiB from 0x00500000 to below "
           "0x80000000)."}},
         {"gaugebench image dist/Wexa_Warn_Oil.gau oil.bin --base 0x10000000"},
         2, 2, "image needs a module and an output file"},
        {"stats", "MODULE.gau [SCRIPT]",
         "Measures a module: its size by part, and the instructions and time of each routine.",
         "Prints the module's size by what its bytes hold (headers, code, data, resources), then for every routine the "
         "bench called into (library entry, gauge routines, mouse handlers, value callback) the calls, the guest "
         "instructions per call and the bench's time per call; then the cycles each routine's instructions would take on a "
         "Pentium (P5), from its published timings with U/V pairing and the x87's overlap, the cache lines each call "
         "touches first, and the share of one frame of the host at 18 frames a second on a Pentium 90 that a frame of the "
         "gauge takes (the host's own drawing left out). Without SCRIPT it runs an exercise of its own: install, "
         "initialize, 200 frames of update, generate and draw, each mouse handler 50 times, kill.",
         {{"MODULE.gau", "The gauge module to measure."}, {"SCRIPT", "Steps to measure instead, as run reads them."}},
         {},
         {"gaugebench stats dist/Wexa_Prop_Control.gau"},
         1, 2, "stats needs a module and at most one script"},
        {"previews", "SCRIPTS_DIR MODULES_DIR OUT_DIR [--add PNG CAPTION]...",
         "Runs each gauge's preview script and lays the pictures out on one contact sheet.",
         "Runs every SCRIPTS_DIR/NAME.txt on MODULES_DIR/NAME.gau, each in a bench of its own, with the pictures of its "
         "png steps and its trace (NAME.trace.jsonl) written to OUT_DIR, then puts all the pictures on "
         "OUT_DIR/contact-sheet.png, a row per script, each picture enlarged by a whole factor, with its caption.",
         {{"SCRIPTS_DIR", "The folder of the scripts, one NAME.txt per module."},
          {"MODULES_DIR", "The folder of the modules, NAME.gau."},
          {"OUT_DIR", "Where the pictures, the traces and the sheet go."}},
         {{"--add", "PNG CAPTION",
           "Puts a picture made elsewhere on the sheet, on a row of its own after the scripts' pictures; CAPTION may be "
           "\"CAPTION | SUBCAPTION\". May be given more than once."}},
         {"gaugebench previews previews dist out/previews"},
         3, 3, "previews needs a scripts folder, a modules folder and an output folder"},
        {"panel", "PANEL_DIR_OR_CFG [SCRIPT|-] [--window N] [--gauges DIR] [--png FILE] [--trace FILE] [--strict] [--keep-going]",
         "Draws a panel window as panel.cfg lays it out, each gauge from its module's own code.",
         "Reads panel.cfg and draws its windows: the background bitmap, then each gauge scaled into its place and "
         "drawn by its module's own code. A gauge the bench cannot run (no such module, one that does not load, a "
         "gauge name its module does not hold) is drawn as an outline with its name and listed with the reason. The "
         "gauges are installed and initialized, the steps of SCRIPT run (\"gauge NAME\" chooses the gauge the steps "
         "after it drive; \"point X Y [EVENT]\" is a pointer event at a panel position), then every gauge draws once. "
         "Faults of panel.cfg stop it, all of them reported as check reports them; its warnings are printed too. "
         "A gauge whose module faults is stopped: its fault is printed, its place drawn as an outline, its later "
         "steps skipped; the other gauges go on, the picture is written, and the exit code is 1.",
         {{"PANEL_DIR_OR_CFG", "The panel folder, or its panel.cfg."},
          {"SCRIPT|-", "Steps to run before drawing; - reads them from standard input."}},
         {{"--window", "N",
           "Draws only window N (the NN of [WindowNN]); without it every window is drawn, each to its own file."},
          {"--gauges", "DIR", kGaugesHelp},
          {"--png", "FILE",
           "Writes the picture to FILE, a name ending in .png (panel.png by default); with several windows, each "
           "window's key goes before the extension (panel-window00.png)."},
          {"--trace", "FILE", "Writes the trace of every call, as JSON lines, to FILE."},
          {"--strict", "",
           "Makes the script's warnings errors (a point that reaches no mouse area, or a gauge's event while the aircraft "
           "model is off, ...): the run ends at the first with exit 1."},
          {"--keep-going", "", "Tells every expect of the script that missed and runs on; the exit is still 1."}},
         {"gaugebench panel resources/panel --png panel.png",
          "echo \"point 314 46 drag\" | gaugebench panel resources/panel - --png up.png"},
         1, 2, "panel needs a panel folder or panel.cfg"},
        {"check", "PANEL_DIR_OR_CFG [--gauges DIR] [--window N] [--strict]",
         "Checks a panel.cfg and reports every problem in it, each with its line.",
         "Reads the whole panel.cfg and reports every problem at once, each as \"FILE:LINE: error: ...\" or "
         "\"FILE:LINE: warning: ...\", then a summary. Errors are what the host cannot follow and what panel refuses: "
         "a line it cannot read, a key given twice, a module named by a path or by a name no file can have, a "
         "background that cannot be read, a module that is not in the gauges folder, does not load or faults as it "
         "starts or closes (or is named with its .gau written in), a gauge name its module does not hold, a panel "
         "past the drawing budget. Warnings are what the host draws as written but a panel builder rarely means: a "
         "gauge off the window or partly off it, gauges that overlap, two windows with one ident, a size_mm of another "
         "shape than the background, a section or key the host ignores, a window without its [Window Titles] line or "
         "after a gap in the window numbers (either leaves it out of the simulator's View menu), a virtual cockpit "
         "without its texture. Notes are no faults: a gauge of another pack the bench does not run (not checked), a "
         "line without a width or a gauge name. The virtual cockpits ([VcockpitNN]) are checked as the windows are. "
         "Each module is loaded, its gauge installed and its first frame drawn, as panel does, to learn its size. "
         "Exits 0 without errors, 1 with.",
         {{"PANEL_DIR_OR_CFG", "The panel folder, or its panel.cfg."}},
         {{"--gauges", "DIR", kGaugesHelp},
          {"--window", "N", "Checks only window N (the NN of [WindowNN]) and what concerns the whole file."},
          {"--strict", "", "Makes warnings count as errors: exit 1 if there is any (notes never count)."}},
         {"gaugebench check resources/panel", "gaugebench check MyPanel/panel.cfg --gauges MyGauges --strict"},
         1, 1, "check needs a panel folder or panel.cfg"},
        {"serve",
         "[MODULE.gau...] [--panel PANEL_DIR_OR_CFG [--window N] [--gauges DIR]] [--host ADDR [--allow-remote]] "
         "[--port N] [--rate HZ]",
         "Serves the live page: the gauges, or a panel window, running, with controls and a log.",
         "Runs the modules in one bench at the host's panel rate and serves a page that shows them as they draw, with "
         "controls for the variables they read and the panel lighting, clicks and drags on the gauges, and a log of "
         "what they do. With --panel it shows one window of a panel.cfg instead, each gauge in its place. Without "
         "modules or --panel it runs every gauge of the build's dist/ (facts/gauges.ini). Ctrl-C stops it.",
         {{"MODULE.gau...", "Modules to put on the page."}},
         {{"--panel", "PANEL_DIR_OR_CFG", "Shows a window of this panel (its folder or its panel.cfg) instead of modules."},
          {"--window", "N", "With --panel: shows window N (the first one by default)."},
          {"--gauges", "DIR",
           "With --panel: takes the modules from DIR, as panel does (without it, from the simulator's Gauges folder, "
           "else from a Gauges folder beside the panel's folder, else from the build's dist/); the first line printed "
           "names the folder used and why."},
          {"--host", "ADDR", "Listens on ADDR, 127.0.0.1 by default."},
          {"--allow-remote", "",
           "Lets --host name an address other machines reach; the page has no password, so anyone who reaches it "
           "drives the gauges."},
          {"--port", "N", "Listens on port N, 8018 by default; 0 takes a free one."},
          {"--rate", "HZ", "Updates the gauges HZ times a second (1 to 1000), 18 by default as the host does."}},
         {"gaugebench serve --panel resources/panel --port 8020"},
         0, SIZE_MAX, ""},
    };
    // A reference to the static table: the CommandSpec pointers taken in command_line stay valid
    // for the whole program.
    return table;
}

// Every command's usage lines in table order, then the two global options.
std::string usage_block() {
    std::string out = "usage:\n";
    for (const CommandSpec &c : commands()) out += bench::cli::usage_lines(c);
    return out + "  gaugebench --help | --version\n";
}

// Always returns exit 2. Given a command, only its usage lines follow the problem; given none,
// every command's. The problem goes through one_line so that it prints as one line.
int usage_error(const std::string &problem, const CommandSpec *command) {
    std::cerr << "gaugebench: " << bench::one_line(problem) << "\n";
    if (command)
        std::cerr << "usage:\n" << bench::cli::usage_lines(*command) << "(gaugebench " << command->name
                  << " --help says what each option means)\n";
    else
        std::cerr << usage_block() << "(gaugebench COMMAND --help says what a command does)\n";
    return 2;
}

// The words of --fpu's one argument.
std::vector<std::string> words_of(const std::string &text) {
    // Splits on whitespace: "single up unmasked" gives three words, and a blank argument gives
    // none.
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

// An absent --window is nullopt, which panel takes as every window; a given one must be 0 to 999.
std::optional<unsigned> window_of(const Parsed &p) {
    if (auto w = p.value("--window")) return unsigned(bench::parse_integer(*w, 0, 999, "--window"));
    return std::nullopt;
}

// Builds the request for a direct run and for each batch line alike. Each --without occurrence
// adds its library to a set, so a library named twice counts once.
bench::RunRequest run_request(const Parsed &p) {
    bench::RunRequest req;
    if (auto v = p.value("--base")) req.load.forced_base = bench::parse_base(*v);
    for (const auto &v : p.all("--without")) req.config.unavailable_libraries.insert(v[0]);
    if (auto v = p.value("--sound-out")) req.config.sound_out_dir = *v;
    req.count_instructions = p.has("--count");
    req.strict = p.has("--strict");
    req.keep_going = p.has("--keep-going");
    if (auto v = p.value("--png-dir")) req.png_dir = *v;
    if (auto v = p.value("--cpu")) {
        const bench::CpuModel *model = bench::find_cpu_model(*v);
        // An unknown model is refused with the closest known name when one is near enough,
        // otherwise with the whole list.
        if (!model) {
            std::string known;
            std::vector<std::string> names;
            for (const auto &m : bench::cpu_models()) {
                known += (known.empty() ? "" : ", ") + m.name;
                names.push_back(m.name);
            }
            std::string near = bench::cli::closest(*v, names);
            throw bench::cli::UsageError("--cpu: \"" + *v + "\" is not a CPU model the bench knows (" +
                                         (near.empty() ? known : "did you mean " + near + "?") + ")");
        }
        req.config.cpu_model = *model;
    }
    // --fpu is one argument holding several words, split here before parse_fpu_setting reads them.
    if (auto v = p.value("--fpu")) req.config.fpu = bench::parse_fpu_setting(words_of(*v));
    req.module_path = p.arguments[0];
    if (p.arguments.size() == 2) req.script_path = p.arguments[1];
    return req;
}

// One run: the script from its file (or standard input), the trace to
// `trace_path` (or `out`).
int run_one(const bench::RunRequest &req, const std::string &trace_path, std::ostream &out, std::ostream &err) {
    // Declared outside the try so the stream that script refers to stays alive through the run.
    std::ifstream file;
    // A script that cannot be opened ends the run with exit 1, not as a usage error.
    if (req.script_path != "-") {
        try {
            file = bench::open_script(req.script_path);
        } catch (const bench::BenchError &e) {
            err << e.what() << "\n";
            return 1;
        }
    }
    std::istream &script = req.script_path == "-" ? std::cin : file;
    // With no trace file the trace goes to out.
    if (trace_path.empty()) return bench::run_command(req, script, out, err);
    // The trace file is opened before the module runs, so a path that cannot be written fails
    // before any work is done.
    std::ofstream trace(trace_path);
    if (!trace) {
        err << "cannot write the trace " << bench::one_line(trace_path) << std::endl;
        return 1;
    }
    int exit_code = bench::run_command(req, script, trace, err);
    // A trace that cannot be closed and flushed turns the run's exit into 1 even when the run
    // itself succeeded; otherwise the run's own code is returned.
    try {
        bench::close_written_file(trace, trace_path);
    } catch (const bench::BenchError &e) {
        err << bench::one_line(e.what()) << std::endl;
        return 1;
    }
    return exit_code;
}

// A line of a batch: the words of one run, which reads its script from a
// file (standard input is the list's, or shared by all) and writes its
// trace apart.
bench::BatchRunResult run_in_batch(const CommandSpec &cmd, const std::vector<std::string> &words, std::ostream &err) {
    // The trace name is taken first so that the batch's answer for a refused line can still name
    // the file.
    bench::BatchRunResult result;
    try {
        Parsed p = bench::cli::parse(cmd, words);
        result.trace = p.value("--trace").value_or("");
        // A batch line may not start a batch of its own; run_batch's one input is already taken by
        // the list.
        if (p.has("--batch")) throw bench::cli::UsageError("a run in a batch cannot hold a batch of its own");
        if (p.arguments.empty()) throw bench::cli::UsageError(cmd.too_few);
        // Standard input belongs to the list, or is shared by every line, so each line must name a
        // script file.
        if (p.arguments.size() < 2 || p.arguments[1] == "-")
            throw bench::cli::UsageError("a run in a batch reads its script from a file: name one after the module");
        // Each line's trace needs a file of its own, since the lines' answers share standard
        // output.
        if (result.trace.empty())
            throw bench::cli::UsageError("a run in a batch writes its trace apart: give it --trace FILE");
        // err is passed as out as well; out only receives the trace when trace_path is empty,
        // which was refused above.
        result.exit_code = run_one(run_request(p), result.trace, err, err);
    } catch (const bench::BenchError &e) {
        err << bench::one_line(e.what()) << "\n";
        result.exit_code = 2;
    }
    return result;
}

// Without --batch this is one run from the command line; with it, every run comes from the lines
// of LIST.
int run(const CommandSpec &cmd, const Parsed &p) {
    if (auto list_name = p.value("--batch")) {
        // With --batch, any argument or any option besides --batch is refused, since each line
        // carries its own.
        if (!p.arguments.empty() || p.options.size() > 1)
            throw bench::cli::UsageError("--batch takes every run, module, script and option, from the lines of LIST");
        auto each = [&](const std::vector<std::string> &words, std::ostream &err) {
            return run_in_batch(cmd, words, err);
        };
        // LIST "-" reads the lines from standard input, which is why a line cannot read its script
        // from there.
        if (*list_name == "-") return bench::run_batch(std::cin, "-", each, std::cout, std::cerr);
        // A list that cannot be opened is reported and gives exit 1.
        std::ifstream list;
        try {
            list = bench::open_script(*list_name);
        } catch (const bench::BenchError &e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        return bench::run_batch(list, *list_name, each, std::cout, std::cerr);
    }
    // Needed here because run's row allows zero arguments.
    if (p.arguments.empty()) throw bench::cli::UsageError(cmd.too_few);
    return run_one(run_request(p), p.value("--trace").value_or(""), std::cout, std::cerr);
}

// An empty string stands for no --gauges; the command then picks the folder as kGaugesHelp
// describes.
std::string gauges_of(const Parsed &p) { return p.value("--gauges").value_or(""); }

int panel(const Parsed &p) {
    bench::PanelRequest req;
    req.window = window_of(p);
    req.gauges_dir = gauges_of(p);
    req.png = p.value("--png").value_or("");
    // An empty value keeps the command's default name. The extension is lowered first, so
    // "PANEL.PNG" is accepted and "panel.bmp" refused.
    if (!req.png.empty()) {
        std::string extension = bench::panel::ascii_lower(std::filesystem::path(req.png).extension().string());
        if (extension != ".png")
            throw bench::cli::UsageError("--png " + req.png +
                                         ": the picture is written as PNG, so the file's name must end in .png");
    }
    req.trace = p.value("--trace").value_or("");
    req.strict = p.has("--strict");
    req.keep_going = p.has("--keep-going");
    req.panel = p.arguments[0];
    if (p.arguments.size() == 2) req.script = p.arguments[1];
    return bench::panel_command(req, std::cout, std::cerr);
}

int check(const Parsed &p) {
    bench::CheckRequest req;
    req.panel = p.arguments[0];
    req.window = window_of(p);
    req.gauges_dir = gauges_of(p);
    req.strict = p.has("--strict");
    return bench::check_command(req, std::cout, std::cerr);
}

int serve(const Parsed &p) {
    bench::serve::ServeRequest req;
    req.modules = p.arguments;
    req.panel = p.value("--panel").value_or("");
    req.window = window_of(p);
    req.gauges_dir = gauges_of(p);
    if (auto v = p.value("--host")) {
        req.options.host = *v;
        // Checked after the assignment, but the throw ends the command, so an empty host is never
        // used.
        if (v->empty()) throw bench::cli::UsageError("--host needs an address");
    }
    req.options.allow_remote = p.has("--allow-remote");
    // Port 0 is accepted (the help says it takes a free port); the rate is read as a whole number
    // from 1 to 1000 and stored as a double.
    if (auto v = p.value("--port")) req.options.port = int(bench::parse_integer(*v, 0, 65535, "--port"));
    if (auto v = p.value("--rate")) req.options.rate = double(bench::parse_integer(*v, 1, 1000, "--rate"));
    // Called once every option has been read and before serving.
    bench::serve::complete_serve_request(req);
    return bench::serve::serve_command(req, bench::fail_fast_standard_output(), std::cerr);
}

int previews(const Parsed &p) {
    std::vector<bench::AddedPicture> added;
    // Each --add occurrence carries two values, the picture and its caption, kept in the order
    // given.
    for (const auto &v : p.all("--add")) added.push_back({v[0], v[1]});
    return bench::previews_command(p.arguments[0], p.arguments[1], p.arguments[2], added, std::cout, std::cerr);
}

// Branches index p.arguments up to the first count in their row (diff two, previews three). Any
// name not matched below goes to serve.
int dispatch(const CommandSpec &cmd, const Parsed &p) {
    const std::string &command = cmd.name;
    if (command == "run") return run(cmd, p);
    if (command == "diff") {
        unsigned most = 5;
        // --most defaults to 5 and must lie between 1 and 1000000.
        if (auto v = p.value("--most")) most = unsigned(bench::parse_integer(*v, 1, 1000000, "--most"));
        return bench::diff_command(p.arguments[0], p.arguments[1], most, std::cout, std::cerr);
    }
    if (command == "info") return bench::info_command(p.arguments[0], p.has("--json"), std::cout, std::cerr);
    if (command == "image") {
        std::vector<std::string> words = p.arguments;
        // image_command takes plain words, so --base is put back after the arguments for it to
        // read again.
        if (auto v = p.value("--base")) words.insert(words.end(), {"--base", *v});
        return bench::image_command(words, std::cout, std::cerr);
    }
    // An empty script path is passed when SCRIPT is absent; the help says stats then runs its own
    // exercise.
    if (command == "stats") return bench::stats_command(p.arguments[0], p.arguments.size() > 1 ? p.arguments[1] : "", std::cout, std::cerr);
    if (command == "previews") return previews(p);
    if (command == "panel") return panel(p);
    if (command == "check") return check(p);
    return serve(p);
}

// Both spellings of help are accepted, first or after a command.
bool asks_for_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

static int command_line(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // No words at all: the usage goes to standard error with exit 2, as with any other usage
    // error.
    if (args.empty()) {
        std::cerr << usage_block() << "(gaugebench COMMAND --help says what a command does)\n";
        return 2;
    }
    // Asked for, the help is the answer: standard output, exit 0.
    if (asks_for_help(args[0])) {
        std::cout << bench::cli::overview(commands());
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "gaugebench " << GAUGEBENCH_VERSION << "\n";
        return 0;
    }
    // The command's name is dropped so the parser sees only the words that follow it.
    std::string name = args[0];
    args.erase(args.begin());
    const CommandSpec *command = nullptr;
    // The global options are candidates too, so a misspelt "--verson" can be met with a
    // suggestion.
    std::vector<std::string> known = {"--help", "--version"};
    for (const CommandSpec &c : commands()) {
        known.push_back(c.name);
        if (c.name == name) command = &c;
    }
    if (!command) {
        std::string near = bench::cli::closest(name, known);
        return usage_error("unknown command " + bench::one_line(name) + (near.empty() ? "" : " (did you mean " + near + "?)"),
                           nullptr);
    }
    // Help is looked for before parsing, so it is answered even when other words are wrong; a
    // value spelt "--help" also counts as a request for help.
    for (const std::string &a : args)
        if (asks_for_help(a)) {
            std::cout << bench::cli::command_help(*command);
            return 0;
        }
    // A fault in the words themselves, or in a value they carry, is a
    // usage error; what the command finds once it runs is its own.
    Parsed parsed;
    try {
        parsed = bench::cli::parse(*command, args);
    } catch (const bench::BenchError &e) {
        return usage_error(e.what(), command);
    }
    // A BenchError escaping the command (a UsageError from the request builders, a bad --port or
    // --rate) becomes a usage error with exit 2; a command that reports its own problems returns
    // its code instead.
    try {
        return dispatch(*command, parsed);
    } catch (const bench::BenchError &e) {
        return usage_error(e.what(), command);
    } catch (const std::bad_alloc &) {
        // Unwound to here, the command's memory is free again; what it wrote
        // to standard output is drained after this as after any command.
        std::cerr << "gaugebench: " << bench::kOutOfMemory << "\n";
        // Running out of memory is exit 1, not a usage error, and prints no usage.
        return 1;
    }
}

// command_line runs inside with_checked_output, so its exit code can still be overridden when
// standard output fails.
int main(int argc, char **argv) {
    // Whatever the command, output that did not reach its reader is an error.
    return bench::with_checked_output([&] { return command_line(argc, argv); });
}
