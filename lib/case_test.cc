/*
 * Holds the four comparison functions to exact results, first over every pair of byte values
 * against a separately written fold, then over hand-picked rows. The rows cover what single bytes
 * cannot show: strings of different length, embedded NUL bytes, and counts that end before the
 * text does.
 */
#include "case.h"

#include <ctype.h>
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Independent fold: the C library's tolower in the "C" locale (tests never set a locale)
// lowers exactly 'A' to 'Z'.
int folded(int c) {
    // tolower is defined only for EOF and unsigned char values, so the loops below pass their int
    // counters, not chars.
    return tolower(c);
}

// Every pair of byte values through all four functions: a fold that touches a byte outside
// 'A' to 'Z', or compares signed bytes, fails here.
TEST(Case, FoldOnAllByteValues) {
    // Both loops end once ten mismatches are recorded, so a broken fold does not report up to
    // 65536 pairs.
    int bad = 0;
    for (int a = 0; a < 256 && bad < 10; ++a) {
        for (int b = 0; b < 256 && bad < 10; ++b) {
            const char s[2] = {static_cast<char>(a), 0};
            const char t[2] = {static_cast<char>(b), 0};
            const int want = folded(a) - folded(b);
            if (case_diffb(s, 1, t) != want) {
                ADD_FAILURE() << "case_diffb " << a << " " << b << ": got " << case_diffb(s, 1, t)
                              << ", want " << want;
                ++bad;
            }
            // For the remaining functions 0 is the terminator, not data: with b at 0 the prefix is
            // empty and matches every s, whatever want says.
            if (a == 0 || b == 0) {
                continue;
            }
            if (case_diffs(s, t) != want) {
                ADD_FAILURE() << "case_diffs " << a << " " << b << ": got " << case_diffs(s, t)
                              << ", want " << want;
                ++bad;
            }
            const int same = want == 0;
            if (case_starts(s, t) != same || case_startb(s, 1, t) != same) {
                ADD_FAILURE() << "case_starts/case_startb " << a << " " << b << ": want " << same;
                ++bad;
            }
        }
    }
}

TEST(Case, Diffs) {
    struct row {
        const char *s;
        const char *t;
        int want;
    };
    // '@' and '`' are 32 apart, as are 0xc9 and 0xe9, just like a letter's two cases, yet must
    // stay different. "ab" against "ABC" ends with NUL against the folded 'c', giving -99.
    const row rows[] = {
        {"RECEIPT", "receipt", 0},     {"A", "[", 'a' - '['}, {"[", "a", '[' - 'a'},
        {"@", "`", '@' - '`'},         {"ab", "ABC", -'c'},   {"ABC", "ab", 'c'},
        {"\xc9", "\xe9", 0xc9 - 0xe9}, {"", "", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(case_diffs(r.s, r.t), r.want)
            << "case_diffs(\"" << r.s << "\", \"" << r.t << "\")";
    }
}

// case_diffb runs over exactly n positions, NUL bytes included.
TEST(Case, DiffbIgnoresNul) {
    EXPECT_LT(case_diffb(std::string("a\0x", 3).data(), 3, std::string("A\0y", 3).data()), 0);
    EXPECT_EQ(case_diffb(std::string("a\0x", 3).data(), 3, std::string("A\0X", 3).data()), 0);
    // The differing third byte lies beyond n.
    EXPECT_EQ(case_diffb("abc", 2, "ABd"), 0);
    EXPECT_EQ(case_diffb("x", 0, "y"), 0);
}

TEST(Case, StartbAndStarts) {
    struct row {
        const char *s;
        const char *p;
        uint32_t n;
        int want;
    };
    // A count of 0 hides the matching "x", while the full prefix with n one short, as in "X-AB"
    // with 4, must fail.
    const row rows[] = {
        {"", "", 0, 1},           {"x", "", 0, 1},          {"x", "x", 0, 0},
        {"X-AB", "x-abc", 4, 0},  {"X-ABC", "x-abc", 5, 1}, {"X-ABCD", "x-abc", 6, 1},
        {"X-ABD", "x-abc", 5, 0}, {"abc", "abc", 2, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(case_startb(r.s, r.n, r.p), r.want)
            << "case_startb(\"" << r.s << "\", " << r.n << ", \"" << r.p << "\")";
    }
    EXPECT_EQ(case_starts("Content-Type: x", "content-type:"), 1);
    EXPECT_EQ(case_starts("ABC", "aBc"), 1);
    EXPECT_EQ(case_starts("abc", ""), 1);
    EXPECT_EQ(case_starts("ab", "abc"), 0);
    EXPECT_EQ(case_starts("abd", "ABC"), 0);
}

}  // namespace
