"""The loaders agree: the image Wine's loader made of each module (written
by gaugecheck.exe --dump-image, at the module's preferred base and, with
--away, somewhere else) against the bench's image of the same file at the
same base, byte for byte but for the import slots, where each host binds
its own functions."""
import tempfile
from pathlib import Path

import pytest

from bench import ALL_GAUGES, module
from images import bench_image, differences, iat_slots, parse_base_line
from wine import gaugecheck


def wine_image(path, away):
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "image.bin"
        proc = gaugecheck("--dump-image", Path(path), out, *(["--away"] if away else []))
        assert proc.returncode == 0, f"gaugecheck.exe --dump-image exited {proc.returncode}: {proc.stderr.strip()}"
        return parse_base_line(proc.stdout), out.read_bytes()


@pytest.mark.parametrize("away", [False, True], ids=["preferred base", "away"])
@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_wine_and_bench_images_are_the_same(gauge, away):
    path = module(gauge)
    base, theirs = wine_image(path, away)
    got_base, ours = bench_image(path, base)
    assert got_base == base
    wrong = differences(path, ours, theirs, allowed=iat_slots(path))
    assert not wrong, f"{gauge} at {base:#010x}: the bench's image (left) and Wine's differ:\n" + "\n".join(wrong)
