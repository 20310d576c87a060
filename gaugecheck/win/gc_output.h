/*
 * gc_output.h - what gaugecheck writes, and how.
 *
 * Two kinds of text.  The trace of `run` (and its sentences) is the bench's:
 * bytes as they are, LF line ends.  Text for people (the self-test, help,
 * the other commands) has CRLF line ends, since the editors of Windows 95
 * to XP show a file with bare LFs as one line; on a console it is turned
 * from the ANSI code page into the console's own, so that folder names
 * with letters beyond ASCII read right; and it can also go to a report
 * file.  Everything goes out in pieces of at most 8 KB: the consoles of NT
 * up to XP refuse larger writes, and the text would be lost.
 */
#ifndef GC_OUTPUT_H
#define GC_OUTPUT_H

#include <stddef.h>

/* Standard output, as bytes (the trace). */
void gc_out(const char *p, size_t n);
void gc_out_flush(void);

/* Text for people on standard output: '\n' becomes CRLF; also written to
 * the report file when one is open. */
void gc_say(const char *text);
/* A paragraph: wrapped at word boundaries to fit 79 columns, lines after
 * the first indented by `indent` spaces, ended with a line end.  A word
 * longer than a line (a long path) is broken after a backslash, or where
 * the line ends, and goes on on the next. */
void gc_say_wrapped(const char *text, unsigned indent);

/* A sentence on standard error, after the output so far, and a line end
 * (LF for the bench's commands, CRLF for people's). */
void gc_err_line(const char *text);
/* A sentence for people on standard error, wrapped as gc_say_wrapped
 * wraps (indent 2), with CRLF. */
void gc_err_wrapped(const char *text);
void gc_err_about(const char *about, const char *rest);

/* People's line ends on standard error too (the commands other than run
 * and --dump-image). */
void gc_output_for_people(void);

/* The report file: 0, or -1 when it cannot be made (Windows' error in
 * GetLastError). */
int gc_report_open(const char *path);
/* 0, or -1 when what was written did not all reach the file (the error of
 * the first write that failed in GetLastError). */
int gc_report_close(void);

/* Is standard output a console window that this program has to itself (a
 * new console, as Explorer makes for a double-clicked program)? */
int gc_console_is_own(void);
/* Waits for Enter on the console. */
void gc_wait_for_enter(void);

#endif
