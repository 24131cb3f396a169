// The failure header: "X-Failed-Recipients:" in the message's own header, a list of the
// recipients that failed for good. Agents put it on failures only, never on a warning.
#include "text.h"

namespace {

constinit stralloc value{};

constinit stralloc needle{};

// The text is searched for the first addresses of the field only, and only in its first
// bytes, so that a field of many addresses costs a bounded time for each.
constexpr uint32_t searched_max = 64;
constexpr uint32_t search_span = 16 * 1024;

// A failed address of the field (the index-th), with the lines of the notice's text that say
// why: those that name it (text_why), or, where none does, the text's first words.
int failed(const notice_view &v, notice_sink *s, const char *a, uint32_t n, uint32_t index) {
    const notice_span t = text_of(v);
    const notice_span addr = text_strip({a, n});
    uint32_t at = t.n;
    if (addr.n > 0 && t.n > 0 && index < searched_max) {
        if (!stralloc_copyb(&needle, addr.p, addr.n) || !stralloc_append(&needle, "")) {
            return 0;
        }
        const notice_span head = text_head(t, search_span);
        at = text_find(head, 0, needle.bytes);
        at = at < head.n ? at : t.n;
    }
    const notice_span why = at < t.n ? text_why(t, at) : text_head(t, text_why_max);
    return notice_failed_final(s, a, n, &why, 1);
}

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
    uint32_t index = 0;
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
        if (i > start && !failed(v, s, p + start, i - start, index++)) {
            return 0;
        }
        start = i + 1;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_failed_header{"failed-header", marks, read};
