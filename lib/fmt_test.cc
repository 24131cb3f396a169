/*
 * Checks number formatting against snprintf and scanning against hand-written rows, including the
 * bytes that must stay untouched.
 */
#include "fmt.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

static_assert(fmt_ulong_max == 10);

// Expectations from snprintf; the values sit on both sides of every change in digit count.
TEST(Fmt, UlongDigits) {
    std::vector<uint32_t> all = {0, 1, UINT32_MAX - 1, UINT32_MAX};
    // p has 64 bits because the last step takes it to 10000000000, more than uint32_t holds. The
    // pairs run from 9 and 10 to 999999999 and 1000000000.
    for (uint64_t p = 10; p <= 1000000000u; p *= 10) {
        all.push_back(static_cast<uint32_t>(p - 1));
        all.push_back(static_cast<uint32_t>(p));
    }
    for (const uint32_t u : all) {
        char want[16];
        const int wn = snprintf(want, sizeof want, "%u", u);
        char buf[16];
        // The filler exposes a write past the digits; 16 bytes leave room to look behind even a
        // ten-digit number.
        memset(buf, '*', sizeof buf);
        const uint32_t n = fmt_ulong(buf, u);
        EXPECT_EQ(std::string(buf, n), std::string(want, static_cast<size_t>(wn))) << u;
        EXPECT_EQ(buf[n], '*') << "byte after the digits of " << u << " was written";
        EXPECT_EQ(fmt_ulong(nullptr, u), n) << "count with a null buffer for " << u;
    }
}

TEST(Scan, UlongRows) {
    struct row {
        const char *s;
        uint32_t count;
        uint32_t value;
    };
    // Digits still count after the value wraps: 12345678901 gives count 11 and value 3755744309.
    // The byte 0xb7 is '7' with the top bit set and must end the number.
    const row rows[] = {
        {"0042x", 4, 42},
        {"", 0, 0},
        {"-1", 0, 0},
        {"+1", 0, 0},
        {" 1", 0, 0},
        {"/", 0, 0},  // '0' - 1
        {":", 0, 0},  // '9' + 1
        {"9", 1, 9},
        {"4294967295", 10, UINT32_MAX},
        {"4294967296", 10, 0},
        {"12345678901", 11, static_cast<uint32_t>(12345678901ull % (1ull << 32))},
        {"7\xb7", 1, 7},
    };
    for (const row &r : rows) {
        // No row expects 77, so a call that stores nothing fails even where the value should be 0.
        uint32_t v = 77;
        EXPECT_EQ(scan_ulong(r.s, &v), r.count) << "scan_ulong(\"" << r.s << "\")";
        EXPECT_EQ(v, r.value) << "scan_ulong(\"" << r.s << "\") must store its value";
    }
}

}  // namespace
