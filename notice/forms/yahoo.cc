// Yahoo's bounce: a plain-text message that opens "Sorry, we were unable to deliver your
// message to the following address." and gives each failed recipient a paragraph that
// starts with a line "<ADDR>:" (the reason on the lines below it), up to the line "--- Below
// this line is a copy of the message." that starts the returned message. Yahoo writes it
// when it has given up; its delays come in no such form.
#include "form.h"
#include "text.h"

namespace {

constexpr char opening[] = "Sorry, we were unable to deliver your message to the following";
constexpr char copy_line[] = "--- Below this line is a copy of the message";

bool marks(const notice_view &v) {
    return v.has_text && text_has(text_head(v.text, 512), opening);
}

// A recipient's line: "<ADDR>:" and nothing else but blanks.
bool recipient_line(notice_span t, notice_span *addr) {
    uint32_t after = 0;
    if (t.n < 4 || t.p[0] != '<' || !text_bracketed(t, addr, &after)) {
        return false;
    }
    return after + 1 == t.n && t.p[after] == ':';
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line open{};
    // Without the returned message's line, where the list ends is not known; words before
    // the opening are another agent's, with this form inside what it returns.
    if (!text_starts(text_ended(v), copy_line) || !text_line_with(p, n, 0, opening, &open)) {
        return 1;
    }
    const uint32_t end = n;
    uint32_t i = open.next;
    while (i < end) {
        const notice_line l = notice_line_at(p, end, i);
        i = l.next;
        notice_span addr{};
        if (!recipient_line(text_trim(p, l), &addr)) {
            continue;
        }
        // The paragraph: this line and the reason below it, to a blank line or the next
        // recipient.
        uint32_t stop = l.next;
        while (stop < end) {
            const notice_line r = notice_line_at(p, end, stop);
            notice_span other{};
            if (text_blank(p, r) || recipient_line(text_trim(p, r), &other)) {
                break;
            }
            stop = r.next;
        }
        const notice_span block{p + l.start, stop - l.start};
        if (!notice_failed(s, addr.p, addr.n, &block, 1)) {
            return 0;
        }
        i = stop;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_yahoo{"yahoo", marks, read};
