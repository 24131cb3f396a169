// Postfix's text: "This is the mail system at host ..." (older: "This is the Postfix program
// at host ...", where a site may name itself before "Postfix"), then one paragraph per failed
// recipient, starting in the first column with
// "<address>: " or "<address> (expanded from <original>): ", its further lines indented. The
// original is what the sender addressed, as the status part's Original-Recipient is. The
// failure text says "I'm sorry to have to inform you that"; the same text heads a delay
// warning ("THIS IS A WARNING ONLY", Subject "Delayed Mail") and a delivery report
// ("successfully delivered", "the mail delivery report that you requested"), whose
// paragraphs name no failure. The text ends at the returned message: a MIME delimiter, or
// "--- Undelivered message follows ---" in the text of the old versions.
#include "chars.h"
#include "text.h"

namespace {

constexpr uint32_t look = 8 * 1024;

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    return text_has(head, "This is the mail system at host") ||
           text_has(head, "Postfix program at host") ||
           text_subject_starts(v, "Undelivered Mail Returned to Sender");
}

uint32_t skip_space(const char *p, uint32_t i, uint32_t e) {
    while (i < e && notice_space(p[i])) {
        ++i;
    }
    return i;
}

// "<address>" at p[i] (i at the "<"), no line end in it: the offset after the ">", or 0.
uint32_t angle(const char *p, uint32_t i, uint32_t e, notice_span *out) {
    for (uint32_t k = i + 1; k < e && p[k] != '\n'; ++k) {
        if (p[k] == '>') {
            *out = {p + i + 1, k - i - 1};
            return k + 1;
        }
        if (p[k] == '<') {
            return 0;
        }
    }
    return 0;
}

// The paragraph p[s, e), whose first byte is "<": the address the sender addressed, or an
// empty span when the paragraph is no recipient's.
notice_span recipient(const char *p, uint32_t s, uint32_t e) {
    notice_span addr{p, 0};
    uint32_t i = angle(p, s, e, &addr);
    if (i == 0) {
        return {p, 0};
    }
    i = skip_space(p, i, e);
    if (i < e && p[i] == ':') {
        return addr;
    }
    if (!text_starts({p + i, e - i}, "(expanded from")) {
        return {p, 0};
    }
    i = skip_space(p, i + 14, e);
    notice_span original{p, 0};
    if (i == e || p[i] != '<' || (i = angle(p, i, e, &original)) == 0) {
        return {p, 0};
    }
    i = skip_space(p, i, e);
    if (e - i < 2 || p[i] != ')' || p[i + 1] != ':') {
        return {p, 0};
    }
    return original;
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, look);
    if (!text_has(head, "I'm sorry to have to inform you that") &&
        !text_subject_starts(v, "Undelivered Mail Returned to Sender")) {
        if (text_has(head, "successfully delivered") ||
            text_has(head, "the mail delivery report that you requested")) {
            notice_saw(s, notice_kind::delivery);
        }
        return 1;
    }
    const char *p = t.p;
    uint32_t i = 0;
    bool seen = false;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        // A text that holds a whole notification (forwarded by a provider) opens its parts
        // before the recipients; a delimiter after them is where the returned message starts.
        if (seen && text_delimiter(p, l)) {
            break;
        }
        if (l.end == l.start || p[l.start] != '<') {
            continue;
        }
        // The paragraph: this line and the indented ones after it.
        uint32_t end = l.next;
        while (end < t.n && (p[end] == ' ' || p[end] == '\t')) {
            end = notice_line_at(p, t.n, end).next;
        }
        const notice_span a = recipient(p, l.start, end);
        const notice_span block{p + l.start, end - l.start};
        seen = seen || a.n > 0;
        if (a.n > 0 && !notice_failed(s, a.p, a.n, &block, 1)) {
            return 0;
        }
        i = end;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_postfix{"postfix", marks, read};
