// The bounce of au's mobile mail (ezweb.ne.jp, au.com): From Postmaster at one of the two
// domains, Subject "Mail System Error - Returned Mail" (or the service's relays and message
// ids in the header), a text (Japanese, then English) that names each failed recipient on a
// line of its own, as "<ADDR>", as "<ADDR>: reason" or as "Recipient: <ADDR>" above the
// session transcript. The returned message follows in a part of its own, or in the same
// text after a line of dashes. The service sends it when it has given up ("Your message was
// not delivered within ..." included); it sends no warnings.
#include "form.h"
#include "text.h"

namespace {

constinit stralloc message_id{};

// The sender is the service's postmaster, and the subject is the notice's, or the header
// shows the service's relays or its message ids.
bool marks(const notice_view &v) {
    if (!text_has(v.from, "postmaster@ezweb.ne.jp") && !text_has(v.from, "postmaster@au.com")) {
        return false;
    }
    if (notice_same(v.subject, "Mail System Error - Returned Mail") ||
        text_header_has(v, "(EZweb Mail)")) {
        return true;
    }
    message_id.len = 0;
    if (notice_header_value(v, notice_header::message_id, &message_id) != 1) {
        return false;  // out of memory too: the form is then not tried
    }
    const notice_span id{message_id.bytes, message_id.len};
    return text_has(id, ".ezweb.ne.jp>") || text_has(id, "@ezweb.ne.jp>") ||
           text_has(id, ".au.com>") || text_has(id, "@au.com>");
}

// The recipient a line names, if it names one.
bool recipient_line(notice_span t, notice_span *addr) {
    uint32_t after = 0;
    if (text_starts(t, "Recipient:")) {
        const notice_span rest{t.p + 10, t.n - 10};
        return text_bracketed(rest, addr, &after);
    }
    if (t.n < 3 || t.p[0] != '<' || t.p[1] == '<' || !text_bracketed(t, addr, &after)) {
        return false;  // "<<<" starts a server's reply in the transcript
    }
    return after == t.n || t.p[after] == ':';
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    const uint32_t end = n;
    // Each recipient is stored with the whole notice: its reason may stand above the list,
    // below it, or around each recipient.
    const notice_span block{p, end};
    for (uint32_t i = 0; i < end;) {
        const notice_line l = notice_line_at(p, end, i);
        i = l.next;
        notice_span addr{};
        if (recipient_line(text_trim(p, l), &addr) &&
            !notice_failed(s, addr.p, addr.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_ezweb{"ezweb", marks, read};
