"""Bad input, the way a user meets it: `gaugebench run MODULE FILE`
with a script file that is wrong in one way.  Each row: the script's bytes
and the one line the bench must print (FILE stands for the script's path);
the exit code is 1 and no step after the bad line runs."""
import json
import subprocess

import pytest

from bench import BENCH, FUEL, module

ROWS = [
    ("unknown step", b"install\nupdate\nrefresh\n", "FILE:3: unknown step \"refresh\""),
    ("unknown step after comments and blanks", b"# lamp\n\n   \ninstall\n\tkill now\n",
     "FILE:5: kill: unexpected \"now\" (usage: kill)"),
    ("missing number", b"set 425\n", "FILE:1: set: missing argument (usage: set VAR VALUE)"),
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
    ("sound result out of range", b"sound play 1 2147483648\n",
     "FILE:1: sound play: result 2147483648 is out of range (-2147483648 to 2147483647)"),
    ("Windows line ends", b"install\r\nupdate\r\nbogus\r\n", "FILE:3: unknown step \"bogus\""),
    ("control characters shown, not sent", b"jump\x1b[2J\n", "FILE:1: unknown step \"jump\\x1b[2J\""),
    ("a word far too long", b"set 425 " + b"9" * 5000 + b"\n",
     "FILE:1: a word of 5000 characters is longer than the bench reads (4096)"),
    ("step after unload", b"unload\ninstall\n", "FILE:2: no module is loaded (it was unloaded at line 1)"),
]


@pytest.mark.parametrize("name,script,expected", ROWS, ids=[r[0] for r in ROWS])
def test_bad_script_gives_one_numbered_line(tmp_path, name, script, expected):
    path = tmp_path / "steps.txt"
    path.write_bytes(script)
    proc = subprocess.run([BENCH, "run", module(FUEL), str(path)], capture_output=True, timeout=60)
    err = proc.stderr.decode("utf-8", "replace")
    assert (proc.returncode, err) == (1, expected.replace("FILE", str(path)) + "\n"), f"{name}: got {err!r}"
    numbers = [json.loads(line)["line"] for line in proc.stdout.decode().splitlines() if line.startswith('{"step"')]
    bad_line = int(expected.split(":")[1])
    assert all(n <= bad_line for n in numbers), f"{name}: steps after the bad line ran: {numbers}"


# name, arguments after `run`, the line the bench prints
FILE_ROWS = [
    ("missing script", [module(FUEL), "DIR/none.txt"], "DIR/none.txt: cannot open the script"),
    ("script is a folder", [module(FUEL), "DIR"], "DIR: it is a folder, not a script"),
    ("missing module", ["DIR/none.gau", "-"], "cannot load none.gau: the file cannot be opened"),
]


@pytest.mark.parametrize("name,args,expected", FILE_ROWS, ids=[r[0] for r in FILE_ROWS])
def test_missing_files(tmp_path, name, args, expected):
    args = [a.replace("DIR", str(tmp_path)) for a in args]
    proc = subprocess.run([BENCH, "run", *args], input=b"", capture_output=True, timeout=60)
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
