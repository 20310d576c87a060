"""The users' self-test, `gaugecheck.exe [FOLDER]`: all four modules pass;
a folder of mutants fails, each with its sentence, and the exit says so."""
import re
import shutil

from bench import ALL_GAUGES, DIST
from mutants import MUTANTS, folder
from wine import gaugecheck


def test_every_module_passes():
    proc = gaugecheck(DIST)
    lines = proc.stdout.splitlines()
    for gauge in ALL_GAUGES:
        assert any(re.fullmatch(rf"{gauge}\.gau: PASS \(\d+ checks\)", l) for l in lines), \
            f"{gauge}: {proc.stdout}"
    assert lines[-1] == f"{len(ALL_GAUGES)} passed, 0 failed" and proc.returncode == 0, proc.stdout + proc.stderr


def test_each_mutant_fails(tmp_path):
    for mutant, (gauge, _) in MUTANTS.items():
        shutil.copy(folder(mutant) / f"{gauge}.gau", tmp_path)
    proc = gaugecheck(tmp_path)
    lines = proc.stdout.splitlines()
    for mutant, (gauge, fault) in MUTANTS.items():
        line = next((l for l in lines if l.startswith(f"{gauge}.gau: ")), None)
        assert line and line.startswith(f"{gauge}.gau: FAIL: "), f"mutant {mutant} ({fault}): {line!r}"
    assert lines[-1] == f"0 passed, {len(MUTANTS)} failed" and proc.returncode != 0, proc.stdout
