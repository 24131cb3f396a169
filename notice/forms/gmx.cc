// The text of GMX and 1&1 (one agent under several names): "This message was created
// automatically by mail delivery software.", a paragraph that says "This is a permanent
// error." and ends "The following address(es) failed:", then each recipient alone at the
// start of a line (bare, in double quotes, perhaps with a colon after it) with its reason on
// the lines after it, and "--- The header of the original message is following. ---"
// before the returned header. A warning says the message has not yet been delivered.
#include "text.h"

namespace {

constexpr uint32_t intro_span = 1024;
constexpr uint32_t marks_span = 8192;
constexpr char returned[] = "--- The header of the original message is following. ---";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span intro = text_head(t, intro_span);
    // The returned header's heading ends the notice's words within its first bytes.
    return text_has(intro, "created automatically by mail delivery software") &&
           text_starts(text_ended(v), returned) && text_head(t, marks_span).n == t.n;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, "This is a permanent error.");
    if (k == t.n) {
        return 1;
    }
    const uint32_t f = k + notice_find(t.p + k, t.n - k, "failed:");
    if (f >= t.n) {
        return 1;
    }
    // Each recipient's block runs from its line to the next recipient's line.
    notice_span pending{};
    uint32_t pending_start = 0;
    uint32_t i = notice_line_at(t.p, t.n, f).next;
    while (i <= t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        notice_span a{};
        const bool at_end = i == t.n;
        const bool is_recipient = !at_end && l.end > l.start && t.p[l.start] != ' ' &&
                                  t.p[l.start] != '\t' && text_lone_address(text_trim(t.p, l), &a);
        if ((at_end || is_recipient) && pending.n > 0) {
            const notice_span block{t.p + pending_start, l.start - pending_start};
            if (!notice_failed(s, pending.p, pending.n, &block, 1)) {
                return 0;
            }
            pending = {};
        }
        if (at_end) {
            break;
        }
        if (is_recipient) {
            pending = a;
            pending_start = l.start;
        }
        i = l.next;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_gmx{"gmx", marks, read};
