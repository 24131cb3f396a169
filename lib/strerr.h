// Diagnostic lines on standard error: up to six texts (each may be null, which skips it),
// then the texts of an error-record chain, then "\n", flushed at once, so a line of at most
// 256 bytes is one write. strerr_sys is refreshed from errno before a line is written.
// strerr_die then ends the process with _exit: no exit handlers, no other stream flushed.
#pragma once

#include <stdint.h>

struct strerr {
    const strerr *next;
    const char *text1;
    const char *text2;
    const char *text3;
};

extern strerr strerr_sys;

void strerr_sysinit();
int strerr_warn(const char *t1, const char *t2, const char *t3, const char *t4, const char *t5,
                const char *t6, const strerr *se);
[[noreturn]] void strerr_die(int status, const char *t1, const char *t2, const char *t3,
                             const char *t4, const char *t5, const char *t6, const strerr *se);

// The same two calls given only the texts that the line has (one to six), the error record
// first: the missing texts are null, so the bytes and the single write are those above.
template <typename... texts>
int strerr_warns(const strerr *se, texts... t) {
    static_assert(sizeof...(t) >= 1 && sizeof...(t) <= 6, "a line has one to six texts");
    const char *const part[6] = {t...};
    return strerr_warn(part[0], part[1], part[2], part[3], part[4], part[5], se);
}

template <typename... texts>
[[noreturn]] void strerr_dies(int status, const strerr *se, texts... t) {
    static_assert(sizeof...(t) >= 1 && sizeof...(t) <= 6, "a line has one to six texts");
    const char *const part[6] = {t...};
    strerr_die(status, part[0], part[1], part[2], part[3], part[4], part[5], se);
}

// A program that runs the handler inside its own process takes over where the lines go and
// how the run ends; tolva-receipt itself sets neither hook. With an output hook, the bytes
// written to subfderr (every diagnostic line, "\n" included) go to it, in pieces of any size
// (a line is not one piece), instead of to descriptor 2. With an exit hook, strerr_die and
// strerr_exit call it with the status instead of _exit; it must not return. Null: as before.
using strerr_output_hook = void (*)(const char *bytes, uint32_t len);
using strerr_exit_hook = void (*)(int status);
void strerr_hooks(strerr_output_hook output, strerr_exit_hook at_exit);

// The end of a run without a line of its own: the exit hook, or _exit(status).
[[noreturn]] void strerr_exit(int status);
