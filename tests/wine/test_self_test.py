"""The users' self-test, `gaugecheck.exe [FOLDER]`, as people meet it: the
folders it finds by itself (the archive's layout, a simulator's Gauges
folder above it, beside it, beside the simulator's program), every gauge
listed as PASS, FAIL or MISSING with its file version, the exit code, CRLF
line ends and lines that fit an 80-column console however deep the
folder, a folder as a user types it, the report file (and one that cannot
be written) and the sums; the mutants, each failed in words and told as
not this pack's copy; and, in a simulator's folders beside a stand-in
simulator (fixtures/stand_in_simulator.c, FS2002.exe) that loads the gauges
as the simulator does, the switch's verdict held to whether that program
loads it, for each place FSSound.dll may lie."""
import hashlib
import os
import re
from pathlib import Path

import pefile
import pytest

from bench import ALL_GAUGES, FUEL, GAUGES as TABLE, OIL, SWITCH, module
from mutants import MUTANTS, folder
from second_host import BATCH, GAUGECHECK, Here, Job, result

GAUGES = {f"{g}.gau": Path(module(g)) for g in ALL_GAUGES}
FIXTURES = Path(os.environ.get("WEXA_SECOND_HOST_FIXTURES", ""))
STANDIN = Path(os.environ.get("WEXA_STANDIN", ""))
SIMULATOR = FIXTURES / "stand_in_simulator" / "FS2002.exe"
LACKS_14 = FIXTURES / "fssound_lacks_14" / "FSSound.dll"
# a folder name with a space and a letter beyond ASCII (in Windows-1252,
# the ANSI code page Wine gives the program here)
ODD_FOLDER = "My Gauges \u00e9"


# A folder name longer than a line, so that a path through it is broken
# both after a backslash and, within the name, where the line ends.  The
# folder holds no gauge, so that nothing is loaded from it: a checkout
# deep enough for Windows' 260 characters to a file still takes the path
# (the job's folder lies in the checkout's build folder).
DEEP_FOLDER = "Deep" + "_" * 76


def placed(prefix, gauges=GAUGES):
    return {f"{prefix}{name}": path for name, path in gauges.items()}


# In a simulator's folders: (the simulator's program, where FSSound.dll lies
# and which copy: None for nowhere) -> whether the simulator loads the
# switch.  Windows searches the simulator's own folder for what a gauge
# imports, not the Gauges folder (test_sound_library_search.py), and a
# copy without entry 14 is refused.
PLACEMENTS = {
    "nowhere": ("FS2002.exe", None, None, False),
    "only-in-gauges": ("FS2002.exe", "Sim/Gauges/FSSound.dll", STANDIN, False),
    "beside-the-program": ("FS2002.exe", "Sim/FSSound.dll", STANDIN, True),
    "lacking-entry-14": ("FS2002.exe", "Sim/FSSound.dll", LACKS_14, False),
    "fs2000-nowhere": ("FS2000.exe", None, None, False),
}
# and the sentence that says why the simulator will not load the switch
NOT_LOADED_BECAUSE = {
    "nowhere": r"the simulator will not load it: Windows finds no FSSound\.dll for it, in \S+\\Sim or in "
               r"Windows' own folders\.",
    "only-in-gauges": r"the simulator will not load it: its FSSound\.dll is in \S+\\Sim\\Gauges alone, and "
                      r"Windows does not look in the Gauges folder when the simulator loads a gauge\.",
    "lacking-entry-14": r"the simulator will not load it: Windows takes \S+\\Sim\\FSSound\.dll for its "
                        r"FSSound\.dll \(the simulator's own folder, where Windows looks first\), and that copy "
                        r"lacks entry 14 of the entries 7, 9 and 14 that the switch calls\.",
    "fs2000-nowhere": r"the simulator will not load it: Windows finds no FSSound\.dll for it",
}
# the fix each gives
FIX = {
    "nowhere": r"What to do: this pack does not include FSSound\.dll\. Put a copy that has the entries 7, 9 and "
               r"14 into \S+\\Sim, beside FS2002\.exe",
    "only-in-gauges": r"What to do: move FSSound\.dll from \S+\\Sim\\Gauges into \S+\\Sim, beside "
                      r"FS2002\.exe, where Windows looks first\.",
    "lacking-entry-14": r"What to do: the switch needs a copy of FSSound\.dll that has the entries 7, 9 and 14 in "
                        r"\S+\\Sim\\FSSound\.dll's place\.",
    "fs2000-nowhere": r"into \S+\\Sim, beside FS2000\.exe",
}


def other_copies():
    """Copies of gauges that are not this pack's, written beside the batch:
    the oil lamp with an older file version in its version resource (its
    code as this pack's, so it passes), and the fuel lamp cut short as a
    download that stopped early."""
    out = BATCH.parent / "second-host-other-copies"
    out.mkdir(parents=True, exist_ok=True)
    pe = pefile.PE(str(module(OIL)))
    fixed = pe.VS_FIXEDFILEINFO[0]
    data = bytearray(pe.__data__)
    at = fixed.get_file_offset() + 8  # FileVersionMS: major << 16 | minor
    data[at:at + 4] = (OLDER_VERSION[0] << 16 | OLDER_VERSION[1]).to_bytes(4, "little")
    pe.close()
    (out / f"{OIL}.gau").write_bytes(data)
    # stopped inside its headers
    (out / f"{FUEL}.gau").write_bytes(Path(module(FUEL)).read_bytes()[:256])
    return {f"Gauges/{g}.gau": out / f"{g}.gau" for g in (OIL, FUEL)}


OLDER_VERSION = (1, 0)


def simulator_layout(placement):
    program, where, copy, _ = PLACEMENTS[placement]
    layout = {**placed("Sim/Gauges/"), f"Sim/{program}": SIMULATOR, "Sim/Gauges/gaugecheck.exe": GAUGECHECK}
    if where:
        layout[where] = copy
    return layout


def simulator_jobs():
    out = []
    for placement, (program, _, _, _) in PLACEMENTS.items():
        layout = simulator_layout(placement)
        # the self-test as the readme has it: copied into Gauges and started there
        out.append(Job(f"self-test-in-simulator-{placement}", [], program=Here("Sim/Gauges/gaugecheck.exe"),
                       cwd=Here("Sim/Gauges"), layout=layout))
        # the simulator, started in its own folder as its shortcut starts it
        out.append(Job(f"simulator-{placement}", [], program=Here(f"Sim/{program}"), cwd=Here("Sim"),
                       layout=layout))
    return out


def jobs():
    three = {n: p for n, p in GAUGES.items() if not n.startswith(OIL)}
    return [
        Job("self-test-dist", [Here("Gauges")], layout=placed("Gauges/")),
        Job("self-test-mutants", [Here("Gauges")],
            layout={f"Gauges/{gauge}.gau": Path(module(gauge, folder(m))) for m, (gauge, _) in MUTANTS.items()}),
        # Tools\gaugecheck.exe beside Gauges\, as the archive has them
        Job("self-test-archive-layout", [], program=Here("Wexa_Gauges/Tools/gaugecheck.exe"),
            layout={**placed("Wexa_Gauges/Gauges/"), "Wexa_Gauges/Tools/gaugecheck.exe": GAUGECHECK}),
        # deeper in a simulator's folder, its Gauges folder above
        Job("self-test-simulator-layout", [], program=Here("FS2002/Addons/Wexa/Tools/gaugecheck.exe"),
            cwd=Here("FS2002/Addons"),
            layout={**placed("FS2002/Gauges/"), "FS2002/Addons/Wexa/Tools/gaugecheck.exe": GAUGECHECK}),
        Job("self-test-beside", [], program=Here("Gauges/gaugecheck.exe"),
            layout={**placed("Gauges/"), "Gauges/gaugecheck.exe": GAUGECHECK}),
        # in the simulator's own folder, beside FS2002.exe: its Gauges folder
        Job("self-test-beside-the-simulator", [], program=Here("FS2002/gaugecheck.exe"), cwd=Here("FS2002"),
            layout={**placed("FS2002/Gauges/"), "FS2002/gaugecheck.exe": GAUGECHECK, "FS2002/FS2002.exe": SIMULATOR,
                    "FS2002/FSSound.dll": STANDIN}),
        Job("self-test-nothing-found", [], program=Here("Tools/gaugecheck.exe"),
            layout={"Tools/gaugecheck.exe": GAUGECHECK}),
        Job("self-test-one-missing", [Here("Gauges")], layout=placed("Gauges/", three)),
        Job("self-test-only-present", [Here("Gauges"), "--only-present"], layout=placed("Gauges/", three)),
        # "C:\My Gauges\" as typed reaches the program as C:\My Gauges"
        Job("self-test-odd-folder", [Here(ODD_FOLDER, suffix='"')], layout=placed(f"{ODD_FOLDER}/")),
        Job("self-test-report", [Here("Gauges"), "--report", Here("report.txt"), "--sums"], layout=placed("Gauges/")),
        *(Job(f"self-test-report-{name}", [Here("Gauges"), "--report", Here(report)],
              layout={**placed("Gauges/"), **extra}) for name, (report, extra, _) in REPORT_PROBLEMS.items()),
        Job("self-test-deep-folder", [Here(f"{DEEP_FOLDER}/Gauges")], layout={f"{DEEP_FOLDER}/Gauges": None}),
        Job("self-test-other-copies", [Here("Gauges")], layout={**placed("Gauges/"), **other_copies()}),
        # the same in a simulator's folders without FSSound.dll: only the
        # switch needs it
        Job("self-test-other-copies-in-simulator", [Here("Sim/Gauges")],
            layout={**placed("Sim/Gauges/"), "Sim/FS2002.exe": SIMULATOR,
                    **{f"Sim/{k}": v for k, v in other_copies().items()}}),
        Job("self-test-changed-copy-sums", [Here("Gauges"), "--sums"],
            layout={**placed("Gauges/"), f"Gauges/{FUEL}.gau": Path(module(FUEL, folder("fuel_threshold_ulp")))}),
        *simulator_jobs(),
        Job("gaugecheck-version", ["--version"]),
        # as when its console is its own: it waits for Enter before closing
        Job("gaugecheck-pause", ["--version", "--pause"], stdin="\r\n"),
        Job("gaugecheck-help", ["/?"]),
    ]


def paragraphs(stdout):
    """The output's paragraphs, each a line with its wrapped lines (those
    that start with two blanks) joined again: at a blank, or with none
    after a backslash, where a path longer than a line was broken."""
    joined = []
    for line in stdout.splitlines():
        if line.startswith("  ") and joined:
            joined[-1] += ("" if joined[-1].endswith("\\") else " ") + line.strip()
        else:
            joined.append(line)
    return joined


GAUGE_LINE = re.compile(r"(Wexa_\w+\.gau)(?: \((?:version ([\d.]+)|no file version)\))?: (.*)")


def gauge_lines(stdout):
    """{module file: its verdict}, the text after "NAME.gau (version V): "."""
    return {m[1]: m[3] for m in map(GAUGE_LINE.fullmatch, paragraphs(stdout)) if m}


def versions(stdout):
    """{module file: the file version its line gives}"""
    return {m[1]: m[2] for m in map(GAUGE_LINE.fullmatch, paragraphs(stdout)) if m}


def after_gauge(stdout, gauge):
    """The paragraphs after a gauge's line, up to the next gauge's or the total."""
    lines = paragraphs(stdout)
    at = next(i for i, l in enumerate(lines) if l.startswith(f"{gauge}.gau"))
    rest = []
    for line in lines[at + 1:]:
        if GAUGE_LINE.fullmatch(line) or re.fullmatch(r"\d+ passed, .*", line):
            break
        rest.append(line)
    return rest


def test_every_module_passes():
    got = result("self-test-dist")
    lines = got.stdout.splitlines()
    assert any(re.fullmatch(r"gaugecheck's own checks: PASS \(\d+\)", l) for l in lines), got.stdout
    found = gauge_lines(got.stdout)
    for gauge in ALL_GAUGES:
        stand_in = ", with gaugecheck's own stand-in for FSSound\\.dll" if gauge == SWITCH else ""
        assert re.fullmatch(rf"PASS \(\d+ checks{stand_in}\)", found.get(f"{gauge}.gau", "")), got.stdout
        # this pack's own file: nothing more said of it
        assert after_gauge(got.stdout, gauge) == [], got.stdout
    assert lines[-1] == f"{len(ALL_GAUGES)} passed, 0 failed, 0 missing" and got.returncode == 0, \
        got.stdout + got.stderr


def test_each_gauge_gives_its_file_version():
    got = result("self-test-dist")
    want = {f"{g}.gau": TABLE[g].version for g in ALL_GAUGES}
    assert versions(got.stdout) == want, got.stdout


# gauge: (the version its line gives, its verdict, what follows it), of
# copies that are not this pack's
OTHER_COPIES = {
    OIL: (f"{OLDER_VERSION[0]}.{OLDER_VERSION[1]}.0", r"PASS \(\d+ checks\)",
          rf"An older or changed copy: its version is {OLDER_VERSION[0]}\.{OLDER_VERSION[1]}\.0, where this pack's "
          rf"{OIL}\.gau is {re.escape(TABLE[OIL].version)}\. To use this pack's, copy it again from the Gauges "
          r"folder of Wexa_Gauges-[\d.]+\.zip\."),
    FUEL: (None, rf'FAIL: case "[^"]+": cannot load {FUEL}\.gau: it is not a Windows module',
           r"An older or changed copy: it has no file version that gaugecheck can read \(a file cut short, or not a "
           rf"gauge\), where this pack's {FUEL}\.gau is version {re.escape(TABLE[FUEL].version)}\."),
}


@pytest.mark.parametrize("job", ["self-test-other-copies", "self-test-other-copies-in-simulator"])
@pytest.mark.parametrize("gauge", OTHER_COPIES)
def test_a_copy_that_is_not_this_packs_is_told(gauge, job):
    got = result(job)
    version, verdict, told = OTHER_COPIES[gauge]
    assert versions(got.stdout)[f"{gauge}.gau"] == version, got.stdout
    assert re.match(verdict, gauge_lines(got.stdout)[f"{gauge}.gau"]), got.stdout
    assert "FSSound" not in gauge_lines(got.stdout)[f"{gauge}.gau"], got.stdout
    assert any(re.match(told, l) for l in after_gauge(got.stdout, gauge)), after_gauge(got.stdout, gauge)


def test_each_mutant_fails_and_is_not_this_packs_copy():
    got = result("self-test-mutants")
    found = gauge_lines(got.stdout)
    for mutant, (gauge, fault) in MUTANTS.items():
        line = found.get(f"{gauge}.gau", "")
        assert line.startswith("FAIL: case "), f"mutant {mutant} ({fault}): {line!r}"
        rest = " ".join(after_gauge(got.stdout, gauge))
        assert f"An older or changed copy: it is not the {gauge}.gau of this pack (its SHA-256 sum differs), " \
               "though its version is the same." in rest, f"mutant {mutant}: {rest!r}"
        # where a question goes, and what to send
        assert "ask where you got the pack (the site or the aircraft's maker it came from: the pack has no " \
               "address of its own), and send the report (gaugecheck --report report.txt), which simulator it " \
               "is, and what you did before it failed." in rest, rest
    assert f"0 passed, {len(MUTANTS)} failed, 0 missing" in got.stdout and got.returncode == 1, got.stdout


# mutant: its FAIL in words, and what it tells the pack's makers (the
# trace's own text, kept: nothing of it lost)
MUTANT_WORDS = {
    "fuel_threshold_ulp": (
        r'case "lit just below 8 psi \(the largest double below 1152 psf\)": at a fuel pressure of '
        r"1151\.9999999999998 psf \(7\.999999999999998 psi\), the lamp should be lit, and it was dark\.",
        r'selftest/Wexa_Warn_Fuel_Press/02-lit-just-below-8-psi\.txt:7: expected \{"flags":\[1,7\]\}; came '
        r'instead: \{"flags":\[1,1073741831\]\} \(line 6, flags\)'),
    "oil_threshold_ulp": (
        r"at an oil pressure of 2879\.9999999999995 psf \(19\.999999999999996 psi\), the lamp should be lit, and "
        r"it was dark\.",
        r"selftest/Wexa_Warn_Oil/02-lit-just-below-20-psi\.txt:7: expected"),
    "prop_no_x87_bracket": (
        r"after a drag to row 0 of the lever strip \(the knob's picture 160 pixels high\), the gauge should send "
        r"the propeller lever event \(65923\) with 16384 \(full forward\), and it sent the propeller lever event "
        r"\(65923\) with 16383\.",
        r'selftest/Wexa_Prop_Control/07-other-control-words\.txt:6: expected \{"call":"trigger_key_event",'
        r'"event":65923,"value":16384\}; came instead: \{"call":"trigger_key_event","event":65923,"value":16383\}'),
    "switch_clobbers_esi": (
        r'case "a click plays the click and sends the pump toggle": on a click at \(15, 25\), the gauge broke a '
        r"rule that the simulator's own code relies on, so the simulator could crash or misbehave with it\.",
        r"selftest/Wexa_Switch_Boost_Pump/01-click\.txt:3: Wexa_Switch_Boost_Pump: routine 0x[0-9a-f]{8} "
        r"\(mouse handler\) returned with ESI changed"),
}


@pytest.mark.parametrize("mutant", MUTANT_WORDS)
def test_a_failure_says_in_words_what_the_gauge_should_have_done(mutant):
    """Each mutant's FAIL: what the gauge should have done and what it
    did, in the readme's words and units, and the trace's own text for the
    pack's makers."""
    got = result("self-test-mutants")
    gauge = MUTANTS[mutant][0]
    words, detail = MUTANT_WORDS[mutant]
    verdict = gauge_lines(got.stdout)[f"{gauge}.gau"]
    assert re.search(words, verdict) and "{" not in verdict, f"{mutant}: {verdict!r}"
    makers = [l for l in after_gauge(got.stdout, gauge) if l.startswith("For the pack's makers: ")]
    assert len(makers) == 1 and re.search(detail, makers[0]), f"{mutant}: {after_gauge(got.stdout, gauge)}"


# job: the folder line's end, as gaugecheck says where it looked
FOUND = {
    "self-test-archive-layout": r"Wexa_Gauges\\Gauges \(the Gauges folder beside gaugecheck\.exe's own\)",
    "self-test-simulator-layout": r"FS2002\\Gauges \(the Gauges folder of a folder above gaugecheck\.exe\)",
    "self-test-beside": r"\\Gauges \(beside gaugecheck\.exe\)",
    "self-test-beside-the-simulator": r"FS2002\\Gauges \(the Gauges folder in gaugecheck\.exe's own folder\)",
}


@pytest.mark.parametrize("job", FOUND)
def test_it_finds_the_gauges_by_itself(job):
    got = result(job)
    assert re.search(r"Checking the gauges in \S+" + FOUND[job], " ".join(paragraphs(got.stdout))), got.stdout
    assert got.stdout.splitlines()[-1] == f"{len(ALL_GAUGES)} passed, 0 failed, 0 missing" and got.returncode == 0, \
        got.stdout


def test_it_says_where_it_looked_when_it_finds_nothing():
    got = result("self-test-nothing-found")
    assert got.returncode == 1 and "found no Wexa gauges (Wexa_*.gau) beside it" in " ".join(got.stdout.split())


def test_a_missing_gauge_fails_the_test_and_the_advice_names_the_folder():
    got = result("self-test-one-missing")
    line = gauge_lines(got.stdout)[f"{OIL}.gau"]
    folder = line.removeprefix("MISSING: not in ")
    assert line.startswith("MISSING: not in ") and folder.endswith("\\self-test-one-missing\\Gauges"), line
    assert f"{len(ALL_GAUGES) - 1} passed, 0 failed, 1 missing" in got.stdout and got.returncode == 1, got.stdout
    assert f"What to do about a missing gauge: copy it from the Gauges folder of the Wexa archive into {folder}." \
        in paragraphs(got.stdout), got.stdout


def test_only_present_checks_what_is_there():
    got = result("self-test-only-present")
    assert gauge_lines(got.stdout)[f"{OIL}.gau"].startswith("not checked: not in ")
    assert f"{len(ALL_GAUGES) - 1} passed, 0 failed, 0 missing" in got.stdout and got.returncode == 0, got.stdout


def test_a_folder_as_typed_with_space_accent_and_trailing_quote():
    got = result("self-test-odd-folder")
    assert got.returncode == 0, got.stdout + got.stderr
    # written in the ANSI code page, as a file the editors of the time read
    raw = got.raw("stdout")
    assert ODD_FOLDER.encode("cp1252") in raw.replace(b"\r\n  ", b" "), raw[:400]


@pytest.mark.parametrize("job", ["self-test-dist", "self-test-mutants", "self-test-one-missing",
                                 "self-test-nothing-found", "gaugecheck-help", "self-test-deep-folder",
                                 "self-test-report", "self-test-changed-copy-sums",
                                 *(f"self-test-in-simulator-{p}" for p in PLACEMENTS)])
def test_lines_end_in_crlf_and_fit_80_columns(job):
    """However deep the folders (a path longer than a line goes on over
    the next lines), on both output streams."""
    got = result(job)
    for stream in ("stdout", "stderr"):
        raw = got.raw(stream)
        if stream == "stderr" and not raw:
            continue
        assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""), raw[:200]
        wide = [l for l in raw.split(b"\r\n") if len(l) > 79]
        assert not wide, f"{job}: lines over 79 columns on {stream}: {wide[:3]}"


def test_a_path_longer_than_a_line_keeps_every_character():
    got = result("self-test-deep-folder")
    # the path as printed, the blank a paragraph's lines are joined with
    # taken out where a line ended inside the folder's name
    full = "Z:" + str(got.folder / DEEP_FOLDER / "Gauges").replace("/", "\\")
    for gauge in ALL_GAUGES:
        line = gauge_lines(got.stdout)[f"{gauge}.gau"]
        assert line.startswith("MISSING: not in ") and line[16:].replace(" ", "") == full, got.stdout
    advice = "What to do about a missing gauge: copy it from the Gauges folder of the Wexa archive into "
    assert any(p.startswith(advice) and p[len(advice):].replace(" ", "") == full + "." for p in paragraphs(got.stdout)), \
        got.stdout
    assert got.returncode == 1 and f"0 passed, 0 failed, {len(ALL_GAUGES)} missing" in got.stdout, got.stdout


def test_the_report_holds_what_was_shown_and_the_sums_are_right():
    got = result("self-test-report")
    assert got.returncode == 0, got.stdout + got.stderr
    report = (got.folder / "report.txt").read_bytes()
    shown = got.raw("stdout")
    assert shown.startswith(report) and shown[len(report):].startswith(b"The report is in"), (report, shown)
    for name, path in GAUGES.items():
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        assert f"{name}: this pack's\r\n  {digest}\r\n".encode() in report, f"{name}: {digest} not in the report"


def test_the_sums_tell_a_copy_that_is_not_this_packs():
    got = result("self-test-changed-copy-sums")
    changed = Path(module(FUEL, folder("fuel_threshold_ulp")))
    digest = hashlib.sha256(changed.read_bytes()).hexdigest()
    assert f"{FUEL}.gau: not this pack's (an older or changed copy)\r\n  {digest}\r\n" in got.stdout, got.stdout
    for name in GAUGES:
        if name != f"{FUEL}.gau":
            assert f"{name}: this pack's\r\n" in got.stdout, got.stdout


# job: (the report's path in the job's folder, files laid out for it, why
# Windows would not write it).  Inside the emulated PC Wine runs as root, so
# a read-only bit stops nothing: a missing folder, and a folder of the name.
REPORT_PROBLEMS = {
    "missing-folder": ("no-such-folder/report.txt", {}, "its folder does not exist (Windows error 3)"),
    "a-folder": ("report.txt", {"report.txt": None},
                 "Windows refused access (a folder of that name, a read-only file, or a folder this user may not "
                 "write to) (Windows error 5)"),
}


@pytest.mark.parametrize("problem", REPORT_PROBLEMS)
def test_a_report_that_cannot_be_written_says_why_and_the_test_still_runs(problem):
    got = result(f"self-test-report-{problem}")
    report, _, why = REPORT_PROBLEMS[problem]
    said = " ".join(paragraphs(got.stderr))
    full = "Z:" + str(got.folder / report).replace("/", "\\")
    assert said == f"gaugecheck: cannot write the report {full} because {why}; the self-test runs without it.", said
    # the test ran whole, and the exit code says the report is missing
    assert got.stdout.splitlines()[-1] == f"{len(ALL_GAUGES)} passed, 0 failed, 0 missing", got.stdout
    assert got.returncode == 1


def test_pause_waits_for_enter():
    got = result("gaugecheck-pause")
    assert got.returncode == 0 and got.stdout.endswith("\r\nPress Enter to close this window.\r\n"), got.stdout


def test_version_and_help():
    version = result("gaugecheck-version")
    pack = (Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()
    assert version.returncode == 0 and version.stdout == f"gaugecheck {pack}\r\n"
    help_text = result("gaugecheck-help").stdout
    users, _, developers = help_text.partition("For gauge developers")
    assert "--report FILE" in users and "--fssound PATH" in users and "run MODULE" not in users
    assert "run MODULE.gau" in developers and "--dump-image" in developers


# ---- in a simulator's folders ----------------------------------------------------


def simulator_loads(placement):
    """{gauge: loaded} as the stand-in simulator found."""
    got = result(f"simulator-{placement}")
    loads = dict(re.fullmatch(r"(\w+): (.*)", l).groups() for l in got.stdout.splitlines() if l)
    assert set(loads) == set(ALL_GAUGES), got.stdout
    return {g: said == "loaded" for g, said in loads.items()}


@pytest.mark.parametrize("placement", PLACEMENTS)
def test_the_switch_fails_exactly_where_the_simulator_does_not_load_it(placement):
    program, _, _, switch_loads = PLACEMENTS[placement]
    loads = simulator_loads(placement)
    # the stand-in simulator itself, against Windows' search order
    assert loads == {g: g != SWITCH or switch_loads for g in ALL_GAUGES}, loads
    got = result(f"self-test-in-simulator-{placement}")
    found = gauge_lines(got.stdout)
    text = " ".join(paragraphs(got.stdout))
    assert re.search(rf"It is the Gauges folder of the simulator in \S+\\Sim \({re.escape(program)} is there\): "
                     r"these are the gauges the simulator loads\.", text), got.stdout
    for gauge in ALL_GAUGES:
        verdict = found[f"{gauge}.gau"]
        assert verdict.startswith("PASS") == loads[gauge], f"{gauge}: {verdict!r}; the simulator: {loads[gauge]}"
    switch = found[f"{SWITCH}.gau"]
    if switch_loads:
        assert re.fullmatch(r"PASS \(\d+ checks, with gaugecheck's own stand-in for FSSound\.dll\)", switch), switch
        assert got.returncode == 0, got.stdout
    else:
        # the reason, and that its checks ran with the stand-in all the same
        assert re.fullmatch(rf"FAIL: {NOT_LOADED_BECAUSE[placement]}.* Its \d+ checks passed with gaugecheck's own "
                            r"stand-in for FSSound\.dll\.", switch), switch
        assert any(re.search(FIX[placement], l) for l in after_gauge(got.stdout, SWITCH)), \
            after_gauge(got.stdout, SWITCH)
        assert got.returncode == 1 and f"{len(ALL_GAUGES) - 1} passed, 1 failed, 0 missing" in got.stdout


# placement: what the self-test says of FSSound.dll before the gauges
FSSOUND_SAID = {
    "nowhere": r"FSSound\.dll, which the switch needs: none where Windows looks when the simulator loads a gauge "
               r"\(\S+\\Sim, then Windows' own folders\)\.",
    "only-in-gauges": r"FSSound\.dll, which the switch needs: only in \S+\\Sim\\Gauges, where Windows does not "
                      r"look when the simulator loads a gauge\.",
    "beside-the-program": r"FSSound\.dll, which the switch needs: Windows takes \S+\\Sim\\FSSound\.dll \(the "
                          r"simulator's own folder, where Windows looks first\): it has the entries 7, 9 and 14",
    "lacking-entry-14": r"FSSound\.dll, which the switch needs: Windows takes \S+\\Sim\\FSSound\.dll \(the "
                        r"simulator's own folder, where Windows looks first\): it lacks entry 14",
}


@pytest.mark.parametrize("placement", FSSOUND_SAID)
def test_it_says_which_fssound_dll_windows_takes(placement):
    got = result(f"self-test-in-simulator-{placement}")
    assert re.search(FSSOUND_SAID[placement], " ".join(paragraphs(got.stdout))), got.stdout


def test_outside_a_simulator_it_checks_the_packs_own_copies_and_no_fssound_dll():
    got = result("self-test-archive-layout")
    text = " ".join(paragraphs(got.stdout))
    assert "It is not a simulator's Gauges folder (no FS2002.exe or FS2000.exe in the folder above it): gaugecheck " \
           "checks this pack's own copies there, not the gauges a simulator loads, and does not look for " \
           "FSSound.dll." in text, got.stdout
    assert "FSSound.dll, which the switch needs" not in text, got.stdout
    switch = gauge_lines(got.stdout)[f"{SWITCH}.gau"]
    assert re.fullmatch(r"PASS \(\d+ checks, with gaugecheck's own stand-in for FSSound\.dll\)", switch), switch
