/*
 * The FSSound.dll stand-in's three entries: each jumps straight to
 * gaugecheck's own service entry, so that entry sees the module's return
 * address, arguments and x87 state exactly as the module left them.
 */
    .intel_syntax noprefix
    .text
    .globl _fssound_load
_fssound_load:
    jmp DWORD PTR [_fssound_target_load]
    .globl _fssound_play
_fssound_play:
    jmp DWORD PTR [_fssound_target_play]
    .globl _fssound_release
_fssound_release:
    jmp DWORD PTR [_fssound_target_release]
