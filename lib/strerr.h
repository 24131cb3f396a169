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
