// Sequences of stralloc operations on four strings against a model that predicts content,
// length and the exact buffer size (an unallocated string gets exactly the request; a short
// buffer grows to n + n/8 + 30), the 'Z' end marker, and refusals of sizes past 32 bits that
// leave the string untouched.
#include <errno.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "alloc.h"
#include "reference.h"
#include "stralloc.h"

namespace {

constexpr int nstr = 4;
constexpr size_t max_len = 1 << 16;  // cat of one string to another doubles it

struct model {
    std::string content;
    bool has = false;
    uint32_t allocated = 0;

    void ready(uint32_t n) {
        if (!has) {
            has = true;
            allocated = n;
        } else if (n > allocated) {
            allocated = n + n / 8 + 30;
        }
    }
    void readyplus(uint32_t n) {
        ready(has ? static_cast<uint32_t>(content.size()) + n : n);
    }
    // The copy and cat operations: room for the bytes plus the end marker.
    void copy(const std::string &t) {
        ready(static_cast<uint32_t>(t.size()) + 1);
        content = t;
    }
    void cat(const std::string &t) {
        readyplus(static_cast<uint32_t>(t.size()) + 1);
        content += t;
    }
};

void check(const stralloc &sa, const model &m, bool marker) {
    FUZZ_CHECK((sa.bytes != nullptr) == m.has);
    if (!m.has) {
        return;
    }
    FUZZ_CHECK(sa.len == m.content.size());
    FUZZ_CHECK(sa.allocated == m.allocated);
    FUZZ_CHECK(sa.len <= sa.allocated);
    FUZZ_CHECK(reinterpret_cast<uintptr_t>(sa.bytes) % 16 == 0);
    FUZZ_CHECK(std::string_view(sa.bytes, sa.len) == m.content);
    if (marker) {
        FUZZ_CHECK(sa.allocated >= sa.len + 1);
        FUZZ_CHECK(sa.bytes[sa.len] == 'Z');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    stralloc s[nstr] = {};
    model m[nstr];
    size_t i = 0;
    auto take = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    // Up to n bytes of the input, as a string.
    auto take_bytes = [&](size_t n) {
        if (n > size - i) {
            n = size - i;
        }
        std::string b(reinterpret_cast<const char *>(data) + i, n);
        i += n;
        return b;
    };

    while (i < size) {
        const uint8_t op = take();
        const int a = op >> 4 & 3;
        const int b = op >> 6 & 3;
        stralloc &sa = s[a];
        model &ma = m[a];
        bool marker = false;
        switch (op & 15) {
            case 0: {
                const std::string t = take_bytes(take());
                FUZZ_CHECK(stralloc_copyb(&sa, t.data(), static_cast<uint32_t>(t.size())));
                ma.copy(t);
                marker = true;
                break;
            }
            case 1: {
                const std::string t = take_bytes(take());
                FUZZ_CHECK(stralloc_catb(&sa, t.data(), static_cast<uint32_t>(t.size())));
                ma.cat(t);
                marker = true;
                break;
            }
            case 2:
            case 3: {
                std::string t = take_bytes(take());
                t = t.substr(0, t.find('\0'));
                const std::string z = t + std::string(1, '\0');
                if ((op & 15) == 2) {
                    FUZZ_CHECK(stralloc_copys(&sa, z.c_str()));
                    ma.copy(t);
                } else {
                    FUZZ_CHECK(stralloc_cats(&sa, z.c_str()));
                    ma.cat(t);
                }
                marker = true;
                break;
            }
            case 4: {
                const char c = static_cast<char>(take());
                FUZZ_CHECK(stralloc_append(&sa, &c));
                ma.readyplus(1);
                ma.content += c;
                break;
            }
            case 5:
            case 6: {
                const uint32_t n = static_cast<uint32_t>(take()) << 8 | take();
                if ((op & 15) == 5) {
                    FUZZ_CHECK(stralloc_ready(&sa, n));
                    ma.ready(n);
                    FUZZ_CHECK(sa.allocated >= n);
                } else {
                    const uint32_t before = ma.has ? sa.len : 0;
                    FUZZ_CHECK(stralloc_readyplus(&sa, n));
                    ma.readyplus(n);
                    FUZZ_CHECK(sa.allocated >= before + n);
                }
                break;
            }
            case 7:
            case 8: {
                const std::string src = m[b].has ? m[b].content : std::string();
                if (a == b || ma.content.size() + src.size() > max_len) {
                    break;  // the source may not lie in the destination's own buffer
                }
                if ((op & 15) == 7) {
                    FUZZ_CHECK(stralloc_copy(&sa, &s[b]));
                    ma.copy(src);
                } else {
                    FUZZ_CHECK(stralloc_cat(&sa, &s[b]));
                    ma.cat(src);
                }
                marker = true;
                break;
            }
            case 9: {
                // Callers shorten a string by lowering len.
                const uint8_t k = take();
                if (ma.has) {
                    sa.len = static_cast<uint32_t>(k % (ma.content.size() + 1));
                    ma.content.resize(sa.len);
                }
                break;
            }
            case 10: {
                // A size past 32 bits is refused with ENOMEM and changes nothing.
                const uint32_t n = 0xfffffff0u | (take() & 15);
                const stralloc before = sa;
                errno = 0;
                FUZZ_CHECK(((op >> 6) & 1 ? stralloc_readyplus(&sa, n) : stralloc_ready(&sa, n)) ==
                           0);
                FUZZ_CHECK(errno == ENOMEM);
                FUZZ_CHECK(sa.bytes == before.bytes && sa.len == before.len);
                FUZZ_CHECK(!sa.bytes || sa.allocated == before.allocated);
                break;
            }
            default: {
                // After ready the whole buffer belongs to the caller, who sets len itself.
                const std::string t = take_bytes(take());
                FUZZ_CHECK(stralloc_ready(&sa, static_cast<uint32_t>(t.size())));
                ma.ready(static_cast<uint32_t>(t.size()));
                FUZZ_CHECK(sa.allocated >= t.size());
                for (size_t j = 0; j < t.size(); ++j) {
                    sa.bytes[j] = t[j];
                }
                sa.len = static_cast<uint32_t>(t.size());
                ma.content = t;
                break;
            }
        }
        check(sa, ma, marker);
    }
    for (int j = 0; j < nstr; ++j) {
        check(s[j], m[j], false);
        alloc_free(s[j].bytes);  // a pool block stays; a heap block goes back
    }
    return 0;
}
