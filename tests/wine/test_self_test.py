"""The users' self-test, `gaugecheck.exe [FOLDER]`, as people meet it: the
folders it finds by itself (the archive's layout, a simulator's Gauges
folder above it, beside it), every gauge listed as PASS, FAIL or MISSING,
the exit code, CRLF line ends and lines that fit an 80-column console, a
folder as a user types it, the report file and the sums; and the mutants,
each failed."""
import hashlib
import re
from pathlib import Path

import pytest

from bench import ALL_GAUGES, OIL, module
from mutants import MUTANTS, folder
from second_host import GAUGECHECK, Here, Job, result

GAUGES = {f"{g}.gau": Path(module(g)) for g in ALL_GAUGES}
# a folder name with a space and a letter beyond ASCII (in Windows-1252,
# the ANSI code page Wine gives the program here)
ODD_FOLDER = "My Gauges \u00e9"


def placed(prefix, gauges=GAUGES):
    return {f"{prefix}{name}": path for name, path in gauges.items()}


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
        Job("self-test-nothing-found", [], program=Here("Tools/gaugecheck.exe"),
            layout={"Tools/gaugecheck.exe": GAUGECHECK}),
        Job("self-test-one-missing", [Here("Gauges")], layout=placed("Gauges/", three)),
        Job("self-test-only-present", [Here("Gauges"), "--only-present"], layout=placed("Gauges/", three)),
        # "C:\My Gauges\" as typed reaches the program as C:\My Gauges"
        Job("self-test-odd-folder", [Here(ODD_FOLDER, suffix='"')], layout=placed(f"{ODD_FOLDER}/")),
        Job("self-test-report", [Here("Gauges"), "--report", Here("report.txt"), "--sums"], layout=placed("Gauges/")),
        Job("gaugecheck-version", ["--version"]),
        # as when its console is its own: it waits for Enter before closing
        Job("gaugecheck-pause", ["--version", "--pause"], stdin="\r\n"),
        Job("gaugecheck-help", ["/?"]),
    ]


def gauge_lines(stdout):
    """{module file: its line}, a wrapped line joined again."""
    joined = []
    for line in stdout.splitlines():
        if line.startswith("  ") and joined:
            joined[-1] += " " + line.strip()
        else:
            joined.append(line)
    return {l.split(": ", 1)[0]: l for l in joined if l.startswith("Wexa_")}


def test_every_module_passes():
    got = result("self-test-dist")
    lines = got.stdout.splitlines()
    assert any(re.fullmatch(r"gaugecheck's own checks: PASS \(\d+\)", l) for l in lines), got.stdout
    found = gauge_lines(got.stdout)
    for gauge in ALL_GAUGES:
        assert re.fullmatch(rf"{gauge}\.gau: PASS \(\d+ checks\)", found.get(f"{gauge}.gau", "")), got.stdout
    assert lines[-1] == f"{len(ALL_GAUGES)} passed, 0 failed, 0 missing" and got.returncode == 0, \
        got.stdout + got.stderr


def test_each_mutant_fails():
    got = result("self-test-mutants")
    found = gauge_lines(got.stdout)
    for mutant, (gauge, fault) in MUTANTS.items():
        line = found.get(f"{gauge}.gau", "")
        assert line.startswith(f"{gauge}.gau: FAIL: case "), f"mutant {mutant} ({fault}): {line!r}"
    assert "What to do: copy this gauge again" in got.stdout
    assert f"0 passed, {len(MUTANTS)} failed, 0 missing" in got.stdout and got.returncode == 1, got.stdout


def test_a_failure_says_what_came_back():
    """The threshold one double low: the lamp goes dark one double early,
    and the failure shows the flags that came instead."""
    got = result("self-test-mutants")
    text = " ".join(got.stdout.split())
    assert re.search(r'Wexa_Warn_Fuel_Press\.gau: FAIL: case "lit just below 8 psi \(the largest double below '
                     r'1152 psf\)" \(02-lit-just-below-8-psi\.txt\): case:\d+: expected \{"flags":\[1,7\]\}; came '
                     r'instead: \{"flags":\[1,1073741831\]\}', text), got.stdout


# job: the folder line's end, as gaugecheck says where it looked
FOUND = {
    "self-test-archive-layout": r"Wexa_Gauges\\Gauges \(the Gauges folder beside gaugecheck\.exe's own\)",
    "self-test-simulator-layout": r"FS2002\\Gauges \(the Gauges folder of a folder above gaugecheck\.exe\)",
    "self-test-beside": r"\\Gauges \(beside gaugecheck\.exe\)",
}


@pytest.mark.parametrize("job", FOUND)
def test_it_finds_the_gauges_by_itself(job):
    got = result(job)
    text = " ".join(got.stdout.split())
    assert re.search(r"Checking the gauges in \S+" + FOUND[job], text), got.stdout
    assert got.stdout.splitlines()[-1] == f"{len(ALL_GAUGES)} passed, 0 failed, 0 missing" and got.returncode == 0, \
        got.stdout


def test_it_says_where_it_looked_when_it_finds_nothing():
    got = result("self-test-nothing-found")
    assert got.returncode == 1 and "found no Wexa gauges (Wexa_*.gau) beside it" in " ".join(got.stdout.split())


def test_a_missing_gauge_fails_the_test():
    got = result("self-test-one-missing")
    line = gauge_lines(got.stdout)[f"{OIL}.gau"]
    assert line.startswith(f"{OIL}.gau: MISSING: not in "), line
    assert f"{len(ALL_GAUGES) - 1} passed, 0 failed, 1 missing" in got.stdout and got.returncode == 1, got.stdout


def test_only_present_checks_what_is_there():
    got = result("self-test-only-present")
    assert gauge_lines(got.stdout)[f"{OIL}.gau"].startswith(f"{OIL}.gau: not checked: not in ")
    assert f"{len(ALL_GAUGES) - 1} passed, 0 failed, 0 missing" in got.stdout and got.returncode == 0, got.stdout


def test_a_folder_as_typed_with_space_accent_and_trailing_quote():
    got = result("self-test-odd-folder")
    assert got.returncode == 0, got.stdout + got.stderr
    # written in the ANSI code page, as a file the editors of the time read
    raw = got.raw("stdout")
    assert ODD_FOLDER.encode("cp1252") in raw.replace(b"\r\n  ", b" "), raw[:400]


@pytest.mark.parametrize("job", ["self-test-dist", "self-test-mutants", "self-test-one-missing",
                                 "self-test-nothing-found", "gaugecheck-help"])
def test_lines_end_in_crlf_and_fit_80_columns(job):
    raw = result(job).raw("stdout")
    assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""), raw[:200]
    wide = [l for l in raw.split(b"\r\n") if len(l) > 79]
    assert not wide, f"{job}: lines over 79 columns: {wide[:3]}"


def test_the_report_holds_what_was_shown_and_the_sums_are_right():
    got = result("self-test-report")
    assert got.returncode == 0, got.stdout + got.stderr
    report = (got.folder / "report.txt").read_bytes()
    shown = got.raw("stdout")
    assert shown.startswith(report) and shown[len(report):].startswith(b"The report is in "), (report, shown)
    for name, path in GAUGES.items():
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        assert f"{digest}  {name}\r\n".encode() in report, f"{name}: {digest} not in the report"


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
