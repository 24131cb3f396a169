// The front end's own lines: "tolva-receipt-pipe: " and a text, built in one fixed buffer
// (pieces that do not fit are cut, every byte as shown_byte shows it), logged and written as
// the one line on the agent's standard error. The end_ and die routines end the process. A signal
// handler that builds a line of its own may cut into one being built, but never returns, so
// the line it ends with is whole.
#pragma once

#include <stdint.h>

#include "status.h"

void own_start(const char *kind);
void own_cat(const char *s, uint32_t n);
void own_cats(const char *s);
void own_num(uint32_t u);
// An envelope value in angle brackets, cut after 256 bytes with "...".
void own_show(const char *s, uint32_t n);

// Logs the line built since own_start at the priority (mail_log.h), writes it on standard
// error (end_with_line, crash.h) and ends with status.
[[noreturn]] void end_own(int status, int priority);

// "fatal: " lines, status 75: the texts; what, the name and ": " when there is one, and
// the text of error e.
[[noreturn]] void own_die(const char *t1, const char *t2 = nullptr, const char *t3 = nullptr);
[[noreturn]] void own_die_sys(const char *what, int e, const char *name = nullptr);
[[noreturn]] void own_die_nomem();
