// MXLogic's bounce, which its filtering relays (a descendant of Exim) write: the header
// carries X-MX-Bounce or X-MXL-Hash/X-MXL-NoteHash, or a Message-Id of "<mxl~...>"; the
// text opens "This message was created automatically by mail delivery software.", says
// "This is a permanent error." before the list, and names each failed recipient on an
// indented line "<ADDR>: reason" (or, in Exim's way, the address alone on the line, the
// reason indented deeper below it), up to "Included is a copy of the message header:" or a
// line of dashes. A warning says "has not yet been delivered" instead, and yields nothing.
#include "form.h"
#include "text.h"

namespace {

constexpr char opening[] = "This message was created automatically by mail delivery software.";

// The text's opening first: the header is searched only for messages in Exim's words.
bool marks(const notice_view &v) {
    if (!v.has_text || !text_has(text_head(v.text, 512), opening)) {
        return false;
    }
    return text_header_has(v, "X-MX-Bounce:") || text_header_has(v, "X-MXL-Hash:") ||
           text_header_has(v, "X-MXL-NoteHash:") || text_header_has(v, "<mxl~");
}

uint32_t indent(const char *p, const notice_line &l) {
    uint32_t i = l.start;
    while (i < l.end && p[i] == ' ') {
        ++i;
    }
    return i - l.start;
}

// The recipient an indented line of the list names: "<ADDR>:" with the reason after it, or
// a line of one word at the list's first indentation.
bool recipient_line(const char *p, const notice_line &l, notice_span *addr) {
    const uint32_t in = indent(p, l);
    if (in == 0 || in > 2 || l.start + in == l.end || p[l.start + in] == '\t') {
        return false;
    }
    const notice_span t = text_trim(p, l);
    uint32_t after = 0;
    if (t.p[0] == '<') {
        return text_bracketed(t, addr, &after) && after < t.n && t.p[after] == ':';
    }
    for (uint32_t i = 0; i < t.n; ++i) {
        if (t.p[i] == ' ' || t.p[i] == '\t') {
            return false;
        }
    }
    *addr = t;
    return true;
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line l{};
    if (!text_line_with(p, n, 0, opening, &l)) {
        return 1;
    }
    const uint32_t end = n;
    // The explanation: the paragraphs up to the first indented line.
    uint32_t list = l.next;
    while (list < end) {
        const notice_line r = notice_line_at(p, end, list);
        if (!text_blank(p, r) && indent(p, r) > 0) {
            break;
        }
        list = r.next;
    }
    const notice_span intro{p + l.start, list - l.start};
    if (!text_has(intro, "This is a permanent error")) {
        return 1;
    }
    for (uint32_t i = list; i < end;) {
        const notice_line r = notice_line_at(p, end, i);
        i = r.next;
        notice_span addr{};
        if (!recipient_line(p, r, &addr)) {
            continue;
        }
        // The recipient's block: its line and the deeper or unindented lines below it, to a
        // blank line or the next recipient.
        uint32_t stop = r.next;
        while (stop < end) {
            const notice_line c = notice_line_at(p, end, stop);
            notice_span other{};
            if (text_blank(p, c) || recipient_line(p, c, &other)) {
                break;
            }
            stop = c.next;
        }
        const notice_span blocks[] = {intro, {p + r.start, stop - r.start}};
        if (!notice_failed(s, addr.p, addr.n, blocks, 2)) {
            return 0;
        }
        i = stop;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_mxlogic{"mxlogic", marks, read};
