// The delivery status notification: the first message/delivery-status (or
// message/global-delivery-status) part of the top-level multipart, or of a multipart nested
// in it, never one inside a returned message, or the message itself when it is one; also
// under the type message/xdelivery-status. The part is decoded from base64 or
// quoted-printable when it says so; its first field group holds the per-message fields, each
// later one a recipient's. A group ends at a blank line or a line of blanks, or where the
// next recipient's fields begin without one (see starts_group). The group reader is shared
// (notice_field_groups): a form that finds the same fields in a text reads them with it.
#include "byte.h"
#include "chars.h"
#include "form.h"
#include "text.h"

namespace {

// The decoded status part, one unfolded field, and the address of the current group before
// and after its escapes are decoded.
constinit stralloc decoded{};
constinit stralloc field{};
constinit stralloc raw_address{};
constinit stralloc original{};
constinit stralloc final_address{};
constinit stralloc probe{};

void put_utf8(char *out, uint32_t *k, uint32_t cp) {
    if (cp < 0x80) {
        out[(*k)++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[(*k)++] = static_cast<char>(0xc0 | (cp >> 6));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out[(*k)++] = static_cast<char>(0xe0 | (cp >> 12));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out[(*k)++] = static_cast<char>(0xf0 | (cp >> 18));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[(*k)++] = static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The escapes "\x{" 1 to 6 hex digits "}" of a utf-8 address become the character in UTF-8
// (the subscriber list holds the address that way); an escape that names no character
// (past U+10FFFF, a surrogate) or is not closed is kept as it stands. Every escape is at
// least 5 bytes and gives at most 4, so out needs no more room than the input. 1, 2 when an
// escape named a control character (the address is then none: a line feed or a tab would
// pass the mailbox check as a blank and be dropped, or end a line early), 0 out of memory.
int decode_utf8_escapes(const char *p, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    uint32_t i = 0;
    bool control = false;
    while (i < n) {
        if (p[i] == '\\' && n - i >= 5 && p[i + 1] == 'x' && p[i + 2] == '{') {
            uint32_t j = i + 3;
            uint32_t cp = 0;
            while (j < n && j - (i + 3) < 7 && notice_hex(p[j]) >= 0) {
                cp = cp * 16 + static_cast<uint32_t>(notice_hex(p[j]));
                ++j;
            }
            const uint32_t digits = j - (i + 3);
            if (digits >= 1 && digits <= 6 && j < n && p[j] == '}' && cp <= 0x10ffff &&
                (cp < 0xd800 || cp > 0xdfff)) {
                control = control || cp < 0x20 || cp == 0x7f;
                put_utf8(out->bytes, &k, cp);
                i = j + 1;
                continue;
            }
        }
        out->bytes[k++] = p[i++];
    }
    out->len = k;
    return control ? 2 : 1;
}

// The address type of a recipient field, letters and digits only, folded: "rfc822" for
// rfc822, RFC822, rfc/822 and rfc-822; "utf8" for utf-8 and UTF8.
bool type_is(const char *p, uint32_t n, const char *want) {
    uint32_t k = 0;
    uint32_t level = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '(') {
            ++level;
            continue;
        }
        if (level > 0) {
            level -= c == ')' ? 1 : 0;
            continue;
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            if (c == '/' || c == '-' || c == '_' || notice_blank(c)) {
                continue;
            }
            return false;
        }
        if (want[k] != c) {
            return false;
        }
        ++k;
    }
    return want[k] == 0;
}

// A recipient field's value v[0, n) into out as a candidate for the mailbox check: the part
// after the type of rfc822 or utf-8 (a value without a type counts as rfc822), escapes of
// utf-8 decoded. 1, 0 for another type or an empty value, -1 out of memory.
int recipient_value(const char *v, uint32_t n, stralloc *out) {
    out->len = 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        used += v[i] != ' ' && v[i] != '\t' && v[i] != '\r' && v[i] != '\n' ? 1 : 0;
    }
    if (used == 0) {
        return 0;
    }
    const uint32_t semi = byte_chr(v, n, ';');
    if (semi == n) {
        return stralloc_copyb(out, v, n) ? 1 : -1;
    }
    if (type_is(v, semi, "rfc822")) {
        return stralloc_copyb(out, v + semi + 1, n - semi - 1) ? 1 : -1;
    }
    if (!type_is(v, semi, "utf8")) {
        return 0;
    }
    if (!stralloc_copyb(&raw_address, v + semi + 1, n - semi - 1)) {
        return -1;
    }
    const int d = decode_utf8_escapes(raw_address.bytes, raw_address.len, out);
    return d == 0 ? -1 : d == 1 ? 1 : 0;
}

// Failures in the spellings agents write: "expired" is an agent that gave up. An empty value
// is none, so that a later Action field can still speak.
notice_action action_of(const char *v, uint32_t n) {
    uint32_t i = 0;
    while (i < n && notice_space(v[i])) {
        ++i;
    }
    uint32_t j = i;
    while (j < n && !notice_space(v[j]) && v[j] != ';' && v[j] != '(') {
        ++j;
    }
    if (j == i) {
        return notice_action::none;
    }
    const notice_span w{v + i, j - i};
    if (notice_same(w, "failed") || notice_same(w, "failure") || notice_same(w, "error") ||
        notice_same(w, "expired")) {
        return notice_action::failed;
    }
    if (notice_same(w, "delayed")) {
        return notice_action::delayed;
    }
    // "deliverable" is an agent's answer to a request to verify the address.
    if (notice_same(w, "delivered") || notice_same(w, "relayed") || notice_same(w, "expanded") ||
        notice_same(w, "deliverable")) {
        return notice_action::delivered;
    }
    return notice_action::other;
}

struct group {
    uint32_t start = 0;
    notice_action act = notice_action::none;
    bool has_original = false;  // a mailbox type and a value
    bool has_final = false;
    bool seen_original = false;  // the field, whatever it holds
    bool seen_final = false;
    bool action_after_final = false;
};

int field_is(const char *f, uint32_t len, const char *name, uint32_t *value) {
    const uint32_t colon = byte_chr(f, len, ':');
    if (colon == len) {
        return 0;
    }
    uint32_t k = colon;
    while (k > 0 && notice_blank(f[k - 1])) {
        --k;
    }
    if (!notice_same({f, k}, name)) {
        return 0;
    }
    *value = colon + 1;
    return 1;
}

int unfold(const char *v, uint32_t n, stralloc *out) {
    if (!stralloc_ready(out, n)) {
        return 0;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (v[i] != '\r' && v[i] != '\n') {
            out->bytes[k++] = v[i];
        }
    }
    out->len = k;
    return 1;
}

// Some agents write the groups with no blank line between them. A recipient field of a kind
// the group already holds begins the next recipient's group, and so does an
// Original-Recipient after a Final-Recipient and the Action below it (the next group's
// fields in the order Original, Final, Action). An Original-Recipient after an Action that
// stood before the Final-Recipient is the same group's (Action, Final, Original).
bool starts_group(const char *f, uint32_t len, const group &g) {
    uint32_t value = 0;
    return (g.seen_final && field_is(f, len, "final-recipient", &value)) ||
           ((g.seen_original || g.action_after_final) &&
            field_is(f, len, "original-recipient", &value));
}

// A field of a recipient group, f[0, len) with its continuation lines.
int group_field(const char *f, uint32_t len, group *g) {
    uint32_t value = 0;
    if (g->act == notice_action::none && field_is(f, len, "action", &value)) {
        g->act = action_of(f + value, len - value);
        g->action_after_final = g->seen_final;
        return 1;
    }
    const bool is_original = field_is(f, len, "original-recipient", &value);
    const bool is_final = !is_original && field_is(f, len, "final-recipient", &value);
    if (!is_original && !is_final) {
        return 1;
    }
    if (!unfold(f + value, len - value, &field)) {
        return 0;
    }
    // An empty field is none: the next one of its kind still belongs to the group.
    bool empty = true;
    for (uint32_t i = 0; i < field.len && empty; ++i) {
        empty = notice_space(field.bytes[i]);
    }
    bool &seen = is_original ? g->seen_original : g->seen_final;
    seen = seen || !empty;
    stralloc *target = is_original ? &original : &final_address;
    const int r = recipient_value(field.bytes, field.len, target);
    if (r == -1) {
        return 0;
    }
    (is_original ? g->has_original : g->has_final) = r == 1;
    return 1;
}

// The end of a group: the address the list mailed is the original recipient when it is a
// mailbox (an x400 or unknown-type original, or junk in it, leaves the final one to speak).
int end_group(const group &g, uint32_t end, bool first, notice_group_fn fn, void *ctx) {
    notice_group out{g.start, end, g.act, {}, first};
    if (g.has_original) {
        probe.len = 0;
        const int m = notice_mailbox(original.bytes, original.len, &probe);
        if (m == -1) {
            return 0;
        }
        if (m == 1) {
            out.addr = {original.bytes, original.len};
        }
    }
    if (out.addr.n == 0 && g.has_final) {
        out.addr = {final_address.bytes, final_address.len};
    }
    return fn(ctx, out);
}

}  // namespace

int notice_field_groups(const char *p, uint32_t n, notice_group_fn fn, void *ctx) {
    group g;
    bool first = true;
    bool in_group = false;
    uint32_t i = 0;
    while (i < n) {
        const notice_line l = notice_line_at(p, n, i);
        i = l.next;
        if (text_blank(p, l)) {
            if (in_group) {
                // The blank line that ends it is included.
                if (!end_group(g, l.next, first, fn, ctx)) {
                    return 0;
                }
                first = false;
                in_group = false;
            }
            continue;
        }
        if (!in_group) {
            g = group{};
            g.start = l.start;
            in_group = true;
        }
        if (notice_blank(p[l.start])) {
            continue;  // a continuation with no field before it
        }
        uint32_t end = l.end;
        while (i < n && notice_blank(p[i])) {
            const notice_line c = notice_line_at(p, n, i);
            if (text_blank(p, c)) {
                break;
            }
            end = c.end;
            i = c.next;
        }
        if (starts_group(p + l.start, end - l.start, g)) {
            if (!end_group(g, l.start, first, fn, ctx)) {
                return 0;
            }
            first = false;
            g = group{};
            g.start = l.start;
        }
        if (!group_field(p + l.start, end - l.start, &g)) {
            return 0;
        }
    }
    return in_group ? end_group(g, n, first, fn, ctx) : 1;
}

int notice_group_yield(notice_sink *s, const notice_group &g, const notice_span *blocks,
                       uint32_t count) {
    if (g.act == notice_action::delayed) {
        notice_saw(s, notice_kind::delay);
        return 1;
    }
    if (g.act == notice_action::delivered) {
        notice_saw(s, notice_kind::delivery);
        return 1;
    }
    if (g.act != notice_action::failed) {
        return 1;
    }
    // No address to take (an x400 recipient, say): the message still says one failed.
    return notice_failed_final(s, g.addr.p, g.addr.n, blocks, count);
}

namespace {

struct reading {
    const notice_view *v;
    notice_sink *sink;
    notice_span text;         // the human-readable part, as it stands in the message
    notice_span per_message;  // the first field group
    notice_span returned;     // the returned message's header
    const char *fields;       // the decoded (or raw) status part
    bool found;
};

// The per-message group has no Action, unless an agent wrote the first recipient's fields
// into it without the blank line; those are then stored once.
int status_group(void *ctx, const notice_group &g) {
    auto &r = *static_cast<reading *>(ctx);
    const notice_span own{r.fields + g.start, g.end - g.start};
    if (g.first) {
        r.per_message = own;
    }
    const notice_span per = g.first ? notice_span{} : r.per_message;
    const notice_span blocks[] = {r.text, per, own, r.returned};
    return notice_group_yield(r.sink, g, blocks, sizeof blocks / sizeof blocks[0]);
}

// The header of a returned message (message/rfc822, text/rfc822-headers), without its body.
notice_span returned_header(const char *p, const notice_entity &part) {
    const char *b = p + part.body;
    const uint32_t n = part.end - part.body;
    uint32_t i = 0;
    while (i < n) {
        const notice_line l = notice_line_at(b, n, i);
        i = l.next;
        if (l.end == l.start) {
            break;
        }
    }
    return {b, i};
}

int status_part(void *ctx, const char *p, const notice_entity &part) {
    auto &r = *static_cast<reading *>(ctx);
    if (r.found) {
        if (notice_is(part, "message", "rfc822") || notice_is(part, "text", "rfc822-headers") ||
            notice_is(part, "message", "global") || notice_is(part, "message", "global-headers")) {
            r.returned = returned_header(p, part);
            return 0;
        }
        return 1;
    }
    if (!notice_is_status(part)) {
        return 1;
    }
    r.found = true;
    // Read once the returned message is known, so that every failure stores its header:
    // the walk goes on to it (or to the end) first.
    decoded.len = 0;
    if (!notice_decode(p, part, part.end - part.body, &decoded)) {
        return -1;
    }
    return 1;
}

// A multipart, or a message that is itself the status fields.
bool marks(const notice_view &v) {
    return (notice_is(v.top, "multipart", nullptr) && v.boundary->len > 0) ||
           notice_is_status(v.top);
}

int read(const notice_view &v, notice_sink *s) {
    reading r{&v, s, {}, {}, {}, nullptr, false};
    if (v.has_text) {
        // The text part as it stands, its body cut where the view's decoded text is: the
        // agent explains the failure in its first lines, and each failure stores this again.
        const notice_entity &t = v.text_entity;
        const uint32_t body = t.end - t.body < notice_text_max ? t.end - t.body : notice_text_max;
        r.text = {v.msg + t.header, t.body - t.header + body};
    }
    if (notice_is_status(v.top)) {
        decoded.len = 0;
        if (!notice_decode(v.msg, v.top, v.top.end - v.top.body, &decoded)) {
            return 0;
        }
        r.found = true;
    } else if (notice_each_part(v, status_part, &r) == -1) {
        return 0;
    }
    if (!r.found) {
        return 1;
    }
    r.fields = decoded.bytes;
    return notice_field_groups(decoded.bytes, decoded.len, status_group, &r);
}

}  // namespace

extern const notice_form notice_form_status{"status", marks, read};
