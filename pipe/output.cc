#include "output.h"

#include "byte.h"
#include "mail_log.h"
#include "str.h"

namespace {

constexpr const char *cut_mark = "...";
constexpr uint32_t cut_mark_len = 3;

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

void line_done(uint32_t pid) {
    if (cur_cut) {
        byte_copy(lines[cur] + cur_len, cut_mark_len, cut_mark);
        cur_len += cut_mark_len;
    }
    if (cur_len) {
        const char *text = lines[cur];
        uint32_t len = cur_len;
        // The tag names the program already; the text does not repeat it.
        if (starts(text, len, "tolva-receipt: ")) {
            text += 15;
            len -= 15;
        }
        mail_log(output_priority(text, len), pid, text, len);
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
    if (len == str_len(dropped) && starts(text, len, dropped)) {
        return mail_log_warning;
    }
    return mail_log_info;
}

void output_take(const char *p, uint32_t n, uint32_t pid) {
    while (n) {
        const uint32_t k = byte_chr(p, n, '\n');
        const uint32_t room = output_line_max - cur_len;
        const uint32_t keep = k < room ? k : room;
        byte_copy(lines[cur] + cur_len, keep, p);
        cur_len += keep;
        if (keep < k) {
            cur_cut = 1;
        }
        if (k == n) {
            return;
        }
        line_done(pid);
        p += k + 1;
        n -= k + 1;
    }
}

void output_end(uint32_t pid) {
    if (cur_len || cur_cut) {
        line_done(pid);
    }
}

const char *output_last(uint32_t *len) {
    *len = last_len;
    return lines[cur ^ 1];
}
