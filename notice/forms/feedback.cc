// The feedback report (RFC 5965): a multipart/report of report-type feedback-report with a
// message/feedback-report part, a complaint about a message that was delivered. Also the
// older complaint form that Hotmail's staff address sends, a multipart/mixed around the
// message complained about. Neither says a delivery failed: it is seen, never recorded.
#include "form.h"

namespace {

bool hotmail_complaint(const notice_view &v) {
    return notice_find(v.from.p, v.from.n, "staff@hotmail.com") < v.from.n &&
           notice_find(v.subject.p, v.subject.n, "complaint about message from") < v.subject.n;
}

bool marks(const notice_view &v) {
    if (!notice_is(v.top, "multipart", nullptr) || v.boundary->len == 0) {
        return false;
    }
    return notice_find(v.content_type.p, v.content_type.n, "feedback-report") < v.content_type.n ||
           hotmail_complaint(v);
}

int feedback_part(void *ctx, const char * /*p*/, const notice_entity &part) {
    if (!notice_is(part, "message", "feedback-report")) {
        return 1;
    }
    *static_cast<bool *>(ctx) = true;
    return 0;
}

int read(const notice_view &v, notice_sink *s) {
    bool found = false;
    if (notice_is(v.top, "multipart", "report") &&
        notice_each_part(v, feedback_part, &found) == -1) {
        return 0;
    }
    if (found || hotmail_complaint(v)) {
        notice_saw(s, notice_kind::feedback);
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_feedback{"feedback", marks, read};
