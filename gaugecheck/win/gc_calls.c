/*
 * gc_calls.c - calls into module code on the real CPU.
 *
 * Every call goes through the thunk of gc_call.S (see gc_call.h): the
 * host's registers and control word in, everything the contract checks
 * recorded at return.  The checks and their sentences are the bench's, in
 * the bench's order.  A structured exception handler on the thunk's frame
 * turns a fault or an x87 trap into a sentence; the SEH chain is unwound to
 * the outermost call (RtlUnwind, as a language's own handlers do) and that
 * call resumes as failed.  Only the loader's calls are never resumed: a
 * fault in a library entry happens inside Windows' loader, with its lock
 * held and the module half attached.
 */
#include <windows.h>

#include "gc_call.h"
#include "gc_host.h"
#include "gc_num.h"

#define MAX_NESTING 16
static gc_frame_t frames[MAX_NESTING];
static int depth;
static char what_text[MAX_NESTING][1300];
static uint32_t calls_made;
/* the outermost call is the loader's (LoadLibraryA, FreeLibrary) */
static int loader_call;
/* the outermost call failed with a stack overflow: its guard page is gone */
static int stack_spent;

gc_fatal_fn gc_on_fatal;

int gc_failure_in_module;

void gc_calls_reset(void) {
    depth = 0;
    loader_call = 0;
    gc_failure_in_module = 0;
}

void gc_describe_routine(uint32_t a, const char *role, char *out, size_t cap) {
    gc_str s;
    gc_str_begin(&s, out, cap);
    if (gc_in_module(a)) {
        gc_str_add(&s, gc_mod.name);
        gc_str_add(&s, ": ");
    }
    gc_str_add(&s, "routine ");
    gc_str_hex32(&s, a);
    gc_str_add(&s, " (");
    gc_str_add(&s, role);
    gc_str_add(&s, ")");
}

/* A module error inside a call: the sentence, then back to the outermost
 * call, which fails with it. */
__attribute__((noreturn)) void gc_fail_call(const char *sentence) {
    static char copy[sizeof gc_failure];
    gc_str s;
    gc_str_begin(&s, copy, sizeof copy); /* the sentence may be gc_failure itself */
    gc_str_add(&s, sentence);
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, copy);
    depth = 0;
    gc_abort_to(&frames[0]);
}

static const char *const x87_exceptions[6] = {"invalid-operation", "denormal-operand", "zero-divide",
                                              "overflow", "underflow", "precision"};

/* The control word named in a sentence: the host's, or the one the
 * routine set in its place. */
static void control_word_words(gc_str *s, uint16_t cw, uint16_t host_cw) {
    gc_str_add(s, cw == host_cw ? "the host's control word " : "the control word ");
    gc_str_hex16(s, cw);
    if (cw != host_cw) gc_str_add(s, " it had set");
}

/* "an x87 ... exception that the host's control word ... does not mask
 * (the host would trap on it)", or 0 when none is pending. */
static int unmasked_exception(uint16_t status, uint16_t cw, uint16_t host_cw, gc_str *s) {
    uint16_t pending = status & ~cw & 0x3f;
    int bit;
    for (bit = 0; bit < 6; ++bit)
        if (pending & (1u << bit)) {
            gc_str_add(s, "an x87 ");
            gc_str_add(s, x87_exceptions[bit]);
            gc_str_add(s, " exception that ");
            control_word_words(s, cw, host_cw);
            gc_str_add(s, " does not mask (the host would trap on it)");
            return 1;
        }
    return 0;
}

static unsigned x87_depth(const uint8_t *env) {
    uint16_t tags = (uint16_t)(env[8] | env[9] << 8);
    unsigned n = 0, i;
    for (i = 0; i < 8; ++i)
        if (((tags >> (2 * i)) & 3) != 3) n++;
    return n;
}

static void plural(gc_str *s, unsigned n, const char *one, const char *many) {
    gc_str_int(s, n);
    gc_str_add(s, " ");
    gc_str_add(s, n == 1 ? one : many);
}

/* ---- the exception handler ------------------------------------------------------ */

/* The x87 environment at the exception: from the context where Windows
 * filled it in, else (Windows 9x need not) as it still is. */
static void trap_environment(const CONTEXT *ctx, uint16_t *cw, uint16_t *sw, uint32_t *at) {
    if ((ctx->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
        *cw = (uint16_t)ctx->FloatSave.ControlWord;
        *sw = (uint16_t)ctx->FloatSave.StatusWord;
        *at = (uint32_t)ctx->FloatSave.ErrorOffset;
    } else {
        uint8_t env[28];
        __asm__ volatile("fnstenv %0" : "=m"(env));
        *cw = (uint16_t)(env[0] | env[1] << 8);
        *sw = (uint16_t)(env[4] | env[5] << 8);
        *at = (uint32_t)env[12] | (uint32_t)env[13] << 8 | (uint32_t)env[14] << 16 | (uint32_t)env[15] << 24;
    }
}

static void fault_sentence(gc_str *s, EXCEPTION_RECORD *rec, CONTEXT *ctx) {
    DWORD code = rec->ExceptionCode;
    uint32_t where = (uint32_t)rec->ExceptionAddress;
    const char *what = gc_current && gc_current->what ? gc_current->what : "module code";
    gc_str_add(s, what);
    if (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) {
        /* an x87 trap: the flag the control word left unmasked and the
         * instruction that raised it */
        uint16_t cw, sw, host_cw = gc_current ? gc_current->entry_cw : gc_opt->fpu_control;
        uint32_t at;
        uint16_t pending;
        int bit;
        trap_environment(ctx, &cw, &sw, &at);
        pending = sw & ~cw & 0x3f;
        for (bit = 0; bit < 6 && !(pending & (1u << bit)); ++bit) {
        }
        /* Taken in our own code after the routine returned (a pending
         * exception that the next x87 instruction raises, or a late IRQ13
         * on Windows 9x, whose x87 may run in the DOS-compatible error
         * mode): the routine returned with it, or made a call with it. */
        if (ctx->Eip >= (uint32_t)gc_thunk_returned && ctx->Eip < (uint32_t)gc_thunk_end) {
            gc_str_add(s, " returned with ");
        } else if (ctx->Eip >= (uint32_t)gc_services_begin && ctx->Eip < (uint32_t)gc_services_end) {
            gc_str_add(s, " called a host service with ");
        } else {
            gc_str_add(s, " trapped on an x87 ");
            gc_str_add(s, bit < 6 ? x87_exceptions[bit] : "floating-point");
            gc_str_add(s, " exception at ");
            /* an emulated x87 (QEMU's) leaves the x87's instruction
             * pointer 0, and Wine reports that as the address: the
             * instruction where the trap was taken then */
            gc_str_hex32(s, at ? at : where ? where : (uint32_t)ctx->Eip);
            gc_str_add(s, " that ");
            control_word_words(s, cw, host_cw);
            gc_str_add(s, " does not mask");
            return;
        }
        if (!unmasked_exception(sw, cw, host_cw, s)) {
            gc_str_add(s, "an x87 floating-point exception that ");
            control_word_words(s, cw, host_cw);
            gc_str_add(s, " does not mask (the host would trap on it)");
        }
        return;
    }
    gc_str_add(s, " faulted at ");
    gc_str_hex32(s, where);
    gc_str_add(s, ": ");
    if (code == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
        uint32_t a = (uint32_t)rec->ExceptionInformation[1];
        MEMORY_BASIC_INFORMATION m;
        int mapped = VirtualQuery((void *)a, &m, sizeof m) && m.State == MEM_COMMIT;
        ULONG_PTR kind = rec->ExceptionInformation[0];
        /* without DEP an instruction fetch is reported as a read: the
         * faulting address is then the instruction's own */
        if (kind == 8 || (kind == 0 && a == where))
            gc_str_add(s, mapped ? "jump to non-executable memory " : "jump to unmapped memory ");
        else if (kind == 1)
            gc_str_add(s, mapped ? "write to read-only memory " : "write to unmapped memory ");
        else
            gc_str_add(s, mapped ? "read from unreadable memory " : "read from unmapped memory ");
        gc_str_hex32(s, a);
    } else if (code == EXCEPTION_INT_DIVIDE_BY_ZERO) {
        gc_str_add(s, "integer division by zero");
    } else if (code == EXCEPTION_INT_OVERFLOW) {
        gc_str_add(s, "integer division overflow");
    } else if (code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_PRIV_INSTRUCTION) {
        gc_str_add(s, code == EXCEPTION_ILLEGAL_INSTRUCTION ? "an instruction this CPU does not have"
                                                            : "a privileged instruction");
    } else if (code == EXCEPTION_STACK_OVERFLOW) {
        gc_str_add(s, "it ran off the end of its stack");
    } else if (code == EXCEPTION_BREAKPOINT) {
        gc_str_add(s, "a breakpoint (INT 3)");
    } else {
        gc_str_add(s, "exception ");
        gc_str_hex32(s, (uint32_t)code);
        if (rec->ExceptionFlags & EXCEPTION_NONCONTINUABLE) gc_str_add(s, ", raised as one that cannot be continued");
    }
}

/* The structured exception handler of every call (cdecl, as Windows calls
 * it): a fault or an x87 trap in the call becomes a sentence, and the
 * outermost call resumes as failed. */
EXCEPTION_DISPOSITION __cdecl gc_seh_handler(EXCEPTION_RECORD *rec, void *frame, CONTEXT *ctx, void *dispatch) {
    gc_str s;
    (void)frame;
    (void)dispatch;
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    fault_sentence(&s, rec, ctx);
    if (loader_call) {
        /* inside Windows' loader: neither resumed nor unwound.  Ended
         * without the library entries' detach calls, which would run the
         * half-attached module again. */
        gc_str_add(&s, " (inside Windows' loader, which cannot be resumed: gaugecheck stops here)");
        if (gc_on_fatal) gc_on_fatal(gc_failure);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    stack_spent = rec->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    depth = 0;
    /* Nothing may continue where a non-continuable exception was raised:
     * the chain is unwound and the outermost call resumes from here. */
    if (rec->ExceptionFlags & EXCEPTION_NONCONTINUABLE) gc_unwind_to(&frames[0], rec);
    /* Anything else resumes through the context, which needs almost no
     * stack: after a stack overflow there is little left for RtlUnwind.
     * The x87 as the host keeps it; the stack and SEH chain of the
     * outermost call (gc_recover takes its record off the chain, and with
     * it every record inside). */
    ctx->FloatSave.ControlWord = (ctx->FloatSave.ControlWord & 0xffff0000u) | 0x037f;
    ctx->FloatSave.StatusWord &= 0xffff0000u;
    ctx->FloatSave.TagWord |= 0xffff;
    ctx->Eax = (DWORD)&frames[0];
    ctx->Esp = frames[0].outer_esp;
    ctx->Eip = (DWORD)gc_recover;
    ctx->EFlags &= ~0x400u;
    return ExceptionContinueExecution;
}

/* After a stack overflow the page that guards the end of the stack is used
 * up, and a second overflow would end the process: it is put back on the
 * lowest page of the stack that is in use (below it Windows keeps pages it
 * never lets a program touch).  Windows 9x has no PAGE_GUARD; there an
 * inaccessible page makes the next overflow a fault, still caught. */
static void restore_stack_guard(void) {
    MEMORY_BASIC_INFORMATION m;
    volatile uint8_t here = 0;
    uint32_t at, lowest = 0;
    DWORD old;
    if (!VirtualQuery((const void *)&here, &m, sizeof m)) return;
    for (at = (uint32_t)m.AllocationBase; at < (uint32_t)&here;) {
        MEMORY_BASIC_INFORMATION r;
        if (!VirtualQuery((void *)at, &r, sizeof r) || r.AllocationBase != m.AllocationBase) return;
        if (r.State == MEM_COMMIT && (r.Protect & PAGE_GUARD)) return; /* still there */
        if (r.State == MEM_COMMIT && (r.Protect & 0xff) == PAGE_READWRITE) {
            lowest = at;
            break;
        }
        at = (uint32_t)r.BaseAddress + (uint32_t)r.RegionSize;
    }
    /* keep clear of the pages the running code needs */
    if (!lowest || lowest + 0x4000 > (uint32_t)&here) return;
    if (!VirtualProtect((void *)lowest, 4096, PAGE_READWRITE | PAGE_GUARD, &old))
        VirtualProtect((void *)lowest, 4096, PAGE_NOACCESS, &old);
}

/* ---- the contract at return ------------------------------------------------------ */

/* The bench's checks on a routine that returned, in the bench's order; 1
 * with the sentence in gc_failure when one broke. */
static int broken_contract(const gc_frame_t *f, const char *what, int returns_double) {
    gc_str s;
    uint16_t sw = (uint16_t)(f->env[4] | f->env[5] << 8), cw = (uint16_t)(f->env[0] | f->env[1] << 8);
    unsigned stack = x87_depth(f->env), i;
    gc_str_begin(&s, gc_failure, sizeof gc_failure);
    gc_str_add(&s, what);
    gc_str_add(&s, " ");
    if (returns_double) {
        /* checked where the bench checks it: before the host stores it */
        if (stack != 1) {
            gc_str_add(&s, "returned with ");
            plural(&s, stack, "value", "values");
            gc_str_add(&s, " on the x87 stack where a routine returning a double leaves exactly one");
            return 1;
        }
        if (sw & ~f->entry_cw & 0x3f) {
            gc_str_add(&s, "returned with ");
            unmasked_exception(sw, f->entry_cw, f->entry_cw, &s);
            return 1;
        }
        stack = 0;
    }
    if (f->esp_after != f->esp_expected) {
        int64_t popped = (int64_t)f->esp_after - ((int64_t)f->esp_expected - 4 * (int64_t)f->argc);
        gc_str_add(&s, "returned with ESP ");
        gc_str_hex32(&s, f->esp_after);
        gc_str_add(&s, " where __stdcall with ");
        plural(&s, f->argc, "argument", "arguments");
        gc_str_add(&s, " leaves ");
        gc_str_hex32(&s, f->esp_expected);
        gc_str_add(&s, " (it popped ");
        gc_str_int(&s, popped);
        gc_str_add(&s, " bytes of arguments, not ");
        gc_str_int(&s, 4 * f->argc);
        gc_str_add(&s, ")");
        return 1;
    }
    for (i = 0; i < 4; ++i) {
        static const char *const names[4] = {"EBX", "ESI", "EDI", "EBP"};
        if (f->regs_after[i] != f->host_regs[i]) {
            gc_str_add(&s, "returned with ");
            gc_str_add(&s, names[i]);
            gc_str_add(&s, " changed (");
            gc_str_hex32(&s, f->host_regs[i]);
            gc_str_add(&s, " at entry, ");
            gc_str_hex32(&s, f->regs_after[i]);
            gc_str_add(&s, " at return), which a routine must keep");
            return 1;
        }
    }
    if (stack != 0) {
        gc_str_add(&s, "left ");
        plural(&s, stack, "value", "values");
        gc_str_add(&s, " on the x87 stack, which must be empty on return");
        return 1;
    }
    if (!returns_double && (sw & ~f->entry_cw & 0x3f)) {
        gc_str_add(&s, "returned with ");
        unmasked_exception(sw, f->entry_cw, f->entry_cw, &s);
        return 1;
    }
    /* fnstenv stored the control word before it masked anything */
    if (cw != f->entry_cw) {
        gc_str_add(&s, "returned with the x87 control word ");
        gc_str_hex16(&s, cw);
        gc_str_add(&s, " where it was called with ");
        gc_str_hex16(&s, f->entry_cw);
        return 1;
    }
    if (f->eflags_after & 0x400) {
        gc_str_add(&s, "returned with the direction flag set, which must be clear");
        return 1;
    }
    return 0;
}

int gc_call_module(uint32_t fn, const char *role, const char *what_name, const uint32_t *args, uint32_t argc,
                   int returns_double, uint32_t *eax, uint64_t *result) {
    gc_frame_t *f;
    char *what;
    gc_str s;
    uint32_t i;
    int outermost = depth == 0;
    if (depth >= MAX_NESTING) {
        char w[1300];
        gc_describe_routine(fn, role, w, sizeof w);
        gc_str_begin(&s, gc_failure, sizeof gc_failure);
        gc_str_add(&s, w);
        gc_str_add(&s, " was called while ");
        gc_str_int(&s, depth);
        gc_str_add(&s, " calls were already running");
        depth = 0;
        gc_abort_to(&frames[0]);
    }
    if (outermost && stack_spent) {
        restore_stack_guard();
        stack_spent = 0;
    }
    f = &frames[depth];
    what = what_text[depth];
    if (what_name) {
        gc_str_begin(&s, what, sizeof what_text[0]);
        gc_str_add(&s, what_name);
    } else {
        gc_describe_routine(fn, role, what, sizeof what_text[0]);
    }
    ++calls_made;
    f->fn = fn;
    f->argc = argc;
    for (i = 0; i < argc; ++i) f->args[i] = args[i];
    f->cw = gc_opt->fpu_control;
    f->entry_cw = gc_opt->fpu_control;
    f->returns_double = returns_double;
    f->misalign = 4 * (1 + calls_made % 3);
    for (i = 0; i < 4; ++i) f->host_regs[i] = 0xb0b0b000u + 0x10u * i + (calls_made & 0xf);
    f->junk = 0xdead0000u | ((calls_made * 0x9e37u) & 0xfff0u);
    f->what = what;
    depth++;
    if (gc_thunk_call(f)) {
        /* only the outermost call gets here: whatever was nested in it
         * ended with it */
        depth = 0;
        loader_call = 0;
        gc_failure_in_module = 1;
        return 1;
    }
    depth--;
    /* what it returned, even where it broke a rule: a loader's call still
     * gives the handle to free */
    if (eax) *eax = f->eax;
    if (result) *result = (uint64_t)f->result_lo | (uint64_t)f->result_hi << 32;
    if (broken_contract(f, what, returns_double)) {
        if (!outermost) gc_fail_call(gc_failure);
        gc_failure_in_module = 1;
        return 1;
    }
    return 0;
}

int gc_call_loader(uint32_t fn, const char *what, uint32_t arg, uint32_t *eax) {
    int r;
    loader_call = 1;
    r = gc_call_module(fn, "library entry", what, &arg, 1, 0, eax, 0);
    loader_call = 0;
    return r;
}

/* ---- the contract at a service call ------------------------------------------- */

/* What the bench checks when module code calls a service. */
void gc_check_service_entry(const char *service, const gc_service_entry *e) {
    gc_str s;
    uint16_t cw = (uint16_t)(e->env[0] | e->env[1] << 8), sw = (uint16_t)(e->env[4] | e->env[5] << 8);
    unsigned stack = x87_depth(e->env);
    const char *who = gc_current && gc_current->what ? gc_current->what : "module code";
    uint16_t host_cw = gc_opt->fpu_control;
    static char text[8192];
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, who);
    gc_str_add(&s, " called ");
    gc_str_add(&s, service);
    if (cw != host_cw) {
        gc_str_add(&s, " with the x87 control word ");
        gc_str_hex16(&s, cw);
        gc_str_add(&s, ", not the host's ");
        gc_str_hex16(&s, host_cw);
        gc_fail_call(text);
    }
    if (stack) {
        gc_str_add(&s, " with ");
        plural(&s, stack, "value", "values");
        gc_str_add(&s, " on the x87 stack, which must be empty at a call");
        gc_fail_call(text);
    }
    if (sw & ~host_cw & 0x3f) {
        gc_str_add(&s, " with ");
        unmasked_exception(sw, host_cw, host_cw, &s);
        gc_fail_call(text);
    }
    if (e->eflags & 0x400) {
        gc_str_add(&s, " with the direction flag set, which must be clear at a call");
        gc_fail_call(text);
    }
}
