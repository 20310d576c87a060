"""gaugecheck.exe itself on the second host: its own checks, the contract
fixtures the bench's tests use, and the faults only a real loader and a
real x87 (or QEMU's) can show, each with the sentence it must give and
nothing left behind in Windows' temporary folder.

Where a fact comes from the emulated PC rather than silicon, the row says
so: QEMU's x87 leaves its instruction pointer 0 (the trap's address is then
where the trap was taken), and Wine's loader catches a fault in a library
entry itself (so gaugecheck reports it as Windows' refusal to load)."""
import os
import re
from pathlib import Path

import pytest

from bench import CONTRACT_FIXTURES, OIL, SWITCH, ALL_GAUGES, module
from second_host import ABSENT, BATCH, Content, Here, Job, result

FIXTURES = Path(os.environ.get("WEXA_SECOND_HOST_FIXTURES", ""))
# gaugecheck run MODULE SCRIPT...: name -> text (None: not there)
SEVERAL_SCRIPTS = {"first.txt": "install\nupdate\nflags\n", "missing.txt": None,
                   "failing.txt": "install\nno_such_step\n", "again.txt": "install\nupdate\nflags\n"}
STANDIN = Path(os.environ.get("WEXA_STANDIN", ""))
HEX = "0x[0-9a-f]{8}"

# gaugecheck --own-checks: each routine and the sentence its call must end with
OWN_CHECKS = [
    ("clobbers EBX", r"returned with EBX changed \(0xb0b0b0[0-9a-f]{2} at entry, 0x0badf00d at return\), "
                     r"which a routine must keep"),
    ("leaves an x87 value", r"left 1 value on the x87 stack, which must be empty on return"),
    # silicon and QEMU both trap at the fwait after the division; QEMU's
    # x87 instruction pointer is 0, so the address is where it was taken
    ("divides by zero", rf"trapped on an x87 zero-divide exception at {HEX} that the control word 0x027b it had "
                        r"set does not mask|trapped on an x87 zero-divide exception at 0x[0-9a-f]{8} that the "
                        r"host's control word 0x027b does not mask"),
    ("writes through a null pointer", rf"faulted at {HEX}: write to unmapped memory 0x00000000"),
    ("returns with the wrong stack", rf"returned with ESP {HEX} where __stdcall with 1 argument leaves {HEX} "
                                     r"\(it popped 0 bytes of arguments, not 4\)"),
    ("jumps to unmapped memory", r"faulted at 0x00000010: jump to unmapped memory 0x00000010"),
    ("runs off its stack", rf"faulted at {HEX}: it ran off the end of its stack"),
    ("runs off its stack again", rf"faulted at {HEX}: it ran off the end of its stack"),
    ("raises an exception that cannot be continued",
     rf"faulted at {HEX}: exception 0xe0474301, raised as one that cannot be continued"),
]

# The bench's contract fixtures (tests/contract) through gaugecheck: what a
# real CPU can check, with gaugecheck's sentence after the routine's name.
# fixture: (steps, sentence)
CONTRACT = {
    "clobbers_ebx": ("update", r"\(gauge update\) returned with EBX changed \(0xb0b0b0[0-9a-f]{2} at entry, "
                               r"0x0badf00d at return\), which a routine must keep"),
    "clobbers_edi": ("update", r"\(gauge update\) returned with EDI changed"),
    "clobbers_ebp": ("update", r"\(gauge update\) returned with EBP changed"),
    "pops_four_bytes": ("update", rf"\(gauge update\) returned with ESP {HEX} where __stdcall with 0 arguments "
                                  rf"leaves {HEX} \(it popped 4 bytes of arguments, not 0\)"),
    "pops_nothing": ("generate 1", r"\(gauge generate\) returned with ESP .* \(it popped 0 bytes of arguments, not 4\)"),
    "leaves_a_value": ("update", r"\(gauge update\) left 1 value on the x87 stack, which must be empty on return"),
    "changes_control_word": ("update", r"\(gauge update\) returned with the x87 control word 0x007f where it was "
                                       r"called with 0x027f"),
    "sets_direction_flag": ("update", r"\(gauge update\) returned with the direction flag set, which must be clear"),
    "divides_by_zero": ("fpu double nearest unmasked\nupdate",
                        r"\(gauge update\) returned with an x87 zero-divide exception that the host's control word "
                        r"0x0240 does not mask \(the host would trap on it\)"),
    "calls_host_with_own_control_word": ("update", r"\(gauge update\) called lookup_var with the x87 control word "
                                                   r"0x007f, not the host's 0x027f"),
    "calls_host_with_a_value": ("update", r"\(gauge update\) called lookup_var with 1 value on the x87 stack, which "
                                          r"must be empty at a call"),
    "callback_returns_nothing": ("update", r"\(value callback\) returned with 0 values on the x87 stack where a "
                                           r"routine returning a double leaves exactly one"),
    "callback_returns_two": ("update", r"\(value callback\) returned with 2 values on the x87 stack"),
    "callback_clobbers_ebx": ("update", r"\(value callback\) returned with EBX changed"),
    "runs_off_its_stack": ("update", rf"\(gauge update\) faulted at {HEX}: it ran off the end of its stack"),
    "readonly_variable": ("update", rf"lookup_var: the variable record {HEX} is not in writable memory \(the host "
                                    r"writes its value there\)"),
}

# A file that starts like a module and ends before its headers do.
TINY_MODULE = b"MZ" + bytes(58) + (60).to_bytes(4, "little") + b"PE\0\0" + bytes(4)


def jobs():
    out = [Job("gaugecheck-own-checks", ["--own-checks"])]
    for fixture, (steps, _) in CONTRACT.items():
        out.append(Job(f"contract-{fixture}", ["run", CONTRACT_FIXTURES / f"breaks_{fixture}.gau", "-"],
                       stdin=steps + "\n"))
    tiny = BATCH.parent / "second-host-tiny.gau"
    tiny.parent.mkdir(parents=True, exist_ok=True)
    tiny.write_bytes(TINY_MODULE)
    out += [
        Job("entry-faults", ["run", FIXTURES / "entry_faults.gau", "-"], stdin="install\n"),
        Job("entry-leaves-a-value", ["run", FIXTURES / "entry_leaves_a_value.gau", "-"], stdin="install\n"),
        Job("own-control-word-trap", ["run", FIXTURES / "own_control_word_trap.gau", "-"], stdin="update\n"),
        Job("tiny-module", ["run", Here("tiny.gau"), "-"], layout={"tiny.gau": tiny}),
        Job("forward-slashes", ["run", "Gauges/Wexa_Warn_Oil.gau", "-"], stdin="install\nupdate\nflags\n",
            layout={"Gauges/Wexa_Warn_Oil.gau": Path(module(OIL))}),
        # several scripts in one process, one missing and one failing between
        Job("several-scripts", ["run", Path(module(OIL)), *(Here(n) for n in SEVERAL_SCRIPTS), "-"],
            stdin="install\nflags\n",
            layout={n: Content(t) for n, t in SEVERAL_SCRIPTS.items() if t is not None}),
        Job("two-standard-inputs", ["run", Path(module(OIL)), "-", Here("first.txt"), "-"]),
        Job("temp-absent", [Here("Gauges")], layout={f"Gauges/{g}.gau": Path(module(g)) for g in ALL_GAUGES},
            temp=ABSENT),
        Job("temp-stale-folder", ["--version"],
            temp={"gaugecheck-999996/FSSound.dll": STANDIN, "gaugecheck-999996": None,
                  "gaugecheck-notanumber/keep.txt": STANDIN, "other/keep.txt": STANDIN}),
        Job("dump-image-switch", ["--dump-image", Path(module(SWITCH)), Here("image.bin")]),
        Job("fssound-standin", ["--fssound", STANDIN]),
        Job("fssound-lacks-14", ["--fssound", FIXTURES / "fssound_lacks_14" / "FSSound.dll"]),
        Job("fssound-not-a-library", ["--fssound", Here("FSSound.dll")], layout={"FSSound.dll": tiny}),
    ]
    return out


def test_several_scripts_each_run_afresh_and_a_failure_stops_only_its_own():
    got = result("several-scripts")
    assert got.returncode == 1, f"exit {got.returncode}: {got.stderr}"
    runs = got.script_runs()
    assert [name for name, _ in runs] == [*SEVERAL_SCRIPTS, "-"], got.stdout
    trace = dict(runs)
    # the module loaded afresh for each: the same script, the same trace
    assert trace["first.txt"] == trace["again.txt"] and '{"flags":[1,7]}' in trace["first.txt"], got.stdout
    assert trace["-"][-1] == '{"flags":[1,7]}', got.stdout
    said = got.stderr.splitlines()
    assert len(said) == 2 and said[0].endswith("missing.txt: cannot open the script") \
        and re.search(r"failing\.txt:2: ", said[1]), got.stderr


def test_standard_input_is_one_script_only():
    got = result("two-standard-inputs")
    assert got.returncode == 2 and not got.stdout, f"exit {got.returncode}: {got.stdout!r} {got.stderr!r}"
    assert "standard input (-) can be read by one script only" in got.stderr, got.stderr


def sentence_of(job):
    got = result(job)
    assert got.returncode == 1, f"{job}: exit {got.returncode}, {got.stdout!r} {got.stderr!r}"
    return got.stderr.strip()


def test_own_checks_each_end_with_their_sentence():
    got = result("gaugecheck-own-checks")
    lines = got.stdout.splitlines()
    assert got.returncode == 0 and len(lines) == len(OWN_CHECKS), got.stdout + got.stderr
    for (what, pattern), line in zip(OWN_CHECKS, lines):
        prefix = f"{what}: gaugecheck's own check routine ({what}) "
        assert line.startswith(prefix) and re.fullmatch(pattern, line[len(prefix):]), \
            f"own check '{what}': {line!r}"


@pytest.mark.parametrize("fixture", CONTRACT)
def test_contract_fixture_sentence(fixture):
    sentence = sentence_of(f"contract-{fixture}")
    pattern = rf"-:\d+: (breaks_{fixture}: routine {HEX} |breaks_{fixture}: )?" + CONTRACT[fixture][1]
    assert re.match(pattern, sentence), f"breaks_{fixture}.gau: {sentence!r}"


# job: the sentence (a regular expression), and why
FAULTS = {
    # Wine's loader (as NT's) runs the library entry inside a handler of its
    # own and refuses the load; on Windows 9x the fault reaches gaugecheck,
    # which names it and stops rather than resume inside the loader.
    "entry-faults": r"cannot load entry_faults\.gau: its entry routine faulted as Windows loaded it "
                    r"\(Windows error \d+\)",
    "entry-leaves-a-value": r"cannot load entry_leaves_a_value\.gau: entry_leaves_a_value: its entry routine "
                            r"\(library entry\) left 1 value on the x87 stack, which must be empty on return",
    "own-control-word-trap": rf"-:1: own_control_word_trap: routine {HEX} \(gauge update\) trapped on an x87 "
                             rf"zero-divide exception at {HEX} that the control word 0x027b it had set does not mask",
    "tiny-module": r"cannot load tiny\.gau: it is not a Windows module \(Windows error 193\)",
}


@pytest.mark.parametrize("job", FAULTS)
def test_fault_sentence(job):
    sentence = sentence_of(job)
    assert re.fullmatch(FAULTS[job], sentence), f"{job}: {sentence!r}"


def test_a_path_with_forward_slashes_loads():
    """Windows 95's loader needs backslashes; gaugecheck gives it them."""
    got = result("forward-slashes")
    assert got.returncode == 0 and '{"flags":[1,7]}' in got.stdout, got.stderr


def test_without_a_temporary_folder_only_the_switch_fails():
    got = result("temp-absent")
    lines = got.stdout.splitlines()
    text = " ".join(got.stdout.split())
    for gauge in ALL_GAUGES:
        line = next(l for l in lines if l.startswith(f"{gauge}.gau "))
        if gauge == SWITCH:
            assert "FAIL" in line and "the temporary folder (TEMP) C:\\users\\" in text, got.stdout
            assert "Make sure the folder that TEMP names exists" in text, got.stdout
        else:
            assert re.match(rf"{gauge}\.gau \(version [\d.]+\): PASS \(\d+ checks\)", line), line
    assert got.returncode == 1


def test_a_stale_folder_of_an_ended_run_is_removed():
    got = result("temp-stale-folder")
    assert got.returncode == 0
    assert got.temp_left == ["gaugecheck-notanumber", "gaugecheck-notanumber/keep.txt", "other", "other/keep.txt"]


def test_no_run_leaves_anything_in_the_temporary_folder():
    left = {}
    for folder in sorted((BATCH / "jobs").iterdir()):
        if folder.name in ("temp-stale-folder",) or not (folder / "rc").is_file():
            continue
        got = result(folder.name)
        if got.temp_left:
            left[folder.name] = got.temp_left
    assert not left, f"left in %TEMP%: {left}"


# job: (exit, the sentence after the path)
FSSOUND = {
    "fssound-standin": (0, "it has the entries 7, 9 and 14 that the boost pump switch uses: the switch can load "
                           "with it."),
    "fssound-lacks-14": (1, "it lacks entry 14 of the entries 7, 9 and 14 that the boost pump switch uses: the "
                            "switch will not load with it."),
    "fssound-not-a-library": (1, "not a 32-bit Windows library, so not an FSSound.dll the switch can use."),
}


@pytest.mark.parametrize("job", FSSOUND)
def test_fssound_report(job):
    code, sentence = FSSOUND[job]
    got = result(job)
    text = " ".join(got.stdout.split())
    assert got.returncode == code and text.endswith(sentence), f"{job}: exit {got.returncode}, {got.stdout!r}"
