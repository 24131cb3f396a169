#include "output.h"

#include <signal.h>

#include "byte.h"
#include "mail_log.h"
#include "shown.h"
#include "signals.h"
#include "str.h"

namespace {

constexpr const char *cut_mark = "...";
constexpr uint32_t cut_mark_len = 3;
constexpr const char *handler_prefix = "tolva-receipt: ";
constexpr uint32_t handler_prefix_len = 15;

// Two line buffers: one collects the line being read, the other holds the last whole one,
// and they change roles when a line ends, so no line is copied.
constinit char lines[2][output_line_max + cut_mark_len] = {};
constinit uint32_t cur = 0;
constinit uint32_t cur_len = 0;
constinit int cur_cut = 0;
constinit uint32_t last_len = 0;

int starts(const char *s, uint32_t n, const char *p) {
    const uint32_t k = str_len(p);
    return k <= n && !str_diffn(s, p, k);
}

void line_done() {
    if (cur_cut) {
        byte_copy(lines[cur] + cur_len, cut_mark_len, cut_mark);
        cur_len += cut_mark_len;
    }
    if (cur_len) {
        const char *text = lines[cur];
        uint32_t len = cur_len;
        // The tag names the program already; the text does not repeat it.
        if (starts(text, len, handler_prefix)) {
            text += handler_prefix_len;
            len -= handler_prefix_len;
        }
        // Held, so that a signal's own line cannot cut into a record on a stream log.
        sigset_t before;
        signals_hold_saving(&before);
        mail_log(output_priority(text, len), text, len);
        signals_restore(&before);
        last_len = cur_len;
        cur ^= 1;
    }
    cur_len = 0;
    cur_cut = 0;
}

}  // namespace

int output_priority(const char *text, uint32_t len) {
    if (starts(text, len, "fatal: ") || starts(text, len, "usage: ")) {
        return mail_log_err;
    }
    const char *dropped = "info: max bounces exceeded: bounce will not be saved";
    if (starts(text, len, "warning: ") || (len == str_len(dropped) && starts(text, len, dropped))) {
        return mail_log_warning;
    }
    return mail_log_info;
}

void output_take(const char *p, uint32_t n) {
    while (n) {
        const uint32_t k = byte_chr(p, n, '\n');
        const uint32_t room = output_line_max - cur_len;
        const uint32_t keep = k < room ? k : room;
        char *to = lines[cur] + cur_len;
        for (uint32_t i = 0; i < keep; ++i) {
            to[i] = shown_byte(p[i]);
        }
        cur_len += keep;
        if (keep < k) {
            cur_cut = 1;
        }
        if (k == n) {
            return;
        }
        line_done();
        p += k + 1;
        n -= k + 1;
    }
}

void output_end() {
    if (cur_len || cur_cut) {
        line_done();
    }
}

const char *output_last(uint32_t *len) {
    *len = last_len;
    return lines[cur ^ 1];
}
