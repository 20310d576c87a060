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
        subprocess.run([WINESERVER, "-k"], env=ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return 0
    for program in (WINE, WINESERVER):
        if not shutil.which(program):
            print(f"{program} is missing: scripts/setup.sh installs 32-bit Wine (wine32:i386) on this machine.")
            return 1
    if not GAUGECHECK.is_file():
        print(f"{GAUGECHECK} is missing: the build makes it.")
        return 1
    # Wine's own processes (the server, services.exe) outlive the commands
    # that start them: they get no pipe of ours, or ctest would wait for them.
    log = PREFIX.parent / "wine-prefix.log"
    quiet = {"env": ENV, "stdin": subprocess.DEVNULL, "start_new_session": True}
    with open(log, "w") as out:
        subprocess.run([WINESERVER, "-k"], stdout=out, stderr=out, timeout=60, **quiet)  # one left from before
        shutil.rmtree(PREFIX, ignore_errors=True)
        PREFIX.mkdir(parents=True)
        # the server first, kept for the whole run (-p: until killed); it
        # puts itself in the background
        server = subprocess.Popen([WINESERVER, "-p"], stdout=out, stderr=out, **quiet)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass  # a server that stays in the foreground serves as well
        proc = subprocess.run([WINE, "wineboot.exe", "--init"], stdout=out, stderr=out, timeout=300, **quiet)
    if proc.returncode != 0 or not (PREFIX / "drive_c").is_dir():
        print(f"wineboot --init did not make the prefix {PREFIX} (exit {proc.returncode}); its output: {log}")
        return 1
    print(f"Wine prefix {PREFIX} made; its server is kept until wine.cleanup.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
