"""The loaders agree: the image Wine's loader made of each module (written
by gaugecheck.exe --dump-image, at the module's preferred base and, with
--away, somewhere else) against the bench's image of the same file at the
same base, byte for byte but for the import slots, where each host binds
its own functions."""
from pathlib import Path

import pytest

from bench import ALL_GAUGES, module
from images import bench_image, differences, iat_slots, parse_base_line
from second_host import Here, Job, result

WHERE = {"preferred base": [], "away": ["--away"]}


def job_name(gauge, where):
    return f"image-{gauge}-{where.replace(' ', '_')}"


def jobs():
    return [Job(job_name(g, w), ["--dump-image", Path(module(g)), Here("image.bin"), *options])
            for g in ALL_GAUGES for w, options in WHERE.items()]


@pytest.mark.parametrize("where", WHERE)
@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_wine_and_bench_images_are_the_same(gauge, where):
    got = result(job_name(gauge, where))
    assert got.returncode == 0, f"gaugecheck.exe --dump-image exited {got.returncode}: {got.stderr.strip()}"
    base, theirs = parse_base_line(got.stdout), (got.folder / "image.bin").read_bytes()
    path = module(gauge)
    got_base, ours = bench_image(path, base)
    assert got_base == base
    wrong = differences(path, ours, theirs, allowed=iat_slots(path))
    assert not wrong, f"{gauge} at {base:#010x}: the bench's image (left) and Wine's differ:\n" + "\n".join(wrong)
