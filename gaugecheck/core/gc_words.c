/*
 * gc_words.c - see gc_words.h.
 *
 * The trace lines read here are the bench's own compact JSON, one object
 * with plain values and arrays of numbers, so a value is found by its key.
 * What the pictures of a `flags` line are is the gauge kind's: a lamp's
 * second element is the lamp, the knob's are the pushed-in and the
 * pulled-out knob, the switch's the lever.
 */
#include "gc_words.h"

#include <stdint.h>

#include "gauge_variables.h"
#include "gc_num.h"
#include "gc_script.h"
#include "gc_text.h"

/* ---- the trace line ---------------------------------------------------------------- */

/* The value of `key` in the line: its span (a string with its quotes). */
static int value_of(const char *line, const char *key, const char **v, size_t *n) {
    /* Looks for `"key":` right after '{' or ',', so it relies on compact JSON with no spaces; the
       first match wins. For {"call":"lookup_var","var":5} with key "var", the span is "5" with n
       1. */
    size_t k = gc_strlen(key), at, end;
    const char *p;
    if (!line) return 0;
    for (p = line; *p; ++p) {
        if ((p[0] != '{' && p[0] != ',') || p[1] != '"' || !gc_streq_n(p + 2, k, key) || p[2 + k] != '"' ||
            p[3 + k] != ':')
            continue;
        /* `at` is the index just past the colon. */
        at = (size_t)(p + 4 + k - line);
        end = at;
        if (line[end] == '"') {
            for (end++; line[end] && line[end] != '"'; ++end) {
            }
            /* The closing quote is included when present; an unterminated string runs to the
               line's end. */
            if (line[end]) end++;
        } else if (line[end] == '[') {
            while (line[end] && line[end] != ']') end++;
            if (line[end]) end++;
        } else {
            while (line[end] && line[end] != ',' && line[end] != '}') end++;
        }
        *v = line + at;
        *n = end - at;
        return 1;
    }
    return 0;
}

static int int_of(const char *line, const char *key, int64_t *out) {
    const char *v;
    size_t n;
    /* The whole span must parse as an int64. */
    return value_of(line, key, &v, &n) && gc_parse_int(v, n, INT64_MIN, INT64_MAX, out) == GC_NUM_OK;
}

static int real_of(const char *line, const char *key, double *out) {
    const char *v;
    size_t n;
    if (!value_of(line, key, &v, &n)) return 0;
    /* A quoted value is parsed without its quotes. */
    if (n >= 2 && v[0] == '"') v++, n -= 2;
    return gc_parse_real(v, n, out) == GC_NUM_OK;
}

static int text_is(const char *line, const char *key, const char *text) {
    const char *v;
    size_t n, k = gc_strlen(text);
    /* The span must be exactly quote, text, quote: "flags" needs n == 7. */
    return value_of(line, key, &v, &n) && n == k + 2 && v[0] == '"' && gc_streq_n(v + 1, k, text);
}

static int is_null(const char *line, const char *key) {
    const char *v;
    size_t n;
    return value_of(line, key, &v, &n) && n == 4 && gc_streq_n(v, 4, "null");
}

/* The numbers of an array value; how many (at most `cap`), -1 when it has
 * none. */
static int ints_of(const char *line, const char *key, int64_t *out, int cap) {
    const char *v;
    size_t n, at = 1;
    int count = 0;
    /* Missing keys, short spans and non-arrays all give -1; "[]" gives 0. */
    if (!value_of(line, key, &v, &n) || n < 2 || v[0] != '[') return -1;
    /* Index n - 1 is the closing bracket. Elements are split at commas, and one bad element makes
       the whole result -1. "[1,2,3]" gives 3. */
    while (at < n - 1 && count < cap) {
        size_t end = at;
        while (end < n - 1 && v[end] != ',') end++;
        if (gc_parse_int(v + at, end - at, INT64_MIN, INT64_MAX, &out[count]) != GC_NUM_OK) return -1;
        count++;
        at = end + 1;
    }
    return count;
}

/* The first key of the line, and a call's name: "flags", "mouse",
 * "return", or the call ("lookup_var"). */
static int kind_is(const char *line, const char *kind) {
    size_t k = gc_strlen(kind);
    if (!line) return 0;
    /* A call line matches by its "call" value, and then "call" must be the line's first key; any
       other line matches only when `kind` is its first key. */
    if (text_is(line, "call", kind)) return line[1] == '"' && gc_streq_n(line + 2, 5, "call\"");
    return line[0] == '{' && line[1] == '"' && gc_streq_n(line + 2, k, kind) && line[2 + k] == '"';
}

/* ---- the case's steps before the expect ---------------------------------------------- */

typedef struct context {
    /* The last action step before the expect, and up to four of its integers, zero-filled. */
    int have_action;
    gc_step_kind action;
    int64_t ints[4];
    int set;           /* a pressure was set */
    int64_t set_var;
    double set_value;
    int64_t height;    /* the background's, from the last size step; 0: none */
} context;

static const wexa_variable *variable(int64_t number) {
    size_t i;
    /* A linear search by number; 0 when no variable has it. */
    for (i = 0; i < WEXA_VARIABLE_COUNT; ++i)
        if (wexa_variables[i].number == number) return &wexa_variables[i];
    return 0;
}

/* What the steps before line `upto` did. */
static void read_context(const gc_case_failure *f, unsigned upto, context *c) {
    /* Static, so the step and error text are shared by every call. */
    static gc_step step;
    static char err[600];
    size_t at = 0;
    unsigned number = 0;
    c->have_action = 0;
    c->set = 0;
    c->height = 0;
    while (at < f->script_len && ++number < upto) {
        size_t end = at, n;
        while (end < f->script_len && f->script[end] != '\n') end++;
        n = end - at;
        while (n && f->script[at + n - 1] == '\r') n--;
        /* Lines that fail to split or parse, and expects, change nothing. */
        if (gc_step_split(f->script + at, n, &step, err, sizeof err) == 1 && step.kind != GC_STEP_EXPECT &&
            gc_step_parse(&step, err, sizeof err) == 0) {
            int k;
            switch (step.kind) {
            case GC_STEP_SET:
                /* Only a set of a psf variable is kept, so setting a variable in another unit
                   leaves the previous pressure in place. */
                if (variable(step.ints[0]) && gc_streq(variable(step.ints[0])->unit, "psf")) {
                    c->set = 1;
                    c->set_var = step.ints[0];
                    c->set_value = step.real;
                }
                break;
            case GC_STEP_SIZE:
                c->height = step.ints[1];
                break;
            case GC_STEP_INSTALL:
            case GC_STEP_INITIALIZE:
            case GC_STEP_UPDATE:
            case GC_STEP_DRAW:
            case GC_STEP_KILL:
            case GC_STEP_QUERY:
            case GC_STEP_GENERATE:
            case GC_STEP_MOUSE:
            case GC_STEP_HANDLER:
                c->have_action = 1;
                c->action = step.kind;
                for (k = 0; k < 4; ++k) c->ints[k] = k < step.int_count ? step.ints[k] : 0;
                break;
            default:
                break; /* flags reads; the others set the stage */
            }
        }
        /* Moves past the newline; on the last line `at` passes script_len and the loop ends. */
        at = end + 1;
    }
}

/* ---- words ------------------------------------------------------------------------- */

/* "a fuel pressure", "an oil pressure" */
static void add_a(gc_str *s, const char *what) {
    /* The article is chosen from the first letter alone. */
    gc_str_add(s, what[0] == 'a' || what[0] == 'e' || what[0] == 'i' || what[0] == 'o' || what[0] == 'u' ? "an " : "a ");
    gc_str_add(s, what);
}

static void add_real(gc_str *s, double v) {
    char t[GC_DOUBLE_TEXT];
    gc_format_double(v, t);
    gc_str_add(s, t);
}

/* "1152 psf (8 psi)"; values that are no number as such */
static void add_pressure(gc_str *s, double v) {
    /* Only NaN differs from itself. */
    if (v != v) {
        gc_str_add(s, "not a number (nan)");
        return;
    }
    add_real(s, v);
    /* For an infinity, v - v is NaN and so not 0; for a finite value it is 0. */
    if (v - v != 0) return; /* inf, -inf */
    gc_str_add(s, " psf (");
    /* 144 psf make 1 psi, so 1152 psf shows as 8 psi. */
    add_real(s, v / 144.0);
    gc_str_add(s, " psi)");
}

/* a variable's value in its unit */
static void add_value(gc_str *s, int64_t var, double v) {
    const wexa_variable *fact = variable(var);
    if (fact && gc_streq(fact->unit, "psf")) add_pressure(s, v);
    else add_real(s, v);
}

static void add_point(gc_str *s, int64_t x, int64_t y) {
    gc_str_add(s, "(");
    gc_str_int(s, x);
    gc_str_add(s, ", ");
    gc_str_int(s, y);
    gc_str_add(s, ")");
}

static void add_pointer(gc_str *s, int64_t flags, int64_t x, int64_t y) {
    char what[200];
    gc_mouse_event_text((uint32_t)flags, what, sizeof what);
    /* The "click" event reads "a click at (x, y)"; any other event reads "a pointer event <name>
       at (x, y)". */
    gc_str_add(s, gc_streq(what, "click") ? "a " : "a pointer event ");
    gc_str_add(s, gc_streq(what, "click") ? "click" : what);
    gc_str_add(s, " at ");
    add_point(s, x, y);
}

/* What the gauge's mouse area N is. */
static const char *area_name(const char *kind, int64_t area) {
    /* Unknown kinds or areas give 0, and add_area then writes the area's number. */
    if (gc_streq(kind, "prop_control")) return area == 1 ? "the knob" : area == 2 ? "the lever strip" : 0;
    if (gc_streq(kind, "boost_pump_switch")) return area == 1 ? "the switch" : 0;
    return 0;
}

static void add_area(gc_str *s, const char *kind, int64_t area) {
    const char *name = area_name(kind, area);
    if (name) {
        gc_str_add(s, name);
        return;
    }
    gc_str_add(s, "its mouse area ");
    gc_str_int(s, area);
}

/* The step as a noun: "a click at (80, 90)", "closing the gauge (kill)". */
static void add_step(gc_str *s, const gc_case_failure *f, const context *c) {
    /* By the code's use, a mouse step holds x, y and flags in ints 0 to 2; a handler step holds
       the area in int 0, the point in ints 1 and 2, and flags in int 3. */
    switch (c->action) {
    case GC_STEP_INSTALL: gc_str_add(s, "opening the gauge (install)"); break;
    case GC_STEP_INITIALIZE: gc_str_add(s, "initializing the gauge"); break;
    case GC_STEP_UPDATE: gc_str_add(s, "an update"); break;
    case GC_STEP_DRAW: gc_str_add(s, "drawing the gauge"); break;
    case GC_STEP_KILL: gc_str_add(s, "closing the gauge (kill)"); break;
    case GC_STEP_QUERY: gc_str_add(s, "a query"); break;
    case GC_STEP_GENERATE: gc_str_add(s, "a generate call"); break;
    case GC_STEP_MOUSE: add_pointer(s, c->ints[2], c->ints[0], c->ints[1]); break;
    case GC_STEP_HANDLER:
        if (gc_streq(f->kind, "prop_control") && c->ints[0] == 2) {
            gc_str_add(s, "a drag to row ");
            gc_str_int(s, c->ints[2]);
            gc_str_add(s, " of the lever strip");
            /* A height of 0 means no size step came first, so the picture's height is left out. */
            if (c->height) {
                gc_str_add(s, " (the knob's picture ");
                gc_str_int(s, c->height);
                gc_str_add(s, " pixels high)");
            }
        } else {
            add_pointer(s, c->ints[3], c->ints[1], c->ints[2]);
            gc_str_add(s, " in ");
            add_area(s, f->kind, c->ints[0]);
        }
        break;
    default: gc_str_add(s, "its last step"); break;
    }
}

/* "after a click at (80, 90)" */
static void add_after(gc_str *s, const gc_case_failure *f, const context *c) {
    /* Without an action step before the expect, the sentence says the state was there as the gauge
       loaded. */
    if (!c->have_action) {
        gc_str_add(s, "as it loaded");
        return;
    }
    gc_str_add(s, "after ");
    add_step(s, f, c);
}

/* What a flags line shows, for the gauge's kind; 0 when it has no words. */
static const char *shows(const char *kind, uint32_t hidden, const int64_t *flags, int count) {
    int shown[3], i;
    /* Element 0 is never judged. An element is shown when its flags lack the `hidden` bit: a
       lamp's [0, hidden] gives "dark". */
    if (count < 2 || count > 3) return 0;
    for (i = 0; i < count; ++i) shown[i] = !(flags[i] & hidden);
    if (gc_streq(kind, "pressure_lamp") && count == 2) return shown[1] ? "lit" : "dark";
    if (gc_streq(kind, "prop_control") && count == 3) {
        if (shown[1] && !shown[2]) return "pushed in";
        if (!shown[1] && shown[2]) return "pulled out";
        /* This covers both pictures shown and neither shown. */
        return shown[1] ? "drawn both pushed in and pulled out" : "not drawn at all";
    }
    if (gc_streq(kind, "boost_pump_switch") && count == 2) return shown[1] ? "shown" : "hidden";
    return 0;
}

static int flags_words(const gc_case_failure *f, const context *c, gc_str *s) {
    int64_t want[3], got[3];
    /* Words come from the wanted line; the actual line may be missing or lack flags, which reads
       as "no state of it came". */
    int wn = ints_of(f->want, "flags", want, 4), gn = f->instead ? ints_of(f->instead, "flags", got, 4) : -1;
    const char *w = wn > 0 ? shows(f->kind, f->hidden, want, wn) : 0, *g = gn > 0 ? shows(f->kind, f->hidden, got, gn) : 0;
    const char *subject = gc_streq(f->kind, "pressure_lamp") ? "the lamp"
                          : gc_streq(f->kind, "prop_control") ? "the knob"
                                                              : "the switch's lever";
    /* 0 makes gc_case_words blank the output. */
    if (!w) return 0;
    if (gc_streq(f->kind, "pressure_lamp")) {
        /* A lamp sentence leads with the pressure last set, not with the step. */
        if (c->set) {
            const wexa_variable *fact = variable(c->set_var);
            gc_str_add(s, "at ");
            if (c->set_value != c->set_value) {
                /* `fact` is known here because read_context records a set only for a variable it
                   found. */
                add_a(s, fact->what);
                gc_str_add(s, " that is not a number (nan)");
            } else if (c->set_value - c->set_value != 0) {
                if (c->set_value > 0) gc_str_add(s, "an infinite ");
                else gc_str_add(s, "a ");
                gc_str_add(s, fact->what);
                gc_str_add(s, c->set_value > 0 ? " (inf)" : " of minus infinity (-inf)");
            } else {
                add_a(s, fact->what);
                gc_str_add(s, " of ");
                add_pressure(s, c->set_value);
            }
        } else {
            gc_str_add(s, "before any pressure was read");
        }
    } else {
        add_after(s, f, c);
    }
    gc_str_add(s, ", ");
    gc_str_add(s, subject);
    gc_str_add(s, " should be ");
    gc_str_add(s, w);
    if (g) {
        gc_str_add(s, ", and it was ");
        gc_str_add(s, g);
    } else {
        gc_str_add(s, ", and no state of it came");
    }
    gc_str_add(s, ".");
    return 1;
}

static void add_event(gc_str *s, int64_t event, int64_t value) {
    /* Two event numbers get named wording, with labels for three values of the first; any other
       event is written as plain numbers. */
    if (event == 65923) {
        gc_str_add(s, "the propeller lever event (65923) with ");
        gc_str_int(s, value);
        if (value == 16384) gc_str_add(s, " (full forward)");
        else if (value == 0) gc_str_add(s, " (fully back)");
        else if (value == -61439) gc_str_add(s, " (the feather command)");
    } else if (event == 66339) {
        gc_str_add(s, "the boost pump toggle (66339) with ");
        gc_str_int(s, value);
    } else {
        gc_str_add(s, "event ");
        gc_str_int(s, event);
        gc_str_add(s, " with ");
        gc_str_int(s, value);
    }
}

static int event_words(const gc_case_failure *f, const context *c, gc_str *s) {
    int64_t event, value, got_event, got_value;
    /* Both event and value must be in the wanted line, or the case has no words. */
    if (!int_of(f->want, "event", &event) || !int_of(f->want, "value", &value)) return 0;
    add_after(s, f, c);
    gc_str_add(s, ", the gauge should send ");
    add_event(s, event, value);
    if (f->instead && int_of(f->instead, "event", &got_event) && int_of(f->instead, "value", &got_value)) {
        gc_str_add(s, ", and it sent ");
        add_event(s, got_event, got_value);
    } else {
        gc_str_add(s, ", and it sent no event");
    }
    gc_str_add(s, ".");
    return 1;
}

static int read_words(const gc_case_failure *f, const context *c, gc_str *s) {
    int64_t var;
    double value, got;
    const wexa_variable *fact;
    if (!int_of(f->want, "var", &var) || !real_of(f->want, "value", &value)) return 0;
    fact = variable(var);
    add_after(s, f, c);
    gc_str_add(s, ", the gauge should read the ");
    /* A variable missing from the table is called just "variable". */
    gc_str_add(s, fact ? fact->what : "variable");
    gc_str_add(s, " (variable ");
    gc_str_int(s, var);
    gc_str_add(s, ") as ");
    add_value(s, var, value);
    if (f->instead && real_of(f->instead, "value", &got)) {
        int64_t got_var = var;
        /* When the actual line has no var, it defaults to the wanted one; a different one is named
           in the sentence. */
        int_of(f->instead, "var", &got_var);
        gc_str_add(s, ", and it read ");
        if (got_var != var) {
            gc_str_add(s, "variable ");
            gc_str_int(s, got_var);
            gc_str_add(s, " as ");
        }
        add_value(s, got_var, got);
    } else {
        gc_str_add(s, ", and it did not read it");
    }
    gc_str_add(s, ".");
    return 1;
}

static int needle_words(const gc_case_failure *f, const context *c, gc_str *s) {
    int64_t var;
    double in, out, got;
    const wexa_variable *fact;
    if (!int_of(f->want, "var", &var) || !real_of(f->want, "in", &in) || !real_of(f->want, "out", &out)) return 0;
    fact = variable(var);
    add_after(s, f, c);
    gc_str_add(s, ", with the ");
    gc_str_add(s, fact ? fact->what : "variable");
    gc_str_add(s, " at ");
    add_value(s, var, in);
    gc_str_add(s, ", the needle's value should be ");
    add_value(s, var, out);
    if (f->instead && real_of(f->instead, "out", &got)) {
        double got_in = in;
        real_of(f->instead, "in", &got_in);
        gc_str_add(s, ", and it was ");
        add_value(s, var, got);
        /* The actual input is shown only when it differs, and not when both are NaN, since NaN
           never equals itself. */
        if (got_in != in && (got_in == got_in || in == in)) {
            gc_str_add(s, " for ");
            add_value(s, var, got_in);
        }
    } else {
        gc_str_add(s, ", and its value was not asked for");
    }
    gc_str_add(s, ".");
    return 1;
}

static void add_landing(gc_str *s, const gc_case_failure *f, const char *line) {
    int64_t area, at[2];
    /* A null or missing area both read "nothing"; the point within the area is added only when
       both coordinates are there. */
    if (is_null(line, "area")) {
        gc_str_add(s, "nothing");
        return;
    }
    if (!int_of(line, "area", &area)) {
        gc_str_add(s, "nothing");
        return;
    }
    add_area(s, f->kind, area);
    if (ints_of(line, "at", at, 2) == 2) {
        gc_str_add(s, " at ");
        add_point(s, at[0], at[1]);
        gc_str_add(s, " within it");
    }
}

static int mouse_words(const gc_case_failure *f, gc_str *s) {
    int64_t point[2], flags = 0;
    if (ints_of(f->want, "mouse", point, 2) != 2) return 0;
    /* Flags default to 0 when the wanted line has none; mouse lines use no earlier steps. */
    int_of(f->want, "flags", &flags);
    add_pointer(s, flags, point[0], point[1]);
    gc_str_add(s, " should land on ");
    add_landing(s, f, f->want);
    gc_str_add(s, ", and it landed on ");
    if (f->instead) add_landing(s, f, f->instead);
    else gc_str_add(s, "no mouse area the gauge has");
    gc_str_add(s, ".");
    return 1;
}

static void add_play(gc_str *s, const char *line) {
    int64_t handle, result;
    gc_str_add(s, "sound ");
    /* Each part is written only if its key parses. */
    if (int_of(line, "handle", &handle)) gc_str_int(s, handle);
    if (int_of(line, "result", &result)) {
        gc_str_add(s, ", which answers ");
        gc_str_int(s, result);
    }
}

static int sound_words(const gc_case_failure *f, const context *c, gc_str *s, int play) {
    int64_t handle;
    if (!int_of(f->want, "handle", &handle)) return 0;
    add_after(s, f, c);
    /* `play` picks the play or the release wording. */
    gc_str_add(s, play ? ", the switch should play its click through FSSound.dll's entry 7, "
                       : ", the switch should release its click through FSSound.dll's entry 14, ");
    if (play) add_play(s, f->want);
    else {
        gc_str_add(s, "sound ");
        gc_str_int(s, handle);
    }
    if (f->instead) {
        gc_str_add(s, play ? ", and it played " : ", and it released ");
        if (play) add_play(s, f->instead);
        else if (int_of(f->instead, "handle", &handle)) {
            gc_str_add(s, "sound ");
            gc_str_int(s, handle);
        }
    } else {
        gc_str_add(s, play ? ", and it played nothing" : ", and it released nothing");
    }
    gc_str_add(s, ".");
    return 1;
}

static int return_words(const gc_case_failure *f, const context *c, gc_str *s) {
    int64_t want, got;
    /* Without a "return" value the case has no words. */
    if (!int_of(f->want, "return", &want)) return 0;
    add_after(s, f, c);
    gc_str_add(s, ", the gauge's routine should return ");
    gc_str_int(s, want);
    if (f->instead && int_of(f->instead, "return", &got)) {
        gc_str_add(s, ", and it returned ");
        gc_str_int(s, got);
    } else {
        gc_str_add(s, ", and it did not return");
    }
    gc_str_add(s, ".");
    return 1;
}

int gc_case_words(const gc_case_failure *f, char *out, size_t cap) {
    /* Static, so the context is shared between calls. */
    static context c;
    gc_str s;
    int done = 0;
    gc_str_begin(&s, out, cap);
    /* `upto` is the expect's own line, so only the steps before it count. */
    read_context(f, f->line, &c);
    /* The wanted line's kind picks the wording, and the first match wins. */
    if (kind_is(f->want, "flags")) done = flags_words(f, &c, &s);
    else if (kind_is(f->want, "trigger_key_event")) done = event_words(f, &c, &s);
    else if (kind_is(f->want, "lookup_var")) done = read_words(f, &c, &s);
    else if (kind_is(f->want, "value_callback")) done = needle_words(f, &c, &s);
    else if (kind_is(f->want, "mouse")) done = mouse_words(f, &s);
    else if (kind_is(f->want, "sound_play")) done = sound_words(f, &c, &s, 1);
    else if (kind_is(f->want, "sound_release")) done = sound_words(f, &c, &s, 0);
    else if (kind_is(f->want, "return")) done = return_words(f, &c, &s);
    /* Without words, the output is reset to an empty string and 0 is returned. */
    if (!done) {
        gc_str_begin(&s, out, cap);
        return 0;
    }
    return 1;
}

int gc_case_broke_words(const gc_case_failure *f, char *out, size_t cap) {
    static context c;
    gc_str s;
    gc_str_begin(&s, out, cap);
    /* the failing step's own line is the step */
    read_context(f, f->line + 1, &c);
    if (c.have_action) {
        gc_str_add(&s, "on ");
        add_step(&s, f, &c);
        gc_str_add(&s, ", ");
    }
    gc_str_add(&s, "the gauge broke a rule that the simulator's own code relies on, so the simulator could crash "
                   "or misbehave with it.");
    return 1;
}
