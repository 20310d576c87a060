/*
 * gc_steps.c - one run of a script on a module: the module loaded and
 * bound (gc_load.c), each step of the bench's script language carried out
 * as the bench carries it out, every line of the bench's trace written to
 * the run's sink, the module unloaded at the end.
 */
#include <windows.h>
#undef GPTR

#include "gauge_host.h"
#include "gc_host.h"
#include "gc_num.h"

/* The text of the latest failure: gc_fail_text rebuilds it from its parts, and gc_run finally
   rewrites it as "label:line: message". */
char gc_failure[8192];
/* Filled by missed_expect when an expect step does not match the trace; gc_run clears its missed
   flag at the start of every run. */
gc_missed_expect gc_missed;
/* The options of the run in progress, either gc_run's own copy or gc_time_routines's; gc_emit and
   gc_address read the sink and the relative setting through it. */
const gc_run_options *gc_opt;
/* A count, not a flag: while it is non-zero, gc_emit drops every line, both from the sink and from
   the kept trace. */
int gc_muted;

/* ---- the trace -------------------------------------------------------------------- */

static char line_buf[300000];

/* The run's trace so far, which its expect steps are checked against. */
#define TRACE_KEPT (16u << 20)
/* Allocated once by the first gc_run and reused by later runs, which only reset its length and
   full flag. */
static char *trace_kept;
static size_t trace_kept_len;
/* Set once any line could not be kept, or when the buffer was never allocated; from then on every
   expect step fails instead of checking a partial trace. */
static int trace_kept_full;

/* One static builder over line_buf, restarted by each call, so each line must be emitted before
   the next gc_line. */
gc_json *gc_line(void) {
    static gc_json j;
    gc_json_begin(&j, line_buf, sizeof line_buf);
    return &j;
}

/* A muted line returns before the sink and is not kept either. A line is kept whole or not at all:
   one that would pass TRACE_KEPT marks the trace full. */
void gc_emit(gc_json *j) {
    size_t n = gc_json_end(j), i;
    if (gc_muted) return;
    gc_opt->sink(gc_opt->sink_ctx, j->buf, n);
    if (trace_kept && trace_kept_len + n <= TRACE_KEPT) {
        for (i = 0; i < n; ++i) trace_kept[trace_kept_len + i] = j->buf[i];
        trace_kept_len += n;
    } else {
        trace_kept_full = 1;
    }
}

/* With the relative option, an address inside the module is written as an offset from its base:
   base 0x10000000 and address 0x10001234 give 0x1234. Addresses outside the module are written as
   they are. */
void gc_address(gc_json *j, const char *key, uint32_t a) {
    if (gc_opt->relative && gc_in_module(a)) a -= gc_mod.base;
    gc_json_address(j, key, a);
}

/* Null b or c are left out; the parts are joined in copy before gc_failure is rebuilt from it. */
void gc_fail_text(const char *a, const char *b, const char *c) {
    static char copy[sizeof gc_failure];
    gc_str s;
    /* a part may be gc_failure itself */
    gc_str_begin(&s, copy, sizeof copy);
    gc_str_add(&s, a);
    if (b) gc_str_add(&s, b);
    if (c) gc_str_add(&s, c);
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, copy);
}

/* ---- the steps -------------------------------------------------------------------- */

static int step_error(const char *a, const char *b, const char *c) {
    /* Always 1, so a step can end with return step_error(...). */
    gc_fail_text(a, b, c);
    return 1;
}

/* Reads the routine's address from the gauge header at `slot` and fails, naming the module and the
   routine, when it is zero. After a call that succeeds it writes one line: the routine's return
   value when has_result is set, else null. A failing call returns 1 without any line. */
static int call_routine(uint32_t slot, const char *role, const char *name, const uint32_t *args, uint32_t argc,
                        int has_result) {
    uint32_t fn = gc_rd32(gc_mod.gauge + slot), eax = 0;
    gc_json *j;
    if (!fn) {
        static char t[1300];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, gc_mod.name);
        gc_str_add(&s, ": its gauge header has no ");
        gc_str_add(&s, name);
        gc_str_add(&s, " routine");
        return step_error(t, 0, 0);
    }
    if (gc_call_module(fn, role, 0, args, argc, 0, &eax, 0)) return 1;
    j = gc_line();
    if (has_result) gc_json_int(j, "return", (int32_t)eax);
    else gc_json_null(j, "return");
    gc_emit(j);
    return 0;
}

/* The steps that need no module: the host's own state. */
static int needs_module(gc_step_kind kind) {
    /* Every kind not listed needs a loaded module; set, the sound steps, fpu, light and model
       change only the host's state, so they may follow an unload. */
    return kind != GC_STEP_SET && kind != GC_STEP_SOUND_LOAD && kind != GC_STEP_SOUND_PLAY && kind != GC_STEP_FPU &&
           kind != GC_STEP_LIGHT && kind != GC_STEP_MODEL;
}

/* Returns 0 on success and non-zero on failure, with gc_failure holding the reason; unloaded_at
   holds the script line of the unload step, for the message below. */
static int run_step(gc_step *st, unsigned *unloaded_at, unsigned number, uint16_t *fpu_control) {
    uint32_t args[1];
    if (!gc_mod.loaded && needs_module(st->kind)) {
        char t[24];
        gc_i64_text(*unloaded_at, t);
        return step_error("no module is loaded (it was unloaded at line ", t, ")");
    }
    switch (st->kind) {
    case GC_STEP_INSTALL:
        /* Install gets the module's base as its one argument, here and in gc_time_routines. */
        args[0] = gc_mod.base;
        return call_routine(offsetof(GAUGEHDR, install), "gauge install", "install", args, 1, 0);
    case GC_STEP_INITIALIZE:
        return call_routine(offsetof(GAUGEHDR, initialize), "gauge initialize", "initialize", 0, 0, 0);
    case GC_STEP_UPDATE:
        /* The model advances before each update call, as it also does when update is timed. */
        gc_model_advance();
        return call_routine(offsetof(GAUGEHDR, update), "gauge update", "update", 0, 0, 0);
    case GC_STEP_DRAW:
        return call_routine(offsetof(GAUGEHDR, draw), "gauge draw", "draw", 0, 0, 0);
    case GC_STEP_KILL:
        return call_routine(offsetof(GAUGEHDR, kill), "gauge kill", "kill", 0, 0, 0);
    case GC_STEP_QUERY:
        return call_routine(offsetof(GAUGEHDR, query), "gauge query", "query", 0, 0, 1);
    case GC_STEP_GENERATE:
        args[0] = (uint32_t)st->ints[0];
        return call_routine(offsetof(GAUGEHDR, generate), "gauge generate", "generate", args, 1, 0);
    case GC_STEP_SET:
        /* The value goes to the host as the bits of the double; a non-zero answer means the
           variable table is full. */
        if (gc_var_set((uint32_t)st->ints[0], gc_double_bits(st->real)))
            return step_error("set: the host keeps no more variables", 0, 0);
        return 0;
    case GC_STEP_MOUSE:
        return gc_pointer_event((int32_t)st->ints[0], (int32_t)st->ints[1], (uint32_t)st->ints[2]);
    case GC_STEP_HANDLER:
        return gc_call_handler((unsigned)st->ints[0], (int32_t)st->ints[1], (int32_t)st->ints[2],
                               (uint32_t)st->ints[3]);
    case GC_STEP_SIZE: {
        /* Writes the width and the height into the first two words of the background's image
           record, after checking each link: a readable first element, a static image, an image
           record (present only after install) and writable memory. */
        uint32_t first = gc_first_element(), record;
        if (!first || !gc_readable(first, sizeof(ELEMENT_STATIC_IMAGE)))
            return step_error("size: the background element is not in readable memory", 0, 0);
        if (gc_rd32(first) != ELEMENT_TYPE_STATIC_IMAGE)
            return step_error("size: the background element is not a static image", 0, 0);
        record = gc_rd32(first + offsetof(ELEMENT_STATIC_IMAGE, image));
        if (!record) return step_error("size: the background has no loaded image yet (install first)", 0, 0);
        if (!gc_writable(record, sizeof(IMAGE_RECORD)))
            return step_error("size: the background's image record is not in writable memory", 0, 0);
        gc_wr32(record, (uint32_t)st->ints[0]);
        gc_wr32(record + 4, (uint32_t)st->ints[1]);
        return 0;
    }
    case GC_STEP_SOUND_LOAD:
    case GC_STEP_SOUND_PLAY:
        /* These only queue the results that later sound calls will get. */
        return gc_queue_sound_results(st->kind == GC_STEP_SOUND_PLAY, st->results, st->result_count);
    case GC_STEP_FPU:
        *fpu_control = st->fpu_control;
        return 0;
    case GC_STEP_FLAGS:
        return gc_flags_line();
    case GC_STEP_LIGHT:
        return 0; /* lighting changes only pixels, which gaugecheck does not draw */
    case GC_STEP_MODEL:
        gc_model_switch(st->on);
        return 0;
    case GC_STEP_PNG:
    case GC_STEP_FRAME:
        return gc_drawn_frame(st->kind == GC_STEP_PNG ? "png" : "frame", st->words[1]);
    case GC_STEP_UNLOAD:
        *unloaded_at = number;
        return gc_unload_module();
    /* gc_run handles expect before it reaches run_step; the break just ends in return 0. */
    case GC_STEP_EXPECT: /* answered from the trace by the run, never run here */
        break;
    }
    return 0;
}

/* Keeps what an expect that missed wanted and what came instead. */
static void missed_expect(const gc_expect *x, const char *want, unsigned line) {
    /* x->instead and x->instead_len locate, within trace_kept, what came in the place of the
       wanted text; the copy is cut short so that its terminator fits, and `came` is set only when
       something came. */
    size_t i, n = x->instead_len;
    gc_str s;
    gc_missed.missed = 1;
    gc_missed.line = line;
    gc_missed.came = n > 0;
    gc_str_begin(&s, gc_missed.want, sizeof gc_missed.want);
    gc_str_add(&s, want);
    if (n >= sizeof gc_missed.instead) n = sizeof gc_missed.instead - 1;
    for (i = 0; i < n; ++i) gc_missed.instead[i] = trace_kept[x->instead + i];
    gc_missed.instead[n] = 0;
}

/* ---- a run ---------------------------------------------------------------------- */

int gc_run(const char *module_path, const char *script_label, gc_script *script, const gc_run_options *options) {
    /* These buffers are static, so every run shares them. */
    static gc_step step;
    static char err[70000];
    static gc_run_options o;
    unsigned unloaded_at = 0;
    int r;
    static gc_expect expected;
    /* the fpu step changes the run's own copy */
    o = *options;
    /* If the allocation fails, trace_kept stays null and gc_emit marks every run full, so expect
       steps fail with the too-long message. */
    if (!trace_kept) trace_kept = (char *)gc_alloc(TRACE_KEPT);
    trace_kept_len = 0;
    trace_kept_full = 0;
    /* Every run starts from clean state before its load: expect state, missed flag, options, mute
       count, call and service logs, module flag. */
    gc_expect_begin(&expected);
    gc_missed.missed = 0;
    gc_opt = &o;
    gc_muted = 0;
    gc_calls_reset();
    gc_services_reset();
    gc_mod.loaded = 0;
    r = gc_load_module(module_path, o.away);
    if (r) {
        /* the library accepted the attach: it hears the detach */
        if (r == 2) gc_drop_module(1);
        return 1;
    }
    for (;;) {
        /* 0 ends the script, a negative value leaves a message in err, and a positive value leaves
           the line in script->line; a split result of 0 is a line with no step, which is skipped. */
        int got = gc_script_next(script, err, sizeof err);
        if (got == 0) break;
        if (got > 0) got = gc_step_split(script->line, script->line_len, &step, err, sizeof err);
        if (got == 0) continue;
        /* Expect steps write no step line and are checked only against the trace kept so far. */
        if (got > 0 && step.kind == GC_STEP_EXPECT) {
            /* not traced: answered from the trace so far */
            if (gc_step_parse(&step, err, sizeof err)) {
                got = -1;
            } else if (trace_kept_full) {
                gc_str s;
                gc_str_begin(&s, err, sizeof err);
                gc_str_add(&s, "expect: the trace is longer than gaugecheck keeps for its expect steps");
                got = -1;
            } else if (gc_expect_check(&expected, trace_kept, trace_kept_len, step.expect, script->number, err,
                                       sizeof err)) {
                missed_expect(&expected, step.expect, script->number);
                got = -1;
            }
        } else if (got > 0) {
            /* The step line is written before parsing, so a step that fails to parse still has its
               line in the trace. */
            gc_json *j = gc_line();
            gc_json_text(j, "step", step.name);
            gc_json_int(j, "line", script->number);
            gc_emit(j);
            got = gc_step_parse(&step, err, sizeof err) ? -1 : 1;
            /* gc_failure is copied into err because it is rebuilt from err below. */
            if (got > 0 && run_step(&step, &unloaded_at, script->number, &o.fpu_control)) {
                gc_str s;
                gc_str_begin(&s, err, sizeof err);
                gc_str_add(&s, gc_failure);
                got = -1;
            }
        }
        /* The failure becomes, for example, "demo.txt:7: set: the host keeps no more variables". */
        if (got < 0) {
            char number[24];
            gc_str s;
            gc_i64_text(script->number, number);
            gc_str_begin(&s, gc_failure, sizeof gc_failure);
            gc_str_add(&s, script_label);
            gc_str_add(&s, ":");
            gc_str_add(&s, number);
            gc_str_add(&s, ": ");
            gc_str_add(&s, err);
            /* Windows unloads it (its detach runs, untraced), so a
             * self-test's next case loads it afresh */
            if (gc_mod.loaded) gc_drop_module(0);
            return 1;
        }
    }
    /* A module the script left loaded is unloaded here. */
    if (gc_mod.loaded) {
        /* unloaded at the end without trace lines; a failure still counts */
        gc_muted++;
        r = gc_unload_module();
        gc_muted--;
        if (r) return 1;
    }
    return 0;
}

/* ---- the cost of a call ---------------------------------------------------------- */

int gc_time_routines(const char *module_path, unsigned calls, gc_time_fn report) {
    /* Timed in this order; install runs once before them and is not timed. */
    static const struct {
        uint32_t slot;
        const char *role, *name;
        uint32_t argc;
    } routines[] = {
        {offsetof(GAUGEHDR, update), "gauge update", "update", 0},
        {offsetof(GAUGEHDR, generate), "gauge generate", "generate", 1},
        {offsetof(GAUGEHDR, draw), "gauge draw", "draw", 0},
        {offsetof(GAUGEHDR, query), "gauge query", "query", 0},
    };
    static gc_run_options o;
    LARGE_INTEGER frequency, start, end;
    unsigned r, i;
    int failed = 0;
    /* 0x027f masks every x87 exception and sets 53-bit precision with rounding to nearest. A null
       sink is never called, because the mute below makes gc_emit return first. */
    o.fpu_control = 0x027f;
    o.sink = 0;
    gc_opt = &o;
    gc_muted = 1; /* no trace: only the figures */
    gc_calls_reset();
    gc_services_reset();
    gc_mod.loaded = 0;
    /* Checked before loading, so no module is loaded when there is no counter. */
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
        gc_fail_text("gaugecheck: this PC has no performance counter to time calls with", 0, 0);
        gc_muted = 0;
        return 1;
    }
    r = (unsigned)gc_load_module(module_path, 0);
    if (r) {
        if (r == 2) gc_drop_module(0);
        gc_muted = 0;
        return 1;
    }
    {
        uint32_t install_arg = gc_mod.base;
        if (call_routine(offsetof(GAUGEHDR, install), "gauge install", "install", &install_arg, 1, 0)) failed = 1;
    }
    for (r = 0; !failed && r < sizeof routines / sizeof routines[0]; ++r) {
        /* A routine the header lacks is skipped and not reported; generate gets the argument 0. */
        uint32_t fn = gc_rd32(gc_mod.gauge + routines[r].slot), arg = 0, eax;
        if (!fn) continue;
        QueryPerformanceCounter(&start);
        for (i = 0; i < calls; ++i) {
            /* As with the update step, the model advances before each call, so that cost is inside
               the timing. */
            if (routines[r].slot == offsetof(GAUGEHDR, update)) gc_model_advance();
            if (gc_call_module(fn, routines[r].role, 0, &arg, routines[r].argc, 0, &eax, 0)) {
                failed = 1;
                break;
            }
        }
        QueryPerformanceCounter(&end);
        /* Nanoseconds for all the calls together: 3,000,000 ticks at a 10,000,000 Hz frequency
           give 300,000,000. */
        if (!failed)
            report(routines[r].name, calls,
                   (uint64_t)((end.QuadPart - start.QuadPart) * 1000000000LL / frequency.QuadPart));
    }
    if (gc_mod.loaded) {
        /* Keeps the failing call's text, because unloading may rewrite gc_failure; after an
           earlier failure it is put back, while a failure of the unload alone keeps its own text. */
        static char keep[8192];
        gc_str k;
        gc_str_begin(&k, keep, sizeof keep);
        gc_str_add(&k, gc_failure);
        if (gc_unload_module() && !failed) failed = 1;
        else if (failed) gc_fail_text(keep, 0, 0);
    }
    gc_muted = 0;
    /* 1 when the install, any timed call or the unload failed, else 0. */
    return failed;
}
