// The auto-reply (RFC 3834): a vacation or out-of-office answer, which goes to the envelope
// sender, that is to the list's return address. It is known by the marks responders put in
// its header: "Auto-Submitted: auto-replied", "Precedence: auto_reply", "X-Autoreply:",
// "X-Autorespond:", or the "X-Apple-Action: VACATION" of one provider's responder. Agents mark
// their own bounces and delay warnings "auto-replied" too, so a message with such a mark is an
// auto-reply only when nothing about it looks like a delivery report: no multipart/report, no
// failure header, not from a mailer daemon or a postmaster, no subject of a bounce. When in doubt
// it is none.
#include "case.h"
#include "form.h"

namespace {

constinit stralloc value{};

// The fields an auto-reply is told by, and the failure header that makes a message none.
enum field : uint32_t {
    auto_submitted,
    precedence,
    x_autoreply,
    x_autorespond,
    x_apple_action,
    x_failed_recipients,
    fields_count
};
constexpr const char *field_names[fields_count] = {
    "auto-submitted", "precedence",     "x-autoreply",
    "x-autorespond",  "x-apple-action", "x-failed-recipients",
};

bool in(notice_span s, const char *needle) {
    return notice_find(s.p, s.n, needle) < s.n;
}

bool marks(const notice_view &v) {
    uint32_t at[fields_count];
    notice_field_lines(v.msg, v.top.body, field_names, fields_count, at);
    for (uint32_t k = auto_submitted; k <= x_apple_action; ++k) {
        if (at[k] < v.top.body) {
            return true;
        }
    }
    return false;
}

// 1 when the field whose line starts at offset at of the header is present and its value
// starts with want (null: any value), 0 when not, -1 when out of memory.
int field_starts(const notice_view &v, uint32_t at, const char *name, const char *want) {
    if (at >= v.top.body) {
        return 0;
    }
    value.len = 0;
    const int r = notice_field(v.msg + at, v.top.body - at, name, &value);
    if (r != 1) {
        return r;
    }
    return !want || case_startb(value.bytes, value.len, want) ? 1 : 0;
}

// The words of the subjects that agents give their bounces and warnings, in the languages
// the corpus of bounces shows.
constexpr const char *bounce_subjects[] = {
    "undeliver", "undelivered", "delivery",  "failure",     "failed",       "returned",
    "delay",     "warning",     "bounce",    "not deliver", "unzustellbar", "non remis",
    "rejected",  "unable to",   "could not", "error",
};

bool looks_like_report(const notice_view &v, const uint32_t *at) {
    if (notice_is(v.top, "multipart", "report") || at[x_failed_recipients] < v.top.body) {
        return true;
    }
    if (in(v.from, "mailer-daemon") || in(v.from, "postmaster") || in(v.from, "mail delivery") ||
        in(v.from, "mmdf") || v.from.n == 0) {
        return true;
    }
    for (const char *w : bounce_subjects) {
        if (in(v.subject, w)) {
            return true;
        }
    }
    return false;
}

int read(const notice_view &v, notice_sink *s) {
    uint32_t at[fields_count];
    notice_field_lines(v.msg, v.top.body, field_names, fields_count, at);
    if (looks_like_report(v, at)) {
        return 1;
    }
    struct mark {
        field f;
        const char *want;
    };
    constexpr mark marks_of_replies[] = {
        {auto_submitted, "auto-replied"}, {precedence, "auto_reply"},   {x_autoreply, nullptr},
        {x_autorespond, nullptr},         {x_apple_action, "vacation"},
    };
    for (const mark &m : marks_of_replies) {
        const int r = field_starts(v, at[m.f], field_names[m.f], m.want);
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
