/*
 * gc_simulator.h - the installation the simulator will load: whether a
 * folder is a simulator's Gauges folder, and which FSSound.dll Windows
 * takes for the switch when the simulator loads it, read for the entries
 * the switch calls (never loaded or run).
 */
#ifndef GC_SIMULATOR_H
#define GC_SIMULATOR_H

#include <windows.h>

/* A simulator's Gauges folder is a folder named Gauges (in any letter
 * case) whose parent holds the simulator's program, FS2002.exe or
 * FS2000.exe: there the simulator loads the gauges from, and its own
 * folder is the one Windows searches first for what a gauge imports. */
typedef struct gc_simulator {
    char folder[MAX_PATH * 2]; /* the simulator's own folder, no backslash at the end */
    const char *program;       /* "FS2002.exe" or "FS2000.exe" */
} gc_simulator;

/* 1 with `sim` filled when `gauges` (a full path) is a simulator's Gauges
 * folder, else 0. */
int gc_simulator_of(const char *gauges, gc_simulator *sim);

/* A copy of FSSound.dll read for the switch's entries, 7, 9 and 14. */
typedef enum gc_fssound_state {
    GC_FSSOUND_HAS_ALL,       /* the switch loads with it */
    GC_FSSOUND_LACKS,         /* `lacking` names the entries it lacks */
    GC_FSSOUND_NO_EXPORTS,    /* a library whose exports cannot be read */
    GC_FSSOUND_NOT_A_LIBRARY, /* not a 32-bit Windows library */
    GC_FSSOUND_UNREADABLE     /* not a file that can be read */
} gc_fssound_state;

/* The state of the copy at `path`; `lacking` (16 bytes) gets "14" or
 * "7, 14" for GC_FSSOUND_LACKS. */
gc_fssound_state gc_fssound_entries(const char *path, char *lacking);

/* What follows "PATH: " for a copy in that state, one sentence with its
 * full stop ("it lacks entry 14 of the entries 7, 9 and 14 ..."). */
void gc_fssound_words(gc_fssound_state state, const char *lacking, char *out, size_t cap);

/* Where Windows finds FSSound.dll for the switch when the simulator loads
 * it with LoadLibrary: the simulator's own folder first, then Windows'
 * system folders, the Windows folder and the folders of PATH (the folder
 * the simulator was started in, which its shortcut makes its own, is the
 * one gaugecheck cannot know).  The Gauges folder is not among them. */
typedef struct gc_fssound_found {
    int found;                  /* a copy where Windows looks */
    char path[MAX_PATH * 2];    /* that copy */
    const char *where;          /* "the simulator's own folder, where Windows looks first", ... */
    gc_fssound_state state;
    char lacking[16];
    int in_gauges;              /* a copy lies in the Gauges folder too (not searched) */
    char gauges_copy[MAX_PATH * 2];
} gc_fssound_found;

void gc_fssound_find(const gc_simulator *sim, const char *gauges, gc_fssound_found *out);

#endif
