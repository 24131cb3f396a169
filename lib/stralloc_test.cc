#include "stralloc.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alloc.h"
#include "errtext.h"
#include "test_support.h"

namespace {

constexpr uint64_t grown(uint64_t n) {
    return n + n / 8 + 30;
}
// Smallest request whose grown size leaves 32 bits; one less grows to exactly UINT32_MAX,
// which then cannot be rounded up to a block size.
constexpr uint32_t grow_wraps = 3817748681u;
static_assert(grown(grow_wraps) == uint64_t{1} << 32);
static_assert(grown(grow_wraps - 1) == UINT32_MAX);

std::string content(const stralloc &sa) {
    return std::string(sa.bytes, sa.len);
}

struct growth_case {
    const char *name;
    uint32_t first;  // stralloc_ready on the zero record
    uint32_t len;    // then set by the caller, as after filling the buffer directly
    bool plus;       // then stralloc_readyplus (true) or stralloc_ready (false) ...
    uint32_t n;      // ... of n
    uint32_t want;   // allocated afterwards
};

// The first request allocates exactly; a request that does not fit grows to m + m/8 + 30
// (m = n, or len + n for readyplus) and carries the whole previous buffer, not only len
// bytes, over to the new one.
TEST(Stralloc, GrowthSizes) {
    const growth_case cases[] = {
        {"ready(0) then readyplus(1)", 0, 0, true, 1, 31},
        {"ready(0) then readyplus(5)", 0, 0, true, 5, 35},
        {"readyplus counts len", 10, 10, true, 1, 42},
        {"readyplus just fits", 10, 4, true, 6, 10},
        {"readyplus one past", 10, 4, true, 7, 42},
        {"ready ignores len", 10, 10, false, 10, 10},
        {"ready one past", 100, 0, false, 101, 143},
        {"ready large", 1000, 7, false, 1001, 1156},
    };
    for (const growth_case &c : cases) {
        SCOPED_TRACE(c.name);
        stralloc sa{};
        ASSERT_EQ(stralloc_ready(&sa, c.first), 1);
        ASSERT_NE(sa.bytes, nullptr);
        EXPECT_EQ(sa.allocated, c.first) << "first ready must allocate exactly";
        EXPECT_EQ(sa.len, 0u);
        const std::string fill = pattern(c.first, 3);
        if (c.first) {
            memcpy(sa.bytes, fill.data(), c.first);
        }
        sa.len = c.len;
        const char *before = sa.bytes;
        ASSERT_EQ(c.plus ? stralloc_readyplus(&sa, c.n) : stralloc_ready(&sa, c.n), 1);
        EXPECT_EQ(sa.allocated, c.want);
        EXPECT_EQ(sa.len, c.len);
        EXPECT_EQ(std::string(sa.bytes, c.first), fill) << "previous buffer not carried over";
        if (c.want == c.first) {
            EXPECT_EQ(sa.bytes, before) << "a request that fits must not move the buffer";
        }
    }
}

// Step one of readyplus works on n alone: an unallocated record's len is not added.
TEST(Stralloc, UnallocatedGetsExactlyTheRequest) {
    for (const uint32_t n : {0u, 1u, 7u, 5000u}) {
        SCOPED_TRACE(n);
        stralloc a{};
        ASSERT_EQ(stralloc_ready(&a, n), 1);
        EXPECT_TRUE(a.bytes != nullptr && a.allocated == n && a.len == 0);
        stralloc b{nullptr, 3, 0};
        ASSERT_EQ(stralloc_readyplus(&b, n), 1);
        EXPECT_TRUE(b.bytes != nullptr && b.allocated == n && b.len == 0)
            << "got allocated " << b.allocated << " len " << b.len << ", want " << n << " 0";
    }
}

TEST(Stralloc, CopyAndCatLeaveMarker) {
    stralloc sa{};
    ASSERT_EQ(stralloc_cats(&sa, "abc"), 1);
    EXPECT_EQ(sa.allocated, 4u);
    EXPECT_EQ(content(sa), "abc");
    EXPECT_EQ(sa.bytes[3], 'Z');

    ASSERT_EQ(stralloc_catb(&sa, "de", 2), 1);
    EXPECT_EQ(sa.allocated, 36u);
    EXPECT_EQ(content(sa), "abcde");
    EXPECT_EQ(sa.bytes[5], 'Z');

    ASSERT_EQ(stralloc_copyb(&sa, "x\0y", 3), 1);
    EXPECT_EQ(sa.allocated, 36u) << "a copy that fits must not grow";
    EXPECT_EQ(content(sa), std::string("x\0y", 3));
    EXPECT_EQ(sa.bytes[3], 'Z');

    stralloc other{};
    ASSERT_EQ(stralloc_copys(&other, "12"), 1);
    ASSERT_EQ(stralloc_cat(&sa, &other), 1);
    EXPECT_EQ(content(sa), std::string("x\0y12", 5));
    EXPECT_EQ(sa.bytes[5], 'Z');
    ASSERT_EQ(stralloc_copy(&sa, &other), 1);
    EXPECT_EQ(content(sa), "12");
    EXPECT_EQ(sa.bytes[2], 'Z');

    // An unallocated source has a null buffer and len 0.
    const stralloc none{};
    ASSERT_EQ(stralloc_cat(&sa, &none), 1);
    EXPECT_EQ(content(sa), "12");
    EXPECT_EQ(sa.bytes[2], 'Z');
    stralloc fresh{};
    ASSERT_EQ(stralloc_copy(&fresh, &none), 1);
    ASSERT_NE(fresh.bytes, nullptr);
    EXPECT_EQ(fresh.len, 0u);
    EXPECT_EQ(fresh.allocated, 1u);
    EXPECT_EQ(fresh.bytes[0], 'Z');

    // catb on an unallocated string is copyb: exactly n + 1 bytes.
    stralloc cat_first{};
    ASSERT_EQ(stralloc_catb(&cat_first, "hello", 5), 1);
    EXPECT_EQ(cat_first.allocated, 6u);
    EXPECT_EQ(content(cat_first), "hello");
    EXPECT_EQ(cat_first.bytes[5], 'Z');
}

// The marker needs a byte of its own: text that exactly fills the room (len + n ==
// allocated) must grow the string, or 'Z' would land one past the allocation. One byte less
// fits as it is, marker included.
TEST(Stralloc, TextThatFillsTheRoomLeavesRoomForMarker) {
    struct row {
        const char *name;
        bool copy;  // copyb of n, or catb of n onto 4 bytes
        uint32_t n;
        uint32_t want;  // allocated afterwards, from 10
    };
    const row rows[] = {
        {"cat one short", false, 5, 10},
        {"cat exactly fills", false, 6, static_cast<uint32_t>(grown(4 + 6 + 1))},
        {"cat one past", false, 7, static_cast<uint32_t>(grown(4 + 7 + 1))},
        {"copy one short", true, 9, 10},
        {"copy exactly fills", true, 10, static_cast<uint32_t>(grown(10 + 1))},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        stralloc sa{};
        ASSERT_EQ(stralloc_ready(&sa, 10), 1);
        memcpy(sa.bytes, "abcd", 4);
        sa.len = 4;
        const std::string text = pattern(r.n, 1);
        ASSERT_EQ(
            r.copy ? stralloc_copyb(&sa, text.data(), r.n) : stralloc_catb(&sa, text.data(), r.n),
            1);
        EXPECT_EQ(sa.allocated, r.want);
        EXPECT_LT(sa.len, sa.allocated) << "no room left for the marker";
        EXPECT_EQ(content(sa), r.copy ? text : "abcd" + text);
        EXPECT_EQ(sa.bytes[sa.len], 'Z');
    }
}

TEST(Stralloc, AppendWritesNoMarker) {
    stralloc sa{};
    ASSERT_EQ(stralloc_ready(&sa, 20), 1);
    memset(sa.bytes, '.', 20);
    ASSERT_EQ(stralloc_copys(&sa, "abc"), 1);
    ASSERT_EQ(stralloc_append(&sa, "d"), 1);
    EXPECT_EQ(content(sa), "abcd") << "the appended byte takes the marker's place";
    EXPECT_EQ(sa.bytes[4], '.') << "append wrote a byte past the new end";

    ASSERT_EQ(stralloc_append(&sa, ""), 1);
    EXPECT_EQ(sa.len, 5u);
    EXPECT_STREQ(sa.bytes, "abcd") << "an appended NUL makes a C string";

    // Growth on append: len == allocated == 10 asks for 11, grown to 11 + 1 + 30.
    stralloc full{};
    ASSERT_EQ(stralloc_ready(&full, 10), 1);
    memcpy(full.bytes, "0123456789", 10);
    full.len = 10;
    ASSERT_EQ(stralloc_append(&full, "x"), 1);
    EXPECT_EQ(full.allocated, 42u);
    EXPECT_EQ(content(full), "0123456789x");
}

struct refusal_case {
    const char *name;
    bool allocated;  // start from "abc" in a 16-byte buffer, or from the zero record
    std::function<int(stralloc *)> op;
};

// Size arithmetic that would leave 32 bits (n + 1, len + n, the growth, the step to a
// multiple of 16) is refused like a heap without memory, before anything changes.
TEST(Stralloc, RefusalsPast32BitsChangeNothing) {
    const char src[] = "xyz";
    const refusal_case cases[] = {
        {"copyb n + 1", true, [&](stralloc *sa) { return stralloc_copyb(sa, src, UINT32_MAX); }},
        {"catb n + 1", true, [&](stralloc *sa) { return stralloc_catb(sa, src, UINT32_MAX); }},
        {"catb len + n + 1", true,
         [&](stralloc *sa) { return stralloc_catb(sa, src, UINT32_MAX - 3); }},
        {"readyplus len + n", true,
         [](stralloc *sa) { return stralloc_readyplus(sa, UINT32_MAX - 2); }},
        {"readyplus growth", true,
         [](stralloc *sa) { return stralloc_readyplus(sa, UINT32_MAX - 3); }},
        {"ready growth", true, [](stralloc *sa) { return stralloc_ready(sa, grow_wraps); }},
        {"ready growth rounding", true,
         [](stralloc *sa) { return stralloc_ready(sa, grow_wraps - 1); }},
        {"ready largest", true, [](stralloc *sa) { return stralloc_ready(sa, UINT32_MAX); }},
        {"unallocated copyb n + 1", false,
         [&](stralloc *sa) { return stralloc_copyb(sa, src, UINT32_MAX); }},
        {"unallocated catb n + 1", false,
         [&](stralloc *sa) { return stralloc_catb(sa, src, UINT32_MAX); }},
        {"unallocated ready rounding", false,
         [](stralloc *sa) { return stralloc_ready(sa, UINT32_MAX - 15); }},
        {"unallocated readyplus rounding", false,
         [](stralloc *sa) { return stralloc_readyplus(sa, UINT32_MAX); }},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        stralloc sa{};
        if (c.allocated) {
            ASSERT_EQ(stralloc_ready(&sa, 16), 1);
            ASSERT_EQ(stralloc_copys(&sa, "abc"), 1);
        }
        const stralloc before = sa;
        errno = 0;
        EXPECT_EQ(c.op(&sa), 0);
        EXPECT_EQ(errno, error_nomem);
        EXPECT_EQ(sa.bytes, before.bytes);
        EXPECT_EQ(sa.len, before.len);
        if (c.allocated) {
            EXPECT_EQ(sa.allocated, before.allocated);
            EXPECT_EQ(std::string(sa.bytes, 4), "abcZ");
        }
    }
}

TEST(Stralloc, HeapRefusalLeavesStringUnchanged) {
    if (under_asan) {
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning null";
    }
    EXPECT_CHILD_OK({
        stralloc sa{};
        child_check(stralloc_copys(&sa, "abc") == 1, "copys failed");
        const stralloc before = sa;
        limit_heap();
        errno = 0;
        child_check(stralloc_readyplus(&sa, refused_heap_request) == 0, "readyplus succeeded");
        child_check(errno == error_nomem, "readyplus: errno is not error_nomem");
        child_check(sa.bytes == before.bytes && sa.len == 3 && sa.allocated == before.allocated,
                    "refused growth changed the record");
        child_check(memcmp(sa.bytes, "abcZ", 4) == 0, "refused growth changed the content");

        stralloc zero{};
        errno = 0;
        child_check(stralloc_ready(&zero, refused_heap_request) == 0, "ready succeeded");
        child_check(errno == error_nomem, "ready: errno is not error_nomem");
        child_check(zero.bytes == nullptr && zero.len == 0, "refused string is not unallocated");
        child_check(stralloc_copys(&zero, "ok") == 1 && zero.len == 2,
                    "string unusable after a refusal");
    });
}

// The first request asks alloc for n bytes and growth for the grown size, so a fresh pool
// serves cats("abc") with a 16-byte block and the following growth to 36 with a 48-byte one.
TEST(Stralloc, GrowthAsksAllocForTheNewSize) {
    EXPECT_CHILD_OK({
        alloc_pool_left = alloc_pool_size;
        stralloc sa{};
        child_check(stralloc_cats(&sa, "abc") == 1, "cats failed");
        child_check(sa.bytes == alloc_pool + 4080 && alloc_pool_left == 4080, "first block");
        child_check(stralloc_catb(&sa, "de", 2) == 1, "catb failed");
        child_check(sa.bytes == alloc_pool + 4032 && alloc_pool_left == 4032, "grown block");
        child_check(memcmp(sa.bytes, "abcdeZ", 6) == 0, "content after growth");
        stralloc empty{};
        child_check(stralloc_ready(&empty, 0) == 1 && alloc_pool_left == 4016,
                    "ready(0) does not take a 16-byte block");
    });
}

}  // namespace
