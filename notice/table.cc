// The table of forms and the one read that runs them: the view of the message is built once
// (the top-level header fields and the text a bounce explains itself in), each form whose
// marks are present reads it, and every failed address is checked, made unique and recorded.
#include <stddef.h>

#include "byte.h"
#include "decide.h"
#include "form.h"
#include "own_words.h"
#include "str.h"
#include "text.h"

// The forms, each in a file of its own.
extern const notice_form notice_form_status;
extern const notice_form notice_form_failed_header;
extern const notice_form notice_form_sendmail;
extern const notice_form notice_form_v5sendmail;
extern const notice_form notice_form_postfix;
extern const notice_form notice_form_opensmtpd;
extern const notice_form notice_form_exim;
extern const notice_form notice_form_gmail;
extern const notice_form notice_form_notes;
extern const notice_form notice_form_domino;
extern const notice_form notice_form_x1;
extern const notice_form notice_form_colonlist;
extern const notice_form notice_form_x3;
extern const notice_form notice_form_x6;
extern const notice_form notice_form_mtanotice;
extern const notice_form notice_form_mimecast;
extern const notice_form notice_form_exchange2003;
extern const notice_form notice_form_office365;
extern const notice_form notice_form_zoho;
extern const notice_form notice_form_imail;
extern const notice_form notice_form_gmx;
extern const notice_form notice_form_messaging_server;
extern const notice_form notice_form_mfilter;
extern const notice_form notice_form_mailmarshal;
extern const notice_form notice_form_mailfoundry;
extern const notice_form notice_form_activehunter;
extern const notice_form notice_form_amazon_ses;
extern const notice_form notice_form_dragonfly;
extern const notice_form notice_form_yahoo;
extern const notice_form notice_form_ezweb;
extern const notice_form notice_form_kddi;
extern const notice_form notice_form_biglobe;
extern const notice_form notice_form_verizon;
extern const notice_form notice_form_amazonworkmail;
extern const notice_form notice_form_mxlogic;
extern const notice_form notice_form_feedback;
extern const notice_form notice_form_autoreply;
extern const notice_form notice_form_paragraphs;
extern const notice_form notice_form_general;

// One line per form, so that a form added is one line added.
// clang-format off
const notice_form *const notice_forms[] = {
    &notice_form_status,
    &notice_form_failed_header,
    &notice_form_sendmail,
    &notice_form_v5sendmail,
    &notice_form_postfix,
    &notice_form_opensmtpd,
    &notice_form_exim,
    &notice_form_gmail,
    &notice_form_notes,
    &notice_form_domino,
    &notice_form_x1,
    &notice_form_colonlist,
    &notice_form_x3,
    &notice_form_x6,
    &notice_form_mtanotice,
    &notice_form_mimecast,
    &notice_form_exchange2003,
    &notice_form_office365,
    &notice_form_zoho,
    &notice_form_imail,
    &notice_form_gmx,
    &notice_form_messaging_server,
    &notice_form_mfilter,
    &notice_form_mailmarshal,
    &notice_form_mailfoundry,
    &notice_form_activehunter,
    &notice_form_amazon_ses,
    &notice_form_dragonfly,
    &notice_form_yahoo,
    &notice_form_ezweb,
    &notice_form_kddi,
    &notice_form_biglobe,
    &notice_form_verizon,
    &notice_form_amazonworkmail,
    &notice_form_mxlogic,
    &notice_form_feedback,
    &notice_form_autoreply,
    &notice_form_paragraphs,
    &notice_form_general,
};
// clang-format on
const uint32_t notice_forms_count = sizeof notice_forms / sizeof notice_forms[0];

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

// The view's own copies of its header fields and its text, the top-level boundary, the
// checked address, the addresses recorded so far (each followed by a NUL, folded to lower
// case) with an open-addressed index of their offsets, and the text walk's state.
constinit stralloc from{};
constinit stralloc subject{};
constinit stralloc subject_words{};
constinit stralloc content_type{};
constinit stralloc top_boundary{};
constinit stralloc text{};
constinit stralloc mailbox{};
constinit stralloc seen{};
constinit stralloc seen_index{};  // uint32_t slots: offset + 1 into seen, 0 empty
constinit uint32_t seen_count = 0;
// The message's header, stored before every failure's blocks.
constinit notice_span header_block{};

uint32_t slots() {
    return seen_index.len / 4;
}

uint32_t slot_get(uint32_t i) {
    uint32_t v = 0;
    byte_copy(reinterpret_cast<char *>(&v), 4, seen_index.bytes + static_cast<size_t>(i) * 4);
    return v;
}

void slot_set(uint32_t i, uint32_t v) {
    byte_copy(seen_index.bytes + static_cast<size_t>(i) * 4, 4, reinterpret_cast<const char *>(&v));
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

uint32_t hash(const char *p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) {
        h = (h ^ static_cast<unsigned char>(lower(p[i]))) * 16777619u;
    }
    return h;
}

bool seen_equal(uint32_t off, const char *p, uint32_t n) {
    const char *s = seen.bytes + off;
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] != lower(p[i])) {
            return false;
        }
    }
    return s[n] == 0;
}

int index_reset(uint32_t count) {
    if (count > (1u << 28) || !stralloc_ready(&seen_index, 4 * count)) {
        return 0;
    }
    seen_index.len = 4 * count;
    for (uint32_t i = 0; i < count; ++i) {
        slot_set(i, 0);
    }
    return 1;
}

void index_put(uint32_t off) {
    const uint32_t n = str_len(seen.bytes + off);
    const uint32_t mask = slots() - 1;
    uint32_t i = hash(seen.bytes + off, n) & mask;
    while (slot_get(i) != 0) {
        i = (i + 1) & mask;
    }
    slot_set(i, off + 1);
}

// 1 when p[0, n) is new (and now seen), 0 when seen before, -1 when out of memory.
int remember(const char *p, uint32_t n) {
    const uint32_t mask = slots() - 1;
    uint32_t i = hash(p, n) & mask;
    for (uint32_t v = slot_get(i); v != 0; v = slot_get(i)) {
        if (seen_equal(v - 1, p, n)) {
            return 0;
        }
        i = (i + 1) & mask;
    }
    const uint32_t off = seen.len;
    if (!stralloc_readyplus(&seen, n + 1)) {
        return -1;
    }
    for (uint32_t k = 0; k < n; ++k) {
        seen.bytes[seen.len++] = lower(p[k]);
    }
    seen.bytes[seen.len++] = 0;
    ++seen_count;
    if (2 * seen_count > slots()) {
        // Grown to keep at most half the slots full: the offsets are put in afresh.
        if (!index_reset(2 * slots())) {
            return -1;
        }
        for (uint32_t o = 0; o < seen.len; o += str_len(seen.bytes + o) + 1) {
            index_put(o);
        }
    } else {
        slot_set(i, off + 1);
    }
    return 1;
}

int field_span(const notice_view &v, const char *name, stralloc *sa, notice_span *out) {
    sa->len = 0;
    const int r = notice_field(v.msg, v.top.body, name, sa);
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
    if (!notice_entity_at(msg, len, &v->top, &top_boundary)) {
        return 0;
    }
    if (!field_span(*v, "from", &from, &v->from) ||
        !field_span(*v, "subject", &subject, &v->subject) ||
        !field_span(*v, "content-type", &content_type, &v->content_type)) {
        return 0;
    }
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
    const int r = remember(mailbox.bytes, mailbox.len);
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
    return s->failure || s->failed_unnamed || s->saw != notice_kind::none;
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
    seen.len = 0;
    seen_count = 0;
    if (!index_reset(16)) {
        return -1;
    }
    notice_sink s{fn, ctx, &v, 0, false, false, false, false, {}, notice_kind::none};
    bool marked = false;
    for (uint32_t i = 0; i < count; ++i) {
        const notice_form &f = *table[i];
        if (!f.marks(v)) {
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
