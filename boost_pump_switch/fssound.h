/*
 * fssound.h - the three functions of the sound library FSSound.dll that the
 * boost pump switch uses.  The library exports them by ordinal only; the
 * import library made from FSSound.def binds these names to ordinals 9, 7
 * and 14.  All three are __stdcall with 32-bit arguments and results.
 */
#ifndef WEXA_FSSOUND_H
#define WEXA_FSSOUND_H

#include <stdint.h>

/* Ordinal 9: loads "SOUND" resource `id` of `module`, writes its handle
   through `sound`.  0 means nothing was loaded. */
__declspec(dllimport) int32_t __stdcall sound_load(uint32_t *sound, uint32_t id, void *module);

/* Ordinal 7: plays a loaded sound.  0 means it did not play. */
__declspec(dllimport) int32_t __stdcall sound_play(uint32_t sound, int32_t arg);

/* Ordinal 14: releases the sound held under *sound. */
__declspec(dllimport) int32_t __stdcall sound_release(uint32_t *sound);

#endif
