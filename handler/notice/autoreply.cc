// The auto-reply (RFC 3834): a vacation or out-of-office answer, which goes to the envelope
// sender, that is to the list's return address. It is known by the marks responders put in
// its header: "Auto-Submitted: auto-replied", "Precedence: auto_reply", "X-Autoreply:",
// "X-Autorespond:", or the "X-Apple-Action: VACATION" of one provider's responder. Agents mark
// their own bounces and delay warnings "auto-replied" too, so a message with such a mark is an
// auto-reply only when nothing about it looks like a delivery report: no multipart/report, no
// failure header, not from a mailer daemon or a postmaster, no subject of a bounce. When in doubt
// it is none.
#include "form.h"

namespace {

constinit stralloc value{};

bool in(notice_span s, const char *needle) {
    return notice_find(s.p, s.n, needle) < s.n;
}

bool in_header(const notice_view &v, const char *needle) {
    return notice_find(v.msg, v.top.body, needle) < v.top.body;
}

bool marks(const notice_view &v) {
    return in_header(v, "auto-submitted") || in_header(v, "precedence") ||
           in_header(v, "x-autore") || in_header(v, "x-apple-action");
}

// 1 when the field is present and its value starts with want (null: any value), 0 when not,
// -1 when out of memory.
int field_starts(const notice_view &v, const char *name, const char *want) {
    value.len = 0;
    const int r = notice_field(v.msg, v.top.body, name, &value);
    if (r != 1) {
        return r;
    }
    if (!want) {
        return 1;
    }
    return notice_find(value.bytes, value.len, want) == 0 ? 1 : 0;
}

// The words of the subjects that agents give their bounces and warnings, in the languages
// the corpus of bounces shows.
constexpr const char *bounce_subjects[] = {
    "undeliver", "undelivered", "delivery",  "failure",     "failed",       "returned",
    "delay",     "warning",     "bounce",    "not deliver", "unzustellbar", "non remis",
    "rejected",  "unable to",   "could not", "error",
};

bool looks_like_report(const notice_view &v) {
    if (notice_is(v.top, "multipart", "report") || in_header(v, "x-failed-recipients")) {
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
    if (looks_like_report(v)) {
        return 1;
    }
    struct mark {
        const char *name;
        const char *want;
    };
    constexpr mark marks_of_replies[] = {
        {"auto-submitted", "auto-replied"}, {"precedence", "auto_reply"},
        {"x-autoreply", nullptr},           {"x-autorespond", nullptr},
        {"x-apple-action", "vacation"},
    };
    for (const mark &m : marks_of_replies) {
        const int r = field_starts(v, m.name, m.want);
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
