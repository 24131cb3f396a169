// The paragraph form that the report address reads (an intro paragraph "Hi. This is the
// ...", then one paragraph per failed recipient whose first line is "<address>:", up to a
// paragraph that begins with a hyphen or the returned message), wherever it stands in the notice's
// own words: in a part of a multipart, in a part without a header, after other text, in HTML. Only
// the failure paragraphs are read, and none of a notice whose intro says it is a warning.
#include "str.h"
#include "text.h"
#include "words.h"

namespace {

const char intro[] = "Hi. This is the";

// The first line of t whose trimmed text begins with the intro (exact case), or t.n.
uint32_t intro_at(notice_span t) {
    uint32_t i = 0;
    while (i < t.n) {
        const notice_line l = notice_line_at(t.p, t.n, i);
        const notice_span line = text_trim(t.p, l);
        if (line.n >= sizeof intro - 1 && str_diffn(line.p, intro, sizeof intro - 1) == 0) {
            return l.start;
        }
        i = l.next;
    }
    return t.n;
}

bool marks(const notice_view &v) {
    return text_has(text_of(v), intro) || notice_is(v.text_entity, "text", "html");
}

bool warning(notice_span s) {
    return text_has(s, "warning") || text_has(s, "still trying") || text_has(s, "keep trying") ||
           text_has(s, "will retry") || text_has(s, "not yet been delivered");
}

int read(const notice_view &v, notice_sink *s) {
    notice_span t{};
    bool closed = false;
    if (!words_of(v, &t, &closed)) {
        return 0;
    }
    const uint32_t at = intro_at(t);
    if (at == t.n) {
        return 1;
    }
    text_para a = text_paragraph(t, at);
    if (warning(text_span(t.p, a))) {
        return 1;
    }
    // The paragraphs count only when something closes them: a paragraph that begins with a
    // hyphen, or the returned message; else what follows them could not be told from them.
    uint32_t end = closed ? t.n : 0;
    for (text_para b = text_paragraph(t, a.next); b.start < t.n && end == 0;
         b = text_paragraph(t, b.next)) {
        end = t.p[b.start] == '-' ? b.start : 0;
    }
    for (a = text_paragraph(t, a.next); a.start < end; a = text_paragraph(t, a.next)) {
        const notice_line first = notice_line_at(t.p, a.end, a.start);
        const notice_span line = text_strip(text_span(t.p, first));
        if (line.n < 3 || line.p[0] != '<' || line.p[line.n - 1] != ':' ||
            line.p[line.n - 2] != '>') {
            continue;
        }
        const notice_span block = text_span(t.p, a);
        if (words_never_failed(line.p + 1, line.n - 3)) {
            continue;
        }
        if (!notice_failed(s, line.p + 1, line.n - 3, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_paragraphs{"paragraphs", marks, read};
