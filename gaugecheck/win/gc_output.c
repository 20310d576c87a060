/*
 * gc_output.c - see gc_output.h.
 */
#include <windows.h>

#include "gc_output.h"
#include "gc_text.h"

#define PIECE 8192

static char out_buf[65536];
static size_t out_len;
static int people_errors;
static HANDLE report = INVALID_HANDLE_VALUE;
static int report_failed;
static DWORD report_error; /* Windows' error at the first write that failed */

static int is_console(HANDLE h) { return GetFileType(h) == FILE_TYPE_CHAR; }

static int write_all(HANDLE h, const char *p, size_t n) {
    while (n) {
        DWORD done = 0, piece = n < PIECE ? (DWORD)n : PIECE;
        if (!WriteFile(h, p, piece, &done, 0) || done == 0) return -1;
        p += done;
        n -= done;
    }
    return 0;
}

static void report_write(const char *p, size_t n) {
    if (write_all(report, p, n) && !report_failed) {
        report_failed = 1;
        report_error = GetLastError();
    }
}

/* Text in the ANSI code page, written to a console in the console's own
 * code page (the OEM one, unless changed). */
static void write_text(HANDLE h, const char *p, size_t n) {
    static WCHAR wide[PIECE];
    static char console[PIECE * 2];
    UINT console_cp = GetConsoleOutputCP();
    if (!is_console(h) || console_cp == 0 || console_cp == GetACP()) {
        write_all(h, p, n);
        return;
    }
    while (n) {
        size_t piece = n < PIECE / 2 ? n : PIECE / 2;
        int w = MultiByteToWideChar(CP_ACP, 0, p, (int)piece, wide, PIECE);
        int c = w > 0 ? WideCharToMultiByte(console_cp, 0, wide, w, console, sizeof console, 0, 0) : 0;
        if (c > 0) write_all(h, console, (size_t)c);
        else write_all(h, p, piece);
        p += piece;
        n -= piece;
    }
}

void gc_out_flush(void) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), out_buf, out_len);
    out_len = 0;
}

void gc_out(const char *p, size_t n) {
    if (out_len + n > sizeof out_buf) gc_out_flush();
    if (n > sizeof out_buf) {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), p, n);
        return;
    }
    while (n--) out_buf[out_len++] = *p++;
}

/* `text` with '\n' as CRLF, in pieces, to `h` (and converted for a console). */
static void write_lines(HANDLE h, const char *text) {
    static char piece[PIECE];
    size_t n = 0;
    for (; *text; ++text) {
        if (n + 2 > sizeof piece) {
            write_text(h, piece, n);
            n = 0;
        }
        if (*text == '\n') piece[n++] = '\r';
        piece[n++] = *text;
    }
    write_text(h, piece, n);
}

void gc_say(const char *text) {
    gc_out_flush();
    write_lines(GetStdHandle(STD_OUTPUT_HANDLE), text);
    if (report != INVALID_HANDLE_VALUE) {
        const char *p;
        static char piece[PIECE];
        size_t n = 0;
        for (p = text; *p; ++p) {
            if (n + 2 > sizeof piece) {
                report_write(piece, n);
                n = 0;
            }
            if (*p == '\n') piece[n++] = '\r';
            piece[n++] = *p;
        }
        report_write(piece, n);
    }
}

#define COLUMNS 79

static void new_line(gc_str *s, unsigned indent) {
    unsigned k;
    gc_str_add(s, "\n");
    for (k = 0; k < indent; ++k) gc_str_add(s, " ");
}

/* The paragraph wrapped, in a buffer of its own. */
static const char *wrap(const char *text, unsigned indent) {
    static char wrapped[16384];
    gc_str s;
    size_t len = gc_strlen(text), at = 0, column = 0;
    gc_str_begin(&s, wrapped, sizeof wrapped);
    while (at < len) {
        size_t word = at, end;
        while (word < len && text[word] == ' ') word++;
        if (word == len) break;
        end = word;
        while (end < len && text[end] != ' ') end++;
        if (column && column + 1 + (end - word) > COLUMNS) {
            new_line(&s, indent);
            column = indent;
        } else if (column) {
            gc_str_add(&s, " ");
            column++;
        }
        /* A word longer than a line (a path in a deep folder) goes on over
         * the next lines, each piece ending after a backslash where one
         * falls within the line: every character kept, no line too wide. */
        while (column + (end - word) > COLUMNS) {
            size_t room = COLUMNS - column, cut = room, k;
            for (k = room; k > 1; --k)
                if (text[word + k - 1] == '\\') {
                    cut = k;
                    break;
                }
            gc_str_add_n(&s, text + word, cut);
            word += cut;
            new_line(&s, indent);
            column = indent;
        }
        gc_str_add_n(&s, text + word, end - word);
        column += end - word;
        at = end;
    }
    gc_str_add(&s, "\n");
    return wrapped;
}

void gc_say_wrapped(const char *text, unsigned indent) { gc_say(wrap(text, indent)); }

void gc_err_wrapped(const char *text) {
    gc_out_flush();
    write_lines(GetStdHandle(STD_ERROR_HANDLE), wrap(text, 2));
}

void gc_output_for_people(void) { people_errors = 1; }

void gc_err_about(const char *about, const char *rest) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    gc_out_flush();
    write_text(h, about, gc_strlen(about));
    write_text(h, rest, gc_strlen(rest));
    write_all(h, people_errors ? "\r\n" : "\n", people_errors ? 2 : 1);
}

void gc_err_line(const char *text) { gc_err_about(text, ""); }

int gc_report_open(const char *path) {
    report = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    report_failed = 0;
    return report == INVALID_HANDLE_VALUE ? -1 : 0;
}

int gc_report_close(void) {
    if (report == INVALID_HANDLE_VALUE) return 0;
    if (!FlushFileBuffers(report) && !report_failed) report_failed = 1, report_error = GetLastError();
    if (!CloseHandle(report) && !report_failed) report_failed = 1, report_error = GetLastError();
    report = INVALID_HANDLE_VALUE;
    if (report_failed) SetLastError(report_error);
    return report_failed ? -1 : 0;
}

int gc_console_is_own(void) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    /* a console made for this program has its cursor still at the top
     * left; one a command prompt lent it has the prompt's line above */
    return is_console(h) && GetConsoleScreenBufferInfo(h, &info) && info.dwCursorPosition.X == 0 &&
           info.dwCursorPosition.Y == 0;
}

void gc_wait_for_enter(void) {
    char c;
    DWORD got;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    gc_say("\nPress Enter to close this window.\n");
    while (ReadFile(in, &c, 1, &got, 0) && got == 1 && c != '\n' && c != '\r') {
    }
}
