// The one read of a message: the view is built once (the top-level header fields, indexed
// in one pass, and the text a bounce explains itself in, cut where its own words end), each
// form of the table whose marks are present reads it, and every failed address is checked,
// weighed (decide.h), made unique (seen.h) and recorded.
#include <stddef.h>

#include "byte.h"
#include "decide.h"
#include "form.h"
#include "own_words.h"
#include "seen.h"
#include "str.h"
#include "text.h"

struct notice_sink {
    notice_record fn;
    void *ctx;
    const notice_view *v;
    int calls;
    bool failure;
    bool failed_unnamed;  // a form said a recipient failed, but named no mailbox
    bool structured;      // a status part or the failure header named a failed mailbox
    bool weighed;         // words holds what the message's own words say
    notice_words words;
    notice_kind saw;
};

namespace {

// The parts the view's walk records: a notification has a handful.
constexpr uint32_t parts_max = 64;
constinit notice_entity part_list[parts_max]{};

// The view's own copies of its header fields and its text, the top-level boundary and the
// checked address.
constinit stralloc from{};
constinit stralloc subject{};
constinit stralloc subject_words{};
constinit stralloc content_type{};
constinit stralloc to{};
constinit stralloc addressee{};
constinit stralloc top_boundary{};
constinit stralloc text{};
constinit stralloc mailbox{};
// The message's header, stored before every failure's blocks.
constinit notice_span header_block{};

// The names of notice_header, in its order.
constexpr const char *header_names[notice_headers] = {
    "from",        "subject",       "content-type",   "content-transfer-encoding",
    "to",          "message-id",    "auto-submitted", "precedence",
    "x-autoreply", "x-autorespond", "x-apple-action", "x-failed-recipients",
};

int field_span(const notice_view &v, notice_header h, stralloc *sa, notice_span *out) {
    sa->len = 0;
    const int r = notice_header_value(v, h, sa);
    if (r == -1) {
        return 0;
    }
    *out = {r == 1 ? sa->bytes : v.msg, r == 1 ? sa->len : 0};
    return 1;
}

struct text_search {
    notice_view *v;
    bool found;
    bool overflow;
    bool returned;  // a returned message's part came first: what follows is no own words
};

// Each part into the view's list, and the first text/* part as the text of a multipart
// message; message/* parts are not walked into, so a returned message's text is never
// taken. Past the list's room the walk goes on only until the text is found.
int text_part(void *ctx, const char *p, const notice_entity &part) {
    auto *t = static_cast<text_search *>(ctx);
    if (t->v->parts_count < parts_max) {
        part_list[t->v->parts_count++] = part;
    } else {
        t->overflow = true;
        if (t->found) {
            return 0;
        }
    }
    if (notice_is(part, "message", "rfc822") || notice_is(part, "text", "rfc822-headers") ||
        notice_is(part, "message", "global") || notice_is(part, "message", "global-headers")) {
        t->returned = true;
    }
    // A part that names no type is text/plain, but in a digest, where it is a message.
    const bool is_text = notice_is(part, "text", nullptr) ||
                         (part.type.n == 0 && !notice_is(t->v->top, "multipart", "digest"));
    if (t->found || t->returned || !is_text) {
        return 1;
    }
    if (!notice_decode(p, part, notice_text_max, &text)) {
        return -1;
    }
    t->found = true;
    t->v->text_entity = part;
    return 1;
}

// Where a message that names no type may still open as a multipart: some agents leave the
// top-level MIME fields out and write the parts all the same.
constexpr uint32_t untyped_look = 1024;
constexpr uint32_t untyped_lines = 8;
constexpr uint32_t boundary_max = 70;

// True when the line l of p holds only bytes of a header field's name and then a colon.
bool field_line(const char *p, const notice_line &l) {
    uint32_t i = l.start;
    while (i < l.end && p[i] > ' ' && p[i] < 0x7f && p[i] != ':') {
        ++i;
    }
    return i > l.start && i < l.end && p[i] == ':';
}

// For a message whose header names no type and no transfer encoding: when one of the first
// lines of its body is a delimiter ("--", then 1 to 70 bytes that are no blank and no dash
// first) followed by a part's header field or by the blank line of a part without one, the
// message is read as a multipart/mixed with that boundary. 1 when it is, 0 when not, -1 out
// of memory.
int untyped_multipart(notice_view *v) {
    if (v->top.type.n != 0 || v->top.enc != notice_encoding::identity) {
        return 0;
    }
    const char *p = v->msg + v->top.body;
    const uint32_t n = text_head({p, v->len - v->top.body}, untyped_look).n;
    uint32_t i = 0;
    for (uint32_t lines = 0; i < n && lines < untyped_lines; ++lines) {
        const notice_line l = notice_line_at(p, n, i);
        i = l.next;
        const uint32_t b = l.end - l.start;
        if (b < 3 || b - 2 > boundary_max || p[l.start] != '-' || p[l.start + 1] != '-' ||
            p[l.start + 2] == '-' || i >= n) {
            continue;
        }
        bool blank = false;
        for (uint32_t k = l.start; k < l.end && !blank; ++k) {
            blank = p[k] == ' ' || p[k] == '\t';
        }
        const notice_line h = notice_line_at(p, n, i);
        if (blank || (h.end != h.start && !field_line(p, h))) {
            continue;
        }
        if (!stralloc_copyb(&top_boundary, p + l.start + 2, b - 2)) {
            return -1;
        }
        v->top.type = {"multipart", 9};
        v->top.subtype = {"mixed", 5};
        return 1;
    }
    return 0;
}

// True when a line of p[0, n) starts with "--" and the boundary b (a delimiter cut at n is
// not seen).
bool delimiter_in(const char *p, uint32_t n, const stralloc &b) {
    if (b.len == 0) {
        return false;
    }
    for (uint32_t i = 0; i + 2 <= n; ++i) {
        if (p[i] == '-' && p[i + 1] == '-' && (i == 0 || p[i - 1] == '\n')) {
            uint32_t k = 0;
            while (k < b.len && i + 2 + k < n && p[i + 2 + k] == b.bytes[k]) {
                ++k;
            }
            if (k == b.len) {
                return true;
            }
        }
    }
    return false;
}

// For a multipart without a text part whose first text_delimiter_span bytes of body hold no
// delimiter line, the start of its body (see text_of), at most notice_text_max bytes.
notice_span bare_text(const notice_view &v) {
    const char *p = v.msg + v.top.body;
    const uint32_t n = v.len - v.top.body;
    const notice_span look = text_head({p, n}, text_delimiter_span);
    if (delimiter_in(look.p, look.n, *v.boundary)) {
        return {v.msg, 0};
    }
    return {p, n < notice_text_max ? n : notice_text_max};
}

// The own words of t into *own, the line that ended them into *ended.
void own_words(notice_span t, notice_span *own, notice_span *ended) {
    *own = notice_own_words(t);
    *ended = own->n < t.n ? text_trim(t.p, notice_line_at(t.p, t.n, own->n)) : notice_span{t.p, 0};
}

int make_view(notice_view *v, const char *msg, uint32_t len) {
    *v = notice_view{};
    v->msg = msg;
    v->len = len;
    v->boundary = &top_boundary;
    top_boundary.len = 0;
    const uint32_t body = notice_field_index(msg, len, header_names, notice_headers, v->field_at);
    for (uint32_t &at : v->field_at) {
        at = at < len ? at : body;
    }
    const auto line = [&](notice_header h) {
        const uint32_t at = notice_header_line(*v, h);
        return at < body ? at : len;
    };
    if (!notice_entity_from(msg, len, line(notice_header::content_type),
                            line(notice_header::content_transfer_encoding), body, &v->top,
                            &top_boundary)) {
        return 0;
    }
    if (!field_span(*v, notice_header::from, &from, &v->from) ||
        !field_span(*v, notice_header::subject, &subject, &v->subject) ||
        !field_span(*v, notice_header::content_type, &content_type, &v->content_type) ||
        !field_span(*v, notice_header::to, &to, &v->addressee)) {
        return 0;
    }
    addressee.len = 0;
    const int m = notice_mailbox(v->addressee.p, v->addressee.n, &addressee);
    if (m == -1) {
        return 0;
    }
    v->addressee = {m == 1 ? addressee.bytes : msg, m == 1 ? addressee.len : 0};
    if (!notice_decode_words(v->subject.p, v->subject.n, &subject_words)) {
        return 0;
    }
    v->subject = {subject_words.len > 0 ? subject_words.bytes : msg, subject_words.len};
    text.len = 0;
    if (untyped_multipart(v) == -1) {
        return 0;
    }
    if (notice_is(v->top, "multipart", nullptr)) {
        text_search t{v, false, false, false};
        v->parts = part_list;
        const int w = notice_parts(msg, len, v->top, top_boundary, text_part, &t);
        if (w == -1) {
            return 0;
        }
        v->has_text = t.found;
        v->parts_all = w == 1 && !t.overflow;
    } else if (v->top.type.n == 0 || notice_is(v->top, "text", nullptr)) {
        if (!notice_decode(msg, v->top, notice_text_max, &text)) {
            return 0;
        }
        v->has_text = true;
        v->text_entity = v->top;
    }
    // Only the notice's own words: what follows them is a returned or quoted message.
    own_words({v->has_text ? text.bytes : msg, v->has_text ? text.len : 0}, &v->text,
              &v->text_ended);
    v->bare_text = {msg, 0};
    v->bare_ended = {msg, 0};
    if (!v->has_text && notice_is(v->top, "multipart", nullptr)) {
        own_words(bare_text(*v), &v->bare_text, &v->bare_ended);
    }
    return 1;
}

}  // namespace

int notice_header_value(const notice_view &v, notice_header h, stralloc *out) {
    const uint32_t at = notice_header_line(v, h);
    if (at >= v.top.body) {
        return 0;
    }
    return notice_field(v.msg + at, v.top.body - at, header_names[static_cast<uint32_t>(h)], out);
}

int notice_each_part(const notice_view &v, notice_part_fn fn, void *ctx) {
    if (!v.parts_all) {
        return notice_parts(v.msg, v.len, v.top, *v.boundary, fn, ctx);
    }
    for (uint32_t i = 0; i < v.parts_count; ++i) {
        const int r = fn(ctx, v.msg, v.parts[i]);
        if (r != 1) {
            return r;
        }
    }
    return 1;
}

namespace {

// A failed recipient, final or from a text form's words.
int failed(notice_sink *s, const char *a, uint32_t n, const notice_span *blocks, uint32_t count,
           bool final) {
    mailbox.len = 0;
    const int m = notice_mailbox(a, n, &mailbox);
    if (m != 1) {
        s->failed_unnamed = s->failed_unnamed || m == 0;
        return m == -1 ? 0 : 1;
    }
    if (!final) {
        // Where the structured fields named the failed recipients, the text only confirms
        // them: an address they do not name is another's (quoted, or the sender's).
        if (s->structured) {
            return 1;
        }
        if (!s->weighed) {
            s->words = notice_message_words(*s->v);
            s->weighed = true;
        }
        if (notice_decide(s->words, blocks, count) == notice_verdict::temporary) {
            notice_saw(s, notice_kind::delay);
            return 1;
        }
    }
    s->failure = true;
    s->structured = s->structured || final;
    if (!s->fn) {
        return 1;
    }
    const int r = notice_seen_add(mailbox.bytes, mailbox.len);
    if (r != 1) {
        return r == -1 ? 0 : 1;
    }
    notice_span all[notice_blocks_max + 1];
    all[0] = header_block;
    uint32_t k = 1;
    for (uint32_t i = 0; i < count && i < notice_blocks_max; ++i) {
        if (blocks[i].n > 0) {
            all[k++] = blocks[i];
        }
    }
    ++s->calls;
    s->fn(s->ctx, mailbox.bytes, mailbox.len, all, k);
    return 1;
}

}  // namespace

int notice_failed(notice_sink *s, const char *a, uint32_t n, const notice_span *blocks,
                  uint32_t count) {
    return failed(s, a, n, blocks, count, false);
}

int notice_failed_final(notice_sink *s, const char *a, uint32_t n, const notice_span *blocks,
                        uint32_t count) {
    return failed(s, a, n, blocks, count, true);
}

void notice_saw(notice_sink *s, notice_kind k) {
    // A delay outweighs a delivery report, which outweighs the rest: a notification that
    // says both still says that mail is waiting.
    if (s->saw == notice_kind::none || k == notice_kind::delay ||
        (k == notice_kind::delivery && s->saw != notice_kind::delay)) {
        s->saw = k;
    }
}

bool notice_any(const notice_sink *s) {
    return s->failure || s->failed_unnamed ||
           (s->saw != notice_kind::none && s->saw != notice_kind::autoreply);
}

int notice_read(const char *msg, uint32_t len, notice_record fn, void *ctx, notice_kind *kind) {
    return notice_read_with(notice_forms, notice_forms_count, msg, len, fn, ctx, kind);
}

int notice_read_with(const notice_form *const *table, uint32_t count, const char *msg, uint32_t len,
                     notice_record fn, void *ctx, notice_kind *kind) {
    *kind = notice_kind::none;
    // A message stored with blank lines before its header (an empty header section, by the
    // letter) is read from the header that follows them.
    for (uint32_t i = 0; i < len;) {
        const notice_line l = notice_line_at(msg, len, i);
        if (l.end != l.start) {
            if (i > 0 && field_line(msg, l)) {
                msg += i;
                len -= i;
            }
            break;
        }
        i = l.next;
    }
    notice_view v;
    if (!make_view(&v, msg, len)) {
        return -1;
    }
    header_block = {msg, v.top.body};
    if (!notice_seen_reset()) {
        return -1;
    }
    notice_sink s{fn, ctx, &v, 0, false, false, false, false, {}, notice_kind::none};
    bool marked = false;
    for (uint32_t i = 0; i < count; ++i) {
        const notice_form &f = *table[i];
        if ((f.last_resort && s.failure) || !f.marks(v)) {
            continue;
        }
        marked = true;
        if (!f.read(v, &s)) {
            return -1;
        }
        if (s.failure && !fn) {
            break;
        }
    }
    // What no form found a failure in may still say what it is: a notice of a mail system
    // whose words say only that delivery goes on is a delay warning; a message with the
    // subject of an auto-reply is one.
    if (!s.failure && !s.failed_unnamed && s.saw == notice_kind::none) {
        if (marked || notice_from_mail_system(v)) {
            const notice_words w = s.weighed ? s.words : notice_message_words(v);
            if (w.delay && !w.final) {
                s.saw = notice_kind::delay;
            }
        }
        if (s.saw == notice_kind::none && notice_autoreply_subject(v)) {
            s.saw = notice_kind::autoreply;
        }
    }
    // A failure the message names without a mailbox makes it no plain non-failure.
    *kind = s.failure ? notice_kind::failure : s.failed_unnamed ? notice_kind::none : s.saw;
    return s.calls;
}

const char *notice_kind_text(notice_kind k) {
    switch (k) {
        case notice_kind::delay:
            return "delay warning";
        case notice_kind::delivery:
            return "delivery report";
        case notice_kind::feedback:
            return "feedback report";
        case notice_kind::autoreply:
            return "auto-reply";
        case notice_kind::none:
        case notice_kind::failure:
            break;
    }
    return nullptr;
}
