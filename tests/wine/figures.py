"""The second host's figures, printed: what the test run's batch compared
(build/second-host, written by ctest's wine.batch) and what a call into a
module costs there (a batch of its own, gaugecheck --time on each module).

    /usr/bin/python3 tests/wine/figures.py [--calls N]

Run it after `ctest --test-dir build -R wine`; it says which way the second
host ran, and labels the times as emulated where they were."""
import argparse
import json
import os
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parents[1] / "tests" / "gauges")]
os.environ.setdefault("WEXA_IA32_PROBE", str(HERE.parents[1] / "build" / "tests" / "wine" / "ia32_probe"))

import second_host  # noqa: E402
from bench import ALL_GAUGES, module  # noqa: E402
from mutants import MUTANTS  # noqa: E402
from x87_tables import SETTINGS, lamp_pressures, lever_rows, NEEDLE_VALUES, LAMPS  # noqa: E402


def batch_figures():
    batch = second_host.BATCH
    way = (batch / "way.txt").read_text().splitlines()
    print(f"second host: {way[0]}: {way[1]}")
    jobs = sorted(p.name for p in (batch / "jobs").iterdir())
    print(f"jobs in the test run's batch: {len(jobs)}")
    scripts = [j for j in jobs if j.startswith("two-hosts-")]
    lines = sum(len(second_host.result(j).stdout.splitlines()) for j in scripts)
    print(f"scripts run by both hosts: {len(scripts)}, {lines} trace lines from gaugecheck "
          f"(wine.two_hosts compares them with the bench's)")
    rows = sum(len(lamp_pressures(t)) for _, t in LAMPS.values()) + len(lever_rows()) + len(NEEDLE_VALUES)
    print(f"x87 tables: {rows} cases under each of {len(SETTINGS)} control words = {rows * len(SETTINGS)} calls "
          f"checked")
    for j in jobs:
        if j.startswith("mutant-"):
            got = second_host.result(j)
            said = got.stderr.strip() or f"exit {got.returncode}, its wrong rows found by the table"
            print(f"  {j}: {said}")
    images = [j for j in jobs if j.startswith("image-")]
    for j in images:
        got = second_host.result(j)
        print(f"  {j}: {got.stdout.strip()}, {(got.folder / 'image.bin').stat().st_size} bytes")
    own = second_host.result("gaugecheck-own-checks").stdout.splitlines()
    print(f"gaugecheck's own checks: {len(own)}")
    for line in own:
        print(f"  {line}")


def timing(calls):
    batch_dir = second_host.BATCH.parent / "second-host-figures"
    second_host.BATCH = batch_dir
    jobs = [second_host.Job(f"time-{g}", ["--time", Path(module(g)), str(calls)]) for g in ALL_GAUGES]
    way, sentence = second_host.run_batch(jobs, machines=1)
    if way is None:
        print(f"no timing: {sentence}")
        return
    label = " (emulated: QEMU's CPU, not silicon)" if way == second_host.EMULATED else ""
    print(f"cost of a call{label}, gaugecheck --time with {calls} calls each:")
    for g in ALL_GAUGES:
        got = second_host.result(f"time-{g}")
        for line in got.stdout.splitlines():
            print(f"  {g}: {line}")
        if got.returncode:
            print(f"  {g}: {got.stderr.strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20000)
    args = parser.parse_args()
    if (second_host.BATCH / "way.txt").is_file():
        batch_figures()
    else:
        print(f"no test batch in {second_host.BATCH}: run ctest --test-dir build -R wine first")
    timing(args.calls)


if __name__ == "__main__":
    main()
