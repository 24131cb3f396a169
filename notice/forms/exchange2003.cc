// The text of Exchange's Internet Mail Service (Exchange 5.5 to 2003): "Your message" with
// the returned message's To, Subject and Sent, then "did not reach the following
// recipient(s):" and, in the paragraph after it, one line per recipient at the start of a
// line, "ADDRESS on DATE", with the reason on indented lines below it. The service sends
// this text only when it has given up; its delays come as status notifications.
//
// Exchange 2000 and 2003 themselves (and Outlook) write "Your message did not reach some or
// all of the intended recipients.", then "The following recipient(s) cannot be reached:"
// and, in the paragraph after it, each recipient indented as "ADDRESS on DATE" (the address
// the only word before " on "), its reason indented deeper below it.
#include "text.h"

namespace {

constexpr uint32_t marks_span = 2048;
constexpr char heading[] = "did not reach the following recipient(s):";
constexpr char unreached[] = "The following recipient(s) cannot be reached:";

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    // Both headings hold these words.
    return text_has(head, "following recipient(s)");
}

// The address of a recipient line "ADDRESS on DATE": the last word before the first " on ",
// written bare, in angle brackets, parentheses or single quotes, or after "SMTP=" or
// "SMTP:" (also at the end of an X.400 address, "c=JP;...;dda:SMTP=ADDRESS;"). With alone
// set, it must be the only word before " on ".
bool recipient(notice_span line, bool alone, notice_span *a) {
    const uint32_t on = notice_find(line.p, line.n, " on ");
    if (on == line.n || on == 0) {
        return false;
    }
    uint32_t b = on;
    while (b > 0 && line.p[b - 1] != ' ' && line.p[b - 1] != '\t') {
        --b;
    }
    if (alone && b > 0) {
        return false;
    }
    notice_span w{line.p + b, on - b};
    if (w.n >= 2 &&
        ((w.p[0] == '(' && w.p[w.n - 1] == ')') || (w.p[0] == '[' && w.p[w.n - 1] == ']') ||
         (w.p[0] == '\'' && w.p[w.n - 1] == '\''))) {
        w = {w.p + 1, w.n - 2};
    }
    uint32_t k = notice_find(w.p, w.n, "smtp=");
    k = k < w.n ? k : notice_find(w.p, w.n, "smtp:");
    if (k < w.n) {
        w = text_after(w, k + 5);
        if (w.n > 0 && w.p[w.n - 1] == ';') {
            --w.n;
        }
    }
    return text_lone_address(w, a);
}

// Exchange 2000 and 2003: the recipients indented, their reasons indented deeper.
int read_unreached(notice_span t, uint32_t h, notice_sink *s) {
    const uint32_t from = notice_line_at(t.p, t.n, h).start;
    const text_para para = text_paragraph(t, text_after_line(t, h, unreached));
    const notice_span block{t.p + from, para.end - from};
    uint32_t i = para.start;
    while (i < para.end) {
        const notice_line l = notice_line_at(t.p, para.end, i);
        i = l.next;
        notice_span a{};
        if (recipient(text_trim(t.p, l), true, &a) && !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const uint32_t h = notice_find(t.p, t.n, heading);
    if (h == t.n) {
        const uint32_t u = notice_find(t.p, t.n, unreached);
        return u < t.n ? read_unreached(t, u, s) : 1;
    }
    const uint32_t from = notice_line_at(t.p, t.n, h).start;
    const text_para para = text_paragraph(t, text_after_line(t, h, heading));
    const notice_span block{t.p + from, para.end - from};
    uint32_t i = para.start;
    while (i < para.end) {
        const notice_line l = notice_line_at(t.p, para.end, i);
        i = l.next;
        if (l.end == l.start || t.p[l.start] == ' ' || t.p[l.start] == '\t') {
            continue;  // the reason, below its recipient
        }
        notice_span a{};
        if (recipient(text_span(t.p, l), false, &a) && !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_exchange2003{"exchange2003", marks, read};
