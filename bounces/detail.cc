#include "detail.h"

#include <string.h>

#include "byte.h"
#include "case.h"
#include "form.h"
#include "notice.h"
#include "out.h"
#include "reason.h"
#include "str.h"
#include "text.h"

namespace {

// The words the reason is read from: enough for any reply, bounded for a long text part.
constexpr uint32_t words_max = 8 * 1024;

// The offset of the body: past the first empty line (LF or CRLF), or n.
uint32_t body_of(const char *t, uint32_t n) {
    for (uint32_t i = 0; i < n;) {
        const notice_line l = notice_line_at(t, n, i);
        if (l.end == l.start) {
            return l.next;
        }
        i = l.next;
    }
    return n;
}

// A paragraph of t from i: its end (the offset of the empty line that ends it, or n) and
// the offset after that empty line.
void paragraph_at(const char *t, uint32_t n, uint32_t i, uint32_t *end, uint32_t *next) {
    while (i < n) {
        const notice_line l = notice_line_at(t, n, i);
        if (l.end == l.start) {
            *end = i;
            *next = l.next;
            return;
        }
        i = l.next;
    }
    *end = n;
    *next = n;
}

struct found {
    const char *text;
    uint32_t text_len;
    const char *addr;
    uint32_t addr_len;
    bool any;
    bool matched;
    bool group;  // a status group named the recipient
    stralloc *status;
    stralloc *words;
    bool nomem;
    smtp_stage stage;   // the command the agent's text says the reply to this recipient answered
    uint32_t failures;  // the failed recipients the reader named
};

constinit stralloc field{};

constinit stralloc decoded{};

// The words of a block, up to words_max in all: a MIME part (a block that opens with its
// Content-Type field) decoded by its transfer encoding, anything else as it is.
int cat_words(stralloc *words, const char *p, uint32_t n) {
    if (words->len >= words_max) {
        return 1;
    }
    const uint32_t room = words_max - words->len;
    notice_entity e{};
    if (n > 13 && !case_diffb(p, 13, "content-type:") && notice_entity_at(p, n, &e, nullptr)) {
        decoded.len = 0;
        if (!notice_decode(p, e, room, &decoded)) {
            return 0;
        }
        return stralloc_catb(words, decoded.bytes, decoded.len) && stralloc_append(words, "\n");
    }
    return stralloc_catb(words, p, n < room ? n : room) && stralloc_append(words, "\n");
}

bool is_group(const notice_span &b) {
    return notice_field(b.p, b.n, "action", &field) == 1 ||
           notice_field(b.p, b.n, "final-recipient", &field) == 1;
}

// The status and the words of one recipient's blocks (blocks[0] is the message's header).
int take_blocks(found *f, const notice_span *blocks, uint32_t count) {
    f->status->len = 0;
    f->words->len = 0;
    f->group = false;
    for (uint32_t i = 1; i < count; ++i) {
        const notice_span &b = blocks[i];
        int r = notice_field(b.p, b.n, "status", &field);
        if (r == -1) {
            return 0;
        }
        uint32_t at = 0;
        uint32_t len = 0;
        if (r == 1 && !f->status->len && reason_find_code(field.bytes, field.len, &at, &len)) {
            if (!stralloc_copyb(f->status, field.bytes + at, len)) {
                return 0;
            }
        }
        r = notice_field(b.p, b.n, "diagnostic-code", &field);
        if (r == -1) {
            return 0;
        }
        if (r == 1 && !f->words->len) {
            // "smtp; 550 ...": the type before the semicolon is no part of the words.
            const uint32_t semi = byte_chr(field.bytes, field.len, ';');
            const uint32_t from = semi < field.len ? semi + 1 : 0;
            if (!stralloc_catb(f->words, field.bytes + from, field.len - from)) {
                return 0;
            }
        }
        if (is_group(b)) {
            f->group = true;
        }
    }
    // The agent's own text, where it names the recipient, may say at which step the reply
    // came ("in reply to end of DATA command"), which the status group does not; else its
    // transcript of the session.
    f->stage = smtp_stage::none;
    for (uint32_t i = 1; i < count && f->stage == smtp_stage::none; ++i) {
        const notice_span &b = blocks[i];
        const uint32_t at = notice_find(b.p, b.n, f->addr);
        if (f->addr_len && at < b.n) {
            const uint32_t end = text_paragraph_end(b.p, b.n, at);
            decoded.len = 0;
            if (!cat_one_line(&decoded, b.p + at, end - at, words_max)) {
                return 0;
            }
            f->stage = reason_stage(decoded.bytes, decoded.len);
        }
    }
    for (uint32_t i = 1; i < count && f->stage == smtp_stage::none; ++i) {
        if (!is_group(blocks[i])) {
            f->stage = reason_transcript(blocks[i].p, blocks[i].n);
        }
    }
    if (f->words->len) {
        return 1;
    }
    // No Diagnostic-Code: the words of the blocks that are no field group (a text form's
    // lines, a notification's human-readable part), the returned message's header left out.
    uint32_t last = count;
    if (f->group && count > 2) {
        last = count - 1;
    }
    for (uint32_t i = 1; i < last && f->words->len < words_max; ++i) {
        if (is_group(blocks[i])) {
            continue;
        }
        // A form may hand out only the line that names the address; the reply stands in
        // the lines under it, up to the end of the paragraph.
        uint32_t len = blocks[i].n;
        if (blocks[i].p >= f->text && blocks[i].p + len <= f->text + f->text_len) {
            const auto at = static_cast<uint32_t>(blocks[i].p - f->text);
            const uint32_t end = text_paragraph_end(f->text, f->text_len, at + len);
            len = end - at < words_max ? end - at : words_max;
        }
        if (!cat_words(f->words, blocks[i].p, len)) {
            return 0;
        }
    }
    return 1;
}

void on_failure(void *ctx, const char *addr, uint32_t n, const notice_span *blocks,
                uint32_t count) {
    auto *f = static_cast<found *>(ctx);
    ++f->failures;
    if (f->matched || f->nomem) {
        return;
    }
    const bool same = n == f->addr_len && !case_diffb(addr, n, f->addr);
    if (f->any && !same) {
        return;
    }
    f->any = true;
    f->matched = same;
    if (!take_blocks(f, blocks, count)) {
        f->nomem = true;
    }
}

constinit stralloc words{};
constinit stralloc shown{};
constinit stralloc flat{};
constinit stralloc boundary{};

// The reader's extract of a notification keeps the header, with its boundary, but none of
// the delimiter lines.
int extract_kind(const char *t, uint32_t n, const char **kind) {
    notice_entity e{};
    boundary.len = 0;
    if (!notice_entity_at(t, n, &e, &boundary)) {
        return 0;
    }
    *kind = "bounce";
    if (!boundary.len) {
        return 1;
    }
    field.len = 0;
    if (!stralloc_copys(&field, "\n--") || !stralloc_cat(&field, &boundary) ||
        !stralloc_append(&field, "")) {
        return 0;
    }
    const char *body = t + e.body - 1;
    const uint32_t len = n - e.body + 1;
    uint32_t i = 0;
    while (i + field.len - 1 <= len) {
        const uint32_t k = byte_chr(body + i, len - i, '\n');
        if (k == len - i) {
            break;
        }
        i += k;
        if (len - i >= field.len - 1 && !memcmp(body + i, field.bytes, field.len - 1)) {
            return 1;
        }
        ++i;
    }
    *kind = "report";
    return 1;
}

// True when w[0, n) holds a letter that is not part of the address: the words say more than
// whom they are about.
bool says_more(const char *w, uint32_t n, const char *addr, uint32_t addr_len) {
    for (uint32_t i = 0; i < n; ++i) {
        if (addr_len && i + addr_len <= n && !case_diffb(w + i, addr_len, addr)) {
            i += addr_len - 1;
            continue;
        }
        const char c = w[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

// The message's own text, when what names the recipient says nothing more: its first text
// part (or its body) decoded, up to the line where a returned message or another part begins.
int message_words(const char *t, uint32_t n, uint32_t body) {
    notice_entity e{};
    if (!notice_entity_at(t, n, &e, &boundary)) {
        return 0;
    }
    words.len = 0;
    if (e.type.n == 0 || notice_is(e, "text", nullptr)) {
        if (!notice_decode(t, e, words_max, &words)) {
            return 0;
        }
    } else if (notice_is(e, "multipart", nullptr) && boundary.len) {
        struct first_text {
            stralloc *out;
            int result;
        } ft{&words, 1};
        const int r = notice_parts(
            t, n, e, boundary,
            [](void *ctx, const char *p, const notice_entity &part) -> int {
                auto *f = static_cast<first_text *>(ctx);
                if (!notice_is(part, "text", nullptr)) {
                    return 1;
                }
                f->result = notice_decode(p, part, words_max, f->out);
                return 0;
            },
            &ft);
        if (r == -1 || !ft.result) {
            return 0;
        }
    } else if (!stralloc_copyb(&words, t + body, n - body < words_max ? n - body : words_max)) {
        return 0;
    }
    for (uint32_t i = 0; i < words.len;) {
        const notice_line l = notice_line_at(words.bytes, words.len, i);
        const uint32_t k = l.end - l.start;
        const char *s = words.bytes + l.start;
        // A heading of dashes that opens the text ("------- Failure Reasons -------") is no
        // delimiter, nor is a rule of dashes alone.
        if ((k >= 2 && s[0] == '-' && s[1] == '-' && l.start > 0 && says_more(s, k, "", 0)) ||
            (k >= 9 && !case_diffb(s, 9, "received:")) ||
            (k >= 12 && !case_diffb(s, 12, "return-path:"))) {
            words.len = l.start;
            break;
        }
        i = l.next;
    }
    return 1;
}

struct group_pick {
    const char *addr;
    uint32_t addr_len;
    bool any;
    bool matched;
    uint32_t start;
    uint32_t end;
    uint32_t first;  // where the first group starts
    bool seen;
};

int on_group(void *ctx, const notice_group &g) {
    auto *p = static_cast<group_pick *>(ctx);
    if (!p->seen && g.addr.n) {
        p->first = g.start;
        p->seen = true;
    }
    if (p->matched || g.act != notice_action::failed) {
        return 1;
    }
    const bool same = g.addr.n == p->addr_len && !case_diffb(g.addr.p, g.addr.n, p->addr);
    if (!p->any || same) {
        p->any = true;
        p->matched = same;
        p->start = g.start;
        p->end = g.end;
    }
    return 1;
}

// The status and words of the recipient's group in the extract b[0, n); the text before the
// first group when it gives no Diagnostic-Code. 1, 0 when no group names a failure, -1 out of
// memory.
int extract_words(const char *addr, uint32_t addr_len, const char *b, uint32_t n, stralloc *status,
                  smtp_stage *stage) {
    group_pick pick{addr, addr_len, false, false, 0, 0, n, false};
    if (!notice_field_groups(b, n, on_group, &pick)) {
        return -1;
    }
    words.len = 0;
    if (pick.any) {
        const char *g = b + pick.start;
        const uint32_t len = pick.end - pick.start;
        int r = notice_field(g, len, "status", &field);
        uint32_t at = 0;
        uint32_t k = 0;
        if (r == -1) {
            return -1;
        }
        if (r == 1 && reason_find_code(field.bytes, field.len, &at, &k) &&
            !stralloc_copyb(status, field.bytes + at, k)) {
            return -1;
        }
        r = notice_field(g, len, "diagnostic-code", &field);
        if (r == -1) {
            return -1;
        }
        if (r == 1) {
            const uint32_t semi = byte_chr(field.bytes, field.len, ';');
            const uint32_t from = semi < field.len ? semi + 1 : 0;
            if (!stralloc_catb(&words, field.bytes + from, field.len - from)) {
                return -1;
            }
        }
    }
    const uint32_t text_end = pick.first < n ? pick.first : n;
    const uint32_t at = addr_len ? notice_find(b, text_end, addr) : text_end;
    if (at < text_end) {
        decoded.len = 0;
        if (!cat_one_line(&decoded, b + at, text_paragraph_end(b, text_end, at) - at, words_max)) {
            return -1;
        }
        *stage = reason_stage(decoded.bytes, decoded.len);
    }
    if (*stage == smtp_stage::none) {
        *stage = reason_transcript(b, text_end);
    }
    if (!words.len && !cat_words(&words, b, text_end)) {
        return -1;
    }
    return pick.any ? 1 : 0;
}

// Drops the repeated reply code (and enhanced code) that opens each line of a reply over
// several lines ("550-5.7.1 ... potential 550-5.7.1 security issue"), so that its words read
// as one sentence; the first stays.
void join_reply_lines(stralloc *w) {
    uint32_t first = 0;
    if (!reason_find_reply(w->bytes, w->len, &first)) {
        return;
    }
    char code[3];
    byte_copy(code, 3, w->bytes + first);
    uint32_t out = first + 3;
    for (uint32_t i = first + 3; i < w->len;) {
        if (w->bytes[i - 1] == ' ' && i + 4 <= w->len && !memcmp(w->bytes + i, code, 3) &&
            (w->bytes[i + 3] == '-' || w->bytes[i + 3] == ' ')) {
            uint32_t j = i + 4;
            uint32_t at = 0;
            uint32_t len = 0;
            // A code stands right after the reply code: a short window is enough.
            const uint32_t window = w->len - j < 12 ? w->len - j : 12;
            if (reason_find_code(w->bytes + j, window, &at, &len) && at == 0) {
                j += len;
                while (j < w->len && w->bytes[j] == ' ') {
                    ++j;
                }
            }
            i = j;
            continue;
        }
        w->bytes[out++] = w->bytes[i++];
    }
    w->len = out;
}

// The status, the diagnostic and the reason from words (the recipient's), the class after.
int settle(detail *d, const char *addr, uint32_t addr_len, const char *reason, smtp_stage stage) {
    // One line, blanks and line ends folded to one space, so that a phrase folded over two
    // lines is found.
    flat.len = 0;
    if (!cat_one_line(&flat, words.bytes, words.len, words_max)) {
        return 0;
    }
    if (!stralloc_copy(&words, &flat)) {
        return 0;
    }
    if (!d->status.len) {
        uint32_t at = 0;
        uint32_t len = 0;
        if (reason_find_code(words.bytes, words.len, &at, &len)) {
            if (!stralloc_copyb(&d->status, words.bytes + at, len)) {
                return 0;
            }
        } else if (reason_find_reply(words.bytes, words.len, &at)) {
            if (!stralloc_copyb(&d->status, words.bytes + at, 3)) {
                return 0;
            }
        }
    }
    if (!stralloc_append(&d->status, "")) {
        return 0;
    }
    --d->status.len;
    if (!cat_one_line(&d->diagnostic, words.bytes, words.len, detail_diagnostic_max)) {
        return 0;
    }
    join_reply_lines(&words);
    // The address is no word on the failure ("filtered@...", "no-such-user@...").
    for (uint32_t i = 0; addr_len && i + addr_len <= words.len; ++i) {
        if (!case_diffb(words.bytes + i, addr_len, addr)) {
            memset(words.bytes + i, ' ', addr_len);
            i += addr_len - 1;
        }
    }
    d->reason = reason ? reason : reason_of(d->status.bytes, words.bytes, words.len, stage);
    d->klass = class_of(d->reason, d->status.bytes);
    return 1;
}

}  // namespace

int detail_read(const char *addr, uint32_t addr_len, const char *t, uint32_t n, detail *d) {
    d->status.len = 0;
    d->diagnostic.len = 0;
    words.len = 0;
    d->kind = "bounce";
    const char *reason = nullptr;
    const uint32_t body = body_of(t, n);

    // A bounce report's failure: the header, the intro (perhaps after "--" paragraphs), then
    // the paragraph that begins "<address>:".
    uint32_t i = body;
    uint32_t end = 0;
    uint32_t next = 0;
    for (;;) {
        paragraph_at(t, n, i, &end, &next);
        if (end - i >= 2 && t[i] == '-' && t[i + 1] == '-' && next < n) {
            i = next;
            continue;
        }
        break;
    }
    constexpr char intro[] = "Hi. This is the";
    bool paragraphs = end - i >= sizeof intro - 1 && !memcmp(t + i, intro, sizeof intro - 1);
    if (paragraphs) {
        paragraphs = false;
        for (i = next; i < n; i = next) {
            paragraph_at(t, n, i, &end, &next);
            if (t[i] != '<') {
                continue;
            }
            const notice_line first = notice_line_at(t, end, i);
            paragraphs = true;
            d->kind = "report";
            if (!stralloc_copyb(&words, t + first.next, end > first.next ? end - first.next : 0)) {
                return 0;
            }
            break;
        }
    }

    bool extract = false;
    smtp_stage stage = smtp_stage::none;
    uint32_t failures = 0;
    if (!paragraphs) {
        if (!extract_kind(t, n, &d->kind)) {
            return 0;
        }
        extract = !str_diff(d->kind, "report");
    }
    if (extract) {
        // The reader's extract of a notification: the text part, the per-message fields, the
        // recipient's group and the returned header, one after the other, without the
        // delimiters that made them parts.
        const int r = extract_words(addr, addr_len, t + body, n - body, &d->status, &stage);
        if (r == -1) {
            return 0;
        }
    } else if (!paragraphs) {
        found f{t,          n,      addr,  addr_len,         false, false, false,
                &d->status, &words, false, smtp_stage::none, 0};
        notice_kind kind = notice_kind::none;
        if (notice_read(t, n, on_failure, &f, &kind) == -1 || f.nomem) {
            return 0;
        }
        stage = f.stage;
        failures = f.failures;
        if (!f.any) {
            // What the reader saw that is no failure has a name of its own.
            if (kind == notice_kind::autoreply) {
                reason = "vacation";
            } else if (kind == notice_kind::delivery) {
                reason = "delivered";
            } else if (kind == notice_kind::feedback) {
                reason = "feedback";
            } else if (kind == notice_kind::delay) {
                reason = "delayed";
            }
            words.len = 0;
        }
    }

    bool from_message = false;
    if (!says_more(words.bytes, words.len, addr, addr_len) && !paragraphs && !extract) {
        if (!message_words(t, n, body)) {
            return 0;
        }
        from_message = true;
    }
    if (!settle(d, addr, addr_len, reason, stage)) {
        return 0;
    }
    // The recipient's lines said nothing usable: the notice's own text, when it names no
    // other recipient.
    if (!reason && !paragraphs && !extract && !from_message && failures == 1 &&
        !str_diff(d->reason, "undefined")) {
        if (!message_words(t, n, body)) {
            return 0;
        }
        const uint32_t kept = d->status.len;
        if (!stralloc_copy(&shown, &d->diagnostic)) {
            return 0;
        }
        d->diagnostic.len = 0;
        if (!settle(d, addr, addr_len, nullptr, stage)) {
            return 0;
        }
        if (!str_diff(d->reason, "undefined")) {
            // Nothing there either: the recipient's own lines stay what is shown.
            d->status.len = kept;
            d->status.bytes[kept] = 0;
            if (!stralloc_copy(&d->diagnostic, &shown)) {
                return 0;
            }
        }
    }
    d->klass = class_of(d->reason, d->status.bytes);
    return 1;
}
