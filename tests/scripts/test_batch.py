"""`gaugebench run --batch LIST`, the way a user drives it: every run of a
batch writes the trace that `gaugebench run` prints for the same words,
nothing one run sets reaches the next, each line is answered as soon as it
has run, and a line `run` would refuse is refused alone."""
import json
import subprocess

import pytest

from bench import BENCH, FUEL, OIL, PROP, ROOT, SWITCH, module

# name, module, script, options: one after the other in one batch, so that
# what each sets (light, model, fpu, variables, queued sound results) would
# show in the next if it outlived its run.
RUNS = [
    ("oil example", OIL, (ROOT / "examples" / f"{OIL}.txt").read_text(), []),
    ("knob example", PROP, (ROOT / "examples" / f"{PROP}.txt").read_text(), ["--count"]),
    ("state set", FUEL, "light on\nmodel on\nfpu single up\nset 425 5000.0\nsound load 0\ninstall\nupdate\nflags\n", []),
    ("state read", FUEL, "install\nupdate\nflags\ndraw\npng lamp.png\n", []),
    ("host word, moved base", PROP, "install\nhandler 2 30 1 0x00800000\n",
     ["--fpu", "extended zero unmasked", "--base", "0x20000000"]),
    ("switch without its sound library", SWITCH, "install\n", ["--without", "FSSound.dll"]),
    ("bad step", FUEL, "install\nupdate\nbogus\n", []),
    ("switch sounds written", SWITCH, "sound play 0\ninstall\nmouse 15 25\nmouse 15 25\n", ["--sound-out", "sounds"]),
]


def plain_run(path, script_file, options, cwd):
    return subprocess.run([BENCH, "run", path, str(script_file), *options], capture_output=True, text=True,
                          timeout=60, cwd=cwd)


def quoted(words):
    return " ".join('"' + w.replace("\\", "\\\\").replace('"', '\\"') + '"' for w in words)


def test_each_run_writes_what_run_prints(tmp_path):
    alone, batched = tmp_path / "alone", tmp_path / "batched"
    lines = ["# every run of RUNS, in order", ""]
    for folder in (alone, batched):
        folder.mkdir()
    for n, (name, gauge, script, options) in enumerate(RUNS):
        (tmp_path / f"{n}.txt").write_text(script)
        lines.append(quoted([module(gauge), str(tmp_path / f"{n}.txt"), "--trace", f"{n}.jsonl", *options]))
    (tmp_path / "runs.txt").write_text("\n".join(lines) + "\n")
    proc = subprocess.run([BENCH, "run", "--batch", str(tmp_path / "runs.txt")], capture_output=True, text=True,
                          timeout=120, cwd=batched)
    answers = [json.loads(line) for line in proc.stdout.splitlines()]
    assert proc.stderr == "" and len(answers) == len(RUNS), (proc.stdout, proc.stderr)
    for n, ((name, gauge, script, options), answer) in enumerate(zip(RUNS, answers)):
        want = plain_run(module(gauge), tmp_path / f"{n}.txt", options, alone)
        expected = {"line": n + 3, "trace": f"{n}.jsonl", "exit": want.returncode}
        if want.stderr:
            expected["stderr"] = want.stderr.rstrip("\n")
        assert answer == expected, f"{name}: answered {answer}"
        assert (batched / f"{n}.jsonl").read_text() == want.stdout, f"{name}: the traces differ"
    assert proc.returncode == 1, "a run of the batch failed, so the batch must"
    for written in ("lamp.png", "sounds/play-001.wav", "sounds/play-002.wav"):
        assert (batched / written).read_bytes() == (alone / written).read_bytes(), written


# a line of the list -> the exit code and what its answer says
REFUSED = [
    ("no trace file", "MODULE SCRIPT", 2, "a run in a batch writes its trace apart: give it --trace FILE"),
    ("script from standard input", "MODULE - --trace t.jsonl", 2,
     "a run in a batch reads its script from a file: name one after the module"),
    ("no script", "MODULE --trace t.jsonl", 2, "a run in a batch reads its script from a file: name one after the module"),
    ("no module", "--trace t.jsonl", 2, "run needs a module"),
    ("misspelled option", "MODULE SCRIPT --trace t.jsonl --fpx single", 2, "unknown option --fpx (did you mean --fpu?)"),
    ("bad value", "MODULE SCRIPT --trace t.jsonl --fpu \"single sideways\"", 2,
     "fpu: \"sideways\" is not a rounding (nearest, down, up, zero) or masked|unmasked"),
    ("a batch in a batch", "MODULE SCRIPT --trace t.jsonl --batch other.txt", 2,
     "a run in a batch cannot hold a batch of its own"),
    ("quote not closed", "\"MODULE SCRIPT --trace t.jsonl", 2, "the quote opened at column 1 is not closed"),
    ("no such module", "nothing.gau SCRIPT --trace t.jsonl", 1, "cannot load nothing.gau: there is no such file"),
    ("no such script", "MODULE missing.txt --trace t.jsonl", 1, "missing.txt: there is no such file"),
    ("trace cannot be written", "MODULE SCRIPT --trace /nonexistent-dir/t.jsonl", 1,
     "cannot write the trace /nonexistent-dir/t.jsonl"),
]


@pytest.mark.parametrize("name,line,code,said", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_refused_line_is_answered_and_the_batch_goes_on(tmp_path, name, line, code, said):
    (tmp_path / "steps.txt").write_text("install\nupdate\n")
    line = line.replace("MODULE", module(FUEL)).replace("SCRIPT", "steps.txt")
    good = f"{module(FUEL)} steps.txt --trace good.jsonl"
    proc = subprocess.run([BENCH, "run", "--batch", "-"], input=f"{line}\n{good}\n", capture_output=True,
                          text=True, timeout=60, cwd=tmp_path)
    answers = [json.loads(a) for a in proc.stdout.splitlines()]
    assert len(answers) == 2 and proc.returncode == 1 and proc.stderr == "", f"{name}: {proc!r}"
    assert (answers[0]["exit"], answers[0]["stderr"]) == (code, said), f"{name}: answered {answers[0]}"
    assert answers[1] == {"line": 2, "trace": "good.jsonl", "exit": 0}, f"{name}: then {answers[1]}"


def test_each_line_is_answered_before_the_next_is_read(tmp_path):
    (tmp_path / "steps.txt").write_text("install\nupdate\n")
    proc = subprocess.Popen([BENCH, "run", "--batch", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        for n in (1, 2):
            proc.stdin.write(f"{module(FUEL)} steps.txt --trace {n}.jsonl\n")
            proc.stdin.flush()
            assert json.loads(proc.stdout.readline()) == {"line": n, "trace": f"{n}.jsonl", "exit": 0}
    finally:
        proc.stdin.close()
        assert proc.wait(timeout=60) == 0


# what the batch itself is given -> its exit code and the start of its message
WHOLE = [
    ("no such list", ["--batch", "missing.txt"], 1, "missing.txt: there is no such file"),
    ("a folder for a list", ["--batch", "."], 1, ".: it is a folder"),
    ("more words", ["--batch", "-", "x.gau"], 2,
     "gaugebench: --batch takes every run, module, script and option, from the lines of LIST"),
    ("another option", ["--batch", "-", "--fpu", "single"], 2,
     "gaugebench: --batch takes every run, module, script and option, from the lines of LIST"),
]


@pytest.mark.parametrize("name,args,code,said", WHOLE, ids=[r[0] for r in WHOLE])
def test_what_the_batch_refuses(tmp_path, name, args, code, said):
    proc = subprocess.run([BENCH, "run", *args], input="", capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert (proc.returncode, proc.stderr[:len(said)], proc.stdout) == (code, said, ""), f"{name}: {proc!r}"


def test_an_empty_list_runs_nothing(tmp_path):
    proc = subprocess.run([BENCH, "run", "--batch", "-"], input="# nothing\n\n", capture_output=True, text=True,
                          timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
