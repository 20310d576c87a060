/* gc_script.c - script lines and steps, with the bench's sentences. */
#include "gc_script.h"

#include "gauge_variables.h"
#include "gc_num.h"
#include "gc_text.h"
#include "mouse_event_names.h"

/* Stores the reader and its context and empties the buffer: pos equal to end makes the first
   gc_script_next call read a chunk, and number 0 makes the first line number 1. */
void gc_script_open(gc_script *s, gc_read_fn read, void *ctx) {
    s->read = read;
    s->ctx = ctx;
    s->pos = s->end = 0;
    s->at_end = 0;
    s->number = 0;
    s->line_len = 0;
    s->line[0] = 0;
}

/* Builds one line in s->line from chunks pulled through the read callback as the buffer drains. It
   returns 1 with a line, 0 only when input ended before any character came, and -1 with a sentence
   in err when the reader fails or the line is too long. The '\n' is not stored, but a '\r' before
   it is. Each call, including the one that returns 0, counts one more line in number. */
int gc_script_next(gc_script *s, char *err, size_t cap) {
    gc_str e;
    int any = 0;
    s->number++;
    s->line_len = 0;
    gc_str_begin(&e, err, cap);
    for (;;) {
        char c;
        if (s->pos == s->end) {
            size_t got = 0;
            /* Once the reader has returned 0 bytes, it is not called again; every later call gives
               0 at once. */
            if (s->at_end) break;
            /* A nonzero result from the reader is a failure, whatever it put in got. */
            if (s->read(s->ctx, s->chunk, sizeof s->chunk, &got) != 0) {
                gc_str_add(&e, "the script cannot be read any further");
                return -1;
            }
            /* A last line with no '\n' still returns 1 because any is already set; the next call
               returns 0. */
            if (got == 0) {
                s->at_end = 1;
                break;
            }
            s->pos = 0;
            s->end = got;
        }
        c = s->chunk[s->pos++];
        /* any is set for the '\n' too, so an empty line returns 1 with line_len 0, which a caller
           can tell from the end of input. */
        any = 1;
        if (c == '\n') break;
        /* The check comes before the store and after the '\n' test, so a line of exactly
           GC_MAX_SCRIPT_LINE characters followed by '\n' is accepted and line_len never exceeds
           GC_MAX_SCRIPT_LINE. */
        if (s->line_len >= GC_MAX_SCRIPT_LINE) {
            gc_str_add(&e, "the line is longer than the bench reads (");
            gc_str_int(&e, GC_MAX_SCRIPT_LINE);
            gc_str_add(&e, " characters)");
            return -1;
        }
        s->line[s->line_len++] = c;
    }
    s->line[s->line_len] = 0;
    if (s->number == 1 && s->line_len >= 3 && (unsigned char)s->line[0] == 0xef &&
        (unsigned char)s->line[1] == 0xbb && (unsigned char)s->line[2] == 0xbf) {
        size_t i;
        for (i = 3; i <= s->line_len; ++i) s->line[i - 3] = s->line[i];
        s->line_len -= 3;
    }
    return any ? 1 : 0;
}

/* ---- steps ------------------------------------------------------------------- */

/* What one number of a step is: its name in sentences and its range. */
typedef struct gc_arg_def {
    /* The prefix of error sentences for this argument, such as "mouse: x"; a row whose what is
       null ends the argument list. */
    const char *what;
    /* Inclusive bounds passed to gc_parse_int. */
    int64_t min, max;
    int flags_names; /* a pointer-event mask: a name from gc_mouse_flag_names or a number */
} gc_arg_def;

/* Names a mouse-flags argument may take besides a number, joined with '+'
 * for several; the list is the bench's own. */
static const struct {
    /* The last row has a null name, and every loop over this table stops there. */
    const char *name;
    uint32_t flags;
} gc_mouse_flag_names[] = {
#define GC_MOUSE_EVENT_ROW(name, flag, what) {name, flag},
    WEXA_MOUSE_EVENTS(GC_MOUSE_EVENT_ROW)
#undef GC_MOUSE_EVENT_ROW
    {0, 0}};

/* One row per step word: its kind, how many words it takes, the usage shown in error sentences,
   and a definition for each number after the word. */
typedef struct gc_step_def {
    const char *name;
    gc_step_kind kind;
    int min_words, max_words; /* the step's own word included */
    const char *usage;
    gc_arg_def args[4];       /* numbers after the step's word, in order */
} gc_step_def;

/* Each macro fills two fields, min and max, so a row writes U32 or I32 in place of the pair. */
#define U32 0, 4294967295LL
#define I32 (-2147483647LL - 1), 2147483647LL

/* The steps of `gaugebench run`, in the bench's words. */
static const gc_step_def gc_steps[] = {
    {"install", GC_STEP_INSTALL, 1, 1, "install", {{0}}},
    {"initialize", GC_STEP_INITIALIZE, 1, 1, "initialize", {{0}}},
    {"update", GC_STEP_UPDATE, 1, 1, "update", {{0}}},
    {"draw", GC_STEP_DRAW, 1, 1, "draw", {{0}}},
    {"kill", GC_STEP_KILL, 1, 1, "kill", {{0}}},
    {"query", GC_STEP_QUERY, 1, 1, "query", {{0}}},
    {"generate", GC_STEP_GENERATE, 2, 2, "generate PHASE", {{"generate: phase", U32, 0}}},
    {"set", GC_STEP_SET, 3, 4, "set VAR VALUE [UNIT]", {{"set: variable", U32, 0}}},
    {"mouse", GC_STEP_MOUSE, 3, 4, "mouse X Y [FLAGS]",
     {{"mouse: x", I32, 0}, {"mouse: y", I32, 0}, {"mouse: flags", U32, 1}}},
    {"handler", GC_STEP_HANDLER, 4, 5, "handler N X Y [FLAGS]",
     {{"handler: area", 1, GC_MAX_MOUSE_ENTRIES, 0}, {"handler: x", I32, 0}, {"handler: y", I32, 0},
      {"handler: flags", U32, 1}}},
    {"size", GC_STEP_SIZE, 3, 3, "size W H", {{"size: width", 0, 2147483647LL, 0}, {"size: height", 0, 2147483647LL, 0}}},
    {"sound", GC_STEP_SOUND_LOAD, 0, 0, 0, {{0}}},
    {"fpu", GC_STEP_FPU, 2, 4, "fpu single|double|extended [nearest|down|up|zero] [masked|unmasked]", {{0}}},
    {"flags", GC_STEP_FLAGS, 1, 1, "flags", {{0}}},
    {"light", GC_STEP_LIGHT, 2, 2, "light on|off", {{0}}},
    {"model", GC_STEP_MODEL, 2, 2, "model on|off", {{0}}},
    {"png", GC_STEP_PNG, 0, 0, 0, {{0}}},
    {"frame", GC_STEP_FRAME, 0, 0, 0, {{0}}},
    {"unload", GC_STEP_UNLOAD, 1, 1, "unload", {{0}}},
};

/* The six characters isspace accepts in the C locale, tested here without a library call. */
static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* The next word of line[*i..end): 1 with its start in *start and *i just
   past it, or 0 when only spaces are left. */
static int next_word(const char *line, size_t *i, size_t end, size_t *start) {
    while (*i < end && is_space(line[*i])) (*i)++;
    if (*i == end) return 0;
    *start = *i;
    while (*i < end && !is_space(line[*i])) (*i)++;
    return 1;
}

/* An expect step: the word, then a blank, '#' or the end of the line. */
static int expect_rest(const char *line, size_t len, size_t *rest) {
    /* "expect" must be the first word: "expectx" is not an expect step, while "expect#..." and
       "expect {" are. */
    size_t i = 0;
    while (i < len && is_space(line[i])) i++;
    if (len - i < 6 || !gc_streq_n(line + i, 6, "expect")) return 0;
    i += 6;
    /* rest is left just past the word, so the raw text, blanks included, reaches parse_expect. */
    if (i < len && !is_space(line[i]) && line[i] != '#') return 0;
    *rest = i;
    return 1;
}

/* Splits a line into words copied one after another into step->text, each ending in a NUL, with
   words[] pointing at them. It returns 1 with a step, 0 for a line that is blank or only a
   comment, and -1 with a sentence in err. An expect line is not split: parse_expect decides where
   its object ends, so a '#' inside a JSON string survives. */
int gc_step_split(const char *line, size_t len, gc_step *step, char *err, size_t cap) {
    size_t i = 0, end = 0, o = 0, start;
    gc_str e;
    gc_str_begin(&e, err, cap);
    /* Callers can test kind for GC_STEP_EXPECT before gc_step_parse runs; any other value is
       replaced there. */
    step->kind = GC_STEP_INSTALL; /* meaningless until gc_step_parse, but never EXPECT */
    if (expect_rest(line, len, &i)) {
        /* the rest of the line raw: gc_step_parse reads it */
        step->kind = GC_STEP_EXPECT;
        step->word_count = 2;
        step->words[0] = "expect";
        step->words[1] = step->text;
        /* words[1] points at this copy, which gc_step_parse later compacts in place. */
        for (o = 0; i < len; ++i) step->text[o++] = line[i];
        step->text[o] = 0;
        gc_str_begin(&e, step->name, sizeof step->name);
        gc_str_add(&e, "expect");
        return 1;
    }
    while (end < len && line[end] != '#') end++;
    step->word_count = 0;
    /* lengths first, on the raw words, as the bench checks them */
    for (i = 0; next_word(line, &i, end, &start);) {
        if (i - start > GC_MAX_WORD) {
            gc_str_add(&e, "a word of ");
            gc_str_int(&e, (int64_t)(i - start));
            gc_str_add(&e, " characters is longer than the bench reads (");
            gc_str_int(&e, GC_MAX_WORD);
            gc_str_add(&e, ")");
            return -1;
        }
    }
    for (i = 0; next_word(line, &i, end, &start);) {
        if (step->word_count == GC_MAX_WORDS) {
            gc_str_add(&e, "a step of more than ");
            gc_str_int(&e, GC_MAX_WORDS);
            gc_str_add(&e, " words is longer than gaugecheck reads");
            return -1;
        }
        /* The offset moves past what gc_one_line wrote plus one byte, leaving each word
           terminated, and the next word starts there. */
        step->words[step->word_count++] = step->text + o;
        o += gc_one_line(line + start, i - start, step->text + o, sizeof step->text - o) + 1;
    }
    /* Blank lines and lines holding only a '#' comment give 0 and no step. */
    if (step->word_count == 0) return 0;
    {
        gc_str n;
        /* The step's name is its first word; for sound the second word is added, so "sound play 0
           1" is named "sound play". */
        gc_str_begin(&n, step->name, sizeof step->name);
        gc_str_add(&n, step->words[0]);
        if (gc_streq(step->words[0], "sound") && step->word_count > 1) {
            gc_str_add(&n, " ");
            gc_str_add(&n, step->words[1]);
        }
    }
    return 1;
}

/* Keeps the word count, the step's own word included, within the row's bounds. Example: "generate"
   alone has 1 word against min_words 2 and gives "generate: missing arguments (usage: generate
   PHASE)", plural when no argument came at all. "update now" has 2 words against max_words 1 and
   names the first extra word, words[1], as unexpected. */
static int expect_words(const gc_step *s, const gc_step_def *d, gc_str *e) {
    if (s->word_count < d->min_words) {
        gc_str_add(e, s->words[0]);
        gc_str_add(e, s->word_count == 1 ? ": missing arguments (usage: " : ": missing argument (usage: ");
        gc_str_add(e, d->usage);
        gc_str_add(e, ")");
        return -1;
    }
    if (s->word_count > d->max_words) {
        gc_str_add(e, s->words[0]);
        gc_str_add(e, ": unexpected \"");
        gc_str_add(e, s->words[d->max_words]);
        gc_str_add(e, "\" (usage: ");
        gc_str_add(e, d->usage);
        gc_str_add(e, ")");
        return -1;
    }
    return 0;
}

/* Reads the whole word as an integer within [min, max]; returns 0, or -1 with a sentence that
   quotes a word that is not a number or gives the bounds for one out of range, such as "mouse:
   flags -1 is out of range (0 to 4294967295)". */
static int parse_int(const char *text, const char *what, int64_t min, int64_t max, int64_t *out, gc_str *e) {
    int r = gc_parse_int(text, gc_strlen(text), min, max, out);
    if (r == GC_NUM_OK) return 0;
    gc_str_add(e, what);
    if (r == GC_NUM_SYNTAX) {
        gc_str_add(e, " \"");
        gc_str_add(e, text);
        gc_str_add(e, "\" is not a number");
    } else {
        gc_str_add(e, " ");
        gc_str_add(e, text);
        gc_str_add(e, " is out of range (");
        gc_str_int(e, min);
        gc_str_add(e, " to ");
        gc_str_int(e, max);
        gc_str_add(e, ")");
    }
    return -1;
}

/* Declared ahead because parse_mouse_flags uses it before its definition. */
static const char *closest(const char *word, const char *const *known, int count);

/* Mouse-event names joined with '+' ("none", as the trace names no flags,
 * among them): 1 with their flags, 0 when a name is not one. */
static int mouse_event_words(const char *text, uint32_t *flags) {
    /* Each piece between '+' signs must be "none" or match a table name exactly, case included.
       The matched flags are ORed together, and "none" adds no bits. */
    const char *at = text;
    *flags = 0;
    for (;;) {
        const char *end = at;
        int i, known = 0;
        while (*end && *end != '+') ++end;
        if (end - at == 4 && gc_streq_n(at, 4, "none")) known = 1;
        for (i = 0; gc_mouse_flag_names[i].name; ++i) {
            const char *n = gc_mouse_flag_names[i].name, *t = at;
            while (t < end && *n == *t) ++n, ++t;
            if (t == end && !*n) {
                *flags |= gc_mouse_flag_names[i].flags;
                known = 1;
            }
        }
        if (!known) return 0;
        /* The last piece has been read: every piece was known. */
        if (!*end) return 1;
        at = end + 1;
    }
}

/* A flags argument as the bench reads it: a number, or mouse-event names;
 * anything else said with the name it most likely means. */
static int parse_mouse_flags(const char *text, const gc_arg_def *a, int64_t *out, gc_str *e) {
    /* A lower-case copy of the word, cut at GC_MAX_WORD characters. */
    static char lower[GC_MAX_WORD + 1];
    const char *names[sizeof gc_mouse_flag_names / sizeof gc_mouse_flag_names[0]], *near;
    uint32_t flags;
    size_t i;
    int count = 0;
    /* A leading digit or sign takes the number path, so "+click" is reported as not a number
       rather than as a name. */
    if ((*text >= '0' && *text <= '9') || *text == '-' || *text == '+') return parse_int(text, a->what, a->min, a->max, out, e);
    if (mouse_event_words(text, &flags)) {
        *out = flags;
        return 0;
    }
    /* the names are lower case: CLICK or Right-Click is the same slip as clik */
    for (i = 0; text[i] && i < GC_MAX_WORD; ++i)
        lower[i] = text[i] >= 'A' && text[i] <= 'Z' ? (char)(text[i] - 'A' + 'a') : text[i];
    lower[i] = 0;
    for (i = 0; gc_mouse_flag_names[i].name; ++i) names[count++] = gc_mouse_flag_names[i].name;
    /* When lowering the case changed the word and the lowered text reads as valid names, that text
       itself is suggested, so "CLICK" suggests "click" when click is a name. Otherwise closest
       compares the whole word with single names, so a joined "clik+drag" is measured as one word. */
    near = !gc_streq(lower, text) && mouse_event_words(lower, &flags) ? lower : closest(text, names, count);
    gc_str_add(e, a->what);
    gc_str_add(e, " \"");
    gc_str_add(e, text);
    gc_str_add(e, "\" is not a number or a mouse event");
    if (near) {
        gc_str_add(e, " (did you mean ");
        gc_str_add(e, near);
        gc_str_add(e, "?)");
    } else {
        gc_str_add(e, " (click, drag, release, right-click, ...: see the bench's README)");
    }
    return -1;
}

/* The row's flags_names picks how the word is read: mouse flags as numbers or names, anything else
   as a plain integer. */
static int parse_arg(const char *text, const gc_arg_def *a, int64_t *out, gc_str *e) {
    if (a->flags_names) return parse_mouse_flags(text, a, out, e);
    return parse_int(text, a->what, a->min, a->max, out, e);
}

/* Builds an x87 control word from words: precision in bits 8-9, rounding in bits 10-11, and the
   six exception masks in bits 0-5. The defaults are nearest and masked, and a later word overrides
   an earlier one ("up down" rounds down). Example: "extended zero unmasked" gives
   0x40|0x300|0xc00|0 = 0x0F40, and "single" alone gives 0x007F. */
int gc_fpu_setting(const char *const *w, int count, uint16_t *control, char *err, size_t cap) {
    /* The reserved bit 6 is set as the x87 keeps it: "double" is 0x027F. */
    uint16_t precision, rounding = 0, masks = 0x3f;
    int i;
    gc_str e;
    gc_str_begin(&e, err, cap);
    /* Through gc_step_parse the row's min_words of 2 already ensures a first word; this covers
       other callers. */
    if (count < 1) {
        gc_str_add(&e, "fpu: expected single, double or extended");
        return -1;
    }
    if (gc_streq(w[0], "single")) precision = 0x000;
    else if (gc_streq(w[0], "double")) precision = 0x200;
    else if (gc_streq(w[0], "extended")) precision = 0x300;
    else {
        gc_str_add(&e, "fpu: \"");
        gc_str_add(&e, w[0]);
        gc_str_add(&e, "\" is not single, double or extended");
        return -1;
    }
    for (i = 1; i < count; ++i) {
        if (gc_streq(w[i], "nearest")) rounding = 0x000;
        else if (gc_streq(w[i], "down")) rounding = 0x400;
        else if (gc_streq(w[i], "up")) rounding = 0x800;
        else if (gc_streq(w[i], "zero")) rounding = 0xc00;
        else if (gc_streq(w[i], "masked")) masks = 0x3f;
        else if (gc_streq(w[i], "unmasked")) masks = 0;
        else {
            gc_str_add(&e, "fpu: \"");
            gc_str_add(&e, w[i]);
            gc_str_add(&e, "\" is not a rounding (nearest, down, up, zero) or masked|unmasked");
            return -1;
        }
    }
    *control = (uint16_t)(0x40 | precision | rounding | masks);
    return 0;
}

/* Edits between two words, a swap of neighbours counting as one (the
 * bench's measure for "did you mean"); words are at most 64 bytes here. */
static size_t edit_distance(const char *a, size_t n, const char *b, size_t m) {
    /* Optimal string alignment distance, kept in three rolling rows selected by index modulo 3: d
       is the current row, up the one before, and up2 the one before that, which the swap case
       needs. Example: "clik" to "click" is 1 (one insertion), and "dnoe" to "done" is 1 (one
       swap). The callers keep n and m at most 64 so every index fits in 65 columns. */
    size_t rows[3][65], i, j;
    for (j = 0; j <= m; ++j) rows[0][j] = j;
    for (i = 1; i <= n; ++i) {
        size_t *d = rows[i % 3], *up = rows[(i - 1) % 3], *up2 = rows[(i + 1) % 3];
        d[0] = i;
        for (j = 1; j <= m; ++j) {
            size_t best = up[j] + 1, v = d[j - 1] + 1;
            if (v < best) best = v;
            v = up[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (v < best) best = v;
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && up2[j - 2] + 1 < best)
                best = up2[j - 2] + 1;
            d[j] = best;
        }
    }
    /* With n 0 no row is built and row 0, which holds j in each column, gives m. */
    return rows[n % 3][m];
}

/* The known word nearest `word` that a slip would explain, or 0 (as the
 * bench's cli::closest: fewer than three edits, and at most a third of the
 * longer word). */
static const char *closest(const char *word, const char *const *known, int count) {
    /* best_distance starts at 3, so only distances 0 to 2 qualify, and also d*3 must not exceed
       the longer length. Example: "fp" to "fpu" is 1 with longer 3, so 3 <= 3 is accepted; "upd"
       to "update" is 3 and is rejected. With strict <, ties keep the earlier word in known. */
    size_t n = gc_strlen(word), best_distance = 3;
    const char *best = 0;
    int i;
    if (n > 64) return 0;
    for (i = 0; i < count; ++i) {
        size_t m = gc_strlen(known[i]), d, longer = n > m ? n : m;
        if (m > 64) continue;
        d = edit_distance(word, n, known[i], m);
        if (d < best_distance && d * 3 <= longer) best = known[i], best_distance = d;
    }
    return best;
}

static int is_blank(char c) { return is_space(c); }

/* An expect's text: one JSON object, compacted (blanks outside strings
 * taken out) and made one-line, as the bench's expected_trace_line. */
static int parse_expect(gc_step *s, gc_str *e) {
    /* Compacts the expect text in place over raw. It checks for one object whose braces and
       brackets nest and match, with nothing after it but blanks or a '#' comment. It then writes
       the one-line form just past the compact text and points s->expect at it. The write index o
       never passes the read index i, so reading raw is never overtaken by writing. */
    char *raw = s->text;
    size_t len = gc_strlen(raw), i = 0, last, o = 0, depth = 0, j;
    /* A stack of the closing characters still owed, one per open brace or bracket. */
    static char closers[GC_MAX_SCRIPT_LINE / 2 + 1];
    int in_string = 0, escaped = 0, closed = 0;
    /* The trimmed text in one-line form, built before compaction changes raw, for error sentences. */
    static char shown[GC_ONE_LINE_CAP(GC_MAX_SCRIPT_LINE)];
    while (i < len && is_blank(raw[i])) i++;
    /* A lone "expect", or one followed only by a comment, has no trace line. */
    if (i == len || raw[i] == '#') {
        gc_str_add(e, "expect: missing argument (usage: expect TRACE-LINE)");
        return -1;
    }
    last = len;
    while (last > i && is_blank(raw[last - 1])) last--;
    gc_one_line(raw + i, last - i, shown, sizeof shown);
    if (raw[i] != '{') {
        gc_str_add(e, "expect: \"");
        gc_str_add(e, shown);
        gc_str_add(e, "\" is not a trace line (one JSON object, as the trace writes it)");
        return -1;
    }
    for (; i < len; ++i) {
        char c = raw[i];
        /* Inside a string every byte is kept as it is; escaped makes \" not end the string. */
        if (in_string) {
            raw[o++] = c;
            if (escaped) escaped = 0;
            else if (c == '\\') escaped = 1;
            else if (c == '"') in_string = 0;
            continue;
        }
        /* Blanks outside strings are dropped: { "a" : 1 } becomes {"a":1}. */
        if (is_blank(c)) continue;
        raw[o++] = c;
        if (c == '"') in_string = 1;
        else if (c == '{' || c == '[') {
            /* Nesting deeper than the stack stops the scan, and the object is then reported as not
               whole. */
            if (depth == sizeof closers) break;
            closers[depth++] = c == '{' ? '}' : ']';
        } else if (c == '}' || c == ']') {
            /* A closer that does not match the last opener, as in {"a":[1}, stops the scan the
               same way. */
            if (!depth || closers[depth - 1] != c) break;
            /* The first return to depth 0 ends the object, with i left on its closing brace. */
            if (--depth == 0) {
                closed = 1;
                break;
            }
        }
    }
    if (!closed) {
        gc_str_add(e, "expect: ");
        gc_str_add(e, shown);
        gc_str_add(e, " is not one whole JSON object");
        return -1;
    }
    /* Compaction has written only up to index i, so the text after the object is still intact to
       check. Example: {"a":1} x # c is rejected as unexpected "x # c". */
    for (j = i + 1; j < len; ++j) {
        size_t end = len;
        if (raw[j] == '#') break;
        if (is_blank(raw[j])) continue;
        while (end > j && is_blank(raw[end - 1])) end--;
        gc_one_line(raw + j, end - j, shown, sizeof shown);
        gc_str_add(e, "expect: unexpected \"");
        gc_str_add(e, shown);
        gc_str_add(e, "\" after the trace line");
        return -1;
    }
    /* the compact text, made one-line just after itself */
    raw[o] = 0;
    /* The size given to gc_one_line is what is left of text after the compact text and its NUL. */
    s->expect = raw + o + 1;
    gc_one_line(raw, o, raw + o + 1, sizeof s->text - o - 1);
    return 0;
}

/* ---- set: variables by name, values with units (facts/variables.tsv) ------ */

static const wexa_variable *variable_numbered(int64_t number) {
    /* A linear search by number that returns the first row found, or 0 when none has it. */
    size_t i;
    for (i = 0; i < WEXA_VARIABLE_COUNT; ++i)
        if (wexa_variables[i].number == number) return &wexa_variables[i];
    return 0;
}

/* An empty word, or one that begins with a digit or sign, goes the number path over the full U32
   range, whether or not that number is in the table. Any other word must match a name exactly. */
static int parse_variable(const char *word, const gc_arg_def *a, int64_t *out, gc_str *e) {
    const char *names[WEXA_VARIABLE_COUNT], *near;
    size_t i;
    if (!*word || (*word >= '0' && *word <= '9') || *word == '-' || *word == '+') return parse_arg(word, a, out, e);
    for (i = 0; i < WEXA_VARIABLE_COUNT; ++i) {
        if (gc_streq(word, wexa_variables[i].name)) {
            *out = wexa_variables[i].number;
            return 0;
        }
        /* names is filled as the search goes, and it is complete only when no name matched, which
           is the only case that reads it. */
        names[i] = wexa_variables[i].name;
    }
    near = closest(word, names, (int)WEXA_VARIABLE_COUNT);
    gc_str_add(e, "set: no variable is named ");
    gc_str_add(e, word);
    if (near) {
        gc_str_add(e, " (did you mean ");
        gc_str_add(e, near);
        gc_str_add(e, "?)");
    } else {
        gc_str_add(e, " (the gauges' variables: ");
        for (i = 0; i < WEXA_VARIABLE_COUNT; ++i) {
            if (i) gc_str_add(e, ", ");
            gc_str_add(e, names[i]);
        }
        gc_str_add(e, ")");
    }
    return -1;
}

/* Strips a unit glued to a number in place, only when a digit or '.' comes just before it.
   Example: "30psi" becomes "30" with 1, while "psi" alone is left as it is and then fails as not a
   number. */
static int ends_with_unit(char *value, const char *unit) {
    size_t n = gc_strlen(value), u = gc_strlen(unit);
    char before;
    if (n <= u || !gc_streq(value + n - u, unit)) return 0;
    before = value[n - u - 1];
    if (!((before >= '0' && before <= '9') || before == '.')) return 0;
    value[n - u] = 0;
    return 1;
}

/* The value of a set step in the host's unit, as the bench's parse_set_value. */
static int parse_set_value(gc_step *s, gc_str *e) {
    /* words[2] points into s->text, which is writable, so the glued unit can be cut off there;
       error sentences after this show the cut value. */
    char *value = (char *)s->words[2];
    const char *unit = s->word_count > 3 ? s->words[3] : "";
    const wexa_variable *fact;
    double v;
    int r;
    /* A glued unit is looked for only when no separate unit word came, so "30psi psi" keeps
       "30psi" and fails as not a number. */
    if (!*unit) {
        if (ends_with_unit(value, "psi")) unit = "psi";
        else if (ends_with_unit(value, "psf")) unit = "psf";
        else if (ends_with_unit(value, "%")) unit = "%";
    }
    r = gc_parse_real(value, gc_strlen(value), &v);
    if (r == GC_NUM_SYNTAX) {
        gc_str_add(e, "set: value \"");
        gc_str_add(e, value);
        gc_str_add(e, "\" is not a number (write a decimal, nan, inf or -inf)");
        return -1;
    }
    if (r == GC_NUM_RANGE) {
        gc_str_add(e, "set: value ");
        gc_str_add(e, value);
        gc_str_add(e, " is out of range for a 64-bit float");
        return -1;
    }
    /* The value is stored as it was written; the unit cases below then scale it. */
    s->real = v;
    if (!*unit) return 0;
    /* ints[0] was filled by parse_variable, and a unit is allowed only for a variable listed in
       the table. */
    fact = variable_numbered(s->ints[0]);
    if (!fact) {
        gc_str_add(e, "set: variable ");
        gc_str_int(e, s->ints[0]);
        gc_str_add(e, " is not one the gauges read (facts/variables.tsv), so it takes no unit");
        return -1;
    }
    /* A percentage is of the variable's full scale: with full_scale 200, "50%" becomes 100. A
       full_scale of 0 or less takes no %. */
    if (gc_streq(unit, "%") && fact->full_scale > 0) {
        s->real = v * fact->full_scale / 100.0;
        return 0;
    }
    if (gc_streq(fact->unit, "psf") && gc_streq(unit, "psf")) return 0;
    /* 144 square inches make a square foot, so 2 psi is stored as 288 psf. */
    if (gc_streq(fact->unit, "psf") && gc_streq(unit, "psi")) {
        s->real = v * 144.0;
        return 0;
    }
    /* The three known units are written bare and any other word in quotes. The sentence then lists
       what the variable does take, such as "psf or psi or % of 100", with the full scale cut to an
       integer. */
    gc_str_add(e, "set: ");
    if (gc_streq(unit, "psi") || gc_streq(unit, "psf") || gc_streq(unit, "%")) {
        gc_str_add(e, unit);
    } else {
        gc_str_add(e, "\"");
        gc_str_add(e, unit);
        gc_str_add(e, "\"");
    }
    gc_str_add(e, " is not a unit of ");
    gc_str_add(e, fact->name);
    gc_str_add(e, " (");
    gc_str_int(e, fact->number);
    gc_str_add(e, "), which takes ");
    if (gc_streq(fact->unit, "psf")) gc_str_add(e, "psf or psi");
    if (fact->full_scale > 0) {
        if (gc_streq(fact->unit, "psf")) gc_str_add(e, " or ");
        gc_str_add(e, "% of ");
        gc_str_int(e, (int64_t)fact->full_scale);
    }
    if (!gc_streq(fact->unit, "psf") && !(fact->full_scale > 0)) gc_str_add(e, "no unit: write the value alone");
    return -1;
}

/* The second stage after gc_step_split: it finds the row for the first word and fills kind, and as
   the step needs them ints, results, real, on, fpu_control or expect. It returns 0, or -1 with a
   sentence in err. */
int gc_step_parse(gc_step *s, char *err, size_t cap) {
    const char *w0 = s->words[0];
    const gc_step_def *d = 0;
    size_t i;
    int k;
    gc_str e;
    gc_str_begin(&e, err, cap);
    /* An expect step was marked by gc_step_split and has no row in the table. */
    if (s->kind == GC_STEP_EXPECT) return parse_expect(s, &e);
    for (i = 0; i < sizeof gc_steps / sizeof gc_steps[0]; ++i)
        if (gc_streq(w0, gc_steps[i].name)) d = &gc_steps[i];
    if (!d) {
        /* "expect" is added to the candidates because it is a step word without a row; i equals
           the row count after the loop. */
        const char *names[sizeof gc_steps / sizeof gc_steps[0] + 1], *near;
        for (i = 0; i < sizeof gc_steps / sizeof gc_steps[0]; ++i) names[i] = gc_steps[i].name;
        names[i] = "expect";
        near = closest(w0, names, (int)i + 1);
        gc_str_add(&e, "unknown step \"");
        gc_str_add(&e, w0);
        gc_str_add(&e, "\"");
        if (near) {
            gc_str_add(&e, " (did you mean ");
            gc_str_add(&e, near);
            gc_str_add(&e, "?)");
        }
        return -1;
    }
    s->kind = d->kind;
    /* The counts are reset so they describe only this parse. */
    s->int_count = 0;
    s->result_count = 0;
    /* The sound, png and frame rows carry no word counts or usage, so these steps are checked here
       before expect_words is reached. */
    if (d->kind == GC_STEP_SOUND_LOAD) {
        const char *what;
        if (s->word_count < 2 || (!gc_streq(s->words[1], "load") && !gc_streq(s->words[1], "play"))) {
            gc_str_add(&e, "sound: expected \"sound load R...\" or \"sound play R...\"");
            return -1;
        }
        s->kind = gc_streq(s->words[1], "load") ? GC_STEP_SOUND_LOAD : GC_STEP_SOUND_PLAY;
        what = s->kind == GC_STEP_SOUND_LOAD ? "sound load: result" : "sound play: result";
        if (s->word_count < 3) {
            gc_str_add(&e, "sound ");
            gc_str_add(&e, s->words[1]);
            gc_str_add(&e, ": missing results (usage: sound ");
            gc_str_add(&e, s->words[1]);
            gc_str_add(&e, " R...)");
            return -1;
        }
        /* Every word after load or play is a result, read as a signed 32-bit integer. */
        for (k = 2; k < s->word_count; ++k) {
            int64_t v;
            if (parse_int(s->words[k], what, -2147483647LL - 1, 2147483647LL, &v, &e)) return -1;
            s->results[s->result_count++] = (int32_t)v;
        }
        return 0;
    }
    if (d->kind == GC_STEP_PNG) {
        /* png needs only its file; the caption words are not checked here. */
        if (s->word_count < 2) {
            gc_str_add(&e, "png: missing argument (usage: png FILE [CAPTION [| SUBCAPTION]])");
            return -1;
        }
        return 0;
    }
    if (d->kind == GC_STEP_FRAME) {
        /* The milliseconds are checked against 1 to 60000 and not stored; the caption and label
           words are not checked. */
        int64_t ms;
        if (s->word_count < 3) {
            gc_str_add(&e, "frame: missing argument (usage: frame FILE MS [CAPTION [| SUBCAPTION]] [|| LABEL])");
            return -1;
        }
        /* the longest a frame of an animation is shown, as the bench takes it */
        return parse_int(s->words[2], "frame: milliseconds", 1, 60000, &ms, &e);
    }
    if (expect_words(s, d, &e)) return -1;
    switch (d->kind) {
    case GC_STEP_FPU:
        /* gc_fpu_setting writes its own sentence from the start of err; e is still empty at this
           point. */
        return gc_fpu_setting(s->words + 1, s->word_count - 1, &s->fpu_control, err, cap);
    case GC_STEP_LIGHT:
    case GC_STEP_MODEL:
        if (!gc_streq(s->words[1], "on") && !gc_streq(s->words[1], "off")) {
            gc_str_add(&e, w0);
            gc_str_add(&e, ": \"");
            gc_str_add(&e, s->words[1]);
            gc_str_add(&e, "\" is not on or off");
            return -1;
        }
        s->on = gc_streq(s->words[1], "on");
        return 0;
    case GC_STEP_SET:
        /* The variable goes into ints[0] first because parse_set_value reads it to judge the unit. */
        if (parse_variable(s->words[1], &d->args[0], &s->ints[0], &e)) return -1;
        s->int_count = 1;
        return parse_set_value(s, &e);
    default:
        /* Arguments are read in order while both words and defined arguments remain; int_count
           ends as the number read. */
        for (k = 1; k < s->word_count && k <= 4 && d->args[k - 1].what; ++k) {
            if (parse_arg(s->words[k], &d->args[k - 1], &s->ints[k - 1], &e)) return -1;
            s->int_count = k;
        }
        /* A missing optional flags word gets GC_DEFAULT_MOUSE_FLAGS: "mouse 10 20" gives ints {10,
           20, default} and int_count 3 (max_words 4 minus 1). */
        if ((d->kind == GC_STEP_MOUSE || d->kind == GC_STEP_HANDLER) && s->int_count < d->max_words - 1)
            s->ints[s->int_count++] = GC_DEFAULT_MOUSE_FLAGS;
        return 0;
    }
}

/* ---- expect steps ------------------------------------------------------------ */

void gc_expect_begin(gc_expect *x) {
    /* from 0 searches the whole trace, and matched_by 0 means no expect has matched yet. */
    x->from = 0;
    x->matched_by = 0;
    x->instead = 0;
    x->instead_len = 0;
}

/* A trace line's kind: its first key, and a call's name ("call" and
 * "lookup_var"; "flags" and nothing), as spans of the line. */
typedef struct line_kind {
    const char *key, *call;
    size_t key_len, call_len;
} line_kind;

/* The first key of a line that begins {"; for a "call" key whose value is a string, that value
   too. Example: {"call":"lookup_var",...} gives key call and call lookup_var, and {"flags":3}
   gives key flags with no call. Other lines give a null key, which same_kind never matches. */
static line_kind kind_of(const char *t, size_t n) {
    line_kind k = {0, 0, 0, 0};
    size_t end = 2;
    if (n < 3 || t[0] != '{' || t[1] != '"') return k;
    while (end < n && t[end] != '"') end++;
    if (end == n) return k;
    k.key = t + 2;
    k.key_len = end - 2;
    /* The key and value must follow with no blanks, as in the compact form. */
    if (k.key_len == 4 && gc_streq_n(k.key, 4, "call") && end + 3 <= n && t[end + 1] == ':' && t[end + 2] == '"') {
        size_t name = end + 3, stop = name;
        while (stop < n && t[stop] != '"') stop++;
        if (stop < n) k.call = t + name, k.call_len = stop - name;
    }
    return k;
}

/* Spans of length 0 compare equal without reading them, so two null calls count as the same. */
static int span_eq(const char *a, size_t an, const char *b, size_t bn) {
    size_t i;
    if (an != bn) return 0;
    for (i = 0; i < an && a[i] == b[i]; ++i) {
    }
    return i == an;
}

static int same_kind(line_kind a, line_kind b) {
    return a.key && b.key && span_eq(a.key, a.key_len, b.key, b.key_len) && span_eq(a.call, a.call_len, b.call, b.call_len);
}

/* {"step":"update","line":7}: its name and line, as spans and a number. */
static int step_of(const char *t, size_t n, const char **name, size_t *name_len, unsigned *line) {
    /* The line must begin {"step":"; the name runs to the next quote. After it, "line": is looked
       for anywhere and its leading digits are read: {"step":"update","line":7} gives update and 7.
       With no "line": key the result is 0. */
    static const char head[] = "{\"step\":\"";
    size_t h = sizeof head - 1, end, at;
    unsigned v = 0;
    if (n < h || !span_eq(t, h, head, h)) return 0;
    for (end = h; end < n && t[end] != '"'; ++end) {
    }
    for (at = end; at + 7 <= n && !span_eq(t + at, 7, "\"line\":", 7); ++at) {
    }
    if (at + 7 > n) return 0;
    for (at += 7; at < n && t[at] >= '0' && t[at] <= '9'; ++at) v = v * 10 + (unsigned)(t[at] - '0');
    *name = t + h;
    *name_len = end - h;
    *line = v;
    return 1;
}

/* Looks for a trace line equal to want, searching newline-separated lines from x->from. A match
   moves from past that line, so the next expect must match a later line and each line satisfies
   one expect. On a miss from stays where it was, the first line after from with the same kind as
   want is kept in x->instead, and the sentence says what came instead or what never came. */
int gc_expect_check(gc_expect *x, const char *trace, size_t trace_len, const char *want, unsigned line, char *err,
                    size_t cap) {
    size_t want_len = gc_strlen(want), at = x->from, instead = (size_t)-1, instead_len = 0;
    line_kind wanted = kind_of(want, want_len);
    gc_str e;
    while (at < trace_len) {
        size_t end = at;
        while (end < trace_len && trace[end] != '\n') end++;
        if (span_eq(trace + at, end - at, want, want_len)) {
            x->from = end + 1;
            x->matched_by = line;
            return 0;
        }
        /* Only the first line of the same kind is kept as the one that came instead. */
        if (instead == (size_t)-1 && same_kind(kind_of(trace + at, end - at), wanted)) instead = at, instead_len = end - at;
        at = end + 1;
    }
    /* With no such line, instead and instead_len are both 0. */
    x->instead = instead == (size_t)-1 ? 0 : instead;
    x->instead_len = instead == (size_t)-1 ? 0 : instead_len;
    gc_str_begin(&e, err, cap);
    gc_str_add(&e, "expected ");
    gc_str_add(&e, want);
    if (instead != (size_t)-1) {
        /* the step that wrote it: the last step line before it */
        const char *step = 0, *name = 0;
        size_t step_len = 0, name_len = 0;
        unsigned step_line = 0, number = 0;
        /* The scan starts at the top of the trace, not at from, so the last step line before the
           candidate is found; a candidate before any step line is credited to the load. */
        for (at = 0; at < instead;) {
            size_t end = at;
            while (end < trace_len && trace[end] != '\n') end++;
            if (step_of(trace + at, end - at, &name, &name_len, &number)) step = name, step_len = name_len, step_line = number;
            at = end + 1;
        }
        gc_str_add(&e, "; came instead: ");
        gc_str_add_n(&e, trace + instead, instead_len);
        if (step) {
            gc_str_add(&e, " (line ");
            gc_str_int(&e, step_line);
            gc_str_add(&e, ", ");
            gc_str_add_n(&e, step, step_len);
            gc_str_add(&e, ")");
        } else {
            gc_str_add(&e, " (the load)");
        }
    } else {
        /* No line of the same kind came after from. The sentence names the missing call, or else
           the missing key, and the script line of the last expect that matched, if any. */
        gc_str_add(&e, ", which did not come");
        if (wanted.key) {
            if (wanted.call) {
                gc_str_add(&e, " (no ");
                gc_str_add_n(&e, wanted.call, wanted.call_len);
                gc_str_add(&e, " call came");
            } else {
                gc_str_add(&e, " (no \"");
                gc_str_add_n(&e, wanted.key, wanted.key_len);
                gc_str_add(&e, "\" line came");
            }
            if (x->matched_by) {
                gc_str_add(&e, " after the one line ");
                gc_str_int(&e, x->matched_by);
                gc_str_add(&e, " expected");
            }
            gc_str_add(&e, ")");
        }
    }
    return -1;
}

/* The reverse of mouse_event_words: names in table order joined with '+', with each row's bits
   cleared once named, so a later row whose bits are already covered is skipped. Bits no row names
   are added in hex, and 0 is written "none", which mouse_event_words reads back as 0. */
void gc_mouse_event_text(uint32_t flags, char *out, size_t cap) {
    gc_str e;
    int i, first = 1;
    gc_str_begin(&e, out, cap);
    if (!flags) {
        gc_str_add(&e, "none");
        return;
    }
    for (i = 0; gc_mouse_flag_names[i].name; ++i)
        if (flags & gc_mouse_flag_names[i].flags) {
            if (!first) gc_str_add(&e, "+");
            gc_str_add(&e, gc_mouse_flag_names[i].name);
            flags &= ~gc_mouse_flag_names[i].flags;
            first = 0;
        }
    if (flags) {
        if (!first) gc_str_add(&e, "+");
        gc_str_hex32(&e, flags);
    }
}
