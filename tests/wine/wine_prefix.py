"""The fixture of the Wine tests: `setup` makes a fresh prefix under the
build folder and starts the one Wine server the run keeps; `cleanup` stops
it.  Both exit 77 (skipped) with the one sentence where this machine cannot
run 32-bit programs natively."""
import shutil
import subprocess
import sys

from wine import ENV, GAUGECHECK, PREFIX, SKIP, WINE, WINESERVER, unavailable


def main():
    why = unavailable()
    if why:
        print(why)
        return SKIP
    if sys.argv[1:] == ["cleanup"]:
        subprocess.run([WINESERVER, "-k"], env=ENV, timeout=60)
        return 0
    for program in (WINE, WINESERVER):
        if not shutil.which(program):
            print(f"{program} is missing: scripts/setup.sh installs 32-bit Wine (wine32:i386) on this machine.")
            return 1
    if not GAUGECHECK.is_file():
        print(f"{GAUGECHECK} is missing: the build makes it.")
        return 1
    subprocess.run([WINESERVER, "-k"], env=ENV, capture_output=True, timeout=60)  # one left from an earlier run
    shutil.rmtree(PREFIX, ignore_errors=True)
    PREFIX.mkdir(parents=True)
    # the server first, kept for the whole run (-p: until killed)
    subprocess.run([WINESERVER, "-p"], env=ENV, check=True, timeout=60)
    proc = subprocess.run([WINE, "wineboot.exe", "--init"], env=ENV, capture_output=True, text=True, timeout=300)
    if proc.returncode != 0 or not (PREFIX / "drive_c").is_dir():
        print(f"wineboot --init did not make the prefix {PREFIX} (exit {proc.returncode}): {proc.stderr[-2000:]}")
        return 1
    print(f"Wine prefix {PREFIX} made; its server is kept until wine.cleanup.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
