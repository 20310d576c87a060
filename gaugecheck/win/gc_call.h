/*
 * gc_call.h - calls into module code on real silicon, and the module's calls
 * back into the host, each through an asm thunk (gc_call.S).
 *
 * Into the module: gc_thunk_call sets the call's x87 control word with fldcw
 * on an empty x87 stack, puts junk in EAX/ECX/EDX and the host's own values
 * in EBX/ESI/EDI/EBP, misaligns the stack as the bench does, and records
 * everything the contract checks at return (registers, ESP, the x87
 * environment by fnstenv, a double result by fstp after it) for C to judge.
 * An SEH frame (fs:[0], as Windows 95 has it) catches faults and real x87
 * traps; the handler and gc_abort_to both resume at the outermost call.
 *
 * Back into the host: each service entry saves the module's x87 environment
 * and flags for the checks, runs the host's C code under the host's own
 * control word, restores the module's environment with fldenv and returns
 * with junk in ECX/EDX, popping its __stdcall arguments.
 */
#ifndef GC_CALL_H
#define GC_CALL_H

#include <stdint.h>

/* The thunk's frame, with fixed offsets the asm uses. */
typedef struct gc_frame_t {
    uint32_t fn;             /*   0 */
    uint32_t argc;           /*   4 */
    uint32_t args[4];        /*   8 */
    uint32_t cw;             /*  24 */
    uint32_t returns_double; /*  28 */
    uint32_t misalign;       /*  32 */
    uint32_t host_regs[4];   /*  36 */
    uint32_t junk;           /*  52 */
    uint32_t eax;            /*  56 */
    uint32_t regs_after[4];  /*  60 */
    uint32_t esp_expected;   /*  76 */
    uint32_t esp_after;      /*  80 */
    uint8_t env[28];         /*  84 */
    uint32_t result_lo;      /* 112 a double result, as fstp stored it */
    uint32_t result_hi;      /* 116 */
    uint32_t outer_esp;      /* 120 the thunk's own ESP, at its SEH record */
    uint32_t prev_current;   /* 124 the frame running before this one */
    uint32_t eflags_after;   /* 128 */
    /* C's own fields */
    const char *what;        /* the routine and its role, for sentences */
    uint16_t entry_cw;
} gc_frame_t;

#define GC_FRAME_CHECK(field, off) _Static_assert(__builtin_offsetof(gc_frame_t, field) == (off), #field)
GC_FRAME_CHECK(cw, 24);
GC_FRAME_CHECK(host_regs, 36);
GC_FRAME_CHECK(eax, 56);
GC_FRAME_CHECK(esp_expected, 76);
GC_FRAME_CHECK(env, 84);
GC_FRAME_CHECK(result_lo, 112);
GC_FRAME_CHECK(outer_esp, 120);
GC_FRAME_CHECK(prev_current, 124);
GC_FRAME_CHECK(eflags_after, 128);

/* 0: the routine returned (the frame holds what to check); 1: a fault, a
 * trap or gc_abort_to ended it, the sentence is in gc_failure. */
int gc_thunk_call(gc_frame_t *f);
/* Ends every call running, back in the outermost gc_thunk_call, which then
 * returns 1. */
__attribute__((noreturn)) void gc_abort_to(gc_frame_t *outermost);
/* The same from the exception handler, unwinding the SEH chain first. */
struct _EXCEPTION_RECORD;
__attribute__((noreturn)) void gc_unwind_to(gc_frame_t *outermost, struct _EXCEPTION_RECORD *rec);
void gc_recover(void);
/* The thunk's code after the call returns, and the service entries: where
 * an x87 trap delivered late lands. */
void gc_thunk_returned(void);
void gc_thunk_end(void);
void gc_services_begin(void);
void gc_services_end(void);

extern gc_frame_t *gc_current;  /* the innermost call running */
extern uint16_t gc_host_cw;     /* the host's own x87 control word */

/* The service entries: PANELS slots and the sound library's three. */
void gc_svc_element_list_query(void);
void gc_svc_element_list_install(void);
void gc_svc_element_list_initialize(void);
void gc_svc_element_list_update(void);
void gc_svc_element_list_generate(void);
void gc_svc_element_list_plot(void);
void gc_svc_element_list_kill(void);
void gc_svc_mouse_list_install(void);
void gc_svc_mouse_list_register(void);
void gc_svc_mouse_list_unregister(void);
void gc_svc_trigger_key_event(void);
void gc_svc_lookup_var(void);
void gc_svc_sound_load(void);
void gc_svc_sound_play(void);
void gc_svc_sound_release(void);

/* The service's state at entry, as the stub saved it. */
typedef struct gc_service_entry {
    uint32_t eflags;  /* 0 */
    uint8_t env[28];  /* 4 fnstenv */
} gc_service_entry;

/* Called by the stubs (cdecl): the service's number, its arguments (the
 * return address just before them) and the saved state. */
uint32_t gc_service(uint32_t index, uint32_t *args, gc_service_entry *entry);

/* The bench's checks at a service call (gc_calls.c); a broken rule ends
 * the outermost call. */
void gc_check_service_entry(const char *service, const gc_service_entry *e);

#endif
