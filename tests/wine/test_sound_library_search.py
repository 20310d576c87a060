"""Where Windows finds FSSound.dll for the switch: a host program of our own
(fixtures/stand_in_host.c) in a simulator-like folder loads the switch from
its Gauges folder the ways a host program may, started in its own folder
(as its shortcut starts it) or elsewhere (as from a command prompt), with a
stand-in FSSound.dll (gaugecheck's, which has ordinals 7, 9 and 14) in turn
in the program's folder, in Gauges, in the folder it was started in, and
nowhere.  The expectation of each row is Windows' documented search order
for the libraries a DLL imports: the program's folder, then the current
folder (then the system folders and PATH); a DLL loaded by full path with
LOAD_WITH_ALTERED_SEARCH_PATH has its own folder searched in place of the
program's.  readme.txt's advice is the folder that loads in every row: the
simulator's own folder."""
import os
from pathlib import Path

import pytest

from bench import SWITCH, module
from second_host import Here, Job, result

FIXTURES = Path(os.environ.get("WEXA_SECOND_HOST_FIXTURES", ""))
STANDIN = Path(os.environ.get("WEXA_STANDIN", ""))
SWITCH_IN_GAUGES = f"Sim/Gauges/{SWITCH}.gau"

# where FSSound.dll lies, as a path in the job's folder (None: nowhere)
PLACES = {"program's folder": "Sim", "Gauges": "Sim/Gauges", "start folder": "Start", "nowhere": None}

# (way, started in, FSSound.dll in) -> loads
ROWS = {}
for place in PLACES:
    for start in ("Sim", "Start"):
        if start == "Sim" and place == "start folder":
            continue  # that is the program's folder
        searched = {"Sim", start} if place else set()
        where = PLACES[place]
        ROWS[("plain, relative", start, place)] = where in searched if start == "Sim" else None
        ROWS[("plain, full path", start, place)] = where in searched
        ROWS[("altered search path", start, place)] = where in {"Sim/Gauges", start}
ROWS = {k: v for k, v in ROWS.items() if v is not None}  # a relative path names Gauges from Sim only

WAYS = {"plain, relative": "plain", "plain, full path": "full", "altered search path": "altered"}


def job_name(row):
    way, start, place = row
    return "search-" + "-".join(w.replace(" ", "_").replace(",", "").replace("'", "") for w in (way, start, place))


def jobs():
    out = []
    for row in ROWS:
        way, start, place = row
        layout = {"Sim/stand_in_host.exe": FIXTURES / "stand_in_host.exe", SWITCH_IN_GAUGES: Path(module(SWITCH)),
                  "Start": None}
        if PLACES[place]:
            layout[f"{PLACES[place]}/FSSound.dll"] = STANDIN
        target = "Gauges\\" + f"{SWITCH}.gau" if way == "plain, relative" else Here(SWITCH_IN_GAUGES)
        out.append(Job(job_name(row), [WAYS[way], target], program=Here("Sim/stand_in_host.exe"),
                       cwd=Here(start), layout=layout))
    return out


@pytest.mark.parametrize("row", ROWS, ids=lambda r: f"{r[0]}, started in {r[1]}, FSSound.dll in {r[2]}")
def test_where_windows_finds_the_sound_library(row):
    got = result(job_name(row))
    loads = got.returncode == 0 and got.stdout.strip() == "loaded"
    assert loads == ROWS[row], f"{row}: expected {'loaded' if ROWS[row] else 'not loaded'}, got {got.stdout!r}"

