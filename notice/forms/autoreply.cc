// The auto-reply (RFC 3834): a vacation or out-of-office answer, which goes to the envelope
// sender, that is to the list's return address. It is known by the marks responders put in
// its header: "Auto-Submitted: auto-replied", "Precedence: auto_reply", "X-Autoreply:",
// "X-Autorespond:", or the "X-Apple-Action: VACATION" of one provider's responder. Agents mark
// their own bounces and delay warnings "auto-replied" too, so a message with such a mark is an
// auto-reply only when nothing about it looks like a delivery report: no failure header, and
// not from a mail system (decide.h: no multipart/report, no mailer daemon or postmaster, no
// subject of a bounce, encoded words decoded, no 5.x.x status code in its words). When in
// doubt it is none. One known by its subject alone is told by the table, when no form found
// a failure in it.
#include "case.h"
#include "decide.h"
#include "form.h"

namespace {

constinit stralloc value{};

// The fields an auto-reply is told by, and what their values begin with (null: any value).
struct mark {
    notice_header h;
    const char *want;
};
constexpr mark marks_of_replies[] = {
    {notice_header::auto_submitted, "auto-replied"}, {notice_header::precedence, "auto_reply"},
    {notice_header::x_autoreply, nullptr},           {notice_header::x_autorespond, nullptr},
    {notice_header::x_apple_action, "vacation"},
};

bool marks(const notice_view &v) {
    for (const mark &m : marks_of_replies) {
        if (notice_header_line(v, m.h) < v.top.body) {
            return true;
        }
    }
    return false;
}

// 1 when the field is present and its value starts with want (null: any value), 0 when
// not, -1 when out of memory.
int field_starts(const notice_view &v, notice_header h, const char *want) {
    value.len = 0;
    const int r = notice_header_value(v, h, &value);
    if (r != 1) {
        return r;
    }
    return !want || case_startb(value.bytes, value.len, want) ? 1 : 0;
}

// A message from a mail system is a bounce or a warning that happens to be marked, and one
// with the failure header is a failure.
bool looks_like_report(const notice_view &v) {
    return notice_header_line(v, notice_header::x_failed_recipients) < v.top.body ||
           notice_from_mail_system(v);
}

int read(const notice_view &v, notice_sink *s) {
    if (looks_like_report(v)) {
        return 1;
    }
    for (const mark &m : marks_of_replies) {
        const int r = field_starts(v, m.h, m.want);
        if (r == -1) {
            return 0;
        }
        if (r == 1) {
            notice_saw(s, notice_kind::autoreply);
            return 1;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_autoreply{"autoreply", marks, read};
