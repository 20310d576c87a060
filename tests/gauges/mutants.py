"""The mutants: each module built from a copy of its sources with one fault
put in (cmake/mutants.cmake), never shipped.  Both hosts' tests show that
their checks catch each one."""
import os
from pathlib import Path

from bench import FUEL, OIL, PROP, ROOT, SWITCH

MUTANTS_DIR = Path(os.environ.get("WEXA_MUTANTS", ROOT / "build" / "mutants"))

# mutant: (module, the fault)
MUTANTS = {
    "fuel_threshold_ulp": (FUEL, "threshold 1152 psf made one double lower"),
    "oil_threshold_ulp": (OIL, "threshold 2880 psf made one double lower"),
    "prop_no_x87_bracket": (PROP, "lever arithmetic without its own x87 control word"),
    "switch_clobbers_esi": (SWITCH, "click handler returns with ESI changed"),
}


def folder(mutant):
    return MUTANTS_DIR / mutant
