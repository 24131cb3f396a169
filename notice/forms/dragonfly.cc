// The DragonFly Mail Agent's bounce: a plain-text message that opens "This is the DragonFly
// Mail Agent ... at HOST." and names its one failed recipient in "There was an error
// delivering your mail to <ADDR>.", followed by the reason and then a line "Message headers
// follow." or "Original message follows." before the returned message. The agent sends it
// only when it gives up (a permanent refusal, or "Could not deliver for the last N seconds.
// Giving up."), never as a warning.
#include "form.h"
#include "text.h"

namespace {

constexpr char opening[] = "This is the DragonFly Mail Agent";
constexpr char failed_line[] = "There was an error delivering your mail to";
constexpr uint32_t failed_words = sizeof failed_line - 1;

bool marks(const notice_view &v) {
    return v.has_text && text_has(text_head(v.text, 512), opening);
}

// The line that starts the returned message, or n when there is none.
int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line l{};
    if (!text_line_with(p, n, 0, opening, &l)) {
        return 1;
    }
    const notice_span ended = text_ended(v);
    const uint32_t end = n;
    if ((!notice_same(ended, "Message headers follow.") &&
         !notice_same(ended, "Original message follows.")) ||
        !text_line_with(p, end, l.next, failed_line, &l)) {
        return 1;  // cut before the returned message, or no recipient named before it
    }
    // The address stands between the "<" after the words and the last ">" of the line.
    const notice_span t = text_trim(p, l);
    const notice_span rest{t.p + failed_words, t.n - failed_words};
    uint32_t lt = 0;
    while (lt < rest.n && rest.p[lt] == ' ') {
        ++lt;
    }
    uint32_t gt = rest.n;
    while (gt > lt && rest.p[gt - 1] != '>') {
        --gt;
    }
    if (lt == rest.n || rest.p[lt] != '<' || gt <= lt + 1) {
        return 1;
    }
    const notice_span block{p + l.start, end - l.start};
    return notice_failed(s, rest.p + lt + 1, gt - lt - 2, &block, 1);
}

}  // namespace

extern const notice_form notice_form_dragonfly{"dragonfly", marks, read};
