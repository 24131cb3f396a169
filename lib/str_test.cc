#include "str.h"

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "byte.h"

namespace {

// Differences are taken on unsigned bytes: 0xE9 orders after 'a', and a string that ends
// first is smaller by the other's byte.
TEST(Str, DiffComparesUnsignedBytes) {
    struct row {
        const char *s;
        const char *t;
        int want;
    };
    const row rows[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"abd", "abc", 1},
        {"\xe9", "a", 0xe9 - 'a'},
        {"a", "\xe9", 'a' - 0xe9},
        {"A", "a", 'A' - 'a'},
    };
    for (const row &r : rows) {
        EXPECT_EQ(str_diff(r.s, r.t), r.want) << "str_diff(\"" << r.s << "\", \"" << r.t << "\")";
    }
}

TEST(Str, DiffnStopsAfterN) {
    struct row {
        const char *s;
        const char *t;
        uint32_t n;
        int want;
    };
    const row rows[] = {
        {"a", "b", 0, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"ab", "ab", 5, 0},
        {"ab", "abc", 5, -'c'},
        {"ab", "abc", 2, 0},
        {"\xe9", "a", 1, 0xe9 - 'a'},
        // A NUL that both share ends the comparison, whatever lies past it within n.
        {"ab\0x", "ab\0y", 4, 0},
        {"\0x", "\0y", 2, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(str_diffn(r.s, r.t, r.n), r.want)
            << "str_diffn(\"" << r.s << "\", \"" << r.t << "\", " << r.n << ")";
    }
}

// The byte argument is the low 8 bits of an int, so 0x161 and -23 name 'a' and 0xE9.
TEST(Str, ChrAndRchr) {
    struct row {
        const char *s;
        int ch;
        uint32_t first;
        uint32_t last;
    };
    const row rows[] = {
        {"a.b.c", '.', 1, 3},      {"abc", 'z', 3, 3},   {"", 'a', 0, 0},
        {"abc", 0, 3, 3},          {"aXa", 'a', 0, 2},   {"x\xe9y\xe9", 0xe9, 1, 3},
        {"x\xe9y\xe9", -23, 1, 3}, {"bab", 0x161, 1, 1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(str_chr(r.s, r.ch), r.first) << "str_chr(\"" << r.s << "\", " << r.ch << ")";
        EXPECT_EQ(str_rchr(r.s, r.ch), r.last) << "str_rchr(\"" << r.s << "\", " << r.ch << ")";
    }
}

TEST(Str, LenAndStart) {
    EXPECT_EQ(str_len(""), 0u);
    EXPECT_EQ(str_len("abc"), 3u);
    EXPECT_EQ(str_len("ab\0c"), 2u);
    struct row {
        const char *s;
        const char *p;
        int want;
    };
    const row rows[] = {
        {"", "", 1},      {"abc", "", 1},    {"abc", "ab", 1},  {"abc", "abc", 1},
        {"ab", "abc", 0}, {"abc", "abd", 0}, {"Abc", "abc", 0}, {"", "a", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(str_start(r.s, r.p), r.want) << "str_start(\"" << r.s << "\", \"" << r.p << "\")";
    }
}

TEST(Byte, ChrLooksAtExactlyNBytes) {
    struct row {
        std::string p;
        uint32_t n;
        int ch;
        uint32_t want;
    };
    const row rows[] = {
        {"abc", 3, 'c', 2},
        {"abxc", 2, 'c', 2},
        {"abc", 0, 'a', 0},
        {std::string("a\0b", 3), 3, 0, 1},
        {std::string("a\0b", 3), 3, 'b', 2},
        {"x\xe9", 2, -23, 1},
        {"x\xe9", 2, 0x1e9, 1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(byte_chr(r.p.data(), r.n, r.ch), r.want)
            << "byte_chr n " << r.n << " ch " << r.ch;
    }
}

// Each direction must be correct for the overlap it is used for: byte_copy moving down,
// byte_copyr moving up (the stream's refill moves bytes to the end of its buffer).
TEST(Byte, CopiesHandleTheirOverlap) {
    char down[] = "abcdef";
    byte_copy(down, 4, down + 2);
    EXPECT_STREQ(down, "cdefef");
    char up[] = "abcdef";
    byte_copyr(up + 2, 4, up);
    EXPECT_STREQ(up, "ababcd");
    char apart[4] = "xyz";
    byte_copy(apart, 0, nullptr);
    byte_copyr(apart, 0, nullptr);
    EXPECT_STREQ(apart, "xyz");
    byte_copy(apart, 3, "123");
    EXPECT_STREQ(apart, "123");
    byte_copyr(apart, 2, "45");
    EXPECT_STREQ(apart, "453");
}

}  // namespace
