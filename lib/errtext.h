// The error vocabulary: named error values, set at load time to the platform's numbers, and
// error_str, which maps a number to the fixed text shown in diagnostics (never null; the
// first matching row wins, anything unknown is "unknown error").
#pragma once

extern int error_intr;
extern int error_nomem;
extern int error_noent;
extern int error_txtbsy;
extern int error_io;
extern int error_exist;
extern int error_timeout;
extern int error_inprogress;
extern int error_again;
extern int error_wouldblock;
extern int error_pipe;
extern int error_perm;
extern int error_acces;

[[nodiscard]] const char *error_str(int e);
