// The bounce of Biglobe and the cable networks it serves (biglobe, inacatv, tmtv, ttv
// .ne.jp): From postmaster at one of them, Subject "Returned mail: ...", a text part that
// lists the failed recipients one per line below
//    ----- The following addresses had delivery problems -----
// up to a blank line, the reason below "----- Non-delivered information -----", and the
// returned message in a part of its own.
#include "form.h"
#include "text.h"

namespace {

constexpr char list_line[] = "----- The following addresses had delivery problems -----";
constexpr char reason_line[] = "----- Non-delivered information -----";

bool marks(const notice_view &v) {
    if (!text_starts(v.subject, "Returned mail:")) {
        return false;
    }
    constexpr const char *domains[] = {"postmaster@biglobe.ne.jp", "postmaster@inacatv.ne.jp",
                                       "postmaster@tmtv.ne.jp", "postmaster@ttv.ne.jp"};
    for (const char *d : domains) {
        if (text_has(v.from, d)) {
            return true;
        }
    }
    return false;
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line l{};
    if (!text_line_with(p, n, 0, list_line, &l)) {
        return 1;
    }
    const uint32_t list = l.next;
    const uint32_t list_end = text_paragraph_end(p, n, list);
    // The block: the list, and the reason's paragraph when it comes next.
    uint32_t end = list_end;
    uint32_t k = list_end;
    while (k < n && text_blank(p, notice_line_at(p, n, k))) {
        k = notice_line_at(p, n, k).next;
    }
    if (k < n && notice_same(text_trim(p, notice_line_at(p, n, k)), reason_line)) {
        end = text_paragraph_end(p, n, k);
    }
    const notice_span block{p + l.start, end - l.start};
    for (uint32_t i = list; i < list_end;) {
        const notice_line a = notice_line_at(p, list_end, i);
        i = a.next;
        const notice_span t = text_trim(p, a);
        if (!notice_failed(s, t.p, t.n, &block, 1)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_biglobe{"biglobe", marks, read};
