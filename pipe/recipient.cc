#include "recipient.h"

#include "case.h"
#include "str.h"

namespace {

// 1 when the n bytes at s begin with all of the NUL-terminated p, compared exactly.
int starts_exact(const char *s, uint32_t n, const char *p) {
    const uint32_t k = str_len(p);
    return k <= n && !str_diffn(s, p, k);
}

}  // namespace

uint32_t recipient_local(const char *rcpt, uint32_t n) {
    for (uint32_t i = n; i > 0; --i) {
        if (rcpt[i - 1] == '@') {
            return i - 1;
        }
    }
    return n;
}

int recipient_action(const char *local, uint32_t n, const char *listname, uint32_t *offset) {
    const uint32_t k = str_len(listname);
    // The list name is matched without regard to case, as the transfer agent may have
    // changed it; the markers are the program's own and must match as it matches them.
    if (k > n || case_diffb(local, k, listname)) {
        return 0;
    }
    const char *rest = local + k;
    const uint32_t left = n - k;
    constexpr const char *markers[] = {"-return-", "-digest-return-"};
    for (const char *marker : markers) {
        if (starts_exact(rest, left, marker)) {
            *offset = k + str_len(marker);
            return 1;
        }
    }
    return 0;
}
