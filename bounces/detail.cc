#include "detail.h"

#include <string.h>

#include "byte.h"
#include "case.h"
#include "form.h"
#include "notice.h"
#include "out.h"
#include "reason.h"
#include "str.h"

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
    const char *addr;
    uint32_t addr_len;
    bool any;
    bool matched;
    bool group;  // a status group named the recipient
    stralloc *status;
    stralloc *words;
    bool nomem;
};

constinit stralloc field{};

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
        const uint32_t room = words_max - f->words->len;
        if (!stralloc_catb(f->words, blocks[i].p, blocks[i].n < room ? blocks[i].n : room) ||
            !stralloc_append(f->words, "\n")) {
            return 0;
        }
    }
    return 1;
}

void on_failure(void *ctx, const char *addr, uint32_t n, const notice_span *blocks,
                uint32_t count) {
    auto *f = static_cast<found *>(ctx);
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

    if (!paragraphs) {
        found f{addr, addr_len, false, false, false, &d->status, &words, false};
        notice_kind kind = notice_kind::none;
        if (notice_read(t, n, on_failure, &f, &kind) == -1 || f.nomem) {
            return 0;
        }
        if (!extract_kind(t, n, &d->kind)) {
            return 0;
        }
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
            // The body's first bytes are all there is to go on.
            const uint32_t len = n - body < words_max ? n - body : words_max;
            if (!stralloc_copyb(&words, t + body, len)) {
                return 0;
            }
        }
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
    d->reason = reason ? reason : reason_of(d->status.bytes, words.bytes, words.len);
    d->klass = class_of(d->reason, d->status.bytes);
    return 1;
}
