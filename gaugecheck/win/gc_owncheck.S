/*
 * gc_owncheck.S - routines that each break one rule of the host's calling
 * contract on purpose.  gaugecheck calls them through the same thunk as
 * module code (gc_owncheck.c) before it judges any gauge: on a PC where a
 * check or its sentence does not work, the self-test says so instead of
 * passing gauges it could not have failed.  Pentium instructions and the
 * x87 only.
 */
    .intel_syntax noprefix
    .text

/* __stdcall, no arguments: returns with EBX changed */
    .globl _gc_own_clobbers_ebx
_gc_own_clobbers_ebx:
    mov ebx, 0x0badf00d
    ret

/* leaves a value on the x87 stack */
    .globl _gc_own_leaves_x87_value
_gc_own_leaves_x87_value:
    fld1
    ret

/* divides by zero with the zero-divide exception unmasked: the fstp after
 * the division raises the trap */
    .globl _gc_own_divides_by_zero
_gc_own_divides_by_zero:
    fld1
    fldz
    fdivp st(1), st
    fwait
    fstp st(0)
    ret

/* writes through a null pointer */
    .globl _gc_own_writes_null
_gc_own_writes_null:
    mov DWORD PTR ds:[0], 1
    ret

/* __stdcall with one argument, returning without popping it */
    .globl _gc_own_wrong_stack
_gc_own_wrong_stack:
    ret

/* jumps to an address where nothing is mapped */
    .globl _gc_own_jumps_nowhere
_gc_own_jumps_nowhere:
    mov eax, 0x00000010
    jmp eax

/* calls itself with a page of stack each time, until the stack ends */
    .globl _gc_own_overflows_stack
_gc_own_overflows_stack:
    sub esp, 4092
    mov [esp], eax
    call _gc_own_overflows_stack
    add esp, 4092
    ret

/* raises an exception that cannot be continued: RaiseException(0xe0474301,
 * EXCEPTION_NONCONTINUABLE, 0, 0) */
    .globl _gc_own_raises_noncontinuable
_gc_own_raises_noncontinuable:
    push 0
    push 0
    push 1
    push 0xe0474301
    call _RaiseException@16
    ret
