// Amazon SES's notification in JSON, as its notification service mails it: an object with
// "notificationType" ("Bounce", "Delivery", "Complaint"); for a bounce, "bounceType"
// ("Permanent", else a temporary or unknown failure) and "bouncedRecipients", an array of
// objects whose "emailAddress" is a failed recipient. The object may stand in the text
// itself or as a JSON string inside the service's envelope ("Message" : "{\"notificationType\"
// ..."), so a value is read past the quotes, escaped or not, up to the next quote or escape.
#include "byte.h"
#include "text.h"

namespace {

constexpr uint32_t marks_span = 1024;

bool marks(const notice_view &v) {
    const notice_span t = text_of(v);
    const notice_span head = text_head(t, marks_span);
    return text_has(head, "notificationType");
}

// The string value of the key found at t[k] (key given), or an empty span.
notice_span value_at(notice_span t, uint32_t k, const char *key) {
    uint32_t i = k;
    while (key[i - k] != 0) {
        ++i;
    }
    bool colon = false;
    while (i < t.n && (t.p[i] == '"' || t.p[i] == '\\' || t.p[i] == ' ' || t.p[i] == '\t' ||
                       (t.p[i] == ':' && !colon))) {
        colon = colon || t.p[i] == ':';
        ++i;
    }
    if (!colon) {
        return {t.p, 0};
    }
    const uint32_t b = i;
    while (i < t.n && t.p[i] != '"' && t.p[i] != '\\' && t.p[i] != '\n') {
        ++i;
    }
    return {t.p + b, i - b};
}

notice_span value_of(notice_span t, uint32_t from, const char *key) {
    const uint32_t k = from + notice_find(t.p + from, t.n - from, key);
    return k < t.n ? value_at(t, k, key) : notice_span{t.p, 0};
}

int read(const notice_view &v, notice_sink *s) {
    const notice_span t = text_of(v);
    const notice_span type = value_of(t, 0, "notificationType");
    if (notice_same(type, "delivery")) {
        notice_saw(s, notice_kind::delivery);
        return 1;
    }
    if (notice_same(type, "complaint")) {
        notice_saw(s, notice_kind::feedback);
        return 1;
    }
    if (!notice_same(type, "bounce")) {
        return 1;
    }
    const notice_span bounce = value_of(t, 0, "bounceType");
    if (!notice_same(bounce, "permanent")) {
        if (notice_same(bounce, "transient")) {
            notice_saw(s, notice_kind::delay);
        }
        return 1;
    }
    const uint32_t r = notice_find(t.p, t.n, "bouncedRecipients");
    if (r == t.n) {
        return 1;
    }
    const uint32_t open = r + byte_chr(t.p + r, t.n - r, '[');
    if (open == t.n) {
        return 1;
    }
    // The recipients' objects hold no arrays: the array ends at the first "]".
    const uint32_t close = open + byte_chr(t.p + open, t.n - open, ']');
    const notice_span list{t.p, close};
    const notice_span block{t.p + r, close - r + (close < t.n ? 1 : 0)};
    constexpr char key[] = "emailAddress";
    uint32_t i = open;
    while (i < list.n) {
        const uint32_t k = i + notice_find(list.p + i, list.n - i, key);
        if (k >= list.n) {
            break;
        }
        const notice_span a = value_at(list, k, key);
        if (a.n > 0 && !notice_failed_final(s, a.p, a.n, &block, 1)) {
            return 0;
        }
        i = k + sizeof key - 1;
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_amazon_ses{"amazon-ses", marks, read};
