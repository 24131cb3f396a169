// The text of Oracle's (once Sun's, once PMDF's) Messaging Server: "This report relates to a
// message you sent with the following header fields:", the returned message's fields, then
// "Your message cannot be delivered to the following recipients:" and indented entries,
// each starting "Recipient address: ADDRESS", perhaps with "Original address: ADDRESS" (the
// address the sender used), "Reason:" and more, until a line at the start of a line. A
// delay says "has been enqueued and undeliverable for ... to the following recipients:" (or
// "has been delayed") instead: no failure. The text is read where the agent puts it even
// when the boundary it declares is never used.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 1024;
constexpr char failed[] = "cannot be delivered to the following recipients:";

constinit stralloc probe{};

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return text_has(head, "This report relates to a message you sent");
}

struct entry {
    notice_span recipient;
    notice_span original;
    uint32_t start;
};

// The original address is taken when it is a mailbox, else the recipient address.
int flush(notice_sink *s, const notice_span &t, entry *e, uint32_t end) {
    notice_span a = e->recipient;
    if (e->original.n > 0) {
        probe.len = 0;
        const int m = notice_mailbox(e->original.p, e->original.n, &probe);
        if (m == -1) {
            return 0;
        }
        a = m == 1 ? e->original : a;
    }
    if (a.n == 0) {
        return 1;
    }
    const notice_span block{t.p + e->start, end - e->start};
    *e = entry{};
    return notice_failed(s, a.p, a.n, &block, 1);
}

int read(const notice_view &v, notice_sink *s) {
    // The status part these agents send beside the text names each recipient as it was
    // given (the original recipient): the text is read only when there is none.
    const int status = text_has_status_part(v);
    if (status != 0) {
        return status == -1 ? 0 : 1;
    }
    const notice_span t = text_of(v);
    const uint32_t k = notice_find(t.p, t.n, failed);
    if (k == t.n) {
        return 1;
    }
    entry e{};
    uint32_t i = text_after_line(t, k, failed);
    uint32_t end = i;
    while (i < t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        if (l.end > l.start && t.p[l.start] != ' ' && t.p[l.start] != '\t') {
            break;  // the entries are indented
        }
        i = l.next;
        if (text_blank(t.p, l)) {
            continue;
        }
        end = l.end;
        const notice_span line = text_trim(t.p, l);
        notice_span a{};
        if (text_starts(line, "recipient address:")) {
            if (!flush(s, t, &e, l.start)) {
                return 0;
            }
            e.start = l.start;
            if (text_lone_address(text_strip(text_after(line, 18)), &a)) {
                e.recipient = a;
            }
        } else if (text_starts(line, "original address:") &&
                   text_lone_address(text_strip(text_after(line, 17)), &a)) {
            e.original = a;
        }
    }
    return flush(s, t, &e, end);
}

}  // namespace

extern const notice_form notice_form_messaging_server{"messaging-server", marks, read};
