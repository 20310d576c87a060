/*
 * gc_call.S - the thunks between the host's C code and module code; see
 * gc_call.h for what each does and why.  Pentium instructions and the x87
 * only.  Frame offsets are checked against gc_frame_t in gc_call.h.
 */
    .intel_syntax noprefix
    .text

/* int gc_thunk_call(gc_frame_t *f) */
    .globl _gc_thunk_call
_gc_thunk_call:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp+20]
    /* an SEH record on our own stack: faults and x87 traps in the call */
    push OFFSET _gc_seh_handler
    push DWORD PTR fs:[0]
    mov DWORD PTR fs:[0], esp
    mov [eax+120], esp
    mov ecx, [_gc_current]
    mov [eax+124], ecx
    mov [_gc_current], eax
    /* the arguments start 4, 8 or 12 bytes past a 16-byte boundary */
    mov ecx, [eax+4]
    shl ecx, 2
    mov edx, esp
    sub edx, ecx
    sub edx, 64
    and edx, -16
    add edx, [eax+32]
    add edx, ecx
    mov [eax+76], edx
    mov esp, edx
    mov ecx, [eax+4]
1:  test ecx, ecx
    jz 2f
    dec ecx
    push DWORD PTR [eax+8+ecx*4]
    jmp 1b
2:  mov ecx, [eax]
    mov [_gc_target], ecx
    fninit
    fldcw WORD PTR [eax+24]
    cld
    mov ebx, [eax+36]
    mov esi, [eax+40]
    mov edi, [eax+44]
    mov ebp, [eax+48]
    mov edx, [eax+52]
    mov ecx, edx
    or ecx, 0xc
    mov eax, edx
    or eax, 0xa
    or edx, 0xd
    call DWORD PTR [_gc_target]
    /* as the routine left it: nothing on the x87 runs before fnstenv.  An
     * x87 trap delivered from here to gc_thunk_end belongs to the routine
     * that returned (the handler's sentence says so). */
    .globl _gc_thunk_returned
_gc_thunk_returned:
    mov [_gc_saved_eax], eax
    mov eax, [_gc_current]
    mov [eax+80], esp
    mov [eax+60], ebx
    mov [eax+64], esi
    mov [eax+68], edi
    mov [eax+72], ebp
    mov ecx, [_gc_saved_eax]
    mov [eax+56], ecx
    pushfd
    pop ecx
    mov [eax+128], ecx
    cld
    fnstenv [eax+84]
    /* fnstenv masked every exception and fnclex drops the flags and the
     * error summary: the store of a double cannot trap, and rounds as the
     * call's control word says */
    fnclex
    cmp DWORD PTR [eax+28], 0
    je 3f
    fstp QWORD PTR [eax+112]
3:  fninit
    fldcw WORD PTR [_gc_host_cw]
    mov esp, [eax+120]
    mov ecx, [eax+124]
    mov [_gc_current], ecx
    pop DWORD PTR fs:[0]
    add esp, 4
    pop edi
    pop esi
    pop ebx
    pop ebp
    xor eax, eax
    ret
    .globl _gc_thunk_end
_gc_thunk_end:

/* Resumes the call of frame EAX as failed: its own stack, SEH chain and
 * registers back, the x87 reset to the host's. */
    .globl _gc_recover
_gc_recover:
    cld
    fninit
    fldcw WORD PTR [_gc_host_cw]
    mov esp, [eax+120]
    mov ecx, [eax+124]
    mov [_gc_current], ecx
    pop DWORD PTR fs:[0]
    add esp, 4
    pop edi
    pop esi
    pop ebx
    pop ebp
    mov eax, 1
    ret

/* void gc_abort_to(gc_frame_t *outermost) */
    .globl _gc_abort_to
_gc_abort_to:
    mov eax, [esp+4]
    jmp _gc_recover

/* void gc_unwind_to(gc_frame_t *outermost, EXCEPTION_RECORD *rec), from
 * the exception handler: RtlUnwind calls the handlers of every SEH frame
 * inside the outermost call's (for their unwinding) and takes them off the
 * chain; then the call resumes as failed.  RtlUnwind may not keep EBX,
 * ESI and EDI: gc_recover takes the registers from the thunk's frame. */
    .globl _gc_unwind_to
_gc_unwind_to:
    mov eax, [esp+4]
    mov ecx, [esp+8]
    push 0
    push ecx
    push OFFSET 4f
    push DWORD PTR [eax+120]
    call _RtlUnwind@16
4:  mov eax, [esp+4]
    jmp _gc_recover

/* Service entries.  At entry [esp] is the return address into the module
 * and its arguments follow. */
.macro SERVICE name, index, argc
    .globl _gc_svc_\name
_gc_svc_\name:
    sub esp, 28
    fnstenv [esp]
    fnclex
    pushfd
    cld
    fldcw WORD PTR [_gc_host_cw]
    mov eax, esp
    push eax
    lea ecx, [esp+40]
    push ecx
    push \index
    call _gc_service
    add esp, 12
    popfd
    fldenv [esp]
    add esp, 28
    mov ecx, 0xdead5c0c
    mov edx, 0xdead5d0d
    ret 4*\argc
.endm

    .globl _gc_services_begin
_gc_services_begin:
    SERVICE element_list_query, 0, 1
    SERVICE element_list_install, 1, 2
    SERVICE element_list_initialize, 2, 1
    SERVICE element_list_update, 3, 1
    SERVICE element_list_generate, 4, 2
    SERVICE element_list_plot, 5, 1
    SERVICE element_list_kill, 6, 1
    SERVICE mouse_list_install, 7, 3
    SERVICE mouse_list_register, 8, 2
    SERVICE mouse_list_unregister, 9, 2
    SERVICE trigger_key_event, 10, 2
    SERVICE lookup_var, 11, 1
    SERVICE sound_load, 12, 3
    SERVICE sound_play, 13, 2
    SERVICE sound_release, 14, 1
    .globl _gc_services_end
_gc_services_end:

    .data
    .globl _gc_current
_gc_current:
    .long 0
_gc_target:
    .long 0
_gc_saved_eax:
    .long 0
    .globl _gc_host_cw
_gc_host_cw:
    .word 0x027f
    .word 0
