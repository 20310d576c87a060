"""Scripts that check themselves and traces compared, as a developer uses
them: `expect` steps, the warnings and --strict, and `gaugebench diff`.
Each row: what is run, the exit code and the exact standard error (FILE is
the script's path)."""
import subprocess

import pytest

from bench import BENCH, FUEL, OIL, PROP, SWITCH, gauge_table, module

W_NOT_INSTALLED = ("warning: {step}: the gauge is not installed (no install step has run); the host calls a gauge "
                   "only between its install and its kill")

EXPECT_ROWS = [
    ("an expect that holds", OIL, "install\nflags\nexpect {\"flags\":[1,7]}\n", [], 0, ""),
    ("blanks outside strings do not count", OIL, "install\nflags\nexpect { \"flags\" : [ 1, 7 ] }  # lit\n", [], 0, ""),
    ("the load's own lines", OIL, "expect {\"call\":\"module_init\"}\ninstall\n", [], 0, ""),
    ("what came instead, and the step that wrote it", OIL,
     "install\nset 562 2880\nupdate\nflags\nexpect {\"flags\":[1,7]}\nkill\n", [], 1,
     "FILE:5: expected {\"flags\":[1,7]}; came instead: {\"flags\":[1,1073741831]} (line 4, flags)\n"),
    ("a number written otherwise than the trace writes it", OIL,
     "install\nset 562 2880\nupdate\nexpect {\"call\":\"lookup_var\",\"var\":562,\"value\":2880}\n", [], 1,
     "FILE:4: expected {\"call\":\"lookup_var\",\"var\":562,\"value\":2880}; came instead: "
     "{\"call\":\"lookup_var\",\"var\":562,\"value\":2880.0} (line 3, update)\n"),
    ("in order: an expect looks after the line the one before it found", OIL,
     "install\nflags\nset 562 2880\nupdate\nflags\nexpect {\"flags\":[1,1073741831]}\nexpect {\"flags\":[1,7]}\n", [], 1,
     "FILE:7: expected {\"flags\":[1,7]}, which did not come (no \"flags\" line came after the one line 6 expected)\n"),
    ("nothing of the kind", SWITCH, "install\nexpect {\"call\":\"trigger_key_event\",\"event\":66339,\"value\":0}\n", [], 1,
     "FILE:2: expected {\"call\":\"trigger_key_event\",\"event\":66339,\"value\":0}, which did not come "
     "(no trigger_key_event call came)\n"),
    ("the first miss ends the run", FUEL, "install\nexpect {\"flags\":[1,7]}\nbogus\n", [], 1,
     "FILE:2: expected {\"flags\":[1,7]}, which did not come (no \"flags\" line came)\n"),
    ("--keep-going tells every miss and runs on", FUEL,
     "install\nexpect {\"flags\":[1,7]}\nflags\nexpect {\"flags\":[1,7]}\nexpect {\"flags\":[1,8]}\nquery\n"
     "expect {\"return\":0}\n", ["--keep-going"], 1,
     "FILE:2: expected {\"flags\":[1,7]}, which did not come (no \"flags\" line came)\n"
     "FILE:5: expected {\"flags\":[1,8]}, which did not come (no \"flags\" line came after the one line 4 expected)\n"),
    ("an expect without its line", FUEL, "expect   # later\n", [], 1,
     "FILE:1: expect: missing argument (usage: expect TRACE-LINE)\n"),
    ("an expect of words", FUEL, "expect flags 1 7\n", [], 1,
     "FILE:1: expect: \"flags 1 7\" is not a trace line (one JSON object, as the trace writes it)\n"),
    ("an expect not closed", FUEL, "expect {\"flags\":[1,7}\n", [], 1,
     "FILE:1: expect: {\"flags\":[1,7} is not one whole JSON object\n"),
    ("text after the line", FUEL, "expect {\"flags\":[1,7]} lit\n", [], 1,
     "FILE:1: expect: unexpected \"lit\" after the trace line\n"),
    ("a value in psi, a variable by name: the trace keeps numbers", OIL,
     "install\nset oil_pressure 20 psi\nupdate\nexpect {\"call\":\"lookup_var\",\"var\":562,\"value\":2880.0}\n", [], 0, ""),
    ("the unit written onto the value", FUEL,
     "install\nset 425 7.5psi\nupdate\nexpect {\"call\":\"lookup_var\",\"var\":425,\"value\":1080.0}\n", [], 0, ""),
    ("the lever in % of its full scale", PROP,
     "install\nset prop_lever 50 %\nupdate\nexpect {\"call\":\"value_callback\",\"var\":129,\"in\":8192.0,\"out\":8192.0}\n",
     [], 0, ""),
    ("a misspelled variable", OIL, "set oil_presure 20 psi\n", [], 1,
     "FILE:1: set: no variable is named oil_presure (did you mean oil_pressure?)\n"),
    ("a name no gauge reads", OIL, "set airspeed 100\n", [], 1,
     "FILE:1: set: no variable is named airspeed (the gauges' variables: "
     f"{', '.join(gauge_table.variables())})\n"),
    ("a unit the variable does not take", OIL, "set 562 2 bar\n", [], 1,
     "FILE:1: set: \"bar\" is not a unit of oil_pressure (562), which takes psf or psi\n"),
    ("% of a variable without a full scale", SWITCH, "set boost_pump 100%\n", [], 1,
     "FILE:1: set: % is not a unit of boost_pump (367), which takes no unit: write the value alone\n"),
    ("a unit on a variable the gauges do not read", OIL, "set 1 2 psi\n", [], 1,
     "FILE:1: set: variable 1 is not one the gauges read (facts/variables.tsv), so it takes no unit\n"),
    ("a misspelled step", FUEL, "instal\n", [], 1, "FILE:1: unknown step \"instal\" (did you mean install?)\n"),
    ("a misspelled expect", FUEL, "expcet {}\n", [], 1, "FILE:1: unknown step \"expcet\" (did you mean expect?)\n"),
    ("a routine before install: a warning, and it runs", FUEL, "update\n", [], 0,
     "FILE:1: " + W_NOT_INSTALLED.format(step="update") + "\n"),
    ("after kill", FUEL, "install\nkill\nupdate\n", [], 0,
     "FILE:3: warning: update: the gauge is not installed (killed at line 2 and not installed again); the host calls a "
     "gauge only between its install and its kill\n"),
    ("installed twice", FUEL, "install\ninstall\n", [], 0,
     "FILE:2: warning: install: the gauge is installed already (at line 1); the host installs a gauge again only after "
     "its kill\n"),
    ("--strict makes a warning fail", FUEL, "update\nbogus\n", ["--strict"], 1,
     "FILE:1: " + W_NOT_INSTALLED.format(step="update")[len("warning: "):] + "\n"),
    ("a pointer outside the gauge", SWITCH, "install\nmouse 200 200\n", [], 0,
     "FILE:2: warning: mouse: (200, 200) lies outside the gauge (30 x 51 pixels), where the host sends no pointer "
     "event\n"),
    ("a pointer inside reaching no area says nothing", PROP, "install\nmouse 150 5\n", [], 0, ""),
]


@pytest.mark.parametrize("name,gauge,script,args,code,err", EXPECT_ROWS, ids=[r[0] for r in EXPECT_ROWS])
def test_script_checks(tmp_path, name, gauge, script, args, code, err):
    path = tmp_path / "steps.txt"
    path.write_text(script)
    proc = subprocess.run([BENCH, "run", module(gauge), str(path), *args], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (code, err.replace("FILE", str(path))), f"{name}: {proc.stderr!r}"


def test_keep_going_runs_the_steps_after_a_miss(tmp_path):
    path = tmp_path / "steps.txt"
    path.write_text("install\nexpect {\"flags\":[9]}\nflags\n")
    proc = subprocess.run([BENCH, "run", module(FUEL), str(path), "--keep-going"], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 1 and '{"flags":[1,7]}' in proc.stdout.splitlines(), proc.stdout


def trace(tmp_path, name, gauge, script, *args):
    proc = subprocess.run([BENCH, "run", module(gauge), "-", *args], input=script, capture_output=True, text=True,
                          timeout=60)
    path = tmp_path / name
    path.write_text(proc.stdout)
    return path


def written(path, text):
    path.write_text(text)
    return path


KNOB = "install\nmouse 20 72 drag\nset 129 8192\nupdate\ndraw\npng knob.png\nmouse 80 90\nkill\n"

# name, how B differs from A, exit code, lines diff must print (A and B stand for the files)
DIFF_ROWS = [
    ("another base, instruction counts and pictures", lambda p: trace(p, "b", PROP, KNOB, "--base", "0x10000000",
                                                                       "--count", "--png-dir", str(p)), 0,
     ["the traces agree: 28 lines compared (addresses as module offsets; png, frame and light steps, instruction "
      "counts and sound files left out)"]),
    ("another lever value", lambda p: trace(p, "b", PROP, KNOB.replace("20 72", "20 73")), 1,
     ["A and B differ: 1 place, 4 lines (addresses as module offsets; png, frame and light steps, instruction counts "
      "and sound files left out)",
      '  - A:9 (line 2, mouse) {"mouse":[20,72],"flags":8388608,"event":"drag","area":2,"at":[15,52]}',
      '  - A:10 (line 2, mouse) {"call":"trigger_key_event","event":65923,"value":8192}',
      '  + B:9 (line 2, mouse) {"mouse":[20,73],"flags":8388608,"event":"drag","area":2,"at":[15,53]}',
      '  + B:10 (line 2, mouse) {"call":"trigger_key_event","event":65923,"value":8034}']),
    # A comment in the step's place keeps the later steps' line numbers.
    ("a step left out", lambda p: trace(p, "b", PROP, KNOB.replace("set 129 8192", "# no lever")), 1,
     ["A and B differ: 2 places, 3 lines (addresses as module offsets; png, frame and light steps, instruction counts "
      "and sound files left out)",
      '  - A:12 (line 3, set) {"step":"set","line":3}', "  + (nothing before B:12 (line 4, update))",
      '  - A:15 (line 4, update) {"call":"value_callback","var":129,"in":8192.0,"out":8192.0}',
      '  + B:14 (line 4, update) {"call":"value_callback","var":129,"in":0.0,"out":0.0}']),
    ("a file that is not a trace", lambda p: written(p / "b", '{"call":"module_init"}\nnot json\n'), 2,
     ["B:2: not a trace line (one JSON object): not json"]),
]


@pytest.mark.parametrize("name,make_b,code,lines", DIFF_ROWS, ids=[r[0] for r in DIFF_ROWS])
def test_diff(tmp_path, name, make_b, code, lines):
    a = trace(tmp_path, "a", PROP, KNOB, "--png-dir", str(tmp_path))
    b = make_b(tmp_path)
    proc = subprocess.run([BENCH, "diff", str(a), str(b)], capture_output=True, text=True, timeout=60)
    said = (proc.stdout + proc.stderr).replace(str(a), "A").replace(str(b), "B").splitlines()
    assert proc.returncode == code, f"{name}: exit {proc.returncode}: {said}"
    for line in lines:
        assert line in said, f"{name}: {line!r} not in\n" + "\n".join(said)
