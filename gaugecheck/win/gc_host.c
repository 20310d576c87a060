/*
 * gc_host.c - the host on Windows: a module loaded with LoadLibraryA, bound
 * through GetProcAddress, its calls answered by the services below, driven
 * by the bench's script steps and traced in the bench's form.
 *
 * What the services do follows the bench (bench/README.md, "What the host
 * services do"): variables as 64-bit floats, element walking, pictures from
 * the module's own bitmap resources, the icon rule, needle calibration,
 * mouse tables and pointer events, the aircraft model.  What cannot be the
 * same on a real loader is said where it happens.
 */
#include <windows.h>
/* windows.h names a GlobalAlloc flag GPTR; gauge_host.h means its pointers */
#undef GPTR

#include "gauge_host.h"
#include "gc_call.h"
#include "gc_host.h"
#include "gc_num.h"
#include "gc_text.h"
#include "gc_wave.h"

/* The sentence of the latest failure. call_module, fail_call, fail_text and cannot_load write it,
   and gc_run puts the script label and line number in front of it before returning 1. */
char gc_failure[8192];

/* ---- memory and small helpers ----------------------------------------------- */

void *gc_alloc(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1); }
/* A null pointer is ignored, so callers may free slots that were never filled. */
void gc_free(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

/* Walks the VirtualQuery regions that cover [address, address+size). Every region must be
   committed and must not be a guard page. For a write it also needs a writable protection; for a
   read it must not be no-access. A span over two regions, such as 0x1000 to 0x3000 crossing a
   region boundary at 0x2000, takes two passes of the loop. A size of 0 is accepted without any
   query. */
static int page_ok(uint32_t address, uint32_t size, int write) {
    uint32_t at = address, end = address + size;
    if (size == 0) return 1;
    /* The end wrapped past 4 GiB: address 0xfffff000 with size 0x2000 gives end 0x1000, which is
       below address, so the span is refused. */
    if (end < address) return 0;
    while (at < end) {
        MEMORY_BASIC_INFORMATION m;
        DWORD p;
        uint32_t region_end;
        if (!VirtualQuery((void *)at, &m, sizeof m)) return 0;
        if (m.State != MEM_COMMIT) return 0;
        /* Only the low byte holds the basic protection; modifier bits such as PAGE_GUARD sit above
           it and are tested on their own. */
        p = m.Protect & 0xff;
        if (m.Protect & PAGE_GUARD) return 0;
        if (write) {
            if (p != PAGE_READWRITE && p != PAGE_WRITECOPY && p != PAGE_EXECUTE_READWRITE && p != PAGE_EXECUTE_WRITECOPY)
                return 0;
        } else if (p == PAGE_NOACCESS || p == 0) {
            return 0;
        }
        /* The next region starts where this one ends. A region end that does not move past `at`
           (zero size or wrap at the top of the address space) ends the walk as unreadable, so the
           loop cannot spin. */
        region_end = (uint32_t)m.BaseAddress + (uint32_t)m.RegionSize;
        if (region_end <= at) return 0;
        at = region_end;
    }
    return 1;
}

/* The read-only form of page_ok, used before the host dereferences any pointer the module hands
   it. */
int gc_readable(uint32_t address, uint32_t size) { return page_ok(address, size, 0); }
static int writable(uint32_t address, uint32_t size) { return page_ok(address, size, 1); }

/* Raw 32-bit loads and stores at a 32-bit address, which only works in a 32-bit process. volatile
   keeps each access as written. Callers check the memory with gc_readable or writable first where
   the address comes from the module. */
static uint32_t rd32(uint32_t a) { return *(volatile uint32_t *)a; }
static void wr32(uint32_t a, uint32_t v) { *(volatile uint32_t *)a = v; }
/* Doubles are moved as bits: an x87 load would quiet a signalling NaN. */
static uint64_t rd64(uint32_t a) { return (uint64_t)rd32(a) | (uint64_t)rd32(a + 4) << 32; }
/* The low word is stored first, then the high word, mirroring rd64. */
static void wr64(uint32_t a, uint64_t v) {
    wr32(a, (uint32_t)v);
    wr32(a + 4, (uint32_t)(v >> 32));
}

/* ---- trace -------------------------------------------------------------------- */

static const gc_run_options *opt;
/* One buffer for every trace line. line() hands back the same static gc_json each time, so a line
   must be emitted before the next line() call starts another. */
static char line_buf[300000];
/* Set around the untraced unloads in gc_run, so that their DllMain and module_deinit lines are
   dropped. */
static int muted;

/* The JSON object is always finished; only its delivery to the sink is skipped while muted. */
static void emit(gc_json *j) {
    size_t n = gc_json_end(j);
    if (!muted) opt->sink(opt->sink_ctx, j->buf, n);
}

/* Starts a new trace line in the shared buffer. Any line still being built is discarded. */
static gc_json *line(void) {
    static gc_json j;
    gc_json_begin(&j, line_buf, sizeof line_buf);
    return &j;
}

/* ---- the module ------------------------------------------------------------------ */

typedef struct gc_module {
    /* The file name without its last extension. It is used in sentences such as "<name>: routine
       ...". */
    char name[1100];  /* file stem, one-line */
    /* The file name with its extension, as cannot_load names it. */
    char file[1100];  /* file name, one-line */
    /* The HMODULE that LoadLibraryA returned through call_module. FindResourceA on the module uses
       it. */
    HMODULE handle;
    /* base and size bound the image for in_module and relative addresses. entry is 0 when the
       image has no entry point. */
    uint32_t base, size, entry;
    /* The addresses of the Linkage and ImportTable exports, and the gauge header that Linkage
       names. */
    uint32_t linkage, import_table, gauge;
    /* Cleared by forget_module. Most script steps refuse to run while it is 0. */
    int loaded;
} gc_module;

/* The host holds one module at a time. */
static gc_module mod;

/* With the relative option, an address inside the image is traced as an offset: with base
   0x10000000, 0x10001234 becomes 0x1234. Addresses outside the image stay absolute. The unsigned
   `a - mod.base < mod.size` compare cannot overflow near the top of memory. */
static void address(gc_json *j, const char *key, uint32_t a) {
    if (opt->relative && mod.loaded && a >= mod.base && a - mod.base < mod.size) a -= mod.base;
    gc_json_address(j, key, a);
}

/* The same range test as address(). It is false while no module is loaded. */
static int in_module(uint32_t a) { return mod.loaded && a >= mod.base && a - mod.base < mod.size; }

/* ---- failures -------------------------------------------------------------------- */

#define MAX_NESTING 16
/* One frame per nesting level of call_module. frames[0] is the outermost call, the one every
   failure returns to. */
static gc_frame_t frames[MAX_NESTING];
/* The number of module calls running now. Every failure path resets it to 0. */
static int depth;
/* One name per level, so a nested call's description does not overwrite that of the call still
   running below it. */
static char what_text[MAX_NESTING][1300];
/* Counts every call so that the misalignment and register markers differ from one call to the
   next. */
static uint32_t calls_made;

/* A module error inside a call: the sentence, then back to the outermost
 * call, which fails with it. */
static __attribute__((noreturn)) void fail_call(const char *sentence) {
    static char copy[sizeof gc_failure];
    gc_str s;
    gc_str_begin(&s, copy, sizeof copy); /* the sentence may be gc_failure itself */
    gc_str_add(&s, sentence);
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, copy);
    /* depth is cleared before jumping, because the jump leaves every nested call at once.
       gc_abort_to does not return. */
    depth = 0;
    gc_abort_to(&frames[0]);
}

/* A needle whose calibration table the bench would not read either. */
static __attribute__((noreturn)) void fail_calibration(uint32_t needle, uint32_t count) {
    /* Produces "needle <address> has <count> calibration entries" and ends the call through
       fail_call. */
    static char t[200];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "needle ");
    gc_str_hex32(&s, needle);
    gc_str_add(&s, " has ");
    gc_str_int(&s, count);
    gc_str_add(&s, " calibration entries");
    fail_call(t);
}

/* Writes "<name>: routine <hex> (<role>)" for an address inside the module, and just "routine
   <hex> (<role>)" for one outside it, such as LoadLibraryA. */
static void describe_routine(uint32_t a, const char *role, char *out, size_t cap) {
    gc_str s;
    gc_str_begin(&s, out, cap);
    if (in_module(a)) {
        gc_str_add(&s, mod.name);
        gc_str_add(&s, ": ");
    }
    gc_str_add(&s, "routine ");
    gc_str_hex32(&s, a);
    gc_str_add(&s, " (");
    gc_str_add(&s, role);
    gc_str_add(&s, ")");
}

/* Indexed by bit number: bits 0 to 5 of the x87 status and control words are the invalid,
   denormal, zero-divide, overflow, underflow and precision flags in this order. */
static const char *const x87_exceptions[6] = {"invalid-operation", "denormal-operand", "zero-divide",
                                              "overflow", "underflow", "precision"};

/* "an x87 ... exception that the host's control word ... does not mask
 * (the host would trap on it)", or 0 when none is pending. */
static int unmasked_exception(uint16_t status, uint16_t cw, gc_str *s) {
    /* pending keeps the status flags whose mask bit in cw is clear, and only the lowest one is
       named. For example, status 0x0004 under cw 0x037b (zero-divide unmasked) gives pending 0x4,
       which reports "zero-divide". Nothing is written when pending is 0. */
    uint16_t pending = status & ~cw & 0x3f;
    int bit;
    for (bit = 0; bit < 6; ++bit)
        if (pending & (1u << bit)) {
            gc_str_add(s, "an x87 ");
            gc_str_add(s, x87_exceptions[bit]);
            gc_str_add(s, " exception that the host's control word ");
            gc_str_hex16(s, cw);
            gc_str_add(s, " does not mask (the host would trap on it)");
            return 1;
        }
    return 0;
}

/* The tag word sits at bytes 8 and 9 of the 32-bit fnstenv image, two bits per register, where 3
   means empty. For example, tags 0xfffc have only register 0 in use, so the depth is 1. */
static unsigned x87_depth(const uint8_t *env) {
    uint16_t tags = (uint16_t)(env[8] | env[9] << 8);
    unsigned n = 0, i;
    for (i = 0; i < 8; ++i)
        if (((tags >> (2 * i)) & 3) != 3) n++;
    return n;
}

/* Writes "1 value" or "2 values": the count followed by the singular or plural word. */
static void plural(gc_str *s, unsigned n, const char *one, const char *many) {
    gc_str_int(s, n);
    gc_str_add(s, " ");
    gc_str_add(s, n == 1 ? one : many);
}

/* The structured exception handler of every call (cdecl, as Windows calls
 * it): a fault or an x87 trap in the call becomes a sentence, and the
 * outermost call resumes as failed. */
EXCEPTION_DISPOSITION __cdecl gc_seh_handler(EXCEPTION_RECORD *rec, void *frame, CONTEXT *ctx, void *dispatch) {
    gc_str s;
    /* The running call's name comes from gc_current. "module code" is used when there is none. */
    const char *what = gc_current && gc_current->what ? gc_current->what : "module code";
    DWORD code = rec->ExceptionCode;
    (void)frame;
    (void)dispatch;
    /* During an unwind pass the handler declines, so that the unwind can pass through this frame. */
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, what);
    /* The EXCEPTION_FLT_* codes form one contiguous range, so this test catches every x87 trap
       code. */
    if (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) {
        /* a real x87 trap: the flag the call's control word left unmasked,
         * and the instruction that raised it */
        uint16_t cw = (uint16_t)ctx->FloatSave.ControlWord, sw = (uint16_t)ctx->FloatSave.StatusWord;
        uint16_t pending = sw & ~cw & 0x3f;
        int bit;
        /* Finds the lowest unmasked pending flag. If none is pending, bit ends at 6 and the
           sentence says just "floating-point". */
        for (bit = 0; bit < 6 && !(pending & (1u << bit)); ++bit) {
        }
        gc_str_add(&s, " trapped on an x87 ");
        gc_str_add(&s, bit < 6 ? x87_exceptions[bit] : "floating-point");
        gc_str_add(&s, " exception at ");
        /* ErrorOffset is the instruction pointer that the x87 saved for the instruction that
           raised the exception. */
        gc_str_hex32(&s, (uint32_t)ctx->FloatSave.ErrorOffset);
        gc_str_add(&s, " that the host's control word ");
        gc_str_hex16(&s, cw);
        gc_str_add(&s, " does not mask");
    } else {
        gc_str_add(&s, " faulted at ");
        gc_str_hex32(&s, (uint32_t)rec->ExceptionAddress);
        gc_str_add(&s, ": ");
        /* For an access violation, ExceptionInformation[0] gives the kind (0 read, 1 write, 8
           execute) and [1] gives the address that was touched. */
        if (code == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
            uint32_t a = (uint32_t)rec->ExceptionInformation[1];
            MEMORY_BASIC_INFORMATION m;
            /* Whether the touched page is committed decides between the "unmapped" wording and the
               wording about protection. */
            int mapped = VirtualQuery((void *)a, &m, sizeof m) && m.State == MEM_COMMIT;
            ULONG_PTR kind = rec->ExceptionInformation[0];
            if (kind == 8) gc_str_add(&s, mapped ? "jump to non-executable memory " : "jump to unmapped memory ");
            else if (kind == 1) gc_str_add(&s, mapped ? "write to read-only memory " : "write to unmapped memory ");
            else gc_str_add(&s, mapped ? "read from unreadable memory " : "read from unmapped memory ");
            gc_str_hex32(&s, a);
        } else if (code == EXCEPTION_INT_DIVIDE_BY_ZERO) {
            gc_str_add(&s, "integer division by zero");
        } else if (code == EXCEPTION_INT_OVERFLOW) {
            gc_str_add(&s, "integer division overflow");
        } else if (code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_PRIV_INSTRUCTION) {
            gc_str_add(&s, code == EXCEPTION_ILLEGAL_INSTRUCTION ? "an instruction this CPU does not have"
                                                                 : "a privileged instruction");
        } else if (code == EXCEPTION_STACK_OVERFLOW) {
            gc_str_add(&s, "it ran off the end of its stack");
        } else if (code == EXCEPTION_BREAKPOINT) {
            gc_str_add(&s, "a breakpoint (INT 3)");
        } else {
            gc_str_add(&s, "exception ");
            gc_str_hex32(&s, (uint32_t)code);
        }
    }
    /* the x87 as the host keeps it, the stack and SEH chain of the
     * outermost call */
    ctx->FloatSave.ControlWord = (ctx->FloatSave.ControlWord & 0xffff0000u) | 0x037f;
    ctx->FloatSave.StatusWord &= 0xffff0000u;
    ctx->FloatSave.TagWord |= 0xffff;
    ctx->Eax = (DWORD)&frames[0];
    ctx->Esp = frames[0].outer_esp;
    ctx->Eip = (DWORD)gc_recover;
    ctx->EFlags &= ~0x400u;
    /* Every nested call is abandoned along with the faulting one. */
    depth = 0;
    return ExceptionContinueExecution;
}

/* One call into module code: through the thunk, then the host's checks in
 * the bench's order.  A failure of an outermost call returns 1 with the
 * sentence in gc_failure; a nested one ends the outermost call. */
/* Names the next call instead of its address (LoadLibraryA, FreeLibrary). */
static const char *what_override;

/* Fills the next frame, then runs the call through gc_thunk_call, which reports back ESP, the
   callee-saved registers, EFLAGS, the x87 environment and the result. The checks then run in a
   fixed order, and only the first broken one is reported: for a double return, the stack depth and
   pending exceptions; then ESP; then EBX, ESI, EDI and EBP; then a leftover x87 stack; then
   unmasked exceptions; then the control word; then the direction flag. A failure in an outermost
   call returns 1. A nested one goes through fail_call and never returns here. */
static int call_module(uint32_t fn, const char *role, const uint32_t *args, uint32_t argc, int returns_double,
                       uint32_t *eax, uint64_t *result) {
    gc_frame_t *f;
    char *what;
    gc_str s;
    uint32_t i;
    /* outermost is decided before depth changes, because the checks after the call need it. */
    int outermost = depth == 0, failed;
    /* A 17th nested call cannot get a frame, so the whole outermost call fails. */
    if (depth >= MAX_NESTING) {
        char w[1300];
        describe_routine(fn, role, w, sizeof w);
        gc_str_begin(&s, gc_failure, sizeof gc_failure);
        gc_str_add(&s, w);
        gc_str_add(&s, " was called while ");
        gc_str_int(&s, depth);
        gc_str_add(&s, " calls were already running");
        depth = 0;
        gc_abort_to(&frames[0]);
    }
    f = &frames[depth];
    what = what_text[depth];
    describe_routine(fn, role, what, sizeof what_text[0]);
    /* The override names only this one call and is cleared at once, so the next call is described
       from its address again. */
    if (what_override) {
        gc_str w;
        gc_str_begin(&w, what, sizeof what_text[0]);
        gc_str_add(&w, what_override);
        what_override = 0;
    }
    ++calls_made;
    f->fn = fn;
    f->argc = argc;
    for (i = 0; i < argc; ++i) f->args[i] = args[i];
    /* The control word comes from the options, which an fpu step can change between calls. The
       service entry check compares against the same value. */
    f->cw = opt->fpu_control;
    f->entry_cw = opt->fpu_control;
    f->returns_double = returns_double;
    /* Gives 4, 8 or 12 depending on the call count. The first call, with calls_made 1, gets 8, the
       second 12, the third 4. */
    f->misalign = 4 * (1 + calls_made % 3);
    /* Marker values for EBX, ESI, EDI and EBP, compared with regs_after. With calls_made 0x13 they
       are 0xb0b0b003, 0xb0b0b013, 0xb0b0b023 and 0xb0b0b033, so a value left over from another
       call does not match. */
    for (i = 0; i < 4; ++i) f->host_regs[i] = 0xb0b0b000u + 0x10u * i + (calls_made & 0xf);
    /* With calls_made 1 this gives 0xdead9e30. The low four bits are always 0. */
    f->junk = 0xdead0000u | ((calls_made * 0x9e37u) & 0xfff0u);
    f->what = what;
    depth++;
    /* A nonzero result comes back only when a failure resumed the outermost call through
       gc_recover. */
    failed = gc_thunk_call(f);
    if (failed) {
        /* only the outermost call gets here */
        depth = 0;
        return 1;
    }
    depth--;
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    {
        /* The fnstenv image holds the control word at bytes 0-1 and the status word at bytes 4-5,
           both little-endian. */
        uint16_t sw = (uint16_t)(f->env[4] | f->env[5] << 8), cw = (uint16_t)(f->env[0] | f->env[1] << 8);
        unsigned stack = x87_depth(f->env);
        int broken = 0;
        gc_str_add(&s, what);
        gc_str_add(&s, " ");
        /* A routine returning a double must hand back exactly one x87 value. After this check that
           value counts as taken, so stack is set to 0 and the later leftover-stack check does not
           report it. */
        if (returns_double) {
            /* checked where the bench checks it: before the host stores it */
            if (stack != 1) {
                gc_str_add(&s, "returned with ");
                plural(&s, stack, "value", "values");
                gc_str_add(&s, " on the x87 stack where a routine returning a double leaves exactly one");
                broken = 1;
            } else if ((sw & ~f->entry_cw & 0x3f)) {
                gc_str_add(&s, "returned with ");
                unmasked_exception(sw, f->entry_cw, &s);
                broken = 1;
            }
            stack = 0;
        }
        if (!broken && f->esp_after != f->esp_expected) {
            /* The stack pointer before the callee popped its arguments is esp_expected - 4*argc.
               For example, a cdecl routine with 2 arguments returns with ESP 8 bytes below the
               expected value, giving "popped 0 bytes of arguments, not 8". */
            int64_t popped = (int64_t)f->esp_after - ((int64_t)f->esp_expected - 4 * (int64_t)argc);
            gc_str_add(&s, "returned with ESP ");
            gc_str_hex32(&s, f->esp_after);
            gc_str_add(&s, " where __stdcall with ");
            plural(&s, argc, "argument", "arguments");
            gc_str_add(&s, " leaves ");
            gc_str_hex32(&s, f->esp_expected);
            gc_str_add(&s, " (it popped ");
            gc_str_int(&s, popped);
            gc_str_add(&s, " bytes of arguments, not ");
            gc_str_int(&s, 4 * argc);
            gc_str_add(&s, ")");
            broken = 1;
        }
        /* Stops at the first changed register, so one sentence names one register. */
        for (i = 0; !broken && i < 4; ++i) {
            static const char *const names[4] = {"EBX", "ESI", "EDI", "EBP"};
            if (f->regs_after[i] != f->host_regs[i]) {
                gc_str_add(&s, "returned with ");
                gc_str_add(&s, names[i]);
                gc_str_add(&s, " changed (");
                gc_str_hex32(&s, f->host_regs[i]);
                gc_str_add(&s, " at entry, ");
                gc_str_hex32(&s, f->regs_after[i]);
                gc_str_add(&s, " at return), which a routine must keep");
                broken = 1;
            }
        }
        if (!broken && stack != 0) {
            gc_str_add(&s, "left ");
            plural(&s, stack, "value", "values");
            gc_str_add(&s, " on the x87 stack, which must be empty on return");
            broken = 1;
        }
        /* For a double return, pending exceptions were already checked above together with the
           stack depth. */
        if (!broken && !returns_double && (sw & ~f->entry_cw & 0x3f)) {
            gc_str_add(&s, "returned with ");
            unmasked_exception(sw, f->entry_cw, &s);
            broken = 1;
        }
        /* fnstenv stored the control word before it masked anything */
        if (!broken && cw != f->entry_cw) {
            gc_str_add(&s, "returned with the x87 control word ");
            gc_str_hex16(&s, cw);
            gc_str_add(&s, " where it was called with ");
            gc_str_hex16(&s, f->entry_cw);
            broken = 1;
        }
        /* 0x400 is the direction flag in EFLAGS. */
        if (!broken && (f->eflags_after & 0x400)) {
            gc_str_add(&s, "returned with the direction flag set, which must be clear");
            broken = 1;
        }
        if (broken) {
            if (outermost) return 1;
            /* fail_call copies the sentence before it rewrites gc_failure, so passing gc_failure
               itself is allowed. */
            fail_call(gc_failure);
        }
    }
    /* Results are taken only after every check has passed. result joins the two halves of the
       returned double's bits without going through the x87. */
    if (eax) *eax = f->eax;
    if (result) *result = (uint64_t)f->result_lo | (uint64_t)f->result_hi << 32;
    return 0;
}

/* What the bench checks when module code calls a service. */
static void check_service_entry(const char *service, const gc_service_entry *e) {
    gc_str s;
    uint16_t cw = (uint16_t)(e->env[0] | e->env[1] << 8), sw = (uint16_t)(e->env[4] | e->env[5] << 8);
    unsigned stack = x87_depth(e->env);
    const char *who = gc_current && gc_current->what ? gc_current->what : "module code";
    /* Static because fail_call does not return, and it copies the sentence before rewriting
       gc_failure. */
    static char text[8192];
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, who);
    gc_str_add(&s, " called ");
    gc_str_add(&s, service);
    if (cw != opt->fpu_control) {
        gc_str_add(&s, " with the x87 control word ");
        gc_str_hex16(&s, cw);
        gc_str_add(&s, ", not the host's ");
        gc_str_hex16(&s, opt->fpu_control);
        fail_call(text);
    }
    if (stack) {
        gc_str_add(&s, " with ");
        plural(&s, stack, "value", "values");
        gc_str_add(&s, " on the x87 stack, which must be empty at a call");
        fail_call(text);
    }
    if (sw & ~opt->fpu_control & 0x3f) {
        gc_str_add(&s, " with ");
        unmasked_exception(sw, opt->fpu_control, &s);
        fail_call(text);
    }
    if (e->eflags & 0x400) {
        gc_str_add(&s, " with the direction flag set, which must be clear at a call");
        fail_call(text);
    }
}

/* ---- variables ------------------------------------------------------------------ */

#define VAR_SLOTS 65536
/* One slot of an open-addressed table. used marks the slot taken, so any id, 0 included, can be
   stored. bits holds the raw bits of the 64-bit float. */
typedef struct var_slot {
    uint32_t id, used;
    uint64_t bits;
} var_slot;
/* Allocated on the first run by reset_host and emptied at the start of every later run. */
static var_slot *vars;

/* Multiplicative hash masked to 16 bits, then linear probing. For example, id 1 starts at slot
   0x79b1 and id 2 at 0xf362. Slots are never freed, so the first unused slot proves the id is
   absent. With make set, that slot is claimed with value 0. The result is 0 when the id is absent
   and make is 0, or when the table is full. */
static var_slot *var_find(uint32_t id, int make) {
    uint32_t h = (id * 2654435761u) & (VAR_SLOTS - 1), n;
    for (n = 0; n < VAR_SLOTS; ++n, h = (h + 1) & (VAR_SLOTS - 1)) {
        if (vars[h].used && vars[h].id == id) return &vars[h];
        if (!vars[h].used) {
            if (!make) return 0;
            vars[h].used = 1;
            vars[h].id = id;
            vars[h].bits = 0;
            return &vars[h];
        }
    }
    return 0;
}

/* A variable never set reads as bits 0, which is +0.0. */
static uint64_t var_get(uint32_t id) {
    var_slot *v = var_find(id, 0);
    return v ? v->bits : 0;
}

/* Fails only when all 65536 slots hold other ids. */
static int var_set(uint32_t id, uint64_t bits) {
    var_slot *v = var_find(id, 1);
    if (!v) return -1;
    v->bits = bits;
    return 0;
}

/* ---- the aircraft model, as the bench's ------------------------------------------- */

#define VAR_PROP_LEVER 129u
#define VAR_BOOST_PUMP 367u
#define VAR_FEATHERED 704u
#define FEATHER_VALUE ((int32_t)0xFFFF1001u)
#define LEVER_MAX 16384
#define FEATHER_UPDATES 3

/* Set by the model step. While it is 0, key events and update steps leave the model variables
   alone. */
static int model_on;
/* Counts the update steps left until the feathered variable turns to 1.0. While it is 0, no
   feathering is pending. */
static unsigned feather_countdown;

static uint64_t bits_of_int(int32_t v) { return gc_double_bits((double)v); }
/* Both +0.0 and -0.0 count as zero. A NaN does not. */
static int is_zero_bits(uint64_t b) { return (b & 0x7fffffffffffffffull) == 0; }

/* Every change the model makes is stored and traced as a "model" line with the new value. */
static void model_set(uint32_t var, uint64_t bits) {
    gc_json *j;
    var_set(var, bits);
    j = line();
    gc_json_text(j, "model", "set");
    gc_json_int(j, "var", var);
    gc_json_real(j, "value", gc_bits_double(bits));
    emit(j);
}

/* A prop pitch set with FEATHER_VALUE pulls the lever to 0. It starts the countdown only if none
   is running and the aircraft is not yet feathered. Any other value is clamped to 0..16384 (-5
   becomes 0, 20000 becomes 16384), cancels a pending feather and clears the feathered variable. A
   fuel pump toggle flips the boost pump between 0 and 1.0. */
static void model_key_event(uint32_t event, int32_t value) {
    if (!model_on) return;
    if (event == KEY_PROP_PITCH_SET) {
        if (value == FEATHER_VALUE) {
            model_set(VAR_PROP_LEVER, 0);
            if (feather_countdown == 0 && is_zero_bits(var_get(VAR_FEATHERED))) feather_countdown = FEATHER_UPDATES;
            return;
        }
        model_set(VAR_PROP_LEVER, bits_of_int(value < 0 ? 0 : value > LEVER_MAX ? LEVER_MAX : value));
        feather_countdown = 0;
        if (!is_zero_bits(var_get(VAR_FEATHERED))) model_set(VAR_FEATHERED, 0);
    } else if (event == KEY_FUEL_PUMP_TOGGLE) {
        /* NaN counts as on, as != 0.0 does in the bench */
        uint64_t b = var_get(VAR_BOOST_PUMP);
        model_set(VAR_BOOST_PUMP, !is_zero_bits(b) ? 0 : gc_double_bits(1.0));
    }
}

/* Runs at each update step before the gauge's update routine. A countdown of 3 sets the feathered
   variable to 1.0 during the third update step after the request. */
static void model_advance(void) {
    if (!model_on || feather_countdown == 0) return;
    if (--feather_countdown == 0) model_set(VAR_FEATHERED, gc_double_bits(1.0));
}

/* ---- element walking ------------------------------------------------------------ */

#define MAX_ELEMENTS 1024
/* The root is level 0, so 33 levels are accepted. */
#define MAX_ELEMENT_DEPTH 32
/* Filled by a walk in preorder: each element comes before the elements of its next list. The
   services and the flags step read it afterwards. */
static uint32_t walked[MAX_ELEMENTS];
static unsigned walked_count;
/* The reason the last walk stopped. walk and the flags step turn it into a failure. */
static char walk_error[1024];

/* Refuses, in order: too deep, too many elements, an element already seen, an unreadable header
   and an unknown kind. An element already seen covers both loops and an element reached through
   two lists. The element is then recorded and each pointer of its zero-terminated next list is
   visited. The result is -1 with the sentence in walk_error, or 0. */
static int walk_visit(uint32_t a, unsigned level) {
    gc_str s;
    uint32_t list, kind, i, k;
    gc_str_begin(&s, walk_error, sizeof walk_error);
    if (level > MAX_ELEMENT_DEPTH) {
        gc_str_add(&s, "the element tree is nested more than 32 deep");
        return -1;
    }
    if (walked_count >= MAX_ELEMENTS) {
        gc_str_add(&s, "the element tree has more than 1024 elements");
        return -1;
    }
    for (k = 0; k < walked_count; ++k)
        if (walked[k] == a) {
            gc_str_add(&s, "the element tree comes back to element ");
            gc_str_hex32(&s, a);
            return -1;
        }
    if (!gc_readable(a, sizeof(ELEMENT_HEADER))) {
        gc_str_add(&s, "element ");
        gc_str_hex32(&s, a);
        gc_str_add(&s, " is not in readable memory");
        return -1;
    }
    kind = rd32(a + offsetof(ELEMENT_HEADER, kind));
    if (kind != ELEMENT_TYPE_STATIC_IMAGE && kind != ELEMENT_TYPE_NEEDLE && kind != ELEMENT_TYPE_ICON) {
        gc_str_add(&s, "element ");
        gc_str_hex32(&s, a);
        gc_str_add(&s, " has kind ");
        gc_str_int(&s, kind);
        gc_str_add(&s, ", which the bench does not know");
        return -1;
    }
    /* Recorded before its children are visited, so a child that points back to it is caught as a
       repeat. */
    walked[walked_count++] = a;
    list = rd32(a + offsetof(ELEMENT_HEADER, next_list));
    /* A null next list means the element has no children. */
    if (!list) return 0;
    for (i = 0;; ++i) {
        uint32_t next;
        /* A next list may hold at most 1024 pointers before its terminating 0. */
        if (i >= MAX_ELEMENTS) {
            gc_str_add(&s, "the next list of element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " does not end");
            return -1;
        }
        if (!gc_readable(list + 4 * i, 4)) {
            gc_str_add(&s, "the next list of element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " is not in readable memory");
            return -1;
        }
        next = rd32(list + 4 * i);
        if (!next) break;
        if (walk_visit(next, level + 1)) return -1;
    }
    return 0;
}

/* Every element from `first`, each before its next list; a module error
 * ends the call. */
static void walk(uint32_t first) {
    /* The count restarts, so walked holds only this walk's elements. */
    walked_count = 0;
    if (!first) fail_call("the first element is a null pointer");
    if (walk_visit(first, 0)) fail_call(walk_error);
}

/* ---- pictures ------------------------------------------------------------------- */

/* Blocks of IMAGE_RECORDs the host made; only these are released. */
#define MAX_BLOCKS 4096
/* Each entry is one gc_alloc'd array of records. release_block ignores an address that is not
   listed here, so a record the module supplied itself is never freed. */
static IMAGE_RECORD *blocks[MAX_BLOCKS];

/* Frees the block only when a is exactly the start of one the host made. Any other address is left
   alone. */
static void release_block(uint32_t a) {
    int i;
    if (!a) return;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if ((uint32_t)blocks[i] == a) {
            gc_free(blocks[i]);
            blocks[i] = 0;
            return;
        }
}

/* Frees every block the host made and clears every slot. forget_module calls it when the module
   goes away. */
static void release_all_blocks(void) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i) {
        gc_free(blocks[i]);
        blocks[i] = 0;
    }
}

/* The "<module>: <service>" prefix that fail_who and plot put in front of their sentences. */
static char who_text[1300];

/* The word just before the first argument is taken as the service's return address. The module's
   name is used when that address lies inside the image. */
static const char *caller_name(const uint32_t *args) {
    uint32_t ret = args[-1];
    return in_module(ret) ? mod.name : "a module";
}

/* Must run before fail_who in a service, since fail_who starts its sentence with who_text. */
static void set_who(const uint32_t *args, const char *service) {
    gc_str s;
    gc_str_begin(&s, who_text, sizeof who_text);
    gc_str_add(&s, caller_name(args));
    gc_str_add(&s, ": ");
    gc_str_add(&s, service);
}

/* Writes "<who>: a". When b is given, " <id in hex>" and b follow. load_pictures uses this as
   "<who>: <name> has no bitmap <id>". */
static __attribute__((noreturn)) void fail_who(const char *a, uint32_t id, const char *b) {
    static char text[4096];
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, who_text);
    gc_str_add(&s, ": ");
    gc_str_add(&s, a);
    if (b) {
        gc_str_add(&s, " ");
        gc_str_hex(&s, id);
        gc_str_add(&s, b);
    }
    fail_call(text);
}

/* The bitmap's pixel size and depth from its header, as loaded by
 * FindResource/LoadResource/LockResource from the module itself. */
static int bitmap_size(uint32_t id, IMAGE_RECORD *rec) {
    HRSRC r = FindResourceA(mod.handle, MAKEINTRESOURCEA(id), (LPCSTR)RT_BITMAP);
    HGLOBAL g;
    const uint8_t *p;
    DWORD size;
    uint32_t header;
    int32_t w, h;
    if (!r) return -1;
    size = SizeofResource(mod.handle, r);
    g = LoadResource(mod.handle, r);
    p = g ? (const uint8_t *)LockResource(g) : 0;
    if (!p || size < 12) return -2;
    header = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    if (header == 12) {
        w = p[4] | p[5] << 8;
        h = p[6] | p[7] << 8;
        rec->bits_per_pixel = (uint32_t)(p[10] | p[11] << 8);
    } else if (header >= 40 && size >= 40) {
        w = (int32_t)((uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24);
        h = (int32_t)((uint32_t)p[8] | (uint32_t)p[9] << 8 | (uint32_t)p[10] << 16 | (uint32_t)p[11] << 24);
        rec->bits_per_pixel = (uint32_t)(p[14] | p[15] << 8);
    } else {
        return -2;
    }
    if (h < 0) h = -h;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return -2;
    rec->size.x = w;
    rec->size.y = h;
    return 0;
}

/* Counts records across the run. reset_host sets it back to 0. */
static uint32_t picture_handles;

/* Makes one zeroed block of count records. Each record gets its pixel size, depth and the next
   host handle, and the block goes into the first free slot. On any failure the block is freed
   first, because fail_who does not return. Handles already given to earlier pictures in the block
   are not taken back. */
static uint32_t load_pictures(const uint32_t *ids, uint32_t count) {
    IMAGE_RECORD *block = (IMAGE_RECORD *)gc_alloc(sizeof(IMAGE_RECORD) * count);
    uint32_t i;
    int slot;
    for (i = 0; i < count; ++i) {
        int r = bitmap_size(ids[i], &block[i]);
        if (r) {
            gc_free(block);
            if (r == -1) {
                static char a[1200];
                gc_str s;
                gc_str_begin(&s, a, sizeof a);
                gc_str_add(&s, mod.name);
                gc_str_add(&s, " has no bitmap");
                fail_who(a, ids[i], "");
            }
            {
                static char a[1200];
                gc_str s;
                gc_str_begin(&s, a, sizeof a);
                gc_str_add(&s, mod.name);
                gc_str_add(&s, ": bitmap");
                fail_who(a, ids[i], " is not a bitmap the host can read");
            }
        }
        block[i].host_handle = ++picture_handles;
    }
    for (slot = 0; slot < MAX_BLOCKS && blocks[slot]; ++slot) {
    }
    if (slot == MAX_BLOCKS) {
        gc_free(block);
        fail_who("the host keeps no more picture records", 0, 0);
    }
    blocks[slot] = block;
    return (uint32_t)block;
}

/* Degrees clockwise from straight up, in screen coordinates where y grows downward. fpatan gives
   atan2(dx, -dy): a point above gives 0, one to the right 90, one below 180, one to the left -90.
   -180 is turned into 180, so results lie in (-180, 180]. */
static double angle_of(PIXPOINT from, PIXPOINT to) {
    double dx = (double)to.x - from.x, dy = (double)to.y - from.y, r, deg;
    double y = dx, x = -dy;
    __asm__("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    deg = r * 180.0 / 3.14159265358979323846;
    return deg == -180.0 ? 180.0 : deg;
}

/* Gives each element its picture records. A static image gets one. An icon gets count of them. A
   needle gets one, and its calibration table also receives the angle of each entry's point and a
   starting angle. A record the host made earlier is released before it is replaced. */
static void install_element(uint32_t a) {
    uint32_t kind = rd32(a), id = rd32(a + offsetof(ELEMENT_HEADER, resource_id));
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) {
        release_block(rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image)));
        wr32(a + offsetof(ELEMENT_STATIC_IMAGE, image), load_pictures(&id, 1));
    } else if (kind == ELEMENT_TYPE_ICON) {
        static uint32_t ids[256];
        uint32_t count = rd32(a + offsetof(ELEMENT_ICON, picture_count)), n = 1, next;
        /* The range 1..256 is checked before ids[] is filled, since ids holds 256. */
        if (count == 0 || count > 256) {
            static char t[200];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, "icon ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " has a picture count of ");
            gc_str_int(&s, count);
            fail_who(t, 0, 0);
        }
        /* the further pictures: the next bitmaps above the first, in order */
        ids[0] = id;
        /* The further pictures are the next existing bitmap ids above the first, in ascending
           order, with gaps skipped. For example, id 100 with count 3 in a module holding 100, 101
           and 105 gives 100, 101, 105. */
        for (next = id + 1; n < count && next <= 0xffff; ++next)
            if (FindResourceA(mod.handle, MAKEINTRESOURCEA(next), (LPCSTR)RT_BITMAP)) ids[n++] = next;
        if (n < count) {
            static char t[1400];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, "icon ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " has ");
            gc_str_int(&s, count);
            gc_str_add(&s, " pictures, but ");
            gc_str_add(&s, mod.name);
            gc_str_add(&s, " has only ");
            gc_str_int(&s, n);
            gc_str_add(&s, " bitmaps from");
            fail_who(t, id, " up");
        }
        /* The old block is released only once every id was found, so a failed install leaves the
           previous records in place. */
        release_block(rd32(a + offsetof(ELEMENT_ICON, host_images)));
        wr32(a + offsetof(ELEMENT_ICON, host_images), load_pictures(ids, count));
        /* The icon starts by showing its first picture. */
        wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
    } else if (kind == ELEMENT_TYPE_NEEDLE) {
        uint32_t table = rd32(a + offsetof(ELEMENT_NEEDLE, calibration));
        uint32_t count = rd32(a + offsetof(ELEMENT_NEEDLE, calibration_count)), i;
        PIXPOINT pos;
        release_block(rd32(a + offsetof(ELEMENT_NEEDLE, host_image)));
        wr32(a + offsetof(ELEMENT_NEEDLE, host_image), load_pictures(&id, 1));
        /* Writable because the host stores each entry's degrees in the table. More than 256
           entries is refused. */
        if (count > 256 || (count && !writable(table, count * sizeof(NONLINEARITY)))) {
            fail_calibration(a, count);
        }
        /* The element's position is two 32-bit signed integers. Every angle is measured from it. */
        pos.x = (int32_t)rd32(a + offsetof(ELEMENT_HEADER, position));
        pos.y = (int32_t)rd32(a + offsetof(ELEMENT_HEADER, position) + 4);
        for (i = 0; i < count; ++i) {
            uint32_t e = table + i * sizeof(NONLINEARITY);
            PIXPOINT pt;
            pt.x = (int32_t)rd32(e);
            pt.y = (int32_t)rd32(e + 4);
            wr64(e + offsetof(NONLINEARITY, degrees), gc_double_bits(angle_of(pos, pt)));
        }
        /* a freshly installed needle rests at its lowest calibration mark */
        wr64(a + offsetof(ELEMENT_NEEDLE, host_angle), count ? rd64(table + offsetof(NONLINEARITY, degrees)) : 0);
    }
}

/* Releases the host's records and zeroes the pointers, so a later plot reports the element as not
   installed or killed. */
static void kill_element(uint32_t a) {
    uint32_t kind = rd32(a);
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) {
        release_block(rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image)));
        wr32(a + offsetof(ELEMENT_STATIC_IMAGE, image), 0);
    } else if (kind == ELEMENT_TYPE_ICON) {
        release_block(rd32(a + offsetof(ELEMENT_ICON, host_images)));
        wr32(a + offsetof(ELEMENT_ICON, host_images), 0);
        wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
    } else if (kind == ELEMENT_TYPE_NEEDLE) {
        release_block(rd32(a + offsetof(ELEMENT_NEEDLE, host_image)));
        wr32(a + offsetof(ELEMENT_NEEDLE, host_image), 0);
    }
}

/* The record's first word is the variable id. previous receives the old value before value
   receives the host's current one. */
static void refresh_var(uint32_t v) {
    wr64(v + offsetof(MODULE_VAR, previous), rd64(v + offsetof(MODULE_VAR, value)));
    wr64(v + offsetof(MODULE_VAR, value), var_get(rd32(v)));
}

/* NaN and values below 1.0 show picture 0. Other values are truncated and capped at the last
   picture. With 4 pictures, 2.7 shows 2, 9 shows 3, 0.5 shows 0 and -3 shows 0. */
static uint32_t icon_picture(double value, uint32_t count) {
    double last;
    if (count == 0 || value != value || value < 1.0) return 0;
    last = (double)(count - 1);
    return value >= last ? count - 1 : (uint32_t)value;
}

/* Linear between the two entries whose values bracket the input, searching in table order. For
   example, entries (0, -90°) and (100, 90°) turn 25 into -90 + 180*25/100 = -45°. NaN or anything
   at or below the first value gives the first angle, anything at or above the last value gives the
   last angle, and two equal values give the first of them. The last angle is also returned when no
   pair brackets the input. */
static double calibrated_angle(uint32_t table, uint32_t count, double value) {
    uint32_t i;
#define CAL_VALUE(k) gc_bits_double(rd64(table + (k) * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, value)))
#define CAL_DEG(k) gc_bits_double(rd64(table + (k) * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, degrees)))
    if (count == 0) return 0.0;
    if (value != value || value <= CAL_VALUE(0)) return CAL_DEG(0);
    if (value >= CAL_VALUE(count - 1)) return CAL_DEG(count - 1);
    for (i = 0; i + 1 < count; ++i) {
        double av = CAL_VALUE(i), bv = CAL_VALUE(i + 1);
        if (value >= av && value <= bv) {
            if (bv == av) return CAL_DEG(i);
            return CAL_DEG(i) + (CAL_DEG(i + 1) - CAL_DEG(i)) * (value - av) / (bv - av);
        }
    }
    return CAL_DEG(count - 1);
#undef CAL_VALUE
#undef CAL_DEG
}

/* Brings an icon or needle up to date from its source variable, through its value callback when it
   has one. A static image and an element with neither variable nor callback get no update, and
   such an icon goes back to picture 0. An icon then picks a picture; a needle moves toward its
   calibrated angle. */
static void update_element(uint32_t a) {
    uint32_t kind = rd32(a), var, id, callback;
    double value;
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) return;
    var = a + (kind == ELEMENT_TYPE_ICON ? offsetof(ELEMENT_ICON, source_var) : offsetof(ELEMENT_NEEDLE, source_var));
    id = rd32(var);
    callback = rd32(a + (kind == ELEMENT_TYPE_ICON ? offsetof(ELEMENT_ICON, callback) : offsetof(ELEMENT_NEEDLE, callback)));
    if (id == 0 && callback == 0) {
        if (kind == ELEMENT_TYPE_ICON) wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
        return;
    }
    /* With id 0 and a callback, the value comes from whatever the module left in the record. */
    if (id != 0) refresh_var(var);
    value = gc_bits_double(rd64(var + offsetof(MODULE_VAR, value)));
    if (callback) {
        uint64_t in = rd64(var + offsetof(MODULE_VAR, value)), out = 0;
        gc_json *j;
        /* The callback gets a pointer to the variable record and must return a double. This runs
           inside a service, so the call is nested: a failure ends the outermost call and never
           comes back here. */
        call_module(callback, "value callback", &var, 1, 1, 0, &out);
        value = gc_bits_double(out);
        j = line();
        gc_json_text(j, "call", "value_callback");
        gc_json_int(j, "var", id);
        gc_json_real(j, "in", gc_bits_double(in));
        gc_json_real(j, "out", value);
        emit(j);
    }
    if (kind == ELEMENT_TYPE_ICON) {
        wr32(a + offsetof(ELEMENT_ICON, host_picture), icon_picture(value, rd32(a + offsetof(ELEMENT_ICON, picture_count))));
        return;
    }
    {
        uint32_t table = rd32(a + offsetof(ELEMENT_NEEDLE, calibration));
        uint32_t count = rd32(a + offsetof(ELEMENT_NEEDLE, calibration_count));
        double target, now, max_turn, delta;
        /* Checked again at each update, since the module may change the table pointer or count
           after install. */
        if (count > 256 || (count && !gc_readable(table, count * sizeof(NONLINEARITY)))) {
            fail_calibration(a, count);
        }
        target = calibrated_angle(table, count, value);
        now = gc_bits_double(rd64(a + offsetof(ELEMENT_NEEDLE, host_angle)));
        max_turn = gc_bits_double(rd64(a + offsetof(ELEMENT_NEEDLE, max_degrees_per_update)));
        delta = target - now;
        /* A positive limit caps the turn per update: from 10° toward 50° with a limit of 15 the
           needle goes to 25°. now - now == 0.0 is false for NaN and infinities, so a needle at
           such an angle jumps straight to its target. */
        if (max_turn > 0.0 && now - now == 0.0 && (delta < 0 ? -delta : delta) > max_turn)
            target = now + (delta > 0 ? max_turn : -max_turn);
        wr64(a + offsetof(ELEMENT_NEEDLE, host_angle), gc_double_bits(target));
    }
}

/* The picture record an element shows now, as the bench's drawing picks it. */
static uint32_t shown_record(uint32_t a) {
    uint32_t kind = rd32(a);
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) return rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image));
    if (kind == ELEMENT_TYPE_ICON) {
        uint32_t images = rd32(a + offsetof(ELEMENT_ICON, host_images));
        uint32_t shown = rd32(a + offsetof(ELEMENT_ICON, host_picture));
        if (!images || shown >= rd32(a + offsetof(ELEMENT_ICON, picture_count))) return 0;
        return images + shown * sizeof(IMAGE_RECORD);
    }
    return rd32(a + offsetof(ELEMENT_NEEDLE, host_image));
}

/* Any address inside a host block counts, not just the start of a record. Each block's length
   comes from HeapSize. */
static int owned_record(uint32_t r) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if (blocks[i] && r >= (uint32_t)blocks[i] && r < (uint32_t)blocks[i] + HeapSize(GetProcessHeap(), 0, blocks[i]))
            return 1;
    return 0;
}

/* Frames "drawn": gaugecheck draws no pixels; it checks what drawing needs
 * and keeps the frame's size for the png step. */
#define MAX_FRAMES 64
/* One entry per element list drawn, holding the size of its last frame. first 0 marks a free
   entry. The png and frame steps read it. */
static struct {
    uint32_t first;
    int32_t width, height;
} frames_drawn[MAX_FRAMES];

/* Every element that is not hidden must show a record the host made, otherwise the call fails. The
   frame's size is then kept under the first element. */
static void plot(uint32_t first) {
    uint32_t i, bg = 0;
    int k;
    walk(first);
    for (i = 0; i < walked_count; ++i) {
        uint32_t a = walked[i], r;
        if (rd32(a + offsetof(ELEMENT_HEADER, image_flags)) & IMAGE_HIDDEN) continue;
        r = shown_record(a);
        if (!r || !owned_record(r)) {
            static char t[200];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, who_text);
            gc_str_add(&s, ": element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, r ? " names a picture record the host did not make"
                             : " has no loaded picture: it was not installed, or was killed");
            fail_call(t);
        }
    }
    /* the frame is the size of the first element's picture */
    bg = shown_record(first);
    /* Finds this list's entry, or the first free one. Once all 64 hold other lists, a new list's
       size is not kept, and png and frame then fail for it. */
    for (k = 0; k < MAX_FRAMES; ++k)
        if (frames_drawn[k].first == first || frames_drawn[k].first == 0) break;
    if (k < MAX_FRAMES) {
        frames_drawn[k].first = first;
        frames_drawn[k].width = bg ? ((IMAGE_RECORD *)bg)->size.x : 0;
        frames_drawn[k].height = bg ? ((IMAGE_RECORD *)bg)->size.y : 0;
    }
}

/* ---- mouse tables ------------------------------------------------------------- */

#define MAX_TABLES 64
/* The host's copy of one installed mouse table. count includes the end-of-list entry. registered
   decides whether pointer events look at the table. */
typedef struct mouse_table {
    uint32_t address, gauge;
    int registered;
    uint32_t count;
    MOUSERECT *entries;
} mouse_table;
/* Kept in install order, the latest last. The handler step uses the last one. */
static mouse_table tables[MAX_TABLES];
static int table_count;

static mouse_table *find_table(uint32_t a) {
    int i;
    for (i = 0; i < table_count; ++i)
        if (tables[i].address == a) return &tables[i];
    return 0;
}

/* Frees every copied entry list and empties the table list. forget_module calls it when the module
   goes away. */
static void forget_tables(void) {
    int i;
    for (i = 0; i < table_count; ++i) gc_free(tables[i].entries);
    table_count = 0;
}

/* The arguments are the table, the gauge and a pointer to its size. The trace line is written once
   the size is read. Entries are then copied until MOUSE_RECT_EOL; a table without one within
   GC_MAX_MOUSE_ENTRIES, or with an entry beyond the readable memory or of a kind above
   MOUSE_RECT_END_PARENT, fails. Changes the module makes to its table later are not seen. */
static void mouse_list_install(const uint32_t *a) {
    uint32_t table = a[0], gauge = a[1], size_at = a[2], i;
    PIXPOINT size;
    mouse_table t;
    gc_json *j;
    int k;
    set_who(a, "mouse_list_install");
    if (!gc_readable(size_at, sizeof(PIXPOINT))) {
        static char x[100];
        gc_str s;
        gc_str_begin(&s, x, sizeof x);
        gc_str_add(&s, "the size pointer ");
        gc_str_hex32(&s, size_at);
        gc_str_add(&s, " does not point at readable memory");
        fail_who(x, 0, 0);
    }
    size.x = (int32_t)rd32(size_at);
    size.y = (int32_t)rd32(size_at + 4);
    j = line();
    gc_json_text(j, "call", "mouse_list_install");
    address(j, "table", table);
    address(j, "gauge", gauge);
    gc_json_pair(j, "size", size.x, size.y);
    emit(j);
    t.address = table;
    t.gauge = gauge;
    t.registered = 0;
    t.entries = (MOUSERECT *)gc_alloc(sizeof(MOUSERECT) * GC_MAX_MOUSE_ENTRIES);
    for (i = 0;; ++i) {
        static char x[200];
        gc_str s;
        gc_str_begin(&s, x, sizeof x);
        if (i >= GC_MAX_MOUSE_ENTRIES) {
            gc_str_add(&s, "mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " has no end-of-list entry within 256 entries");
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        if (!gc_readable(table + i * sizeof(MOUSERECT), sizeof(MOUSERECT))) {
            gc_str_add(&s, "mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " runs into unreadable memory at entry ");
            gc_str_int(&s, i + 1);
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        /* The copy is taken only after its memory was found readable. */
        t.entries[i] = *(const MOUSERECT *)(table + i * sizeof(MOUSERECT));
        if (t.entries[i].kind > MOUSE_RECT_END_PARENT) {
            gc_str_add(&s, "entry ");
            gc_str_int(&s, i + 1);
            gc_str_add(&s, " of mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " has kind ");
            gc_str_int(&s, t.entries[i].kind);
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        if (t.entries[i].kind == MOUSE_RECT_EOL) break;
    }
    /* With the end marker at index 3, the count is 4. */
    t.count = i + 1;
    /* a table installed again moves to the end, as a new one */
    for (k = 0; k < table_count; ++k)
        if (tables[k].address == table) {
            /* The old copy is dropped and the later tables shift down, so order stays by install
               time. The new copy starts unregistered. */
            int m;
            gc_free(tables[k].entries);
            for (m = k; m + 1 < table_count; ++m) tables[m] = tables[m + 1];
            table_count--;
            break;
        }
    if (table_count == MAX_TABLES) {
        gc_free(t.entries);
        fail_who("the host keeps no more mouse tables", 0, 0);
    }
    tables[table_count++] = t;
}

/* The trace line comes first, so it appears even when the table was never installed. */
static void mouse_list_switch(const uint32_t *a, int on) {
    const char *service = on ? "mouse_list_register" : "mouse_list_unregister";
    mouse_table *t;
    gc_json *j = line();
    gc_json_text(j, "call", service);
    address(j, "table", a[0]);
    address(j, "gauge", a[1]);
    emit(j);
    t = find_table(a[0]);
    if (!t) {
        static char x[200];
        gc_str s;
        set_who(a, service);
        gc_str_begin(&s, x, sizeof x);
        gc_str_add(&s, "mouse table ");
        gc_str_hex32(&s, a[0]);
        gc_str_add(&s, " was not installed");
        fail_who(x, 0, 0);
    }
    t->registered = on;
}

/* The handler's PIXPOINT, where the host keeps it. */
static PIXPOINT handler_point;

/* Calls handler(&point, flags) as stdcall with two arguments. It returns 1 when the call failed,
   with the sentence in gc_failure; otherwise EAX becomes *result. */
static int run_handler(uint32_t handler, int32_t x, int32_t y, uint32_t flags, int32_t *result) {
    uint32_t args[2], eax = 0;
    handler_point.x = x;
    handler_point.y = y;
    args[0] = (uint32_t)&handler_point;
    args[1] = flags;
    if (call_module(handler, "mouse handler", args, 2, 0, &eax, 0)) return 1;
    *result = (int32_t)eax;
    return 0;
}

/* ---- sound library stand-in ------------------------------------------------------- */

#define MAX_SOUNDS 256
/* One entry per loaded sound. handle 0 marks a free entry. */
static struct {
    uint32_t handle, id, module;
} sounds[MAX_SOUNDS];
/* Starts at 1, so handle 0 always means no sound. */
static uint32_t next_sound = 1;
/* Results the sound steps queued, used in order by sound_load and sound_play. */
static int32_t load_queue[4096], play_queue[4096];
static int load_queued, play_queued;

/* Returns 1 when h named a live sound. Handle 0 is never found. */
static int forget_sound(uint32_t h) {
    int i;
    if (!h) return 0;
    for (i = 0; i < MAX_SOUNDS; ++i)
        if (sounds[i].handle == h) {
            sounds[i].handle = 0;
            return 1;
        }
    return 0;
}

/* An empty queue yields 1. Otherwise the first result is removed: [0, 5] yields 0 and leaves [5]. */
static int32_t take(int32_t *queue, int *count) {
    int32_t r;
    int i;
    if (!*count) return 1;
    r = queue[0];
    for (i = 1; i < *count; ++i) queue[i - 1] = queue[i];
    (*count)--;
    return r;
}

/* Names the caller by the return address before the first argument, as "routine <hex> (caller)". */
static __attribute__((noreturn)) void fail_pointer(const uint32_t *a, const char *service, uint32_t p, const char *why) {
    static char t[1500];
    char role[1300];
    gc_str s;
    describe_routine(a[-1], "caller", role, sizeof role);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, role);
    gc_str_add(&s, " gave ");
    gc_str_add(&s, service);
    gc_str_add(&s, " a handle pointer ");
    gc_str_hex32(&s, p);
    gc_str_add(&s, why);
    fail_call(t);
}

/* The arguments are the handle pointer, the resource id and the module handle. The handle pointer
   must be readable and writable, and a sound it already held is forgotten. The module handle must
   be the loaded module's base, a "SOUND" resource with that id must exist, it must be at most
   4194304 bytes and it must pass gc_check_wave. Any error forces the result to 0. A nonzero result
   gets a new handle if an entry is free. The handle, 0 if none, is stored and traced, and the
   result is returned. */
static uint32_t sound_load(const uint32_t *a) {
    uint32_t handle_at = a[0], id = a[1], module = a[2], handle = 0;
    /* The queued result is taken before any check, so a failing load still uses one up. */
    int32_t result = take(load_queue, &load_queued);
    static char error[1200];
    gc_str e;
    gc_json *j;
    gc_str_begin(&e, error, sizeof error);
    if (!gc_readable(handle_at, 4)) fail_pointer(a, "sound_load", handle_at, " that is not in memory");
    if (!writable(handle_at, 4)) fail_pointer(a, "sound_load", handle_at, " into read-only memory");
    forget_sound(rd32(handle_at));
    if (!mod.loaded || module != mod.base) {
        gc_str_hex32(&e, module);
        gc_str_add(&e, " is not the handle of a loaded module");
    } else {
        HRSRC r = FindResourceA(mod.handle, MAKEINTRESOURCEA(id), "SOUND");
        char label[40];
        gc_str l;
        gc_str_begin(&l, label, sizeof label);
        gc_str_add(&l, "SOUND ");
        gc_str_hex(&l, id);
        if (!r) {
            gc_str_add(&e, label);
            gc_str_add(&e, ": ");
            gc_str_add(&e, mod.name);
            gc_str_add(&e, " has no such resource");
        } else {
            DWORD size = SizeofResource(mod.handle, r);
            HGLOBAL g = LoadResource(mod.handle, r);
            const uint8_t *p = g ? (const uint8_t *)LockResource(g) : 0;
            static char why[300];
            if (size > 4194304) {
                gc_str_add(&e, label);
                gc_str_add(&e, ": ");
                gc_str_int(&e, size);
                gc_str_add(&e, " bytes, more than the 4194304 the bench keeps for one sound");
            } else if (!p || gc_check_wave(p, size, why, sizeof why)) {
                gc_str_add(&e, label);
                gc_str_add(&e, ": ");
                gc_str_add(&e, p ? why : "the resource cannot be loaded");
            }
        }
    }
    /* An error wins over the queued result. */
    if (e.len) result = 0;
    if (result != 0) {
        int i;
        for (i = 0; i < MAX_SOUNDS && sounds[i].handle; ++i) {
        }
        if (i < MAX_SOUNDS) {
            handle = next_sound++;
            sounds[i].handle = handle;
            sounds[i].id = id;
            sounds[i].module = module;
        }
    }
    wr32(handle_at, handle);
    j = line();
    gc_json_text(j, "call", "sound_load");
    gc_json_int(j, "id", id);
    address(j, "module", module);
    gc_json_int(j, "result", result);
    gc_json_int(j, "handle", handle);
    if (e.len) gc_json_text(j, "error", error);
    emit(j);
    return (uint32_t)result;
}

/* Taking from the play queue happens before the handle is checked, so a call with an unknown or 0
   handle still uses up a queued result while returning 0. */
static uint32_t sound_play(const uint32_t *a) {
    uint32_t handle = a[0];
    int32_t arg = (int32_t)a[1], result = take(play_queue, &play_queued);
    int i, known = 0;
    gc_json *j = line();
    gc_json_text(j, "call", "sound_play");
    gc_json_int(j, "handle", handle);
    gc_json_int(j, "arg", arg);
    for (i = 0; i < MAX_SOUNDS; ++i)
        if (handle && sounds[i].handle == handle) known = 1;
    if (!known) {
        char t[40];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, "unknown handle ");
        gc_str_int(&s, handle);
        gc_json_int(j, "result", 0);
        gc_json_text(j, "error", t);
        emit(j);
        return 0;
    }
    gc_json_int(j, "result", result);
    emit(j);
    return (uint32_t)result;
}

/* The handle pointer must be writable. The stored handle is cleared whether or not it was known,
   and the return is 1 only when it named a live sound. */
static uint32_t sound_release(const uint32_t *a) {
    uint32_t handle_at = a[0], handle;
    int freed;
    gc_json *j;
    if (!writable(handle_at, 4)) fail_pointer(a, "sound_release", handle_at, " that is not in writable memory");
    handle = rd32(handle_at);
    wr32(handle_at, 0);
    freed = forget_sound(handle);
    j = line();
    gc_json_text(j, "call", "sound_release");
    gc_json_int(j, "handle", handle);
    emit(j);
    return freed ? 1 : 0;
}

/* ---- the services --------------------------------------------------------------- */

static const char *const service_names[15] = {
    "element_list_query", "element_list_install", "element_list_initialize", "element_list_update",
    "element_list_generate", "element_list_plot", "element_list_kill", "mouse_list_install",
    "mouse_list_register", "mouse_list_unregister", "trigger_key_event", "lookup_var",
    "sound_load", "sound_play", "sound_release"};

/* A trace line naming the service and its first element. The element is not checked here. */
static void element_call(const char *service, uint32_t first) {
    gc_json *j = line();
    gc_json_text(j, "call", service);
    address(j, "element", first);
    emit(j);
}

/* a points at the service's arguments. An index of 15 or more returns 0 with no checks. Every
   other call first passes check_service_entry. Each case traces itself and may end the outermost
   call through fail_call. The cases follow service_names. */
uint32_t gc_service(uint32_t index, uint32_t *a, gc_service_entry *entry) {
    uint32_t i;
    if (index >= 15) return 0;
    check_service_entry(service_names[index], entry);
    switch (index) {
    case 0:
        element_call("element_list_query", a[0]);
        return 0;
    case 1: {
        gc_json *j = line();
        gc_json_text(j, "call", "element_list_install");
        address(j, "element", a[0]);
        address(j, "module", a[1]);
        emit(j);
        set_who(a, "element_list_install");
        /* The second argument must be the handle of the module that is loaded. */
        if (!mod.loaded || a[1] != mod.base) {
            static char t[100];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_hex32(&s, a[1]);
            gc_str_add(&s, " is not the handle of a loaded module");
            fail_who(t, 0, 0);
        }
        walk(a[0]);
        /* Installed in walk order, each element before its next list. */
        for (i = 0; i < walked_count; ++i) install_element(walked[i]);
        return 0;
    }
    case 2:
        element_call("element_list_initialize", a[0]);
        /* Only walks, so a broken tree still fails here. */
        walk(a[0]);
        return 0;
    case 3:
        element_call("element_list_update", a[0]);
        set_who(a, "element_list_update");
        walk(a[0]);
        {
            /* the walk's list is reused by nested calls: keep a copy */
            static uint32_t list[MAX_NESTING][MAX_ELEMENTS];
            /* Counts the update services running now. A value callback inside update_element may
               call element_list_update again and overwrite walked[]. */
            static int level;
            uint32_t n = walked_count, *mine;
            if (level >= MAX_NESTING) fail_call("element_list_update was nested too deep");
            mine = list[level++];
            for (i = 0; i < n; ++i) mine[i] = walked[i];
            for (i = 0; i < n; ++i) update_element(mine[i]);
            level--;
        }
        return 0;
    case 4: {
        /* Only traced, with the phase the module gave. */
        gc_json *j = line();
        gc_json_text(j, "call", "element_list_generate");
        address(j, "element", a[0]);
        gc_json_int(j, "phase", a[1]);
        emit(j);
        return 0;
    }
    case 5:
        element_call("element_list_plot", a[0]);
        set_who(a, "element_list_plot");
        plot(a[0]);
        return 0;
    case 6:
        element_call("element_list_kill", a[0]);
        walk(a[0]);
        for (i = 0; i < walked_count; ++i) kill_element(walked[i]);
        return 0;
    case 7:
        mouse_list_install(a);
        return 0;
    case 8:
    case 9:
        mouse_list_switch(a, index == 8);
        return 0;
    case 10: {
        gc_json *j = line();
        gc_json_text(j, "call", "trigger_key_event");
        gc_json_int(j, "event", (int32_t)a[0]);
        gc_json_int(j, "value", (int32_t)a[1]);
        emit(j);
        /* Traced before the model reacts, so any model lines follow the key event's line. */
        model_key_event(a[0], (int32_t)a[1]);
        return 0;
    }
    case 11: {
        gc_json *j;
        /* The whole record must be writable, since refresh_var stores both previous and value. */
        if (!writable(a[0], sizeof(MODULE_VAR))) {
            static char t[300];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, caller_name(a));
            gc_str_add(&s, ": lookup_var: the variable record ");
            gc_str_hex32(&s, a[0]);
            gc_str_add(&s, " is not in writable memory (the host writes its value there)");
            fail_call(t);
        }
        refresh_var(a[0]);
        j = line();
        gc_json_text(j, "call", "lookup_var");
        gc_json_int(j, "var", rd32(a[0]));
        gc_json_real(j, "value", gc_bits_double(rd64(a[0] + offsetof(MODULE_VAR, value))));
        emit(j);
        return 0;
    }
    case 12:
        return sound_load(a);
    case 13:
        return sound_play(a);
    /* Index 14, the last name. */
    default:
        return sound_release(a);
    }
}

/* The entry points of the first twelve services, in the order PANELS lays them out. The sound
   services are reached through FSSound.dll instead. */
static const PANELS panels = {
    (void *)gc_svc_element_list_query,   (void *)gc_svc_element_list_install, (void *)gc_svc_element_list_initialize,
    (void *)gc_svc_element_list_update,  (void *)gc_svc_element_list_generate, (void *)gc_svc_element_list_plot,
    (void *)gc_svc_element_list_kill,    (void *)gc_svc_mouse_list_install,   (void *)gc_svc_mouse_list_register,
    (void *)gc_svc_mouse_list_unregister, (void *)gc_svc_trigger_key_event,   (void *)gc_svc_lookup_var,
};
/* The module gets a pointer it may keep; the host's copy is writable
 * memory of the host's, as a real host's table would be. */
static PANELS panels_table;

/* ---- the FSSound.dll stand-in ------------------------------------------------------ */

typedef void(__stdcall *standin_bind_fn)(void *load, void *play, void *release);
/* The FSSound.dll loaded from the temporary folder. It is 0 when none is loaded. */
static HMODULE standin;
static char standin_dir[MAX_PATH + 64], standin_path[MAX_PATH + 80];

/* Replaces gc_failure with a, then b and c where they are not null. */
static void fail_text(const char *a, const char *b, const char *c) {
    gc_str s;
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, a);
    if (b) gc_str_add(&s, b);
    if (c) gc_str_add(&s, c);
}

/* Done once per process: with the library already loaded it returns 0. The RCDATA resource
   FSSOUND_STANDIN is written to <temp>\gaugecheck-<pid>\FSSound.dll (process 1234 gives
   "...\gaugecheck-1234\FSSound.dll"). That file is loaded by its full path, and its
   gaugecheck_bind export receives the three sound service entries. Returns 1 with gc_failure set
   on any failure. */
int gc_sound_standin_load(void) {
    HRSRC r = FindResourceA(0, "FSSOUND_STANDIN", (LPCSTR)RT_RCDATA);
    HGLOBAL g = r ? LoadResource(0, r) : 0;
    const void *p = g ? LockResource(g) : 0;
    DWORD size = r ? SizeofResource(0, r) : 0, written = 0;
    HANDLE f;
    gc_str s;
    standin_bind_fn bind;
    char pid[24];
    if (standin) return 0;
    if (!p) {
        fail_text("gaugecheck: its FSSound.dll stand-in is missing from the program", 0, 0);
        return 1;
    }
    {
        static char temp[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof temp, temp);
        /* A result of 0, or one not below the buffer size, means no usable path. The folder name
           is then relative to the current folder. */
        if (n == 0 || n >= sizeof temp) temp[0] = 0;
        gc_str_begin(&s, standin_dir, sizeof standin_dir);
        gc_str_add(&s, temp);
        if (s.len && standin_dir[s.len - 1] != '\\') gc_str_add(&s, "\\");
    }
    gc_i64_text(GetCurrentProcessId(), pid);
    gc_str_add(&s, "gaugecheck-");
    gc_str_add(&s, pid);
    /* The result is not checked; a folder already there serves as well. */
    CreateDirectoryA(standin_dir, 0);
    gc_str_begin(&s, standin_path, sizeof standin_path);
    gc_str_add(&s, standin_dir);
    gc_str_add(&s, "\\FSSound.dll");
    /* CREATE_ALWAYS replaces any file left from a process with the same id. */
    f = CreateFileA(standin_path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE || !WriteFile(f, p, size, &written, 0) || written != size) {
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        fail_text("gaugecheck: cannot write its FSSound.dll stand-in to ", standin_path, 0);
        return 1;
    }
    CloseHandle(f);
    /* Loaded first, by its full path: a module that imports FSSound.dll
     * then finds this one already in the process, whatever the folders
     * hold. */
    standin = LoadLibraryA(standin_path);
    /* The cast through void (*)(void) turns the FARPROC into the bind function's type. */
    bind = standin ? (standin_bind_fn)(void (*)(void))GetProcAddress(standin, "gaugecheck_bind") : 0;
    if (!bind) {
        fail_text("gaugecheck: cannot load its FSSound.dll stand-in from ", standin_path, 0);
        return 1;
    }
    bind((void *)gc_svc_sound_load, (void *)gc_svc_sound_play, (void *)gc_svc_sound_release);
    return 0;
}

/* Frees the library, then deletes the file and its folder. Nothing happens when none was loaded. */
void gc_sound_standin_unload(void) {
    if (!standin) return;
    FreeLibrary(standin);
    standin = 0;
    DeleteFileA(standin_path);
    RemoveDirectoryA(standin_dir);
}

/* ---- loading ---------------------------------------------------------------------- */

static void file_names(const char *path) {
    /* mod.file is the part after the last \, / or :, and mod.name is that part without its last
       extension. "C:\g\Gauge.v2.gau" gives file "Gauge.v2.gau" and name "Gauge.v2". A dot at the
       start, as in ".gau", is kept. */
    const char *base = path, *p;
    size_t n;
    char *dot = 0;
    for (p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    gc_one_line(base, gc_strlen(base), mod.file, sizeof mod.file);
    n = gc_one_line(base, gc_strlen(base), mod.name, sizeof mod.name);
    for (p = mod.name; p < mod.name + n; ++p)
        if (*p == '.') dot = (char *)p;
    if (dot && dot > mod.name) *dot = 0;
}

static void cannot_load(const char *why, const char *more) {
    gc_str s;
    static char copy[8192];
    gc_str_begin(&s, copy, sizeof copy);
    gc_str_add(&s, why);
    if (more) gc_str_add(&s, more);
    fail_text("cannot load ", mod.file, ": ");
    gc_str_begin(&s, gc_failure + gc_strlen(gc_failure), sizeof gc_failure - gc_strlen(gc_failure));
    gc_str_add(&s, copy);
}

/* The preferred base and size from the file's own headers. */
static int file_image_range(const char *path, uint32_t *base, uint32_t *size) {
    /* Reads up to 4096 bytes of the file. e_lfanew sits at offset 60. ImageBase lies 28 bytes into
       the optional header, and SizeOfImage 56 bytes in. The optional header starts 24 bytes after
       the PE signature. */
    static uint8_t head[4096];
    DWORD got = 0;
    uint32_t pe;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (f == INVALID_HANDLE_VALUE) return -1;
    ReadFile(f, head, sizeof head, &got, 0);
    CloseHandle(f);
    if (got < 64) return -1;
    pe = *(uint32_t *)(head + 60);
    if (pe > got - 88) return -1;
    *base = *(uint32_t *)(head + pe + 24 + 28);
    *size = *(uint32_t *)(head + pe + 24 + 56);
    return 0;
}

/* With the away option, the module's preferred range is reserved as no-access before loading, so
   Windows must place the module elsewhere. forget_module releases it. */
static void *reserved;

/* LoadLibraryA as the library entry's call: it runs DllMain under the
 * host's x87 state and inside the thunk's checks and SEH frame. */
static char entry_what[1300];

/* Makes the next call_module report as "<name>: its entry routine (library entry)" rather than the
   Windows function's address. */
static void name_entry(void) {
    gc_str s;
    gc_str_begin(&s, entry_what, sizeof entry_what);
    gc_str_add(&s, mod.name);
    gc_str_add(&s, ": its entry routine (library entry)");
    what_override = entry_what;
}

static int load_library(const char *full) {
    uint32_t arg = (uint32_t)full, eax = 0;
    name_entry();
    if (call_module((uint32_t)LoadLibraryA, "library entry", &arg, 1, 0, &eax, 0)) {
        cannot_load(gc_failure, 0);
        return 1;
    }
    mod.handle = (HMODULE)eax;
    return 0;
}

/* Returns 0 when the module is loaded and bound. It returns 1 when the library never stayed
   attached, and 2 when it attached but a later check failed, so gc_run then detaches it. The steps
   run in order: file checks, load, headers, exports, the ImportTable binding, Linkage, the gauge
   header, then module_init. */
static int load_module(const char *path, int away) {
    static char full[MAX_PATH * 2];
    char *part;
    DWORD attributes, err;
    IMAGE_DOS_HEADER *dos;
    IMAGE_NT_HEADERS *nt;
    uint32_t i;
    int bound = 0;
    gc_json *j;
    file_names(path);
    attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        cannot_load("the file cannot be opened", 0);
        return 1;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        cannot_load("it is a folder, not a regular file", 0);
        return 1;
    }
    if (!GetFullPathNameA(path, sizeof full, full, &part)) {
        cannot_load("the file cannot be opened", 0);
        return 1;
    }
    if (away) {
        uint32_t base, size;
        if (file_image_range(full, &base, &size) == 0)
            reserved = VirtualAlloc((void *)base, size, MEM_RESERVE, PAGE_NOACCESS);
    }
    /* Cleared so that GetLastError after a 0 handle tells why LoadLibraryA failed. */
    SetLastError(0);
    if (load_library(full)) return 1;
    if (!mod.handle) {
        char t[24];
        err = GetLastError();
        /* With DllMain returning 0, Windows has already detached the module, so this DllMain line
           is the only trace of it. */
        if (err == ERROR_DLL_INIT_FAILED) {
            /* DllMain returned 0: Windows ran it and unloaded the module */
            j = line();
            gc_json_text(j, "call", "DllMain");
            gc_json_int(j, "reason", 1);
            gc_json_int(j, "return", 0);
            emit(j);
            cannot_load("its entry routine returned 0 (failure) for process attach", 0);
        } else if (err == ERROR_MOD_NOT_FOUND) {
            cannot_load("a library it needs is not available (Windows error 126)", 0);
        } else {
            gc_i64_text(err, t);
            cannot_load("Windows does not load it (error ", t);
            gc_str_add_n(&(gc_str){gc_failure, sizeof gc_failure, gc_strlen(gc_failure)}, ")", 1);
        }
        return 1;
    }
    /* The headers are read from the mapped image, whose base may differ from the file's preferred
       one under the away option. */
    dos = (IMAGE_DOS_HEADER *)mod.handle;
    nt = (IMAGE_NT_HEADERS *)((uint8_t *)mod.handle + dos->e_lfanew);
    mod.base = (uint32_t)mod.handle;
    mod.size = nt->OptionalHeader.SizeOfImage;
    mod.entry = nt->OptionalHeader.AddressOfEntryPoint ? mod.base + nt->OptionalHeader.AddressOfEntryPoint : 0;
    mod.loaded = 1;
    j = line();
    gc_json_text(j, "call", "DllMain");
    gc_json_int(j, "reason", 1);
    gc_json_int(j, "return", 1);
    emit(j);
    mod.linkage = (uint32_t)GetProcAddress(mod.handle, "Linkage");
    mod.import_table = (uint32_t)GetProcAddress(mod.handle, "ImportTable");
    if (!mod.linkage || !mod.import_table) {
        cannot_load("it does not export ", mod.linkage ? "ImportTable" : "Linkage");
        return 2;
    }
    /* the host's service pointer goes into the 0x0F entry of ImportTable */
    for (i = 0; i < 64; ++i) {
        uint32_t at = mod.import_table + i * sizeof(GAUGESIMPORT_ENTRY);
        if (!gc_readable(at, sizeof(GAUGESIMPORT_ENTRY))) {
            if (i == 0) {
                char t[12];
                gc_hex32_text(at, t);
                cannot_load("its ImportTable at ", t);
                gc_str_add_n(&(gc_str){gc_failure, sizeof gc_failure, gc_strlen(gc_failure)}, " is not in readable memory", 26);
                return 2;
            }
            break;
        }
        if (rd32(at) == 0) break;
        if (rd32(at) == IMPORT_ID_PANELS) {
            if (!writable(at + 4, 4)) {
                char t[16];
                gc_hex32_text(mod.import_table, t);
                cannot_load("its ImportTable lies in read-only memory (", t);
                gc_str_add_n(&(gc_str){gc_failure, sizeof gc_failure, gc_strlen(gc_failure)}, ")", 1);
                return 2;
            }
            wr32(at + 4, (uint32_t)&panels_table);
            bound = 1;
            break;
        }
    }
    if (!bound) {
        cannot_load("its ImportTable has no 0x0F entry for the host's services", 0);
        return 2;
    }
    if (!gc_readable(mod.linkage, sizeof(GAUGESLINKAGE))) {
        cannot_load("its Linkage is not in readable memory", 0);
        return 2;
    }
    /* The gauge header must lie inside the image, since later steps read its routine slots without
       checking. */
    mod.gauge = rd32(mod.linkage + offsetof(GAUGESLINKAGE, gauge_table));
    if (!mod.gauge) {
        cannot_load("its Linkage names no gauge", 0);
        return 2;
    }
    if (!in_module(mod.gauge)) {
        char t[12];
        gc_hex32_text(mod.gauge, t);
        cannot_load("its gauge header ", t);
        gc_str_add_n(&(gc_str){gc_failure, sizeof gc_failure, gc_strlen(gc_failure)}, " lies outside the module", 24);
        return 2;
    }
    j = line();
    gc_json_text(j, "call", "module_init");
    emit(j);
    {
        /* module_init is optional: a 0 slot is skipped. */
        uint32_t init = rd32(mod.linkage + offsetof(GAUGESLINKAGE, module_init));
        if (init && call_module(init, "module_init", 0, 0, 0, 0, 0)) {
            /* Copied because cannot_load rewrites gc_failure, which holds the call's sentence. */
            static char copy[8192];
            gc_str s;
            gc_str_begin(&s, copy, sizeof copy);
            gc_str_add(&s, gc_failure);
            cannot_load(copy, 0);
            return 2;
        }
    }
    return 0;
}

/* Drops the host state tied to the module: mouse tables, picture records, sounds, drawn frames and
   the address reservation. The library itself is freed elsewhere, before this is called. */
static void forget_module(void) {
    forget_tables();
    release_all_blocks();
    {
        int i;
        for (i = 0; i < MAX_SOUNDS; ++i) sounds[i].handle = 0;
        for (i = 0; i < MAX_FRAMES; ++i) frames_drawn[i].first = 0;
    }
    mod.loaded = 0;
    if (reserved) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        reserved = 0;
    }
}

/* FreeLibrary as the library entry's call for the detach. */
static int free_library(void) {
    uint32_t arg = (uint32_t)mod.handle, eax = 0;
    int r;
    name_entry();
    r = call_module((uint32_t)FreeLibrary, "library entry", &arg, 1, 0, &eax, 0);
    gc_json *j;
    if (!r) {
        j = line();
        gc_json_text(j, "call", "DllMain");
        gc_json_int(j, "reason", 0);
        gc_json_int(j, "return", eax ? 1 : 0);
        emit(j);
    }
    return r;
}

/* module_deinit (when present) runs first, then FreeLibrary, even after a failed deinit, and then
   the host state is dropped. The first failure's sentence is kept in gc_failure, and the return is
   1 if either failed. */
static int unload_module(void) {
    uint32_t deinit;
    int failed = 0;
    static char first[8192];
    gc_json *j = line();
    gc_json_text(j, "call", "module_deinit");
    emit(j);
    deinit = rd32(mod.linkage + offsetof(GAUGESLINKAGE, module_deinit));
    if (deinit && call_module(deinit, "module_deinit", 0, 0, 0, 0, 0)) {
        gc_str s;
        gc_str_begin(&s, first, sizeof first);
        gc_str_add(&s, gc_failure);
        failed = 1;
    }
    if (free_library() && !failed) {
        gc_str s;
        gc_str_begin(&s, first, sizeof first);
        gc_str_add(&s, gc_failure);
        failed = 1;
    }
    forget_module();
    if (failed) fail_text(first, 0, 0);
    return failed;
}

/* Maps the module with a plain LoadLibraryA, outside the thunk and without binding services or
   tracing. It passes back where Windows put it and its SizeOfImage. The library stays loaded. */
int gc_map_image(const char *module_path, int away, uint32_t *base, uint32_t *size) {
    static gc_run_options quiet;
    static char full[MAX_PATH * 2];
    char *part;
    HMODULE h;
    IMAGE_NT_HEADERS *nt;
    file_names(module_path);
    if (!GetFullPathNameA(module_path, sizeof full, full, &part)) {
        cannot_load("the file cannot be opened", 0);
        return 1;
    }
    (void)quiet;
    if (away) {
        uint32_t b, s;
        if (file_image_range(full, &b, &s) == 0) reserved = VirtualAlloc((void *)b, s, MEM_RESERVE, PAGE_NOACCESS);
    }
    h = LoadLibraryA(full);
    if (!h) {
        char t[24];
        gc_i64_text(GetLastError(), t);
        cannot_load("Windows does not load it (error ", t);
        gc_str_add_n(&(gc_str){gc_failure, sizeof gc_failure, gc_strlen(gc_failure)}, ")", 1);
        return 1;
    }
    nt = (IMAGE_NT_HEADERS *)((uint8_t *)h + ((IMAGE_DOS_HEADER *)h)->e_lfanew);
    *base = (uint32_t)h;
    *size = nt->OptionalHeader.SizeOfImage;
    return 0;
}

/* ---- the script's steps ----------------------------------------------------------- */

static uint32_t first_element(void) {
    /* The gauge header's elements field points at a slot that holds the first element. The result
       is 0 when either is missing or the slot cannot be read. */
    uint32_t elements = rd32(mod.gauge + offsetof(GAUGEHDR, elements));
    if (!elements) return 0;
    return gc_readable(elements, 4) ? rd32(elements) : 0;
}

/* Sets gc_failure to a, b and c joined and returns 1, so a step can fail with one return
   statement. */
static int step_error(const char *a, const char *b, const char *c) {
    fail_text(a, b, c);
    return 1;
}

/* slot is the routine's offset in GAUGEHDR. A 0 slot fails the step with "its gauge header has no
   <name> routine". After a passing call, a trace line gives the return value, or null when the
   routine returns nothing. */
static int call_routine(uint32_t slot, const char *role, const char *name, const uint32_t *args, uint32_t argc,
                        int has_result) {
    uint32_t fn = rd32(mod.gauge + slot), eax = 0;
    gc_json *j;
    if (!fn) {
        static char t[1300];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, mod.name);
        gc_str_add(&s, ": its gauge header has no ");
        gc_str_add(&s, name);
        gc_str_add(&s, " routine");
        return step_error(t, 0, 0);
    }
    if (call_module(fn, role, args, argc, 0, &eax, 0)) return 1;
    j = line();
    if (has_result) gc_json_int(j, "return", (int32_t)eax);
    else gc_json_null(j, "return");
    emit(j);
    return 0;
}

/* The trace's name of the flags (one buffer: used before the next call). */
static const char *event_name(uint32_t flags) {
    /* gc_mouse_event_text writes the flags' name into the static buffer that is returned. */
    static char text[256];
    gc_mouse_event_text(flags, text, sizeof text);
    return text;
}

/* Looks at registered tables in install order and counts the child areas of each table from 1. The
   first child whose flags share a bit with the event and whose box holds the point wins. Its
   handler gets the point relative to the box. A box at left 10, top 20, 30 wide and 5 high takes
   (15, 22) as (5, 2), but not (40, 22), since x 30 is past the width. A miss is traced with area
   null. */
static int pointer_event(int32_t x, int32_t y, uint32_t flags) {
    int t;
    uint32_t k;
    gc_json *j;
    for (t = 0; t < table_count; ++t) {
        unsigned child = 0;
        if (!tables[t].registered) continue;
        for (k = 0; k < tables[t].count; ++k) {
            const MOUSERECT *r = &tables[t].entries[k];
            int64_t rx, ry;
            if (r->kind != MOUSE_RECT_CHILD) continue;
            ++child;
            if (!(r->mouse_flags & flags)) continue;
            /* 64-bit differences, so large coordinates or boxes cannot overflow the compare. */
            rx = (int64_t)x - r->box.left;
            ry = (int64_t)y - r->box.top;
            if (rx < 0 || ry < 0 || rx >= r->box.width || ry >= r->box.height) continue;
            j = line();
            gc_json_pair(j, "mouse", x, y);
            gc_json_int(j, "flags", flags);
            gc_json_text(j, "event", event_name(flags));
            gc_json_int(j, "area", child);
            gc_json_pair(j, "at", rx, ry);
            emit(j);
            if (r->handler) {
                int32_t result;
                uint32_t handler = (uint32_t)r->handler;
                if (run_handler(handler, (int32_t)rx, (int32_t)ry, flags, &result)) return 1;
                j = line();
                gc_json_int(j, "return", result);
                emit(j);
            }
            /* Only the first matching area gets the event, even when it has no handler. */
            return 0;
        }
    }
    j = line();
    gc_json_pair(j, "mouse", x, y);
    gc_json_int(j, "flags", flags);
    gc_json_text(j, "event", event_name(flags));
    gc_json_null(j, "area");
    emit(j);
    return 0;
}

/* Calls the handler of child area number (counted from 1) in the most recently installed table.
   Registration, box and flags are ignored, and x and y are passed as given. */
static int call_handler(unsigned number, int32_t x, int32_t y, uint32_t flags) {
    mouse_table *t = table_count ? &tables[table_count - 1] : 0;
    unsigned child = 0;
    uint32_t k;
    static char text[300];
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    if (!t) return step_error("no mouse table is installed", 0, 0);
    for (k = 0; k < t->count; ++k) {
        const MOUSERECT *r = &t->entries[k];
        int32_t result;
        gc_json *j;
        if (r->kind != MOUSE_RECT_CHILD || ++child != number) continue;
        if (!r->handler) {
            gc_str_add(&s, "child area ");
            gc_str_int(&s, number);
            gc_str_add(&s, " of mouse table ");
            gc_str_hex32(&s, t->address);
            gc_str_add(&s, " has no handler");
            return step_error(text, 0, 0);
        }
        if (run_handler((uint32_t)r->handler, x, y, flags, &result)) return 1;
        j = line();
        gc_json_int(j, "return", result);
        emit(j);
        return 0;
    }
    gc_str_add(&s, "mouse table ");
    gc_str_hex32(&s, t->address);
    gc_str_add(&s, " has no child area ");
    gc_str_int(&s, number);
    gc_str_add(&s, " (it has ");
    gc_str_int(&s, child);
    gc_str_add(&s, ")");
    return step_error(text, 0, 0);
}

/* With no module loaded, only steps that do not touch it may run. Any other step fails, naming the
   script line where the unload happened. */
static int run_step(gc_step *st, unsigned *unloaded_at, unsigned number) {
    uint32_t args[1];
    gc_json *j;
    uint32_t i;
    if (!mod.loaded && st->kind != GC_STEP_SET && st->kind != GC_STEP_SOUND_LOAD && st->kind != GC_STEP_SOUND_PLAY &&
        st->kind != GC_STEP_FPU && st->kind != GC_STEP_LIGHT && st->kind != GC_STEP_MODEL) {
        char t[24];
        gc_i64_text(*unloaded_at, t);
        return step_error("no module is loaded (it was unloaded at line ", t, ")");
    }
    switch (st->kind) {
    case GC_STEP_INSTALL:
        /* install receives the module's base as its only argument. */
        args[0] = mod.base;
        return call_routine(offsetof(GAUGEHDR, install), "gauge install", "install", args, 1, 0);
    case GC_STEP_INITIALIZE:
        return call_routine(offsetof(GAUGEHDR, initialize), "gauge initialize", "initialize", 0, 0, 0);
    case GC_STEP_UPDATE:
        /* The model moves first, so the gauge's update already sees the new variables. */
        model_advance();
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
        if (var_set((uint32_t)st->ints[0], gc_double_bits(st->real)))
            return step_error("set: the host keeps no more variables", 0, 0);
        return 0;
    case GC_STEP_MOUSE:
        return pointer_event((int32_t)st->ints[0], (int32_t)st->ints[1], (uint32_t)st->ints[2]);
    case GC_STEP_HANDLER:
        return call_handler((unsigned)st->ints[0], (int32_t)st->ints[1], (int32_t)st->ints[2], (uint32_t)st->ints[3]);
    /* The background must be a static image with a host-readable record. The step's two numbers
       are written into the record's first two words. */
    case GC_STEP_SIZE: {
        uint32_t first = first_element(), record;
        if (!first || !gc_readable(first, sizeof(ELEMENT_STATIC_IMAGE)))
            return step_error("size: the background element is not in readable memory", 0, 0);
        if (rd32(first) != ELEMENT_TYPE_STATIC_IMAGE)
            return step_error("size: the background element is not a static image", 0, 0);
        record = rd32(first + offsetof(ELEMENT_STATIC_IMAGE, image));
        if (!record) return step_error("size: the background has no loaded image yet (install first)", 0, 0);
        if (!writable(record, sizeof(IMAGE_RECORD)))
            return step_error("size: the background's image record is not in writable memory", 0, 0);
        wr32(record, (uint32_t)st->ints[0]);
        wr32(record + 4, (uint32_t)st->ints[1]);
        return 0;
    }
    case GC_STEP_SOUND_LOAD:
    case GC_STEP_SOUND_PLAY: {
        /* The results are queued in order for later sound_load or sound_play calls. More than 4096
           pending fails the step. */
        int32_t *q = st->kind == GC_STEP_SOUND_LOAD ? load_queue : play_queue;
        int *n = st->kind == GC_STEP_SOUND_LOAD ? &load_queued : &play_queued;
        int k;
        for (k = 0; k < st->result_count; ++k) {
            if (*n >= 4096) return step_error("sound: more than 4096 results queued", 0, 0);
            q[(*n)++] = st->results[k];
        }
        return 0;
    }
    case GC_STEP_FPU:
        ((gc_run_options *)opt)->fpu_control = st->fpu_control;
        return 0;
    case GC_STEP_FLAGS: {
        /* Room for 1024 numbers of up to 11 characters each, their commas and the brackets. */
        static char list[MAX_ELEMENTS * 12 + 4];
        gc_str s;
        uint32_t first = first_element();
        if (!first) return step_error(mod.name, ": its gauge header has no element list", 0);
        /* Walks the list directly, so a broken tree fails the step instead of a module call. */
        walked_count = 0;
        if (walk_visit(first, 0)) return step_error(walk_error, 0, 0);
        gc_str_begin(&s, list, sizeof list);
        gc_str_add(&s, "[");
        for (i = 0; i < walked_count; ++i) {
            if (i) gc_str_add(&s, ",");
            gc_str_int(&s, rd32(walked[i] + offsetof(ELEMENT_HEADER, image_flags)));
        }
        gc_str_add(&s, "]");
        j = line();
        gc_json_raw(j, "flags", list);
        emit(j);
        return 0;
    }
    case GC_STEP_LIGHT:
        return 0; /* lighting changes only pixels, which gaugecheck does not draw */
    case GC_STEP_MODEL:
        model_on = st->on;
        return 0;
    case GC_STEP_PNG:
    case GC_STEP_FRAME: {
        /* no pixels here: the step is checked and traced as the bench
         * traces it, and no file is written.  An animation's frame line
         * leaves out the bench's frame count and length, which depend on
         * the pixels (equal frames are merged). */
        const char *what = st->kind == GC_STEP_PNG ? "png" : "frame";
        uint32_t first = first_element();
        int k;
        /* Only the current first element's frame counts, so a draw of another list does not
           satisfy png or frame. */
        for (k = 0; k < MAX_FRAMES; ++k)
            if (first && frames_drawn[k].first == first) break;
        if (k == MAX_FRAMES)
            return step_error(st->kind == GC_STEP_PNG ? "png: no frame has been drawn yet (a draw step makes one)"
                                                      : "frame: no frame has been drawn yet (a draw step makes one)",
                              0, 0);
        j = line();
        gc_json_text(j, what, st->words[1]);
        gc_json_pair(j, "size", frames_drawn[k].width, frames_drawn[k].height);
        emit(j);
        return 0;
    }
    case GC_STEP_UNLOAD:
        *unloaded_at = number;
        return unload_module();
    }
    return 0;
}

/* Resets the per-run state: variables, model, sound queues and counters, nesting depth, and the
   service table the module sees. Picture records and mouse tables are dropped by forget_module. */
static void reset_host(void) {
    int i;
    if (!vars) vars = (var_slot *)gc_alloc(sizeof(var_slot) * VAR_SLOTS);
    for (i = 0; i < VAR_SLOTS; ++i) vars[i].used = 0;
    model_on = 0;
    feather_countdown = 0;
    load_queued = play_queued = 0;
    next_sound = 1;
    picture_handles = 0;
    depth = 0;
    panels_table = panels;
}

/* Loads the module, then runs the script line by line. Each step is traced by name and line before
   it is parsed. A parse or step failure gives gc_failure as "<label>:<line>: <sentence>" and
   returns 1. A module still loaded is then freed with tracing muted, and its state forgotten.
   After the last line the module is unloaded untraced, and a failed unload still returns 1. */
int gc_run(const char *module_path, const char *script_label, gc_script *script, const gc_run_options *options) {
    static gc_step step;
    static char err[70000];
    unsigned unloaded_at = 0;
    int r;
    opt = options;
    muted = 0;
    gc_host_cw = 0x027f;
    reset_host();
    mod.loaded = 0;
    r = load_module(module_path, options->away);
    if (r) {
        /* Result 2 means DllMain accepted the attach, so the detach runs and is traced. */
        if (r == 2) {
            /* the library accepted the attach: it hears the detach */
            free_library();
            forget_module();
        }
        return 1;
    }
    for (;;) {
        /* 0 ends the script, a negative result carries an error in err, and a positive one means a
           line is ready. */
        int got = gc_script_next(script, err, sizeof err);
        if (got == 0) break;
        if (got > 0) got = gc_step_split(script->line, script->line_len, &step, err, sizeof err);
        /* A split result of 0 skips the line without a trace line. */
        if (got == 0) continue;
        if (got > 0) {
            gc_json *j = line();
            gc_json_text(j, "step", step.name);
            gc_json_int(j, "line", script->number);
            emit(j);
            got = gc_step_parse(&step, err, sizeof err) ? -1 : 1;
            if (got > 0 && run_step(&step, &unloaded_at, script->number)) {
                gc_str s;
                /* The step's sentence moves into err, so gc_failure can be rebuilt with the label
                   and line in front of it. */
                gc_str_begin(&s, err, sizeof err);
                gc_str_add(&s, gc_failure);
                got = -1;
            }
        }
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
            if (mod.loaded) {
                /* Windows unloads it (its detach runs, untraced), so a
                 * self-test's next case loads it afresh */
                static char keep[8192];
                gc_str k;
                /* The sentence is kept aside, since a failing muted free_library would overwrite
                   gc_failure. */
                gc_str_begin(&k, keep, sizeof keep);
                gc_str_add(&k, gc_failure);
                muted = 1;
                free_library();
                muted = 0;
                forget_module();
                gc_str_begin(&k, gc_failure, sizeof gc_failure);
                gc_str_add(&k, keep);
            }
            return 1;
        }
    }
    if (mod.loaded) {
        /* unloaded at the end without trace lines; a failure still counts */
        muted = 1;
        r = unload_module();
        muted = 0;
        if (r) return 1;
    }
    return 0;
}
