"""The users' self-test, `gaugecheck.exe [FOLDER]`: all four modules pass;
a folder of mutants fails, each with its sentence, and the exit says so."""
import re
from pathlib import Path

from bench import ALL_GAUGES, module
from mutants import MUTANTS, folder
from second_host import Here, Job, result


def jobs():
    return [
        Job("self-test-dist", [Here("Gauges")],
            layout={f"Gauges/{g}.gau": Path(module(g)) for g in ALL_GAUGES}),
        Job("self-test-mutants", [Here("Gauges")],
            layout={f"Gauges/{gauge}.gau": Path(module(gauge, folder(m))) for m, (gauge, _) in MUTANTS.items()}),
    ]


def test_every_module_passes():
    got = result("self-test-dist")
    lines = got.stdout.splitlines()
    for gauge in ALL_GAUGES:
        assert any(re.fullmatch(rf"{gauge}\.gau: PASS \(\d+ checks\)", l) for l in lines), \
            f"{gauge}: {got.stdout}"
    assert lines[-1] == f"{len(ALL_GAUGES)} passed, 0 failed" and got.returncode == 0, got.stdout + got.stderr


def test_each_mutant_fails():
    got = result("self-test-mutants")
    lines = got.stdout.splitlines()
    for mutant, (gauge, fault) in MUTANTS.items():
        line = next((l for l in lines if l.startswith(f"{gauge}.gau: ")), None)
        assert line and line.startswith(f"{gauge}.gau: FAIL: "), f"mutant {mutant} ({fault}): {line!r}"
    assert lines[-1] == f"0 passed, {len(MUTANTS)} failed" and got.returncode != 0, got.stdout
