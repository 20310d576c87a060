/*
 * fssound.c - gaugecheck's stand-in for the sound library FSSound.dll.
 *
 * gaugecheck.exe carries this DLL inside itself, writes it to a folder of
 * its own under %TEMP% and loads it before any module, so a module that
 * imports FSSound.dll (the switch, by ordinals 9, 7 and 14) finds it already
 * in the process.  The entries only pass the calls on to gaugecheck, which
 * answers them as the bench's sound library stand-in does; nothing is
 * played.
 */
#include <stdint.h>

void *fssound_target_load, *fssound_target_play, *fssound_target_release;

/* Called once by gaugecheck with its three service entries. */
void __stdcall gaugecheck_bind(void *load, void *play, void *release) {
    fssound_target_load = load;
    fssound_target_play = play;
    fssound_target_release = release;
}

int __stdcall DllMain(void *instance, uint32_t reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
