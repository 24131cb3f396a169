// Address quoting: the byte classes of quote_need on every byte value, the full-stop rules,
// and the quoted text of quote and quote2.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "store.h"
#include "stralloc.h"

namespace {

using std::string;

// The atom set written out from scratch, not from the quoting code's table.
bool independent_atom(int c) {
    if (c >= 128) {
        return false;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != 0 && strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr;
}

bool independent_need(const string &s) {
    if (s.empty()) {
        return false;
    }
    for (unsigned char c : s) {
        if (!independent_atom(c)) {
            return true;
        }
    }
    return s.front() == '.' || s.back() == '.' || s.find("..") != string::npos;
}

int need(const string &s) {
    return quote_need(s.data(), static_cast<uint32_t>(s.size()));
}

string as_string(const stralloc &sa) {
    return string(sa.bytes ? sa.bytes : "", sa.len);
}

string quoted(const string &in) {
    stralloc src{};
    stralloc out{};
    EXPECT_EQ(stralloc_copyb(&src, in.data(), static_cast<uint32_t>(in.size())), 1);
    EXPECT_EQ(quote(&out, &src), 1);
    return as_string(out);
}

string quoted2(const string &addr) {
    stralloc out{};
    EXPECT_EQ(quote2(&out, addr.c_str()), 1);
    return as_string(out);
}

// A single full stop needs quoting (it is both first and last); every other byte needs it
// exactly when it is outside the atom set, NUL and the 8-bit bytes included.
TEST(QuoteNeed, EverySingleByte) {
    for (int c = 0; c < 256; ++c) {
        const string s(1, static_cast<char>(c));
        const int want = independent_need(s) ? 1 : 0;
        EXPECT_EQ(need(s), want) << "byte " << c;
    }
}

// Every pair of bytes: the byte classes combine, and ".." and a leading or trailing dot
// need quoting whatever stands beside them.
TEST(QuoteNeed, EveryPairOfBytes) {
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const string s{static_cast<char>(a), static_cast<char>(b)};
            if (need(s) != (independent_need(s) ? 1 : 0) && ++mismatches <= 10) {
                ADD_FAILURE() << "bytes " << a << ", " << b << ": got " << need(s);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(QuoteNeed, FullStopsAndLength) {
    struct row {
        string in;
        int want;
    };
    const row rows[] = {
        {"", 0},
        {"joe", 0},
        {"j.o.e", 0},
        {"a.b", 0},
        {".joe", 1},
        {"joe.", 1},
        {"jo..e", 1},
        {"a.b..c", 1},
        {"...", 1},
        {"a.b.c.", 1},
        {string(1000, 'x') + ".." + "y", 1},
        {string(1000, 'x') + "." + "y", 0},
        {string("jo\0e", 4), 1},  // counted, not NUL-terminated: the NUL is seen
        {"joe smith", 1},
        {"joe@host", 1},
    };
    for (const row &c : rows) {
        EXPECT_EQ(need(c.in), c.want) << "input \"" << c.in << "\"";
    }
    // Only the counted bytes are looked at: a trailing dot past the count does not matter.
    EXPECT_EQ(quote_need("joe.", 3), 0);
    EXPECT_EQ(quote_need(".", 0), 0);
}

TEST(Quote, Table) {
    struct row {
        string in;
        string want;
    };
    const row rows[] = {
        {"", ""},
        {"joe", "joe"},
        {"j.o.e", "j.o.e"},
        {"joe smith", "\"joe smith\""},
        {".joe", "\".joe\""},
        {"jo..e", "\"jo..e\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"a\rb\nc", "\"a\\\rb\\\nc\""},
        {"\r\n\"\\", "\"\\\r\\\n\\\"\\\\\""},
        {"\t", "\"\t\""},  // other control bytes go inside the quotes unescaped
        {string("a\0b", 3), string("\"a\0b\"", 5)},
        {"\xe9\xff", "\"\xe9\xff\""},
        {"a@b", "\"a@b\""},
    };
    for (const row &c : rows) {
        EXPECT_EQ(quoted(c.in), c.want) << "input \"" << c.in << "\"";
    }
}

// The worst case doubles every byte: the reserved room of 2n + 2 is exactly used.
TEST(Quote, EveryByteEscaped) {
    const string in(100000, '"');
    string want = "\"";
    for (size_t i = 0; i < in.size(); ++i) {
        want += "\\\"";
    }
    want += "\"";
    EXPECT_EQ(quoted(in), want);
}

// The target is set, not appended to, both on the copy and on the quoted path.
TEST(Quote, ReplacesTarget) {
    stralloc out{};
    ASSERT_EQ(stralloc_copys(&out, "previous content"), 1);
    stralloc src{};
    ASSERT_EQ(stralloc_copys(&src, "a b"), 1);
    ASSERT_EQ(quote(&out, &src), 1);
    EXPECT_EQ(as_string(out), "\"a b\"");
    ASSERT_EQ(stralloc_copys(&src, "ab"), 1);
    ASSERT_EQ(quote(&out, &src), 1);
    EXPECT_EQ(as_string(out), "ab");
    ASSERT_EQ(stralloc_copys(&out, "previous content"), 1);
    ASSERT_EQ(quote2(&out, "x y@h"), 1);
    EXPECT_EQ(as_string(out), "\"x y\"@h");
}

// quote2 splits at the last at sign, quotes the local part when needed and copies the rest.
TEST(Quote2, Table) {
    struct row {
        string in;
        string want;
    };
    const row rows[] = {
        {"joe@host", "joe@host"},
        {"joe smith@host", "\"joe smith\"@host"},
        {"joe.@host", "\"joe.\"@host"},
        {"a@b@host", "\"a@b\"@host"},
        {"@host", "@host"},
        {"@", "@"},
        {"joe@", "joe@"},
        {"a b@", "\"a b\"@"},
        {"joe", "joe"},
        {"joe smith", "\"joe smith\""},
        {"", ""},
        {"joe@ho st", "joe@ho st"},
        {"joe@a@b c", "\"joe@a\"@b c"},
        {"jo\"e@h\"st", "\"jo\\\"e\"@h\"st"},
        {"j\re@host", "\"j\\\re\"@host"},
    };
    for (const row &c : rows) {
        EXPECT_EQ(quoted2(c.in), c.want) << "input \"" << c.in << "\"";
    }
}

}  // namespace
