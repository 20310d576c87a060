"""The gauge table, facts/gauges.ini, and the variables its gauges read,
facts/variables.tsv, read and checked for the Python side: the tests, the
packaging and the scripts.  Standard library only.

    import gauge_table
    for g in gauge_table.gauges():
        g.module, g.kind, g.reads[0].number, g.threshold_psf, ...

A table that breaks its own rules raises TableError, whose message is one
sentence beginning "facts/gauges.ini:LINE:" (or variables.tsv)."""
import re
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Optional

FACTS = Path(__file__).resolve().parent
TABLE = FACTS / "gauges.ini"
VARIABLES = FACTS / "variables.tsv"

PSF_PER_PSI = 144.0
KINDS = ("pressure_lamp", "prop_control", "boost_pump_switch")
KEYS = ("kind", "title", "shows", "sources", "imports", "reads", "sends", "threshold", "size", "width_mm", "version",
        "description", "preview", "sample_panel")
SHOWS_COLUMNS = 20  # the readme's table leaves this many for "shows"


class TableError(Exception):
    """A fact the table cannot hold; the message names the file and line."""


@dataclass(frozen=True)
class Variable:
    number: int
    name: str
    unit: str               # "psf", or "" for none
    full: Optional[float]   # full scale, for values given in %
    low: float              # the live page's range
    high: float
    what: str               # "fuel pressure"


@dataclass(frozen=True)
class Gauge:
    module: str             # file name without .gau, and the gauge's own name
    kind: str
    title: str
    shows: str
    sources: tuple
    imports: tuple          # library names
    reads: tuple            # Variable, in the table's order
    sends: tuple            # event numbers
    threshold_psi: Optional[float]
    size: tuple             # (width, height) of the background picture
    width_mm: int
    version: str            # "2.0.0"
    description: str
    preview: str            # PREFIX of previews/PREFIX-*.png
    sample_panel: Optional[tuple]  # (x, y) on the sample panel, or None
    line: int               # where its section starts in gauges.ini

    @property
    def file(self):
        return f"{self.module}.gau"

    @property
    def version_numbers(self):
        """The four numbers of the version resource: 2.0.0 is (2, 0, 0, 0)."""
        return tuple(int(n) for n in self.version.split(".")) + (0,)

    @property
    def threshold_psf(self):
        return None if self.threshold_psi is None else self.threshold_psi * PSF_PER_PSI

    @property
    def variable(self):
        """A lamp's one variable, the pressure."""
        assert self.kind == "pressure_lamp", self.module
        return self.reads[0]


def _where(path, line):
    return f"facts/{path.name}:{line}"


@lru_cache(maxsize=None)
def variables(path=VARIABLES):
    """{name: Variable} in the file's order."""
    found = {}
    for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not raw.strip() or raw.startswith("#"):
            continue
        fields = raw.split("\t")
        where = _where(Path(path), number)
        if len(fields) != 6:
            raise TableError(f"{where}: expected 6 fields separated by tabs (number, name, unit, full, range, what), "
                             f"found {len(fields)}")
        var, name, unit, full, span, what = fields
        m = re.fullmatch(r"(-?\d+(?:\.\d+)?)\.\.(-?\d+(?:\.\d+)?)", span)
        if not re.fullmatch(r"\d+", var) or not re.fullmatch(r"[a-z][a-z0-9_]*", name) or \
                not re.fullmatch(r"\d+|-", full) or not m or not what:
            raise TableError(f"{where}: a number, a lower-case name, a full scale (or -), a range LOW..HIGH and a "
                             "few words were expected")
        if name in found or any(v.number == int(var) for v in found.values()):
            raise TableError(f"{where}: variable {name} ({var}) is given twice")
        found[name] = Variable(int(var), name, "" if unit == "-" else unit, None if full == "-" else float(full),
                               float(m.group(1)), float(m.group(2)), what)
    return found


def _sections(path):
    """[(module, line, {key: (value, line)})] in the file's order."""
    sections = []
    for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = _where(Path(path), number)
        if m := re.fullmatch(r"\[(.*)\]", line):
            sections.append((m.group(1).strip(), number, {}))
            continue
        m = re.fullmatch(r"([a-z_]+)\s*=\s*(.*)", line)
        if not m:
            raise TableError(f"{where}: neither a [MODULE] heading, a 'key = value' line nor a # comment: {line!r}")
        if not sections:
            raise TableError(f"{where}: '{m.group(1)}' comes before the first [MODULE] heading")
        key, value = m.groups()
        facts = sections[-1][2]
        if key not in KEYS:
            raise TableError(f"{where}: {key} is not one of the keys of a gauge ({', '.join(KEYS)})")
        if key in facts:
            raise TableError(f"{where}: {key} is given twice for {sections[-1][0]} (first at line {facts[key][1]})")
        if not value:
            raise TableError(f"{where}: {key} has no value (write - for none)")
        facts[key] = (value, number)
    return sections


def _gauge(path, module, line, facts, known):
    where = _where(Path(path), line)
    missing = [k for k in KEYS if k not in facts]
    if missing:
        raise TableError(f"{where}: {module} has no {', '.join(missing)}")

    def fail(key, sentence):
        raise TableError(f"{_where(Path(path), facts[key][1])}: {module}: {key} {sentence}")

    def value(key):
        return facts[key][0]

    def words(key):
        return () if value(key) == "-" else tuple(value(key).split())

    if not re.fullmatch(r"Wexa_[A-Z][A-Za-z0-9]*(_[A-Z][A-Za-z0-9]*)+", module):
        raise TableError(f"{where}: [{module}]: a module is named Wexa_ and capitalised words joined by underscores")
    if value("kind") not in KINDS:
        fail("kind", f"is {value('kind')!r}, not one of {', '.join(KINDS)}")
    if len(value("shows")) > SHOWS_COLUMNS:
        fail("shows", f"is {len(value('shows'))} columns, more than the readme's table leaves ({SHOWS_COLUMNS})")
    if not words("sources"):
        fail("sources", "names no source")
    for library in words("imports"):
        if library != "FSSound.dll":
            fail("imports", f"names {library}; the modules may import FSSound.dll alone")
    reads = []
    for name in words("reads"):
        if name not in known:
            fail("reads", f"names {name}, which facts/variables.tsv does not list")
        reads.append(known[name])
    if not all(re.fullmatch(r"\d+", e) for e in words("sends")):
        fail("sends", "must be event numbers (or -)")
    threshold = None
    if value("kind") == "pressure_lamp":
        m = re.fullmatch(r"(\d+(?:\.\d+)?) psi", value("threshold"))
        if not m:
            fail("threshold", "of a lamp is its pressure in psi, such as '8 psi'")
        if len(reads) != 1 or reads[0].unit != "psf":
            fail("reads", "of a lamp is one pressure, a variable in psf")
        threshold = float(m.group(1))
    elif value("threshold") != "-":
        fail("threshold", "belongs to lamps alone (write -)")
    m = re.fullmatch(r"(\d+) x (\d+)", value("size"))
    if not m:
        fail("size", "is the natural size, 'W x H' in pixels")
    size = (int(m.group(1)), int(m.group(2)))
    if not re.fullmatch(r"\d+", value("width_mm")):
        fail("width_mm", "is a whole number")
    if not re.fullmatch(r"\d+\.\d+\.\d+", value("version")):
        fail("version", "is three numbers, such as 2.0.0")
    if not re.fullmatch(r"[a-z]+", value("preview")):
        fail("preview", "is a prefix of lower-case letters")
    place = None
    if value("sample_panel") != "-":
        m = re.fullmatch(r"(\d+), (\d+)", value("sample_panel"))
        if not m:
            fail("sample_panel", "is 'X, Y' in panel units, or -")
        place = (int(m.group(1)), int(m.group(2)))
    return Gauge(module, value("kind"), value("title"), value("shows"), words("sources"), words("imports"),
                 tuple(reads), tuple(int(e) for e in words("sends")), threshold, size, int(value("width_mm")),
                 value("version"), value("description"), value("preview"), place, line)


@lru_cache(maxsize=None)
def gauges(path=TABLE, variables_path=VARIABLES):
    """Every gauge of the table, in its order."""
    known = variables(variables_path)
    out = []
    for module, line, facts in _sections(path):
        gauge = _gauge(path, module, line, facts, known)
        for earlier in out:
            if earlier.module == module:
                raise TableError(f"{_where(Path(path), line)}: [{module}] is given twice "
                                 f"(first at line {earlier.line})")
            if earlier.preview == gauge.preview:
                raise TableError(f"{_where(Path(path), facts['preview'][1])}: {module}: preview {gauge.preview} is "
                                 f"{earlier.module}'s already")
        out.append(gauge)
    if not out:
        raise TableError(f"facts/{Path(path).name}: no gauge in it")
    read = {v.name for g in out for v in g.reads}
    unread = [name for name in known if name not in read]
    if unread:
        raise TableError(f"facts/{Path(variables_path).name} lists {', '.join(unread)}, which no gauge of "
                         f"facts/{Path(path).name} reads")
    return tuple(out)


def gauge(module):
    """The gauge of that module, or TableError naming the table."""
    for g in gauges():
        if g.module == module:
            return g
    raise TableError(f"facts/gauges.ini has no gauge {module}")


def of_kind(kind):
    return [g for g in gauges() if g.kind == kind]


NUMBER_WORDS = ("no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve")


def number_word(n):
    """'four' for 4, as prose writes a small count; digits beyond twelve."""
    return NUMBER_WORDS[n] if n < len(NUMBER_WORDS) else str(n)


if __name__ == "__main__":
    # A look at the table as the readers see it, and a check of it.
    import sys
    try:
        table = gauges()
    except TableError as e:
        sys.exit(str(e))
    for g in table:
        reads = ", ".join(f"{v.number} {v.name}" for v in g.reads)
        print(f"{g.module}: {g.kind}, reads {reads or 'nothing'}, sends {list(g.sends) or 'nothing'}, "
              f"{g.size[0]} x {g.size[1]}, version {g.version}")
