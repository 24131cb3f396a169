#include "alloc.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errtext.h"
#include "test_support.h"

// The pool is process-wide, only shrinks, and is also used by every other test in this
// binary. So each scenario runs in a forked child (EXPECT_CHILD_OK) that first puts
// alloc_pool_left back to its start value: blocks that the parent holds in the pool are of
// no concern to the child, which checks, then _exits without returning to the test runner.

static_assert(alloc_pool_size == 4096);

namespace {

bool in_pool(const char *p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(alloc_pool);
    return a >= base && a < base + alloc_pool_size;
}

// The next multiple of 16 above n, in 64 bits so that it cannot wrap.
uint64_t block_of(uint32_t n) {
    return (uint64_t{n} / 16 + 1) * 16;
}

std::string offset_of(const char *p) {
    return in_pool(p) ? std::to_string(p - alloc_pool) : std::string("heap");
}

struct pool_case {
    const char *name;
    std::vector<uint32_t> requests;
    const char *from;  // per request: 'p' from the pool, 'h' from the heap
    uint32_t left;     // alloc_pool_left afterwards
};

// Carves the requests in turn from a fresh pool. A pool block must be the next one down from
// the top; a heap block must have room for the whole rounded size. Every block is filled
// with its index byte and all are verified at the end, so overlapping blocks show.
void carve(const pool_case &c) {
    alloc_pool_left = alloc_pool_size;
    std::vector<std::pair<char *, uint64_t>> blocks;
    uint64_t top = alloc_pool_size;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        const uint32_t n = c.requests[i];
        const uint64_t size = block_of(n);
        const std::string at = cat(c.name, ": alloc(", std::to_string(n), ")");
        char *p = alloc(n);
        child_check(p != nullptr, cat(at, ": got null"));
        if (c.from[i] == 'p') {
            child_check(p == alloc_pool + (top - size),
                        cat(at, ": got offset ", offset_of(p), ", want pool offset ",
                            std::to_string(top - size)));
            top -= size;
        } else {
            child_check(!in_pool(p), cat(at, ": got pool offset ", offset_of(p), ", want heap"));
            child_check(malloc_usable_size(p) >= size,
                        cat(at, ": heap block of ", std::to_string(malloc_usable_size(p)),
                            " bytes, want at least ", std::to_string(size)));
        }
        child_check(alloc_pool_left == top,
                    cat(at, ": got alloc_pool_left ", std::to_string(alloc_pool_left), ", want ",
                        std::to_string(top)));
        memset(p, static_cast<int>(i + 1), size);
        blocks.emplace_back(p, size);
    }
    child_check(alloc_pool_left == c.left,
                cat(c.name, ": got alloc_pool_left ", std::to_string(alloc_pool_left), ", want ",
                    std::to_string(c.left)));
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (uint64_t k = 0; k < blocks[i].second; ++k) {
            if (blocks[i].first[k] != static_cast<char>(i + 1)) {
                child_check(false, cat(c.name, ": block ", std::to_string(i),
                                       " overwritten at byte ", std::to_string(k)));
            }
        }
    }
}

TEST(Alloc, PoolIsAlignedTo16) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(alloc_pool) % 16, 0u);
}

TEST(Alloc, CarvesPoolFromTopThenFallsBackToHeap) {
    const pool_case cases[] = {
        {"six", {6}, "p", 4080},
        {"zero takes 16", {0}, "p", 4080},
        {"multiples of 16 gain 16", {15, 16, 17, 31, 32}, "ppppp", 4096 - 16 - 32 - 32 - 32 - 48},
        {"one short of the pool takes it all", {4095}, "p", 0},
        {"pool size goes to the heap", {4096}, "h", 4096},
        {"last block fits exactly", {4079, 0}, "pp", 0},
        {"last block 16 too big", {4079, 16}, "ph", 16},
        {"heap request does not stop later pool ones", {4063, 40, 20, 0}, "phph", 0},
        {"mixed", {100, 5000, 200, 3000, 700, 1}, "phpppp", 48},
    };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_OK(carve(c));
    }
}

TEST(Alloc, FreeOfPoolBlockKeepsItsSpaceOutOfUse) {
    EXPECT_CHILD_OK({
        alloc_pool_left = alloc_pool_size;
        char *p = alloc(6);
        alloc_free(p);
        child_check(alloc_pool_left == 4080, "alloc_free gave pool space back");
        char *q = alloc(6);
        child_check(q == p - 16, "pool block handed out again after alloc_free");
        // A heap block goes back to the heap; freeing it twice or not at all would be caught
        // by the allocator's or the sanitizer's checks, not here.
        alloc_free(alloc(5000));
        child_check(alloc_pool_left == 4064, "heap alloc_free touched the pool");
    });
}

TEST(Alloc, ReCopiesExactlyMBytesAndReleasesOnlyHeapBlocks) {
    EXPECT_CHILD_OK({
        alloc_pool_left = alloc_pool_size;
        // Unused pool bytes hold 0xEE, so bytes beyond m in a new pool block show whether
        // more than m bytes were copied.
        memset(alloc_pool, 0xEE, alloc_pool_size);
        char *p = alloc(10);
        char *const first = p;
        for (int i = 0; i < 16; ++i) {
            p[i] = static_cast<char>(i + 1);
        }
        child_check(alloc_re(&p, 5, 40) == 1, "alloc_re(5, 40) failed");
        child_check(p == alloc_pool + 4096 - 16 - 48, "new block is not the next pool block");
        for (int i = 0; i < 48; ++i) {
            const char want = i < 5 ? static_cast<char>(i + 1) : static_cast<char>(0xEE);
            child_check(p[i] == want, "byte " + std::to_string(i) + " after alloc_re(5, 40)");
        }
        for (int i = 0; i < 16; ++i) {
            child_check(first[i] == static_cast<char>(i + 1), "old pool block was changed");
        }

        // Pool to heap, then heap to heap: the old heap block is freed, which the sanitizer
        // build would report if it were used again.
        const std::string data = pattern(5008);
        memcpy(p, data.data(), 48);
        child_check(alloc_re(&p, 48, 5000) == 1, "alloc_re(48, 5000) failed");
        child_check(!in_pool(p) && memcmp(p, data.data(), 48) == 0, "pool to heap copy");
        memcpy(p, data.data(), data.size());
        child_check(alloc_re(&p, 5008, 9000) == 1, "alloc_re(5008, 9000) failed");
        child_check(memcmp(p, data.data(), data.size()) == 0, "heap to heap copy");

        // A refused request leaves the variable and its block as they were.
        char *const held = p;
        const uint32_t left = alloc_pool_left;
        errno = 0;
        child_check(alloc_re(&p, 5008, UINT32_MAX) == 0, "alloc_re past 32 bits succeeded");
        child_check(errno == error_nomem, "refused alloc_re: errno is not error_nomem");
        child_check(p == held && memcmp(p, data.data(), data.size()) == 0,
                    "refused alloc_re changed the block");
        child_check(alloc_pool_left == left, "refused alloc_re changed the pool");
    });
}

// Rounding up to the next multiple of 16 would wrap for the top 16 values; those are refused
// like a heap without memory. UINT32_MAX - 16 is the largest request that reaches malloc.
TEST(Alloc, RefusesSizesThatLeave32Bits) {
    EXPECT_CHILD_OK({
        alloc_pool_left = alloc_pool_size;
        for (const uint32_t n : {UINT32_MAX - 15, UINT32_MAX - 1, UINT32_MAX}) {
            errno = 0;
            child_check(alloc(n) == nullptr, "alloc(" + std::to_string(n) + ") succeeded");
            child_check(errno == error_nomem, "alloc(" + std::to_string(n) + "): errno");
            child_check(alloc_pool_left == alloc_pool_size, "refusal changed the pool");
        }
    });
}

TEST(Alloc, HeapRefusalReturnsNullWithNomem) {
    if (under_asan) {
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning null";
    }
    EXPECT_CHILD_OK({
        alloc_pool_left = alloc_pool_size;
        limit_heap();
        for (const uint32_t n : {refused_heap_request, UINT32_MAX - 16}) {
            errno = 0;
            child_check(alloc(n) == nullptr, "alloc(" + std::to_string(n) + ") succeeded");
            child_check(errno == error_nomem, "alloc(" + std::to_string(n) + "): errno");
        }
        child_check(alloc_pool_left == alloc_pool_size, "heap refusal changed the pool");
        char *p = alloc(6);
        child_check(p == alloc_pool + 4080, "pool not used after a heap refusal");
        memcpy(p, "abcdef", 6);
        errno = 0;
        child_check(alloc_re(&p, 6, refused_heap_request) == 0, "alloc_re succeeded");
        child_check(errno == error_nomem, "alloc_re: errno is not error_nomem");
        child_check(p == alloc_pool + 4080 && memcmp(p, "abcdef", 6) == 0,
                    "refused alloc_re changed the block");
    });
}

}  // namespace
