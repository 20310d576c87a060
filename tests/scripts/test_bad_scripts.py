"""Bad input, the way a user meets it: `gaugebench run MODULE FILE`
with a script file that is wrong in one way.  Each row: the script's bytes
and the one line the bench must print (FILE stands for the script's path);
the exit code is 1 and no step after the bad line runs."""
import json
import os
import shutil
import signal
import subprocess

import pytest

from bench import BENCH, DIST, FUEL, OIL, ROOT, SWITCH, module, smallest_memory_limit, under_memory_limit

ROWS = [
    ("unknown step", b"install\nupdate\nrefresh\n", "FILE:3: unknown step \"refresh\""),
    ("unknown step after comments and blanks", b"# lamp\n\n   \ninstall\n\tkill now\n",
     "FILE:5: kill: unexpected \"now\" (usage: kill)"),
    ("missing number", b"set 425\n", "FILE:1: set: missing argument (usage: set VAR VALUE [UNIT])"),
    ("malformed number", b"set 425 1,5\n",
     "FILE:1: set: value \"1,5\" is not a number (write a decimal, nan, inf or -inf)"),
    ("hex where a decimal belongs", b"set 425 0x10\n",
     "FILE:1: set: value \"0x10\" is not a number (write a decimal, nan, inf or -inf)"),
    ("plus sign on a variable", b"set +425 1\n", "FILE:1: set: variable \"+425\" is not a number"),
    ("float too large", b"set 425 1e400\n", "FILE:1: set: value 1e400 is out of range for a 64-bit float"),
    ("variable out of range", b"set 4294967296 1\n",
     "FILE:1: set: variable 4294967296 is out of range (0 to 4294967295)"),
    ("phase out of range", b"install\ngenerate -1\n",
     "FILE:2: generate: phase -1 is out of range (0 to 4294967295)"),
    ("mouse position out of range", b"mouse 2147483648 0\n",
     "FILE:1: mouse: x 2147483648 is out of range (-2147483648 to 2147483647)"),
    ("mouse flags malformed", b"mouse 1 1 0xfffffffff\n",
     "FILE:1: mouse: flags 0xfffffffff is out of range (0 to 4294967295)"),
    ("mouse event misspelled", b"mouse 1 1 clcik\n",
     "FILE:1: mouse: flags \"clcik\" is not a number or a mouse event (did you mean click?)"),
    ("mouse event unknown", b"handler 1 1 1 press\n",
     "FILE:1: handler: flags \"press\" is not a number or a mouse event (click, drag, release, right-click, ...: see "
     "the bench's README)"),
    ("sound result out of range", b"sound play 1 2147483648\n",
     "FILE:1: sound play: result 2147483648 is out of range (-2147483648 to 2147483647)"),
    ("Windows line ends", b"install\r\nupdate\r\nbogus\r\n", "FILE:3: unknown step \"bogus\""),
    ("control characters shown, not sent", b"jump\x1b[2J\n", "FILE:1: unknown step \"jump\\x1b[2J\""),
    ("a word far too long", b"set 425 " + b"9" * 5000 + b"\n",
     "FILE:1: a word of 5000 characters is longer than the bench reads (4096)"),
    ("step after unload", b"unload\ninstall\n", "FILE:2: no module is loaded (it was unloaded at line 1)"),
    ("NUL in a word", b"ju\x00mp now\n", "FILE:1: unknown step \"ju\\x00mp\""),
    ("invalid UTF-8 shown as bytes", b"jump\xff\xc3\n", "FILE:1: unknown step \"jump\\xff\\xc3\""),
    ("byte-order mark skipped", b"\xef\xbb\xbfinstall\nbogus\n", "FILE:2: unknown step \"bogus\""),
    ("byte-order mark only at the start", b"install\n\xef\xbb\xbfupdate\n", "FILE:2: unknown step \"\ufeffupdate\""),
    ("a line at the length limit", b"#" + b"x" * 65535 + b"\nbogus\n", "FILE:2: unknown step \"bogus\""),
    ("a line far too long", b"#" + b"x" * 200000 + b"\n",
     "FILE:1: the line is longer than the bench reads (65536 characters)"),
]


@pytest.mark.parametrize("name,script,expected", ROWS, ids=[r[0] for r in ROWS])
def test_bad_script_gives_one_numbered_line(tmp_path, name, script, expected):
    path = tmp_path / "steps.txt"
    path.write_bytes(script)
    proc = subprocess.run([BENCH, "run", module(FUEL), str(path)], capture_output=True, timeout=60)
    err = proc.stderr.decode("utf-8", "replace")
    assert (proc.returncode, err) == (1, expected.replace("FILE", str(path)) + "\n"), f"{name}: got {err!r}"
    # Strict decoding: the trace is valid UTF-8 whatever the script held.
    numbers = [json.loads(line)["line"] for line in proc.stdout.decode().splitlines() if line.startswith('{"step"')]
    bad_line = int(expected.split(":")[1])
    assert all(n <= bad_line for n in numbers), f"{name}: steps after the bad line ran: {numbers}"


# name, arguments, the line the bench prints (DIR/fifo is a FIFO no one
# writes to: opening it would wait for ever; DIR/loop a symbolic link to
# itself, DIR/gone.gau one to nothing, DIR/big.gau a sparse file of 129 MiB)
FILE_ROWS = [
    ("missing script", ["run", module(FUEL), "DIR/none.txt"], "DIR/none.txt: there is no such file"),
    ("script is a folder", ["run", module(FUEL), "DIR"], "DIR: it is a folder, not a script"),
    ("missing module", ["run", "DIR/none.gau", "-"], "cannot load none.gau: there is no such file"),
    ("script is a FIFO", ["run", module(FUEL), "DIR/fifo"], "DIR/fifo: it is a FIFO, not a regular file"),
    ("stats script is a FIFO", ["stats", module(FUEL), "DIR/fifo"], "DIR/fifo: it is a FIFO, not a regular file"),
    ("script is a device", ["run", module(FUEL), "/dev/zero"], "/dev/zero: it is a device, not a regular file"),
    ("script is a symbolic link loop", ["run", module(FUEL), "DIR/loop"],
     "DIR/loop: its symbolic links lead round in a loop"),
    ("module is a FIFO", ["run", "DIR/fifo", "-"], "cannot load fifo: it is a FIFO, not a regular file"),
    ("info module is a FIFO", ["info", "DIR/fifo"], "cannot load fifo: it is a FIFO, not a regular file"),
    ("module is a device", ["run", "/dev/zero", "-"], "cannot load zero: it is a device, not a regular file"),
    ("module is a link to nothing", ["info", "DIR/gone.gau"],
     "cannot load gone.gau: it is a symbolic link to a file that is not there"),
    ("module larger than the limit", ["info", "DIR/big.gau"],
     "cannot load big.gau: the file is larger than the bench's limit of 128 MiB"),
    # The panel's script is opened as run's is, before the panel is read.
    ("panel script is a FIFO", ["panel", "PANEL", "DIR/fifo"], "DIR/fifo: it is a FIFO, not a regular file"),
    ("panel script is a device", ["panel", "PANEL", "/dev/zero"], "/dev/zero: it is a device, not a regular file"),
    ("panel script is a folder", ["panel", "PANEL", "DIR"], "DIR: it is a folder, not a script"),
    ("panel script missing", ["panel", "PANEL", "DIR/none.txt"], "DIR/none.txt: there is no such file"),
]


@pytest.mark.parametrize("name,args,expected", FILE_ROWS, ids=[r[0] for r in FILE_ROWS])
def test_missing_files(tmp_path, name, args, expected):
    os.mkfifo(tmp_path / "fifo")
    os.symlink("loop", tmp_path / "loop")
    os.symlink("nowhere.gau", tmp_path / "gone.gau")
    with open(tmp_path / "big.gau", "wb") as f:
        f.truncate(129 << 20)
    panel = str(ROOT / "resources" / "panel")
    args = [a.replace("DIR", str(tmp_path)).replace("PANEL", panel) for a in args]
    proc = subprocess.run([BENCH, *args], input=b"", capture_output=True, timeout=20)
    err = proc.stderr.decode()
    assert (proc.returncode, err) == (1, expected.replace("DIR", str(tmp_path)) + "\n"), f"{name}: got {err!r}"


def test_empty_script_runs_clean(tmp_path):
    path = tmp_path / "empty.txt"
    path.write_bytes(b"")
    proc = subprocess.run([BENCH, "run", module(FUEL), str(path)], capture_output=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, b""), proc.stderr


# A module file damaged in one way: name, how to make it from a good one, the
# sentence after "cannot load NAME: ".  `run` and `info` both refuse it with
# that one line and exit 1.
BAD_MODULES = [
    ("empty", lambda good: b"", "it is not a PE file (no MZ header)"),
    ("text", lambda good: b"install\nupdate\n", "it is not a PE file (no MZ header)"),
    ("cut after the MZ header", lambda good: good[:0x40], "it is not a PE file (no PE signature)"),
    ("cut inside the section table", lambda good: good[:0x180],
     "the file is truncated: it ends inside the section table"),
]


@pytest.mark.parametrize("command", ["run", "info"])
@pytest.mark.parametrize("name,damage,expected", BAD_MODULES, ids=[r[0] for r in BAD_MODULES])
def test_damaged_module_refused_in_one_line(tmp_path, command, name, damage, expected):
    with open(module(FUEL), "rb") as f:
        good = f.read()
    path = tmp_path / "damaged.gau"
    path.write_bytes(damage(good))
    args = [BENCH, command, str(path)] + (["-"] if command == "run" else [])
    proc = subprocess.run(args, input=b"install\n", capture_output=True, timeout=60)
    err = proc.stderr.decode()
    assert (proc.returncode, err) == (1, f"cannot load damaged.gau: {expected}\n"), f"{command} {name}: got {err!r}"


# Damage that only `info` reads (the version record): refused with the file
# and the field named.
INFO_ROWS = [
    ("version record key", lambda good: _replace_once(good, "VS_VERSION_INFO".encode("utf-16-le"),
                                                       "XS_VERSION_INFO".encode("utf-16-le")),
     'its version record is damaged: it starts with "XS_VERSION_INFO"'),
    ("version record of 12 bytes", lambda good: _root_block_length(good, 12),
     "its version record is damaged: a key is not terminated"),
]


@pytest.mark.parametrize("name,damage,expected", INFO_ROWS, ids=[r[0] for r in INFO_ROWS])
def test_info_refusal_names_file_and_field(tmp_path, name, damage, expected):
    with open(module(FUEL), "rb") as f:
        good = f.read()
    path = tmp_path / "damaged.gau"
    path.write_bytes(damage(good))
    proc = subprocess.run([BENCH, "info", str(path)], capture_output=True, timeout=60)
    err = proc.stderr.decode()
    assert (proc.returncode, err) == (1, f"cannot load damaged.gau: {expected}\n"), f"{name}: got {err!r}"


def _root_block_length(data, length):
    key = data.index("VS_VERSION_INFO".encode("utf-16-le"))
    return data[:key - 6] + length.to_bytes(2, "little") + data[key - 4:]


def _replace_once(data, old, new):
    assert len(old) == len(new) and data.count(old) >= 1, old
    return data.replace(old, new, 1)


# Text from outside that is not valid UTF-8, in a module's bytes or its file
# name: name, file name, how to make the file from a good one, where to look
# in `info --json`, the text shown there and as a line of plain `info`.
TEXT_ROWS = [
    ("export name with byte 0xff and an escape", b"fuel.gau",
     lambda good: _replace_once(good, b"Wexa_Warn_Fuel_Press.gau\0", b"Wexa\xff\x1b[2J_Fuel_Press.gau\0"),
     lambda info: info["export_name"], "Wexa\\xff\\x1b[2J_Fuel_Press.gau"),
    ("version string with a lone surrogate", b"fuel.gau",
     lambda good: _replace_once(good, "Wexa Avionics".encode("utf-16-le"),
                                b"\x00\xd8" + "exa Avionics".encode("utf-16-le")),
     lambda info: dict(info["version"]["string_tables"][0]["strings"])["CompanyName"], "\ufffdexa Avionics"),
    ("file name with byte 0xff", b"fuel\xff.gau", lambda good: good,
     lambda info: info["name"], "fuel\\xff"),
]


@pytest.mark.parametrize("name,file_name,make,field,shown", TEXT_ROWS, ids=[r[0] for r in TEXT_ROWS])
def test_outside_text_comes_out_as_valid_utf8(tmp_path, name, file_name, make, field, shown):
    with open(module(FUEL), "rb") as f:
        good = f.read()
    path = os.path.join(os.fsencode(tmp_path), file_name)
    with open(path, "wb") as f:
        f.write(make(good))
    as_json = subprocess.run([BENCH, "info", path, "--json"], capture_output=True, timeout=60)
    assert as_json.returncode == 0, f"{name}: {as_json.stderr!r}"
    got = field(json.loads(as_json.stdout.decode("utf-8")))  # strict: invalid UTF-8 raises
    assert got == shown, f"{name}: got {got!r}"
    text = subprocess.run([BENCH, "info", path], capture_output=True, timeout=60)
    assert text.returncode == 0, f"{name}: {text.stderr!r}"
    lines = text.stdout.decode("utf-8").splitlines()
    assert any(shown in line for line in lines), f"{name}: {shown!r} not in the text"
    run = subprocess.run([BENCH, "run", path, "-"], input=b"install\nbog\xffus\n", capture_output=True, timeout=60)
    run.stdout.decode("utf-8")
    assert run.stderr.decode("utf-8") == '-:2: unknown step "bog\\xffus"\n', f"{name}: got {run.stderr!r}"


def test_refusal_names_a_file_name_that_is_not_utf8(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"fuel\xff.gau")
    with open(path, "wb") as f:
        f.write(b"install\n")
    proc = subprocess.run([BENCH, "run", path, "-"], input=b"", capture_output=True, timeout=60)
    assert (proc.returncode, proc.stderr.decode("utf-8")) == (
        1, "cannot load fuel\\xff.gau: it is not a PE file (no MZ header)\n"), proc.stderr


COMMANDS = ["run", "diff", "info", "image", "stats", "previews", "panel", "check", "serve"]


def test_help_lists_every_command_with_a_line():
    proc = subprocess.run([BENCH, "--help"], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")
    usage, commands = proc.stdout.split("\ncommands:\n")
    assert "[--host ADDR [--allow-remote]]" in usage and "gaugebench --help | --version" in usage, usage
    listed = [line.split()[0] for line in commands.splitlines() if line.startswith("  ") and not line.startswith("   ")]
    assert listed == COMMANDS, commands
    assert all(len(line) <= 78 for line in proc.stdout.splitlines()), proc.stdout


@pytest.mark.parametrize("command", COMMANDS)
def test_command_help_explains(command):
    """One paragraph on what it does, a sentence for every option the usage
    names, and an example that uses the command."""
    proc = subprocess.run([BENCH, command, "--help"], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")
    parts = proc.stdout.split("\n\n")
    assert parts[0].startswith(f"usage:\n  gaugebench {command} "), parts[0]
    paragraph = parts[1]
    assert len(paragraph) > 150 and paragraph.rstrip().endswith("."), paragraph
    import re
    named = set(re.findall(r"--[a-z-]+", parts[0]))
    options = next(p for p in parts if p.startswith("options:"))
    # Each option's block: its name at the start of a line, then its
    # sentence (beside it, or below it when the name is long).
    blocks = re.split(r"\n(?=  -)", options.split("\n", 1)[1])
    described = {b.split()[0] for b in blocks if re.search(r"\s[A-Z][^\n]*", b) and b.rstrip().endswith(".")}
    assert named <= described, (named - described, options)
    example = parts[-1]
    assert re.match(r"examples?:\n  gaugebench " + command + " ", example), example


def _bench_version():
    from bench import ROOT
    import re
    text = (ROOT / "bench" / "CMakeLists.txt").read_text()
    return re.search(r"project\(gaugebench VERSION (\S+)", text).group(1)


# The command line as people try it: arguments, exit code, where the answer
# goes and how it starts.
COMMAND_LINE_ROWS = [
    ("--help", ["--help"], 0, "stdout", "usage:\n  gaugebench run MODULE.gau"),
    ("-h", ["-h"], 0, "stdout", "usage:\n  gaugebench run MODULE.gau"),
    ("run --help", ["run", "--help"], 0, "stdout", "usage:\n  gaugebench run MODULE.gau [SCRIPT|-]"),
    ("info -h", ["info", "-h"], 0, "stdout", "usage:\n  gaugebench info MODULE.gau [--json]\n\nReads MODULE.gau"),
    ("help after other words", ["panel", "somewhere", "--png", "x.bmp", "--help"], 0, "stdout",
     "usage:\n  gaugebench panel PANEL_DIR_OR_CFG"),
    ("a misspelled command", ["pnael"], 2, "stderr", "gaugebench: unknown command pnael (did you mean panel?)\nusage:\n"),
    ("a misspelled --version", ["--verison"], 2, "stderr",
     "gaugebench: unknown command --verison (did you mean --version?)\nusage:\n"),
    ("a misspelled option", ["check", "p", "--stirct"], 2, "stderr",
     "gaugebench: unknown option --stirct (did you mean --strict?)\nusage:\n  gaugebench check PANEL_DIR_OR_CFG"),
    ("an option without its value", ["panel", "p", "--png"], 2, "stderr",
     "gaugebench: --png needs a value (--png FILE)\nusage:\n  gaugebench panel"),
    ("a misspelled CPU model", ["run", module(FUEL), "--cpu", "pentum"], 2, "stderr",
     "gaugebench: --cpu: \"pentum\" is not a CPU model the bench knows (did you mean pentium?)\n"),
    ("--version", ["--version"], 0, "stdout", None),
    ("no command", [], 2, "stderr", "usage:\n"),
    ("unknown command", ["frobnicate"], 2, "stderr", "gaugebench: unknown command frobnicate\nusage:\n"),
    ("unknown command with byte 0xff", ["jump\udcff"], 2, "stderr", "gaugebench: unknown command jump\\xff\nusage:\n"),
    ("unknown option with an escape", ["run", module(FUEL), "--\x1b[2J"], 2, "stderr",
     "gaugebench: unknown option --\\x1b[2J\nusage:\n"),
]


@pytest.mark.parametrize("name,args,code,stream,start", COMMAND_LINE_ROWS, ids=[r[0] for r in COMMAND_LINE_ROWS])
def test_command_line(name, args, code, stream, start):
    proc = subprocess.run([BENCH, *args], capture_output=True, text=True, timeout=60)
    answer, other = (proc.stdout, proc.stderr) if stream == "stdout" else (proc.stderr, proc.stdout)
    if start is None:
        start = f"gaugebench {_bench_version()}\n"
        assert answer == start, f"{name}: got {answer!r}"
    assert (proc.returncode, answer[:len(start)], other) == (code, start, ""), f"{name}: got {proc!r}"


LOST = "gaugebench: standard output could not be written (No space left on device): what the command wrote there is lost"
FULL = "cannot write /dev/full: No space left on device"

# Output on a full disk: name, arguments (stdout goes to /dev/full unless
# another output of the command is /dev/full), standard input, and the one
# line on stderr; the exit code is 1, never 0.
OUTPUT_ROWS = [
    ("run", ["run", module(FUEL), "-"], "install\nupdate\n", LOST),
    ("info", ["info", module(FUEL)], "", LOST),
    ("info --json", ["info", module(FUEL), "--json"], "", LOST),
    ("stats", ["stats", module(FUEL)], "", LOST),
    ("--help", ["--help"], "", LOST),
    ("previews", ["previews", str(ROOT / "previews"), str(DIST), "DIR/previews"], "", LOST),
    ("panel", ["panel", "PANEL", "--gauges", str(DIST), "--png", "DIR/p.png"], "", LOST),
    ("panel --trace", ["panel", "PANEL", "--gauges", str(DIST), "--png", "DIR/p.png", "--trace", "/dev/full"], "", FULL),
    # --png takes only a .png name: a link of that name to /dev/full.
    ("panel --png", ["panel", "PANEL", "--gauges", str(DIST), "--png", "DIR/full.png"], "",
     "cannot write DIR/full.png: No space left on device"),
    ("run's png step", ["run", module(FUEL), "-"], "install\ndraw\npng /dev/full\n", "-:3: " + FULL),
    # The click's sound, into a folder where play-001.wav is a link to /dev/full.
    ("run --sound-out", ["run", module(SWITCH), "-", "--sound-out", "DIR/sounds"], "install\ninitialize\nmouse 15 25\n",
     "-:3: cannot write DIR/sounds/play-001.wav: No space left on device"),
    # The server stops at its first line, instead of serving a page nobody
    # was told the address of.
    ("serve's first lines", ["serve", "--port", "0", module(FUEL)], "", LOST),
]


@pytest.mark.parametrize("name,args,script,expected", OUTPUT_ROWS, ids=[r[0] for r in OUTPUT_ROWS])
def test_output_on_a_full_disk_is_an_error(tmp_path, name, args, script, expected):
    args = [a.replace("DIR", str(tmp_path)).replace("PANEL", str(ROOT / "resources" / "panel")) for a in args]
    expected = expected.replace("DIR", str(tmp_path))
    os.symlink("/dev/full", tmp_path / "full.png")
    (tmp_path / "sounds").mkdir()
    os.symlink("/dev/full", tmp_path / "sounds" / "play-001.wav")
    stdout = "/dev/full" if expected == LOST else "/dev/null"
    with open(stdout, "w") as out:
        proc = subprocess.run([BENCH, *args], input=script.encode(), stdout=out, stderr=subprocess.PIPE, timeout=60)
    err = proc.stderr.decode()
    assert (proc.returncode, err) == (1, expected + "\n"), f"{name}: exit {proc.returncode}, {err!r}"


def _ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


# Standard output a pipe whose reader has gone: ended by SIGPIPE as any
# program is, or, with SIGPIPE ignored, exit 1 without a word (the reader
# wanted no more); never exit 0.
@pytest.mark.parametrize("sigpipe,code", [("default", -signal.SIGPIPE), ("ignored", 1)])
def test_output_to_a_closed_pipe_is_not_success(sigpipe, code):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        proc = subprocess.run([BENCH, "info", module(FUEL), "--json"], stdout=write_end, stderr=subprocess.PIPE,
                              timeout=60, preexec_fn=_ignore_sigpipe if sigpipe == "ignored" else None)
    finally:
        os.close(write_end)
    assert (proc.returncode, proc.stderr) == (code, b""), f"SIGPIPE {sigpipe}: {proc!r}"


def test_out_of_memory_is_a_sentence_with_the_trace_kept(tmp_path):
    """A panel whose window is 8192 x 8192 (256 MiB of picture) under an
    address space 64 MiB above what a small one needs: the bench runs out as
    it takes the picture, says so, exits 1, and the trace up to there is in
    its file, line by line, not lost to an abort."""
    gauges = tmp_path / "Gauges"
    gauges.mkdir()
    shutil.copy(module(OIL), gauges)
    titles = "[Window Titles]\nwindow00=Oil\n"
    (tmp_path / "small.cfg").write_text(f"{titles}[Window00]\nsize_mm=64,64\ngauge00={OIL}, 0, 0\n")
    (tmp_path / "large.cfg").write_text(f"{titles}[Window00]\nsize_mm=8192,8192\ngauge00={OIL}, 0, 0\n")

    def panel(cfg):
        return [BENCH, "panel", str(tmp_path / cfg), "--gauges", str(gauges), "--png", str(tmp_path / "p.png"),
                "--trace", str(tmp_path / "t.jsonl"), "-"]

    script = f"gauge {OIL}\nset 562 0\nupdate\n".encode()
    start = smallest_memory_limit(panel("small.cfg"), input=script)
    if start is None:
        pytest.skip("this bench does not run under any address-space limit up to 8 GiB (a sanitizer's build)")
    proc = under_memory_limit(start + (64 << 20), panel("large.cfg"), input=script)
    assert (proc.returncode, proc.stderr.decode()) == (
        1, "gaugebench: out of memory: the system would give the bench no more, so the command stops here; what it "
           "wrote so far is kept\n")
    trace = [json.loads(line) for line in (tmp_path / "t.jsonl").read_text().splitlines()]
    assert {"panel": "draw"} in trace and {"step": "update", "line": 3} in trace, trace
