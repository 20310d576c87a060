"""The one reader of the gauge table: facts/gauges.ini, the variables its
gauges read (facts/variables.tsv) and the events they send
(facts/events.tsv).  Everything else takes the table from here, checked.
Standard library only.

The Python side (the tests, the packaging) imports it:

    import gauge_table
    for g in gauge_table.gauges():
        g.module, g.kind, g.reads[0].number, g.sends, g.threshold_psf, ...

Everything else runs it:

    python3 facts/gauge_table.py              the table as it reads it
    python3 facts/gauge_table.py --modules    the modules, one a line
    python3 facts/gauge_table.py --json       the table as JSON (the page's tests)
    python3 facts/gauge_table.py --write DIR  gauge_table.json and the C headers
                                              (the build: cmake/gauge_table.cmake)

--facts DIR reads the table of another folder.  A table that breaks its
rules raises TableError (the program says it and exits 1), whose message is
one sentence beginning "facts/FILE:LINE:", naming the key or the column."""
import argparse
import json
import os
import re
import sys
from dataclasses import dataclass, field
from functools import lru_cache
from pathlib import Path
from typing import Optional

FACTS = Path(__file__).resolve().parent

PSF_PER_PSI = 144.0
KINDS = ("pressure_lamp", "prop_control", "boost_pump_switch")
KEYS = ("kind", "title", "shows", "sources", "imports", "reads", "sends", "threshold", "size", "width_mm", "version",
        "description", "preview", "sample_panel")
SHOWS_COLUMNS = 20  # the readme's table leaves this many for "shows"
MOST_NUMBERS = 8    # gauge_table.h's arrays of a gauge's variables and events, the last one 0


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
    line: int = field(default=0, compare=False)  # its row in variables.tsv


@dataclass(frozen=True)
class Event:
    number: int
    name: str               # "prop_pitch_set": KEY_PROP_PITCH_SET in C
    what: str               # "propeller lever to value"
    line: int = field(default=0, compare=False)  # its row in events.tsv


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


def _where(path, line=None):
    return f"facts/{Path(path).name}" + ("" if line is None else f":{line}")


def _lines(path):
    """The file's lines, numbered from 1; a file that cannot be read is a
    TableError naming it."""
    path = Path(path)
    try:
        data = path.read_bytes()
    except OSError as e:
        raise TableError(f"{_where(path)} cannot be read: {e.strerror}") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise TableError(f"{_where(path, line)}: this line is not UTF-8 text") from None
    return enumerate(text.splitlines(), 1)


# The columns of the tab-separated files: (name, its form as a pattern, what
# the form is, said after "NAME is 'VALUE', not ...").
NUMBER = (r"\d+", "a whole number")
NAME = (r"[a-z][a-z0-9_]*", "a lower-case name (letters, digits and _)")
WORDS = (r"\S.*", "a few words")
VARIABLE_COLUMNS = (("number", *NUMBER), ("name", *NAME), ("unit", r"[a-z]+|-", "a unit in lower case, or -"),
                    ("full", r"\d+|-", "a whole number, or -"),
                    ("range", r"-?\d+(\.\d+)?\.\.-?\d+(\.\d+)?", "LOW..HIGH"), ("what", *WORDS))
EVENT_COLUMNS = (("number", *NUMBER), ("name", *NAME), ("what", *WORDS))


def _rows(path, columns):
    """[(line, {column: text})] of a tab-separated file, each field of its form."""
    rows = []
    names = [c[0] for c in columns]
    for number, raw in _lines(path):
        if not raw.strip() or raw.startswith("#"):
            continue
        fields = raw.split("\t")
        where = _where(path, number)
        if len(fields) != len(columns):
            raise TableError(f"{where}: expected {len(columns)} fields separated by tabs ({', '.join(names)}), "
                             f"found {len(fields)}")
        for (column, form, said), text in zip(columns, fields):
            if not re.fullmatch(form, text):
                raise TableError(f"{where}: {column} is {text!r}, not {said}")
        row = dict(zip(names, fields))
        for earlier_line, earlier in rows:
            for column in ("number", "name"):
                if earlier[column] == row[column]:
                    raise TableError(f"{where}: {column} {row[column]} is given twice (first at line {earlier_line})")
        rows.append((number, row))
    return rows


@lru_cache(maxsize=None)
def variables(facts=FACTS):
    """{name: Variable} in the file's order."""
    found = {}
    for line, row in _rows(Path(facts) / "variables.tsv", VARIABLE_COLUMNS):
        low, high = (float(b) for b in row["range"].split(".."))
        if low >= high:
            raise TableError(f"{_where(Path(facts) / 'variables.tsv', line)}: range {row['range']} is empty")
        found[row["name"]] = Variable(int(row["number"]), row["name"], "" if row["unit"] == "-" else row["unit"],
                                      None if row["full"] == "-" else float(row["full"]), low, high, row["what"],
                                      line)
    return found


@lru_cache(maxsize=None)
def events(facts=FACTS):
    """{number: Event} in the file's order."""
    return {int(row["number"]): Event(int(row["number"]), row["name"], row["what"], line)
            for line, row in _rows(Path(facts) / "events.tsv", EVENT_COLUMNS)}


def _sections(path):
    """[(module, line, {key: (value, line)})] in the file's order."""
    sections = []
    for number, raw in _lines(path):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = _where(path, number)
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


def _gauge(path, module, line, facts, known, sent):
    where = _where(path, line)
    missing = [k for k in KEYS if k not in facts]
    if missing:
        raise TableError(f"{where}: {module} has no {', '.join(missing)}")

    def fail(key, sentence):
        raise TableError(f"{_where(path, facts[key][1])}: {module}: {key} {sentence}")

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
        if known[name] in reads:
            fail("reads", f"names {name} twice")
        reads.append(known[name])
    sends = []
    for number in words("sends"):
        if not re.fullmatch(r"\d+", number):
            fail("sends", f"names {number!r}, not an event number (write - for none)")
        if int(number) not in sent:
            fail("sends", f"names event {number}, which facts/events.tsv does not list")
        if int(number) in sends:
            fail("sends", f"names event {number} twice")
        sends.append(int(number))
    for key, numbers in (("reads", reads), ("sends", sends)):
        if len(numbers) >= MOST_NUMBERS:
            fail(key, f"names {len(numbers)}; a gauge may name at most {MOST_NUMBERS - 1}")
    threshold = None
    if value("kind") == "pressure_lamp":
        m = re.fullmatch(r"(\d+(?:\.\d+)?) psi", value("threshold"))
        if not m:
            fail("threshold", f"is {value('threshold')!r}, not a lamp's pressure in psi such as '8 psi'")
        if len(reads) != 1 or reads[0].unit != "psf":
            fail("reads", "of a lamp is one pressure, a variable in psf")
        threshold = float(m.group(1))
    elif value("threshold") != "-":
        fail("threshold", f"is {value('threshold')!r}, but a threshold belongs to lamps alone (write -)")
    m = re.fullmatch(r"(\d+) x (\d+)", value("size"))
    if not m:
        fail("size", f"is {value('size')!r}, not the natural size as 'W x H' in pixels")
    size = (int(m.group(1)), int(m.group(2)))
    if not re.fullmatch(r"\d+", value("width_mm")):
        fail("width_mm", f"is {value('width_mm')!r}, not a whole number")
    if not re.fullmatch(r"\d+\.\d+\.\d+", value("version")):
        fail("version", f"is {value('version')!r}, not three numbers such as 2.0.0")
    if not re.fullmatch(r"[a-z]+", value("preview")):
        fail("preview", f"is {value('preview')!r}, not a prefix of lower-case letters")
    place = None
    if value("sample_panel") != "-":
        m = re.fullmatch(r"(\d+), (\d+)", value("sample_panel"))
        if not m:
            fail("sample_panel", f"is {value('sample_panel')!r}, not 'X, Y' in panel units or -")
        place = (int(m.group(1)), int(m.group(2)))
    return Gauge(module, value("kind"), value("title"), value("shows"), words("sources"), words("imports"),
                 tuple(reads), tuple(sends), threshold, size, int(value("width_mm")),
                 value("version"), value("description"), value("preview"), place, line)


@lru_cache(maxsize=None)
def gauges(facts=FACTS):
    """Every gauge of the table, in its order."""
    path = Path(facts) / "gauges.ini"
    known = variables(facts)
    sent = events(facts)
    out = []
    for module, line, section in _sections(path):
        gauge = _gauge(path, module, line, section, known, sent)
        for earlier in out:
            if earlier.module == module:
                raise TableError(f"{_where(path, line)}: [{module}] is given twice (first at line {earlier.line})")
            if earlier.preview == gauge.preview:
                raise TableError(f"{_where(path, section['preview'][1])}: {module}: preview {gauge.preview} is "
                                 f"{earlier.module}'s already")
        out.append(gauge)
    if not out:
        raise TableError(f"{_where(path)} has no gauge in it")
    # A row that no gauge needs is a fact about nothing: most likely a gauge
    # that names it wrongly.
    read = {v.name for g in out for v in g.reads}
    for v in known.values():
        if v.name not in read:
            raise TableError(f"{_where(Path(facts) / 'variables.tsv', v.line)}: {v.name} is read by no gauge of "
                             f"{_where(path)}")
    used = {e for g in out for e in g.sends}
    for e in sent.values():
        if e.number not in used:
            raise TableError(f"{_where(Path(facts) / 'events.tsv', e.line)}: event {e.number} ({e.name}) is sent by "
                             f"no gauge of {_where(path)}")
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


# ---- What the others read: the table as JSON, and the C headers ------------

def as_json(facts=FACTS):
    """The whole table as one JSON document: {"gauges": [...], "variables":
    [...], "events": [...]}, each in its file's order; a gauge's reads are
    variable names, its sends event numbers, and "-" is null or []."""
    table = gauges(facts)
    return json.dumps({
        "gauges": [{"module": g.module, "kind": g.kind, "title": g.title, "shows": g.shows,
                    "sources": list(g.sources), "imports": list(g.imports), "reads": [v.name for v in g.reads],
                    "sends": list(g.sends), "threshold_psi": g.threshold_psi, "size": list(g.size),
                    "width_mm": g.width_mm, "version": g.version, "description": g.description,
                    "preview": g.preview, "sample_panel": list(g.sample_panel) if g.sample_panel else None,
                    "line": g.line}
                   for g in table],
        "variables": [{"number": v.number, "name": v.name, "unit": v.unit, "full": v.full, "low": v.low,
                       "high": v.high, "what": v.what, "line": v.line} for v in variables(facts).values()],
        "events": [{"number": e.number, "name": e.name, "what": e.what, "line": e.line}
                   for e in events(facts).values()],
    }, indent=1) + "\n"


def _c_string(text):
    """A C (and windres) string literal of the text: quotes and backslashes
    escaped, anything beyond printable ASCII as octal bytes."""
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        out.append("\\" + c if c in '"\\' else c if 32 <= byte < 127 else f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def _c_double(x):
    return repr(float(x))


def _header(guard, comment, body):
    return f"/* {comment}\n * Written by the build (facts/gauge_table.py): change the table, not this. */\n" \
           f"#ifndef {guard}\n#define {guard}\n{body}#endif\n"


def _facts_header(g, sent):
    """gauge_facts.h of one module: what its C sources and its resource
    script take from its section (plain #defines, for C and windres alike):
    its name, version record and width, the variables it reads and the
    events it sends by name, and a lamp's variable and threshold."""
    body = (f"#define GAUGE_NAME {_c_string(g.module)}\n"
            f"#define GAUGE_DESCRIPTION {_c_string(g.description)}\n"
            f"#define GAUGE_VERSION {','.join(str(n) for n in g.version_numbers)}\n"
            f"#define GAUGE_VERSION_TEXT {_c_string(g.version)}\n"
            f"#define GAUGE_WIDTH_MM {g.width_mm}\n")
    body += "".join(f"#define VAR_{v.name.upper()} {v.number}u\n" for v in g.reads)
    body += "".join(f"#define KEY_{sent[e].name.upper()} {e}u /* {e:#x}: {sent[e].what} */\n" for e in g.sends)
    if g.kind == "pressure_lamp":
        body += f"#define LAMP_VARIABLE VAR_{g.variable.name.upper()}\n" \
                f"#define LAMP_THRESHOLD_PSI {_c_double(g.threshold_psi)}\n"
    return _header("WEXA_GAUGE_FACTS_H", f"The facts of {g.module}, from its section of facts/gauges.ini.", body)


def _table_header(table):
    def numbers(values):
        return "{" + ", ".join([f"{n}u" for n in values] + ["0"]) + "}"

    rows = "".join(
        f"    {{{_c_string(g.module)}, {_c_string(g.kind)}, {numbers(v.number for v in g.reads)}, {numbers(g.sends)}, "
        f"{_c_double(g.threshold_psi or 0)}, {g.size[0]}, {g.size[1]}, {g.width_mm}, {_c_string(g.version)}, "
        f"{_c_string(g.preview)}, {1 if g.sample_panel else 0}, {(g.sample_panel or (0, 0))[0]}, "
        f"{(g.sample_panel or (0, 0))[1]}}},\n" for g in table)
    return _header("WEXA_GAUGE_TABLE_H", "The Wexa gauges, one record each, from facts/gauges.ini.", f"""
#define WEXA_GAUGE_MOST_VARIABLES {MOST_NUMBERS}

typedef struct wexa_gauge {{
    const char *module;      /* file name without .gau, and the gauge's own name */
    const char *kind;        /* pressure_lamp, prop_control or boost_pump_switch */
    unsigned reads[WEXA_GAUGE_MOST_VARIABLES];  /* variable numbers, then 0 */
    unsigned sends[WEXA_GAUGE_MOST_VARIABLES];  /* event numbers, then 0 */
    double threshold_psi;    /* a lamp's: lit below it; 0 for the others */
    int width, height;       /* natural size: the background picture's, pixels */
    int width_mm;            /* the gauge header's nominal width */
    const char *version;     /* its own file version, "2.0.0" */
    const char *preview;     /* prefix of its pictures in previews/ */
    int on_sample_panel;     /* the sample panel shows it at panel_x, panel_y */
    int panel_x, panel_y;
}} wexa_gauge;

static const wexa_gauge wexa_gauges[] = {{
{rows}}};

#define WEXA_GAUGE_COUNT (sizeof wexa_gauges / sizeof wexa_gauges[0])

""")


def _variables_header(known):
    rows = "".join(f"    {{{v.number}u, {_c_string(v.name)}, {_c_string(v.unit)}, {_c_double(v.full or 0)}, "
                   f"{_c_double(v.low)}, {_c_double(v.high)}, {_c_string(v.what)}}},\n" for v in known.values())
    return _header("WEXA_GAUGE_VARIABLES_H", "The simulator variables the gauges read, from facts/variables.tsv,\n"
                   " * with their names, units and ranges, for scripts and the live page.", f"""
typedef struct wexa_variable {{
    unsigned number;
    const char *name;
    const char *unit;  /* "psf", or "" for none */
    double full_scale; /* what 100 % is, or 0 */
    double low, high;  /* what the live page's control for it covers */
    const char *what;  /* "fuel pressure" */
}} wexa_variable;

static const wexa_variable wexa_variables[] = {{
{rows}}};

#define WEXA_VARIABLE_COUNT (sizeof wexa_variables / sizeof wexa_variables[0])

""")


def _numbers_header(known, sent):
    names = "".join(f"#define VAR_{v.name.upper()} {v.number}u\n" for v in known.values())
    names += "".join(f"#define KEY_{e.name.upper()} {e.number}u /* {e.number:#x}: {e.what} */\n"
                     for e in sent.values())
    return _header("WEXA_GAUGE_NUMBERS_H", "The host's numbers of the variables the gauges read and of the events\n"
                   " * they send, by name, from facts/variables.tsv and facts/events.tsv: for the\n"
                   " * hosts' aircraft models.", names)


def outputs(facts=FACTS):
    """{relative path: text} of everything --write makes."""
    table = gauges(facts)
    sent = events(facts)
    made = {"gauge_table.json": as_json(facts), "gauge_table.h": _table_header(table),
            "gauge_variables.h": _variables_header(variables(facts)),
            "gauge_numbers.h": _numbers_header(variables(facts), sent)}
    made.update({f"{g.module}/gauge_facts.h": _facts_header(g, sent) for g in table})
    return made


def write(folder, facts=FACTS):
    """Writes outputs() into folder, each file only where it changed (so
    that nothing that includes it is built again for nothing)."""
    made = outputs(facts)  # the whole table read and checked before anything is written
    for name, text in made.items():
        path = Path(folder) / name
        if path.is_file() and path.read_text(encoding="utf-8") == text:
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        temporary = path.with_name(f".{path.name}.{os.getpid()}")
        temporary.write_text(text, encoding="utf-8")
        os.replace(temporary, path)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="gauge_table.py", description="Reads and checks the gauge table "
                                     "(facts/gauges.ini, variables.tsv, events.tsv) and writes what the others read.")
    parser.add_argument("--facts", type=Path, default=FACTS, help="the folder of the table (this one's by default)")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--modules", action="store_true", help="print the modules, one a line, in the table's order")
    what.add_argument("--json", action="store_true", help="print the table as JSON")
    what.add_argument("--write", metavar="DIR", type=Path,
                      help="write gauge_table.json, gauge_table.h, gauge_variables.h, gauge_numbers.h and "
                           "MODULE/gauge_facts.h into DIR")
    args = parser.parse_args(argv)
    facts = args.facts.resolve()
    try:
        if args.modules:
            sys.stdout.write("".join(f"{g.module}\n" for g in gauges(facts)))
        elif args.json:
            sys.stdout.write(as_json(facts))
        elif args.write:
            write(args.write, facts)
        else:
            for g in gauges(facts):
                reads = ", ".join(f"{v.number} {v.name}" for v in g.reads)
                print(f"{g.module}: {g.kind}, reads {reads or 'nothing'}, sends {list(g.sends) or 'nothing'}, "
                      f"{g.size[0]} x {g.size[1]}, version {g.version}")
    except TableError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
