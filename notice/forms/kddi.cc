// The bounce of au one net (KDDI): From no-reply at a dion.ne.jp host, or sent through
// auone-net.jp; a text part (a Japanese line, then the server's words) where each failed
// recipient has a paragraph
//     Your mail sent on: DATE            (or "Your mail attempted to be delivered on: DATE")
//          Could not be delivered to: <ADDR>
//          As their mailbox is full.
// and the returned message in a part of its own. The service sends it when it gives up.
#include "form.h"
#include "text.h"

namespace {

constexpr char failed_words[] = "Could not be delivered to:";
constexpr uint32_t failed_len = sizeof failed_words - 1;

// The text first: the header is searched only for a text with the recipient's words.
bool marks(const notice_view &v) {
    if (!v.has_text || !text_has(text_head(v.text, 4096), failed_words)) {
        return false;
    }
    return text_has(v.from, ".dion.ne.jp") || text_header_has(v, "auone-net.jp");
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    bool after_date = false;  // the line before was "Your mail ... on: DATE"
    uint32_t start = 0;       // where that line starts
    for (uint32_t i = 0; i < n;) {
        const notice_line l = notice_line_at(p, n, i);
        i = l.next;
        const notice_span t = text_trim(p, l);
        if (text_starts(t, "Your mail sent on") ||
            text_starts(t, "Your mail attempted to be delivered on")) {
            after_date = true;
            start = l.start;
            continue;
        }
        const bool named = after_date && text_starts(t, failed_words);
        after_date = false;
        notice_span addr{};
        uint32_t after = 0;
        if (!named || !text_bracketed({t.p + failed_len, t.n - failed_len}, &addr, &after)) {
            continue;
        }
        // The reason below, to a blank line or the next paragraph's date line; the walk
        // goes on from there, so each line is looked at once.
        uint32_t stop = l.next;
        while (stop < n) {
            const notice_line r = notice_line_at(p, n, stop);
            const notice_span rt = text_trim(p, r);
            if (rt.n == 0 || text_starts(rt, "Your mail ")) {
                break;
            }
            stop = r.next;
        }
        const notice_span block{p + start, stop - start};
        if (!notice_failed(s, addr.p, addr.n, &block, 1)) {
            return 0;
        }
        i = stop;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_kddi{"kddi", marks, read};
