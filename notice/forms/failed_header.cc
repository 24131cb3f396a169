// The failure header: "X-Failed-Recipients:" in the message's own header, a list of the
// recipients that failed for good. Agents put it on failures only, never on a warning.
#include "form.h"

namespace {

constinit stralloc value{};

bool marks(const notice_view &v) {
    return notice_header_line(v, notice_header::x_failed_recipients) < v.top.body;
}

int read(const notice_view &v, notice_sink *s) {
    value.len = 0;
    const int r = notice_header_value(v, notice_header::x_failed_recipients, &value);
    if (r != 1) {
        return r == -1 ? 0 : 1;
    }
    // The addresses are separated by commas outside quoted strings and angle brackets.
    const char *p = value.bytes;
    const uint32_t n = value.len;
    uint32_t start = 0;
    bool quoted = false;
    bool angle = false;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n) {
            const char c = p[i];
            if (c == '\\' && quoted && i + 1 < n) {
                ++i;
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == '<') {
                angle = true;
            } else if (!quoted && c == '>') {
                angle = false;
            }
            if (c != ',' || quoted || angle) {
                continue;
            }
        }
        if (i > start && !notice_failed_final(s, p + start, i - start, nullptr, 0)) {
            return 0;
        }
        start = i + 1;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_failed_header{"failed-header", marks, read};
