"""gaugecheck.exe, the second host, run under Debian's 32-bit Wine: one
prefix under the build folder (made by the wine.prefix test), one Wine
server kept for the whole test run, nothing shown on a display.

Where this machine cannot run 32-bit x86 programs natively (ia32_probe
says why), Wine is not run at all: its tests are skipped with that
sentence, and scripts/test.sh says at its end that the second host was not
run."""
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "gauges"))

from bench import DIST  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
WINE = os.environ.get("WEXA_WINE", "/usr/lib/wine/wine")
WINESERVER = os.environ.get("WEXA_WINESERVER", "/usr/lib/wine/wineserver32")
PREFIX = Path(os.environ.get("WEXA_WINEPREFIX", ROOT / "build" / "wine-prefix"))
PROBE = os.environ.get("WEXA_IA32_PROBE", str(ROOT / "build" / "tests" / "wine" / "ia32_probe"))
GAUGECHECK = Path(os.environ.get("WEXA_GAUGECHECK", DIST / "gaugecheck.exe"))

# Wine's helper processes off, no debug output, no display.
ENV = {**os.environ, "WINEPREFIX": str(PREFIX), "WINESERVER": WINESERVER, "WINEDEBUG": "-all", "DISPLAY": "",
       "WAYLAND_DISPLAY": "", "WINEARCH": "win32",
       "WINEDLLOVERRIDES": "winedbg.exe,explorer.exe,winemenubuilder.exe,winedevice.exe,plugplay.exe,"
                           "svchost.exe,rpcss.exe=d"}


def unavailable():
    """None where gaugecheck.exe can run under Wine here, else the one
    sentence that says why not."""
    proc = subprocess.run([PROBE, WINE], capture_output=True, text=True, timeout=60)
    if proc.returncode == 0:
        return None
    verdict = proc.stdout.strip().rstrip(".") or f"{PROBE} exited {proc.returncode}"
    return f"{verdict}; gaugecheck.exe (the second host) is not run under Wine."


def windows_path(path):
    """The path as a Windows program in the prefix names it (drive Z: is /)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def gaugecheck(*args, script=None, timeout=300):
    """Runs gaugecheck.exe with `args` (paths given as Path are turned into
    Windows paths); returns the CompletedProcess, text on both streams."""
    words = [windows_path(a) if isinstance(a, Path) else str(a) for a in args]
    return subprocess.run([WINE, str(GAUGECHECK), *words], input=script, capture_output=True, text=True,
                          timeout=timeout, env=ENV)
