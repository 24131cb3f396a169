// Amazon WorkMail's bounce (X-Mailer: Amazon WorkMail): a multipart/mixed message whose
// quoted-printable text part lists the recipients and then, below a line "Technical
// report:", writes the status fields of RFC 3464 into the text itself: the per-message
// fields, then a group per recipient, groups parted by blank lines. A group is read as in
// a status part: Action says what happened ("failed" for good, "delayed" a warning), the
// address is the Original-Recipient when it is a mailbox, else the Final-Recipient.
#include "byte.h"
#include "form.h"
#include "text.h"

namespace {

constexpr char report_line[] = "Technical report:";

constinit stralloc original{};
constinit stralloc final_address{};
constinit stralloc probe{};

// The text first: the header is searched only for a text with the report's line.
bool marks(const notice_view &v) {
    return v.has_text && text_has(text_head(v.text, 4096), report_line) &&
           text_header_has(v, "Amazon WorkMail");
}

enum class action { none, failed, delayed, delivered, other };

action action_of(notice_span t) {
    uint32_t e = 0;
    while (e < t.n && t.p[e] != ' ' && t.p[e] != '\t' && t.p[e] != ';' && t.p[e] != '(') {
        ++e;
    }
    const notice_span w{t.p, e};
    if (w.n == 0) {
        return action::none;
    }
    if (notice_same(w, "failed") || notice_same(w, "failure") || notice_same(w, "error") ||
        notice_same(w, "expired")) {
        return action::failed;
    }
    if (notice_same(w, "delayed")) {
        return action::delayed;
    }
    if (notice_same(w, "delivered") || notice_same(w, "relayed") || notice_same(w, "expanded")) {
        return action::delivered;
    }
    return action::other;
}

struct group {
    uint32_t start;
    action act;
    bool has_original;
    bool has_final;
};

// The value of the field named name on the line t ("Name: value"), trimmed.
bool field(notice_span t, const char *name, notice_span *value) {
    const uint32_t colon = byte_chr(t.p, t.n, ':');
    uint32_t k = colon;
    while (k > 0 && (t.p[k - 1] == ' ' || t.p[k - 1] == '\t')) {
        --k;
    }
    if (colon == t.n || !notice_same({t.p, k}, name)) {
        return false;
    }
    uint32_t s = colon + 1;
    while (s < t.n && (t.p[s] == ' ' || t.p[s] == '\t')) {
        ++s;
    }
    *value = {t.p + s, t.n - s};
    return true;
}

// A recipient field's value, "rfc822; ADDR" or a bare address, into out. 1, 0 for another
// address type, -1 out of memory.
int recipient(notice_span value, stralloc *out) {
    const uint32_t semi = byte_chr(value.p, value.n, ';');
    notice_span addr = value;
    if (semi < value.n) {
        notice_line whole{0, semi, semi};
        if (!notice_same(text_trim(value.p, whole), "rfc822")) {
            return 0;
        }
        addr = {value.p + semi + 1, value.n - semi - 1};
    }
    return stralloc_copyb(out, addr.p, addr.n) ? 1 : -1;
}

int end_group(const notice_view &v, notice_sink *s, const group &g, uint32_t end,
              notice_span intro) {
    if (g.act == action::delayed) {
        notice_saw(s, notice_kind::delay);
        return 1;
    }
    if (g.act == action::delivered) {
        notice_saw(s, notice_kind::delivery);
        return 1;
    }
    if (g.act != action::failed) {
        return 1;
    }
    const notice_span blocks[] = {intro, {v.text.p + g.start, end - g.start}};
    if (g.has_original) {
        const int m = notice_mailbox(original.bytes, original.len, &probe);
        if (m == -1) {
            return 0;
        }
        if (m == 1) {
            return notice_failed(s, original.bytes, original.len, blocks, 2);
        }
    }
    if (g.has_final) {
        return notice_failed(s, final_address.bytes, final_address.len, blocks, 2);
    }
    return 1;
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line l{};
    if (!text_line_with(p, n, 0, report_line, &l)) {
        return 1;
    }
    const notice_span intro{p, l.next};
    group g{0, action::none, false, false};
    bool in_group = false;
    uint32_t last = l.next;  // the end of the group's last line
    for (uint32_t i = l.next; i <= n;) {
        const notice_line f = i < n ? notice_line_at(p, n, i) : notice_line{n, n, n + 1};
        i = f.next;
        const notice_span t = text_trim(p, f);
        if (t.n == 0) {
            if (in_group && !end_group(v, s, g, last, intro)) {
                return 0;
            }
            in_group = false;
            continue;
        }
        if (!in_group) {
            g = group{f.start, action::none, false, false};
            in_group = true;
        }
        last = f.next < n ? f.next : n;
        if (p[f.start] == ' ' || p[f.start] == '\t') {
            continue;  // a field's continuation
        }
        notice_span value{};
        if (g.act == action::none && field(t, "Action", &value)) {
            g.act = action_of(value);
            continue;
        }
        const bool is_original = !g.has_original && field(t, "Original-Recipient", &value);
        if (is_original || (!g.has_final && field(t, "Final-Recipient", &value))) {
            stralloc *target = is_original ? &original : &final_address;
            target->len = 0;
            const int r = recipient(value, target);
            if (r == -1) {
                return 0;
            }
            (is_original ? g.has_original : g.has_final) = r == 1;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_amazonworkmail{"amazonworkmail", marks, read};
