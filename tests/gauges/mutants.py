"""The mutants: each module built from a copy of its sources with one fault
put in (cmake/mutants.cmake), never shipped.  Both hosts' tests show that
their checks catch each one."""
import os
from pathlib import Path

from bench import GAUGES, PROP, ROOT, SWITCH

MUTANTS_DIR = Path(os.environ.get("WEXA_MUTANTS", ROOT / "build" / "mutants"))

# mutant: (module, the fault); a lamp's is named for its preview prefix
# (fuel_threshold_ulp), as cmake/mutants.cmake names it.
MUTANTS = {
    **{f"{g.preview}_threshold_ulp": (m, f"threshold {g.threshold_psf:g} psf made one double lower")
       for m, g in GAUGES.items() if g.kind == "pressure_lamp"},
    "prop_no_x87_bracket": (PROP, "lever arithmetic without its own x87 control word"),
    "switch_clobbers_esi": (SWITCH, "click handler returns with ESI changed"),
}


def folder(mutant):
    return MUTANTS_DIR / mutant
