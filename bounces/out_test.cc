/*
 * Checks the text helpers and the SHA-256 functions against fixed expected strings. The text cases
 * are tables of rows, and a failing comparison prints the input of its row. No test writes to
 * standard output or needs another to run first.
 */
#include "out.h"

#include <string>

#include <gtest/gtest.h>

#include "sha256.h"

namespace {

using std::string;

// Fits cat_visible and cat_json, which share this signature; cat_one_line takes a limit too and is
// called directly.
string with(int (*f)(stralloc *, const char *, uint32_t), const string &in) {
    stralloc sa{};
    EXPECT_EQ(f(&sa, in.data(), static_cast<uint32_t>(in.size())), 1);
    // Empty output may leave sa.bytes null, so the string is not built from it then.
    return sa.len ? string(sa.bytes, sa.len) : string();
}

TEST(Out, TextIsShownWithoutRawControlBytes) {
    struct row {
        // A string, since an input may hold a NUL; the escaped results never do, so C strings
        // serve for them.
        string in;
        const char *visible;
        const char *json;
    };
    // The explicit 13 keeps the bytes after the embedded NUL. The CSI literal is split before "2J"
    // because a hex escape would otherwise take in the 2 as another digit.
    const row rows[] = {
        {"plain", "plain", "\"plain\""},
        {"a\"b\\c", "a\"b\\\\c", "\"a\\\"b\\\\c\""},
        {string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f",
         "\"nul\\u0000esc\\u001b del\\u007f\""},
        {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        // A C1 control (here CSI) as UTF-8; the first character past them stays.
        {"csi\xc2\x9b"
         "2J\xc2\xa0",
         "csi\\xc2\\x9b2J\xc2\xa0", "\"csi\\u009b2J\xc2\xa0\""},
        // Bytes outside well-formed UTF-8: an overlong form, a lone continuation, a
        // surrogate, a cut sequence.
        {"\xc0\xaf|\x80|\xed\xa0\x80|\xe2\x82", "\\xc0\\xaf|\\x80|\\xed\\xa0\\x80|\\xe2\\x82",
         "\"\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
         "\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(with(cat_visible, r.in), r.visible) << r.in;
        EXPECT_EQ(with(cat_json, r.in), r.json) << r.in;
    }
}

TEST(Out, OneLineIsBounded) {
    struct row {
        string in;
        uint32_t max;
        const char *want;
    };
    // With a limit of 6, six bytes pass whole and a seventh brings the cut. In the last row the
    // fifth byte is the lead of a two-byte sequence, so the cut moves back to four.
    const row rows[] = {
        {"  550 5.1.1\r\n   user\tunknown \n", 100, "550 5.1.1 user unknown"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef..."},
        // The cut keeps a UTF-8 sequence whole.
        {"abcd\xc3\xa9xyz", 5, "abcd..."},
    };
    for (const row &r : rows) {
        stralloc sa{};
        ASSERT_EQ(cat_one_line(&sa, r.in.data(), static_cast<uint32_t>(r.in.size()), r.max), 1);
        EXPECT_EQ(string(sa.bytes, sa.len), r.want) << r.in;
    }
}

TEST(Out, TimesAndScores) {
    stralloc sa{};
    ASSERT_TRUE(cat_time(&sa, 0) && cat_time(&sa, 1767225599) && cat_score(&sa, 2.5) &&
                cat_score(&sa, 0.25) && cat_score(&sa, 5));
    // Everything is appended to one stralloc without separators, so 2.5, 0.25 and 5 read as
    // "2.50.255".
    EXPECT_EQ(string(sa.bytes, sa.len), "1970-01-01T00:00:00Z2025-12-31T23:59:59Z2.50.255");
}

string hex(const string &in) {
    sha256 s{};
    sha256_init(&s);
    // In uneven pieces, so that the block boundaries fall inside a call.
    for (size_t i = 0; i < in.size(); i += 7) {
        // Blocks are 64 bytes, so the tenth piece, bytes 63 to 69, crosses the first boundary.
        // Empty input makes no update call at all.
        sha256_update(&s, in.data() + i, static_cast<uint32_t>(std::min<size_t>(7, in.size() - i)));
    }
    unsigned char d[sha256_size];
    sha256_final(&s, d);
    string out;
    for (unsigned char c : d) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

TEST(Out, Sha256KnownAnswers) {
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the padding and length no longer fit in the same block, so a second one is
    // needed.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes is exactly 15625 blocks, so the padding fills a block of its own.
    EXPECT_EQ(hex(string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
