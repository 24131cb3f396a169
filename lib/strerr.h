// Diagnostic lines on standard error: up to six texts (each may be null, which skips it),
// then the texts of an error-record chain, then "\n", flushed at once, so a line of at most
// 256 bytes is one write. strerr_sys is refreshed from errno before a line is written.
// strerr_die then ends the process with _exit: no exit handlers, no other stream flushed.
#pragma once

struct strerr {
    const strerr *next;
    const char *text1;
    const char *text2;
    const char *text3;
};

extern strerr strerr_sys;

void strerr_sysinit();
int strerr_warn(const char *t1, const char *t2, const char *t3, const char *t4,
                const char *t5, const char *t6, const strerr *se);
[[noreturn]] void strerr_die(int status, const char *t1, const char *t2, const char *t3,
                             const char *t4, const char *t5, const char *t6, const strerr *se);
