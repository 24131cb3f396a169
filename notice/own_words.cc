// Where a notice's own words end (own_words.h): one pass over the lines, each looked at once
// with a few comparisons at its start.
#include "own_words.h"

#include "case.h"
#include "chars.h"
#include "form.h"
#include "str.h"

namespace {

// Headings that open the returned message, at a line's start once the dashes, stars and
// blanks of its frame are passed over, in the languages the forms know.
constexpr const char *const headings[] = {
    "original message follows",
    "unsent message follows",
    "undelivered message follows",
    "returned message follows",
    "returned mail follows",
    "your message follows",
    "message header follows",
    "message headers follow",
    "no message was collected",
    "below this line is a copy",
    "below is a copy of the original message",
    "this is a copy of the message",
    "this is a copy of the body of the message",
    "the header of the original message is following",
    "the original message headers",
    "original message headers",
    "mensaje original adjunto",
    "included is a copy of the message",
    "the original message follows",
    "a copy of the original message follows",
    "der originalnachricht folgt",
    "message d'origine",
    "urspr\xc3\xbcngliche nachricht",
    "mensaje original",
    "messaggio originale",
    "mensagem original",
    "oorspronkelijk bericht",
};

// Words that open a returned or quoted message only inside a frame of dashes ("-----Original
// Message-----"): bare, they are as often the notice's own prose.
// clang-format off
constexpr const char *const framed[] = {
    "original message",
    "original mail",
    "returned message",
    "forwarded message",
    "weitergeleitete nachricht",
    "message transf\xc3\xa9r\xc3\xa9",
    "mensaje reenviado",
    "messaggio inoltrato",
};
// clang-format on

bool starts(const char *p, uint32_t n, const char *prefix) {
    const uint32_t m = str_len(prefix);
    return n >= m && !case_diffb(p, m, prefix);
}

bool ends(const char *p, uint32_t n, const char *suffix) {
    const uint32_t m = str_len(suffix);
    return n >= m && !case_diffb(p + n - m, m, suffix);
}

// True when p[s, e) is a frame line: dashes or equals signs only, at least ten of them.
bool frame(const char *p, uint32_t s, uint32_t e) {
    if (e - s < 10) {
        return false;
    }
    for (uint32_t i = s; i < e; ++i) {
        if (p[i] != '-' && p[i] != '=') {
            return false;
        }
    }
    return true;
}

// True when p[s, e) begins with a header field's name and its colon.
bool field(const char *p, uint32_t s, uint32_t e) {
    uint32_t i = s;
    while (i < e && ((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z') ||
                     (p[i] >= '0' && p[i] <= '9') || p[i] == '-')) {
        ++i;
    }
    return i > s && i < e && p[i] == ':';
}

enum class before { text, blank, frame };

// True when the line p[s, e) (no line end) opens a returned or quoted message; prev says what
// the line before it was (none counts as blank).
bool opens(const char *p, uint32_t s, uint32_t e, before prev) {
    const bool indented = s < e && notice_blank(p[s]);
    while (s < e && notice_blank(p[s])) {
        ++s;
    }
    while (e > s && notice_blank(p[e - 1])) {
        --e;
    }
    if (s == e) {
        return false;
    }
    const char *l = p + s;
    const uint32_t n = e - s;
    // Quoted: a transcript writes its commands as ">>> ", which are the notice's own words.
    if (l[0] == '>') {
        return !starts(l, n, ">>>");
    }
    if (!indented && (starts(l, n, "content-type: message/rfc822") ||
                      starts(l, n, "content-type: text/rfc822-headers") ||
                      starts(l, n, "content-type: message/global"))) {
        return true;
    }
    if (!indented &&
        ((prev == before::blank && (starts(l, n, "received: ") || starts(l, n, "return-path:"))) ||
         (prev == before::frame && field(l, 0, n)))) {
        return true;
    }
    if ((starts(l, n, "on ") && ends(l, n, "wrote:")) ||
        (starts(l, n, "am ") && ends(l, n, "schrieb:")) ||
        (starts(l, n, "le ") &&
         (ends(l, n, "a \303\251crit :") || ends(l, n, "a \303\251crit:")))) {
        return true;
    }
    uint32_t i = 0;
    uint32_t dashes = 0;
    while (i < n &&
           (l[i] == '-' || l[i] == '=' || l[i] == '*' || l[i] == '_' || notice_blank(l[i]))) {
        dashes += l[i] == '-' || l[i] == '=' ? 1 : 0;
        ++i;
    }
    const char *w = l + i;
    const uint32_t m = n - i;
    // Every heading begins with a lower-case letter: most lines are passed over at it.
    const char first = m > 0 && w[0] >= 'A' && w[0] <= 'Z' ? static_cast<char>(w[0] + 32)
                       : m > 0                             ? w[0]
                                                           : '\0';
    for (const char *h : headings) {
        if (h[0] == first && starts(w, m, h)) {
            return true;
        }
    }
    if (dashes >= 2) {
        for (const char *h : framed) {
            if (h[0] == first && starts(w, m, h)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

uint32_t notice_own_end(const char *p, uint32_t n) {
    uint32_t i = 0;
    before prev = before::blank;
    while (i < n) {
        const notice_line l = notice_line_at(p, n, i);
        if (opens(p, l.start, l.end, prev)) {
            return l.start;
        }
        uint32_t k = l.start;
        while (k < l.end && notice_blank(p[k])) {
            ++k;
        }
        prev = k == l.end ? before::blank : frame(p, l.start, l.end) ? before::frame : before::text;
        i = l.next;
    }
    return n;
}

notice_span notice_own_words(notice_span t) {
    return {t.p, notice_own_end(t.p, t.n)};
}
