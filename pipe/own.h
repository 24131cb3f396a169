// The front end's own lines: "tolva-receipt-pipe: " and a text, built in one fixed buffer
// (pieces that do not fit are cut, every byte as shown_byte shows it), logged and written as
// the one line on standard error. The end_ and die routines end the process. A signal
// handler that builds a line of its own may cut into one being built, but never returns, so
// the line it ends with is whole.
#pragma once

#include <stdint.h>

// The transfer agents read sysexits codes: 67 fails the message for good, 75 defers it.
constexpr int ex_ok = 0, ex_nouser = 67, ex_tempfail = 75;

// Keeps the agent's standard error apart (on a descriptor above 2) for the one line, and
// gives descriptor 2 a pipe of its own: what the C library writes there (a failed heap or
// stack check, before it aborts) is then logged with the crash line instead of reaching the
// agent as a second line. Sanitizer builds keep descriptor 2, so their reports are seen.
void stderr_take_over();
// The read end of descriptor 2's pipe, or -1.
[[nodiscard]] int stderr_capture();

void own_start(const char *kind);
void own_cat(const char *s, uint32_t n);
void own_cats(const char *s);
void own_num(uint32_t u);
// An envelope value in angle brackets, cut after 256 bytes with "...".
void own_show(const char *s, uint32_t n);

// Logs the line built since own_start at the priority (mail_log.h), writes it on standard
// error and ends with status.
[[noreturn]] void end_own(int status, int priority);
// Writes len bytes of text and "\n" on the agent's standard error and ends with status; the
// text must be shown already (shown_byte). System calls only: a signal handler may call it.
[[noreturn]] void end_with_line(int status, const char *text, uint32_t len);

// "fatal: " lines, status 75: the texts; what, the name and ": " when there is one, and
// the text of error e.
[[noreturn]] void own_die(const char *t1, const char *t2 = nullptr, const char *t3 = nullptr);
[[noreturn]] void own_die_sys(const char *what, int e, const char *name = nullptr);
[[noreturn]] void own_die_nomem();
