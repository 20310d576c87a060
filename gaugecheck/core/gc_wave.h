/* gc_wave.h - the RIFF/WAVE PCM check of the sound library stand-in, with
 * the bench's sentences.  Portable C: no Windows calls. */
#ifndef GC_WAVE_H
#define GC_WAVE_H

#include <stddef.h>
#include <stdint.h>

/* 0 when `data` is a PCM wave the stand-in keeps; -1 with the reason in err. */
int gc_check_wave(const uint8_t *data, size_t size, char *err, size_t cap);

#endif
