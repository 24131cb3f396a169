// The bounces of Verizon's gateways to its phones. The picture gateway (vzwpix.com) writes
// "Message could not be delivered to mobile." and "Error: ...", then a summary of the
// returned message below "Original Message:" whose To line is the phone's address; as the
// To of a list's mail may be the list, it is taken only when it lies in the gateway's own
// domain. The text gateway (vtext.com) writes "Error: ..." and below it (under "Message
// details:") the envelope, where "RCPT TO:" is the failed address. Both send only final
// failures.
#include "byte.h"
#include "case.h"
#include "form.h"
#include "str.h"
#include "text.h"

namespace {

constexpr char mobile_line[] = "Message could not be delivered to mobile";

constinit stralloc phone{};

bool is_vtext(const notice_view &v) {
    return text_has(v.from, "@vtext.com");
}

bool marks(const notice_view &v) {
    if (!v.has_text) {
        return false;
    }
    if (text_has(v.from, ".vzwpix.com") || text_has(v.from, "@vzwpix.com")) {
        return text_has(text_head(v.text, 512), mobile_line);
    }
    return is_vtext(v) && text_has(text_head(v.text, 4096), "RCPT TO:");
}

// The domain of an address or of a From value: what follows its last "@", to a ">", a
// blank or the end.
notice_span domain_of(notice_span f) {
    uint32_t at = f.n;
    for (uint32_t i = f.n; i > 0; --i) {
        if (f.p[i - 1] == '@') {
            at = i - 1;
            break;
        }
    }
    if (at == f.n) {
        return {f.p, 0};
    }
    uint32_t e = at + 1;
    while (e < f.n && f.p[e] != '>' && f.p[e] != ' ') {
        ++e;
    }
    return {f.p + at + 1, e - at - 1};
}

// True when domain d is the sender's domain s or a parent of it ("vzwpix.com" of
// "m01.vzwpix.com"), a top-level domain alone excepted.
bool own_domain(notice_span d, notice_span s) {
    if (d.n == 0 || d.n > s.n || byte_chr(d.p, d.n, '.') == d.n) {
        return false;
    }
    if (case_diffb(d.p, d.n, s.p + s.n - d.n)) {
        return false;
    }
    return d.n == s.n || s.p[s.n - d.n - 1] == '.';
}

// The value of the first line that starts with field below the line `below`, itself below
// an "Error:" line: in below's paragraph, or anywhere after it when !same_paragraph. *end is
// where the paragraph of the field's line ends.
bool field_below(const char *p, uint32_t n, const char *below, const char *field,
                 bool same_paragraph, notice_span *value, uint32_t *end) {
    notice_line l{};
    if (!text_line_with(p, n, 0, "Error:", &l) || !text_line_with(p, n, l.start, below, &l)) {
        return false;
    }
    const uint32_t limit = same_paragraph ? text_paragraph_end(p, n, l.start) : n;
    if (!text_line_with(p, limit, l.start, field, &l)) {
        return false;
    }
    const uint32_t m = str_len(field);
    const notice_span t = text_trim(p, l);
    *value = {t.p + m, t.n - m};
    *end = text_paragraph_end(p, n, l.start);
    return true;
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_span value{};
    uint32_t end = 0;
    if (is_vtext(v)) {
        if (!field_below(p, n, "Error:", "RCPT TO:", false, &value, &end)) {
            return 1;
        }
        const notice_span block{p, end};
        return notice_failed(s, value.p, value.n, &block, 1);
    }
    if (!field_below(p, n, "Original Message:", "To:", true, &value, &end)) {
        return 1;
    }
    phone.len = 0;
    const int m = notice_mailbox(value.p, value.n, &phone);
    if (m != 1) {
        return m == -1 ? 0 : 1;
    }
    if (!own_domain(domain_of({phone.bytes, phone.len}), domain_of(v.from))) {
        return 1;
    }
    const notice_span block{p, end};
    return notice_failed(s, phone.bytes, phone.len, &block, 1);
}

}  // namespace

extern const notice_form notice_form_verizon{"verizon", marks, read};
