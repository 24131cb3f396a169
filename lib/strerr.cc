/*
 * Collects each diagnostic in subfderr, then flushes it to descriptor 2 or the output hook.
 * strerr_die runs strerr_warn, then strerr_exit. The two hooks and strerr_sys are process-wide
 * state.
 */
#include "strerr.h"

#include <errno.h>
#include <unistd.h>

#include "errtext.h"
#include "substdio.h"

constinit strerr strerr_sys = {nullptr, nullptr, nullptr, nullptr};

namespace {

constinit strerr_output_hook output_hook = nullptr;
constinit strerr_exit_hook exit_hook = nullptr;

// subfderr's transfer while an output hook is set: every byte is taken.
int to_output_hook(int, char *buf, int len) {
    output_hook(buf, static_cast<uint32_t>(len));
    // Returning the full len tells the stream that nothing is left to write.
    return len;
}

void put(const char *t) {
    // A diagnostic must not fail its caller: write errors on standard error are ignored.
    if (t) {
        (void)substdio_puts(subfderr, t);
    }
}

}  // namespace

void strerr_sysinit() {
    strerr_sys.next = nullptr;
    strerr_sys.text1 = error_str(errno);
    strerr_sys.text2 = "";
    strerr_sys.text3 = "";
}

int strerr_warn(const char *t1, const char *t2, const char *t3, const char *t4, const char *t5,
                const char *t6, const strerr *se) {
    // This must precede the first put: a write can change errno, and se may point to strerr_sys,
    // whose text describes the caller's error.
    strerr_sysinit();
    put(t1);
    put(t2);
    put(t3);
    put(t4);
    put(t5);
    put(t6);
    for (; se; se = se->next) {
        put(se->text1);
        put(se->text2);
        put(se->text3);
    }
    put("\n");
    return substdio_flush(subfderr);
}

void strerr_die(int status, const char *t1, const char *t2, const char *t3, const char *t4,
                const char *t5, const char *t6, const strerr *se) {
    (void)strerr_warn(t1, t2, t3, t4, t5, t6, se);
    strerr_exit(status);
}

void strerr_hooks(strerr_output_hook output, strerr_exit_hook at_exit) {
    output_hook = output;
    exit_hook = at_exit;
    // The stream itself is switched, so other writers to subfderr are redirected too; a null
    // output restores substdio_write.
    subfderr->transfer = output ? to_output_hook : substdio_write;
}

void strerr_exit(int status) {
    if (exit_hook) {
        exit_hook(status);
    }
    _exit(status);
}
