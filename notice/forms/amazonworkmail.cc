// Amazon WorkMail's bounce (X-Mailer: Amazon WorkMail): a multipart/mixed message whose
// quoted-printable text part lists the recipients and then, below a line "Technical
// report:", writes the status fields of RFC 3464 into the text itself: the per-message
// fields, then a group per recipient. The groups are read as those of a status part.
#include "form.h"
#include "text.h"

namespace {

constexpr char report_line[] = "Technical report:";

// The text first: the header is searched only for a text with the report's line.
bool marks(const notice_view &v) {
    return v.has_text && text_has(text_head(v.text, 4096), report_line) &&
           text_header_has(v, "Amazon WorkMail");
}

struct reading {
    notice_sink *sink;
    notice_span intro;   // the text down to the report's line
    const char *fields;  // where the report's fields begin
};

int group(void *ctx, const notice_group &g) {
    const auto &r = *static_cast<const reading *>(ctx);
    const notice_span blocks[] = {r.intro, {r.fields + g.start, g.end - g.start}};
    return notice_group_yield(r.sink, g, blocks, 2);
}

int read(const notice_view &v, notice_sink *s) {
    const char *p = v.text.p;
    const uint32_t n = v.text.n;
    notice_line l{};
    if (!text_line_with(p, n, 0, report_line, &l)) {
        return 1;
    }
    reading r{s, {p, l.next}, p + l.next};
    return notice_field_groups(p + l.next, n - l.next, group, &r);
}

}  // namespace

extern const notice_form notice_form_amazonworkmail{"amazonworkmail", marks, read};
