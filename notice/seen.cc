// The seen-set (seen.h): the addresses recorded so far, each folded to lower case and
// followed by a NUL, with an open-addressed index of their offsets that grows to keep at
// most half its slots full, so that a message naming many recipients costs linear time.
#include "seen.h"

#include <stddef.h>

#include "byte.h"
#include "str.h"
#include "stralloc.h"

namespace {

constinit stralloc seen{};
constinit stralloc seen_index{};  // uint32_t slots: offset + 1 into seen, 0 empty
constinit uint32_t seen_count = 0;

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

}  // namespace

int notice_seen_add(const char *p, uint32_t n) {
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

int notice_seen_reset() {
    seen.len = 0;
    seen_count = 0;
    return index_reset(16);
}
