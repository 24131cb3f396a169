// Independent reference versions of the handler's decoding and quoting rules, written
// plainly over std::string, against which the fuzz targets compare the real code. They
// share nothing with lib/ or handler/, so a fault has to be made twice to go unnoticed.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

namespace ref {

// The n bytes at p (p may be null when n is 0).
inline std::string bytes(const char *p, uint32_t n) {
    return n ? std::string(p, n) : std::string();
}

inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// s begins with p under ASCII case folding.
inline bool ci_starts(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) {
        return false;
    }
    for (size_t i = 0; i < p.size(); ++i) {
        if (fold(static_cast<unsigned char>(s[i])) != fold(static_cast<unsigned char>(p[i]))) {
            return false;
        }
    }
    return true;
}

inline bool ci_equal(std::string_view s, std::string_view t) {
    return s.size() == t.size() && ci_starts(s, t);
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Leading decimal digits of s: their count, and their value modulo 2^32 in *num.
inline size_t scan_number(std::string_view s, uint32_t *num) {
    uint64_t v = 0;
    size_t i = 0;
    while (i < s.size() && is_digit(s[i])) {
        v = (v * 10 + static_cast<uint64_t>(s[i] - '0')) & 0xffffffffu;
        ++i;
    }
    *num = static_cast<uint32_t>(v);
    return i;
}

inline std::string decimal(uint32_t u) {
    return std::to_string(u);
}

inline bool needs_quoting(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    static constexpr std::string_view specials = "!#$%&'*+-/=?^_`{|}~.";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(ch);
        if (!alnum && specials.find(ch) == std::string_view::npos) {
            return true;
        }
    }
    return s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos;
}

inline std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\r' || c == '\n' || c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

inline std::string quote(std::string_view s) {
    return needs_quoting(s) ? quoted(s) : std::string(s);
}

// The address with its local part (before the last "@") quoted when needed.
inline std::string quote2(std::string_view addr) {
    const size_t at = addr.rfind('@');
    if (at == std::string_view::npos) {
        return quote(addr);
    }
    return quote(addr.substr(0, at)) + std::string(addr.substr(at));
}

struct receipt_result {
    bool badverp = false;
    bool found = false;  // a return marker was found
    std::string addr;    // local@host, without a NUL
    uint32_t num = 0;
};

// The receipt sender: local part, "-return-" (any case) found at a hyphen after the first
// byte, the number, anything, "@", host.
inline receipt_result receipt(std::string_view snd) {
    receipt_result r;
    std::string_view local = snd, host;
    const size_t at = snd.rfind('@');
    if (at != std::string_view::npos) {
        local = snd.substr(0, at);
        host = snd.substr(at + 1);
    }
    for (size_t p = 1; p < local.size(); ++p) {
        if (local[p] == '-' && ci_starts(local.substr(p), "-return-")) {
            if (!scan_number(local.substr(p + 8), &r.num)) {
                r.badverp = true;
                r.num = 0;
                return r;
            }
            r.found = true;
            r.addr = std::string(local.substr(0, p)) + "@" + std::string(host);
            return r;
        }
    }
    return r;
}

// The bounce action: digits, then "-". Returns false when no hyphen follows the digits.
inline bool bounce_action(std::string_view act, uint32_t *num, size_t *rest) {
    const size_t i = scan_number(act, num);
    if (i >= act.size() || act[i] != '-') {
        return false;
    }
    *rest = i + 1;
    return true;
}

// The subscriber: the last "=" becomes "@".
inline std::string bounce_address(std::string_view rest) {
    const size_t eq = rest.rfind('=');
    if (eq == std::string_view::npos) {
        return std::string(rest);
    }
    return std::string(rest.substr(0, eq)) + "@" + std::string(rest.substr(eq + 1));
}

}  // namespace ref
