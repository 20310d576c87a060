"""The second host's runner: every run of gaugecheck.exe (or of another
Windows program of ours) that the tests need, made at once as one batch,
under 32-bit Wine, in one of two ways:

- natively, where this machine's CPU runs 32-bit code (ia32_probe says so)
  and Debian's wine32 is installed: Wine runs here, several jobs at a time;
- in the emulated i386 PC otherwise (scripts/i386pc: Debian 12 i386 with
  wine32 booted in qemu-system-i386), a few PCs side by side, each booted
  once for its share of the jobs.

A job is a command line, what its standard input holds and the files laid
out for it.  Everything a job reads is copied into the batch folder, which
the PC sees at the same absolute path, so a path means the same on both
sides and the PC can write nowhere else.  Results (exit code, both output
streams) come back into the job's own folder; the tests read them with
`result`.
"""
import dataclasses
import hashlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
I386PC = ROOT / "scripts" / "i386pc"
BATCH = Path(os.environ.get("WEXA_SECOND_HOST_DIR", ROOT / "build" / "second-host"))
PROBE = os.environ.get("WEXA_IA32_PROBE", str(ROOT / "build" / "tests" / "wine" / "ia32_probe"))
# Debian's 32-bit Wine: the loader and its server (there is no /usr/bin/wine)
WINE = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver32"
DIST = Path(os.environ.get("WEXA_DIST", ROOT / "dist"))
GAUGECHECK = Path(os.environ.get("WEXA_GAUGECHECK", DIST / "gaugecheck.exe"))

NATIVE, EMULATED = "native", "emulated"
WAYS = {NATIVE: "natively on this machine's CPU", EMULATED: "in the emulated i386 PC (QEMU's x87)"}
SKIP = 77  # ctest's SKIP_RETURN_CODE for the second host's tests
JOB_SECONDS = 300  # one job's limit, in the PC's own time
# Windows' temporary folder inside a Wine prefix whose user is `user`
def prefix_temp(user):
    return f"drive_c/users/{user}/Temp"
GUEST_TEMP = prefix_temp("root")


def wine_environment():
    """scripts/i386pc/wine.env as a dict: how Wine runs, the same both ways."""
    env = {}
    for line in (I386PC / "wine.env").read_text().splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.partition("=")
            env[key] = value
    return env


@dataclasses.dataclass(frozen=True)
class Here:
    """A path inside the job's own folder (its laid-out files), with
    `suffix` added to its Windows form (to write a path as a user might)."""
    relative: str = ""
    suffix: str = ""


@dataclasses.dataclass(frozen=True)
class Content:
    """A file of a job's layout given by its text (a script written for it)."""
    text: str


ABSENT = "absent"


@dataclasses.dataclass
class Job:
    """One run of a Windows program.  `args` are words: str as they are,
    Path (a file or folder of this machine, copied into the batch) or Here
    (in the job's folder), the last two given as Windows paths.  `layout`
    maps paths inside the job's folder to files to copy there (None: an
    empty folder, Content: a file of that text).  `program` defaults to
    gaugecheck.exe; `cwd` to the job's folder.  Windows' temporary folder
    (%TEMP%) is empty when a job starts, but for the files `temp` maps
    into it, or missing altogether when `temp` is ABSENT; what a job leaves
    there is listed in its result (`temp_left`) and removed."""
    name: str
    args: list
    stdin: str = None
    layout: dict = dataclasses.field(default_factory=dict)
    program: object = None
    cwd: Here = None
    temp: object = None
    # the share of the batch's time this job takes, for dealing the jobs
    # out to the PCs: about its input's size
    def cost(self):
        written = sum(len(v.text) for v in self.layout.values() if isinstance(v, Content))
        return 1 + (len(self.stdin or "") + written) / 4000


@dataclasses.dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    folder: Path
    temp_left: list  # what the job left in %TEMP%, relative paths

    def raw(self, stream):
        """A stream's bytes as the program wrote them."""
        return (self.folder / stream).read_bytes()

    def script_runs(self):
        """The runs of `gaugecheck run MODULE SCRIPT...` with several
        scripts: (the script's file name, its trace lines as text) in the
        order they ran, each after its {"script":"SCRIPT"} line."""
        runs = []
        for text in self.stdout.splitlines():
            if text.startswith('{"script":'):
                runs.append((json.loads(text)["script"].rsplit("\\", 1)[-1], []))
            elif text.strip():
                assert runs, f"a trace line before the first script's: {text}"
                runs[-1][1].append(text)
        return runs


def windows_path(path):
    """The path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def job_folder(name):
    return BATCH / "jobs" / name


def result(name):
    """The result of job `name` of the batch the fixture ran."""
    folder = job_folder(name)
    rc = folder / "rc"
    if not rc.is_file():
        why = (BATCH / "failed.txt").read_text().strip() if (BATCH / "failed.txt").is_file() else \
            "the batch did not run it"
        raise AssertionError(f"job {name} has no result: {why}")
    read = lambda f: (folder / f).read_bytes().decode("utf-8", "replace") if (folder / f).is_file() else ""
    left = [l for l in read("temp-left").splitlines() if l]
    return Result(int(rc.read_text().strip() or -1), read("stdout"), read("stderr"), folder, left)


# ---- which way ---------------------------------------------------------------------

def natively_unavailable():
    """None where Wine can run natively, else the sentence why not."""
    if not Path(PROBE).is_file():
        return f"{PROBE} is missing: the build makes it."
    proc = subprocess.run([PROBE], capture_output=True, text=True, timeout=60)
    if proc.returncode != 0:
        return proc.stdout.strip() or f"{PROBE} exited {proc.returncode}"
    if not Path(WINE).is_file():
        return f"{WINE} is missing: scripts/setup.sh installs 32-bit Wine (wine32:i386) where the CPU runs 32-bit code."
    return None


def choose_way():
    """(way, detail): NATIVE with None, EMULATED with the PC's folder, or
    (None, the sentence saying why neither can run)."""
    why_not_native = natively_unavailable()
    if why_not_native is None:
        return NATIVE, None
    if not shutil.which("qemu-system-i386"):
        return None, (f"{why_not_native.rstrip('.')}, and qemu-system-i386 is missing (scripts/setup.sh installs "
                      f"it): the second host, gaugecheck.exe under Wine, cannot run here.")
    proc = subprocess.run(["bash", str(I386PC / "build.sh")], capture_output=True, text=True, timeout=3600)
    sys.stderr.write(proc.stderr)
    if proc.returncode != 0:
        last = proc.stderr.strip().splitlines()[-1:] or [f"exit {proc.returncode}"]
        return None, f"the emulated i386 PC could not be built ({last[0]}): the second host cannot run here."
    return EMULATED, Path(proc.stdout.strip())


# ---- laying the batch out ----------------------------------------------------------

class Batch:
    def __init__(self, jobs):
        names = [j.name for j in jobs]
        duplicates = {n for n in names if names.count(n) > 1}
        assert not duplicates, f"jobs named twice: {sorted(duplicates)}"
        self.jobs = jobs
        self.copies = {}

    def copy_in(self, path):
        """The batch's copy of a file or folder of this machine (one copy
        each, under a folder named for its source so names stay)."""
        path = Path(path).resolve()
        if path not in self.copies:
            digest = hashlib.sha1(str(path).encode()).hexdigest()[:12]
            target = BATCH / "files" / digest / path.name
            target.parent.mkdir(parents=True, exist_ok=True)
            if path.is_dir():
                shutil.copytree(path, target)
            else:
                shutil.copy2(path, target)
            self.copies[path] = target
        return self.copies[path]

    def resolve(self, job, word):
        if isinstance(word, Here):
            return job_folder(job.name) / word.relative
        if isinstance(word, Path):
            return self.copy_in(word)
        return None

    def lay_out(self):
        """Writes every job's folder: its files, standard input and command
        (a JSON list: program, working folder, arguments)."""
        shutil.rmtree(BATCH, ignore_errors=True)
        (BATCH / "jobs").mkdir(parents=True)
        for job in self.jobs:
            folder = job_folder(job.name)
            folder.mkdir(parents=True)
            for inside, source in job.layout.items():
                target = folder / inside
                target.parent.mkdir(parents=True, exist_ok=True)
                if source is None:
                    target.mkdir(exist_ok=True)
                elif isinstance(source, Content):
                    target.write_text(source.text)
                elif Path(source).is_dir():
                    shutil.copytree(source, target)
                else:
                    shutil.copy2(source, target)
            if isinstance(job.temp, dict):
                for inside, source in job.temp.items():
                    target = folder / "temp-in" / inside
                    target.parent.mkdir(parents=True, exist_ok=True)
                    if source is None:
                        target.mkdir(exist_ok=True)
                    else:
                        shutil.copy2(source, target)
            (folder / "temp-mode").write_text(ABSENT if job.temp == ABSENT else "")
            (folder / "stdin").write_bytes((job.stdin or "").encode())
            program = self.resolve(job, job.program) if job.program is not None else self.copy_in(GAUGECHECK)
            cwd = self.resolve(job, job.cwd) if job.cwd is not None else folder
            args = []
            for word in job.args:
                unix = self.resolve(job, word)
                suffix = word.suffix if isinstance(word, Here) else ""
                args.append(windows_path(unix) + suffix if unix is not None else str(word))
            (folder / "command.json").write_text(json.dumps([str(program), str(cwd), args]))


# ---- running it --------------------------------------------------------------------

def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def guest_script(jobs, number):
    """The job script of one PC: Wine's server started once, then each job
    in turn, its results written beside it."""
    env = wine_environment()
    lines = ["set -u", "export HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 WINEPREFIX=/prefix/wine"]
    lines += [f"export {k}={shell_word(v)}" for k, v in env.items()]
    lines += [f"{WINESERVER} -p",
              f"temp=/prefix/wine/{GUEST_TEMP}",
              "run_job() {",
              "    d=$1; shift; cwd=$1; shift",
              "    rm -rf \"$temp\"; mkdir -p \"$temp\"",
              "    [ -d \"$d/temp-in\" ] && cp -a \"$d/temp-in/.\" \"$temp/\"",
              "    [ \"$(cat \"$d/temp-mode\")\" = absent ] && rm -rf \"$temp\"",
              "    cd \"$cwd\" || { echo 126 > \"$d/rc\"; return; }",
              f"    timeout {JOB_SECONDS} {WINE} \"$@\" < \"$d/stdin\" > \"$d/stdout\" 2> \"$d/stderr\"",
              "    rc=$?",
              "    [ -d \"$temp\" ] && (cd \"$temp\" && find . -mindepth 1 | sed 's|^\\./||' | sort) > \"$d/temp-left\"",
              "    echo $rc > \"$d/rc.tmp\" && mv \"$d/rc.tmp\" \"$d/rc\"",
              "}"]
    for job in jobs:
        program, cwd, args = json.loads((job_folder(job.name) / "command.json").read_text())
        words = " ".join(shell_word(w) for w in [str(job_folder(job.name)), cwd, program, *args])
        lines.append(f"echo \"second-host: job {job.name}\"; run_job {words}")
    lines += [f"{WINESERVER} -k", f"echo done > {shell_word(str(BATCH / f'pc-{number}.done'))}", "sync"]
    path = BATCH / f"pc-{number}.sh"
    path.write_text("\n".join(lines) + "\n")
    return path.name


def deal(jobs, hands):
    """The jobs dealt into `hands` lists of about equal cost, dearest first."""
    out = [[] for _ in range(hands)]
    totals = [0.0] * hands
    for job in sorted(jobs, key=lambda j: -j.cost()):
        i = totals.index(min(totals))
        out[i].append(job)
        totals[i] += job.cost()
    return [h for h in out if h]


def run_emulated(jobs, pc, machines):
    """Deals the jobs to a few PCs side by side; the jobs of a PC that did
    not finish them (it panicked at boot, or stopped) are dealt once more to
    fresh PCs.  (failures, notes)."""
    first = boot_round(jobs, pc, machines, 0)
    unfinished = [j for j in jobs if not (job_folder(j.name) / "rc").is_file()]
    if not unfinished:
        return [], []
    second = boot_round(unfinished, pc, machines, machines)
    if not second:
        return [], [f"{f}; its jobs ran again in another PC" for f in first]
    return first + second, []


def boot_round(jobs, pc, machines, first_number):
    procs = []
    for number, hand in enumerate(deal(jobs, machines), start=first_number):
        script = guest_script(hand, number)
        log = open(BATCH / f"pc-{number}.log", "wb")
        procs.append((subprocess.Popen(["bash", str(I386PC / "boot.sh"), str(pc), str(BATCH), script],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True), log, number))
    deadline = time.monotonic() + JOB_SECONDS * 4 + 60 * len(jobs)
    failures = []
    for proc, log, number in procs:
        try:
            proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            failures.append(f"emulated PC {number} did not power off in time (its console: {log.name})")
        log.close()
        if not (BATCH / f"pc-{number}.done").is_file() and proc.returncode == 0:
            failures.append(f"emulated PC {number} powered off before its jobs were done "
                            f"(its console: {BATCH / f'pc-{number}.log'})")
        elif proc.returncode not in (0, -9):
            failures.append(f"qemu-system-i386 exited {proc.returncode} (its console: {BATCH / f'pc-{number}.log'})")
    unfinished = [j.name for j in jobs if not (job_folder(j.name) / "rc").is_file()]
    return failures if unfinished else []


def run_native(jobs, workers):
    env = {**os.environ, **wine_environment(), "WINEPREFIX": str(BATCH / "wine-prefix"), "WINESERVER": WINESERVER}
    quiet = {"env": env, "stdin": subprocess.DEVNULL, "start_new_session": True}
    with open(BATCH / "wine-prefix.log", "w") as log:
        # the server first, kept for the whole batch (-p: until killed); it
        # puts itself in the background
        server = subprocess.Popen([WINESERVER, "-p"], stdout=log, stderr=log, **quiet)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass  # a server that stays in the foreground serves as well
        boot = subprocess.run([WINE, "wineboot.exe", "--init"], stdout=log, stderr=log, timeout=300, **quiet)
    if boot.returncode != 0:
        return [f"wineboot --init did not make the prefix (exit {boot.returncode}): {BATCH / 'wine-prefix.log'}"]

    temp = BATCH / "wine-prefix" / prefix_temp(pwd.getpwuid(os.getuid()).pw_name)

    def one(job):
        folder = job_folder(job.name)
        program, cwd, args = json.loads((folder / "command.json").read_text())
        shutil.rmtree(temp, ignore_errors=True)
        temp.mkdir(parents=True)
        if (folder / "temp-in").is_dir():
            shutil.copytree(folder / "temp-in", temp, dirs_exist_ok=True)
        if job.temp == ABSENT:
            shutil.rmtree(temp)
        with open(folder / "stdin", "rb") as i, open(folder / "stdout", "wb") as o, open(folder / "stderr", "wb") as e:
            try:
                rc = subprocess.run([WINE, program, *args], stdin=i, stdout=o, stderr=e, cwd=cwd, env=env,
                                    timeout=JOB_SECONDS).returncode
            except subprocess.TimeoutExpired:
                rc = 124
        if temp.is_dir():
            left = sorted(str(p.relative_to(temp)) for p in temp.rglob("*"))
            (folder / "temp-left").write_text("".join(f"{l}\n" for l in left))
        (folder / "rc").write_text(f"{rc}\n")

    try:
        # one at a time: the jobs share Windows' temporary folder, which each
        # starts from empty
        with ThreadPoolExecutor(1) as pool:
            list(pool.map(one, sorted(jobs, key=lambda j: -j.cost())))
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    return []


def run_batch(jobs, machines=None):
    """Lays the batch out and runs it the way this machine allows.  Returns
    (way, sentence): way None with the sentence where it could not run."""
    started = time.monotonic()
    way, detail = choose_way()
    BATCH.mkdir(parents=True, exist_ok=True)
    if way is None:
        (BATCH / "way.txt").write_text(f"none\n{detail}\n")
        return None, detail
    if not GAUGECHECK.is_file():
        return None, f"{GAUGECHECK} is missing: the build makes it."
    batch = Batch(jobs)
    batch.lay_out()
    prepared = time.monotonic()
    cores = len(os.sched_getaffinity(0))  # the processors this run may use (taskset), as nproc counts
    notes = []
    if way == NATIVE:
        failures = run_native(jobs, machines or cores)
    else:
        failures, notes = run_emulated(jobs, detail, machines or max(1, min(6, cores // 2)))
    missing = [j.name for j in jobs if not (job_folder(j.name) / "rc").is_file()]
    if missing:
        failures.append(f"{len(missing)} of {len(jobs)} jobs have no result (the first: {missing[0]})")
    elapsed = time.monotonic() - started
    summary = (f"{WAYS[way]}: {len(jobs)} jobs in {elapsed:.0f} s "
               f"({prepared - started:.0f} s to find or build the PC and lay the jobs out)"
               + "".join(f"; {n}" for n in notes))
    (BATCH / "way.txt").write_text(f"{way}\n{summary}\n")
    if failures:
        (BATCH / "failed.txt").write_text("\n".join(failures) + "\n")
    return way, summary if not failures else "; ".join(failures)
