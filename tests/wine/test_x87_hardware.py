"""The x87 tables of tests/gauges/x87_tables.py (the lamps' thresholds and
their neighbours, every lever row of the listed heights, the needle's cap)
through gaugecheck.exe on the second host's x87, under all 24 control
words: the results must equal the double-precision steps.  Under the 12
unmasked ones an exception traps, and gaugecheck.exe checks the status
word after every call for a flag the control word unmasks: a run must end
with neither.

Each table is one job: gaugecheck.exe runs the table's 24 scripts (one
per control word, each starting with its fpu step) one after another,
each with the module loaded afresh, as 24 processes would; a Windows
process costs most of a second in the emulated PC."""
import functools
import json
from pathlib import Path

import pytest

from bench import FUEL, OIL, PROP, module
from second_host import Content, Here, Job, result
from x87_tables import (SETTINGS, lamp_script, lamp_wrong, lever_script, lever_wrong, needle_script,
                        needle_wrong)

# table -> (gauge, script of a setting)
TABLES = {
    FUEL: (FUEL, lambda setting: lamp_script(FUEL, setting)),
    OIL: (OIL, lambda setting: lamp_script(OIL, setting)),
    "lever": (PROP, lever_script),
    "needle": (PROP, needle_script),
}


def job_name(table):
    return f"x87-{table}"


def script_name(setting):
    return f"{setting.replace(' ', '_')}.txt"


def jobs():
    out = []
    for table, (gauge, script) in TABLES.items():
        out.append(Job(job_name(table), ["run", Path(module(gauge)), *(Here(script_name(s)) for s in SETTINGS)],
                       layout={script_name(s): Content(script(s)) for s in SETTINGS}))
    return out


@functools.lru_cache(maxsize=None)
def runs_of(table):
    """(each script's name and its trace, in the order they ran); the job's result."""
    got = result(job_name(table))
    return [(name, [json.loads(l) for l in lines]) for name, lines in got.script_runs()], got


def trace_of(table, setting):
    """The trace of the table's run under the setting; a trap, an unmasked
    flag left or any other error fails with gaugecheck's own sentence."""
    runs, got = runs_of(table)
    runs = dict(runs)
    name = script_name(setting)
    said = [l for l in got.stderr.splitlines() if name in l]
    assert not said, f"gaugecheck.exe, {table} table under fpu {setting}: {said[0]}"
    assert got.returncode in (0, 1), f"gaugecheck.exe, {table} table, exited {got.returncode}: {got.stderr.strip()}"
    assert name in runs, f"gaugecheck.exe, {table} table, ran no script {name} (exit {got.returncode}): " \
                         f"{got.stderr.strip()}"
    return runs[name]


@pytest.mark.parametrize("table", TABLES)
def test_every_setting_ran_once_in_order(table):
    runs, got = runs_of(table)
    assert [name for name, _ in runs] == [script_name(s) for s in SETTINGS]
    assert got.returncode == 0, got.stderr


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_lamp_decision_on_hardware(lamp, setting):
    wrong = lamp_wrong(lamp, trace_of(lamp, setting))
    assert not wrong, f"{lamp} under fpu {setting} on the second host: (psf, got, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_lever_value_on_hardware(setting):
    wrong = lever_wrong(trace_of("lever", setting))
    assert not wrong, f"fpu {setting} on the second host: (height, y, sent, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_needle_value_on_hardware(setting):
    wrong = needle_wrong(trace_of("needle", setting))
    assert not wrong, f"fpu {setting} on the second host: (value, out, expected) {wrong[:5]}"
