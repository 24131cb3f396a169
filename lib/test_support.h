// Shared pieces of the support library's unit tests: scripted transfer functions for streams,
// and checks that run in a forked child (a death test) and report through its exit status.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A scripted descriptor for substdio's transfer function. Reads deliver `input` from `pos`
// on; writes append to `output`. Every call's requested count and destination are recorded,
// failed and interrupted calls included, so a test can check the exact call pattern.
struct fake_io {
    std::string input;
    size_t pos = 0;
    std::vector<int> steps;  // most bytes moved by call k is steps[k % size]; empty: no cap
    int fail_at = -1;        // calls fail_at .. fail_at + fail_times - 1 return -1 ...
    int fail_times = 1;
    int fail_errno = EIO;   // ... with this errno (EINTR makes a retryable failure)
    bool zero = false;      // every write reports 0 bytes moved
    int clobber_errno = 0;  // when not 0, stored into errno by every successful call
    std::string output;
    std::vector<int> asks;
    std::vector<const char *> dests;

    // Common first step of a call: records it, returns -1 for a scripted failure, otherwise
    // the most bytes this call may move.
    int begin(char *buf, int len) {
        const int k = static_cast<int>(asks.size());
        asks.push_back(len);
        dests.push_back(buf);
        if (fail_at >= 0 && k >= fail_at && k < fail_at + fail_times) {
            errno = fail_errno;
            return -1;
        }
        if (clobber_errno) {
            errno = clobber_errno;
        }
        int cap = len;
        if (!steps.empty()) {
            cap = std::min(cap, steps[static_cast<size_t>(k) % steps.size()]);
        }
        return cap;
    }
};

inline fake_io *fake = nullptr;

inline int fake_read(int, char *buf, int len) {
    const int cap = fake->begin(buf, len);
    if (cap < 0) {
        return -1;
    }
    const size_t n = std::min(static_cast<size_t>(cap), fake->input.size() - fake->pos);
    memcpy(buf, fake->input.data() + fake->pos, n);
    fake->pos += n;
    return static_cast<int>(n);
}

inline int fake_write(int, char *buf, int len) {
    const int cap = fake->begin(buf, len);
    if (cap < 0) {
        return -1;
    }
    if (fake->zero) {
        return 0;
    }
    fake->output.append(buf, static_cast<size_t>(cap));
    return cap;
}

// Makes `io` the descriptor behind fake_read and fake_write for the scope's lifetime.
struct fake_scope {
    explicit fake_scope(fake_io &io) {
        fake = &io;
    }
    ~fake_scope() {
        fake = nullptr;
    }
    fake_scope(const fake_scope &) = delete;
    fake_scope &operator=(const fake_scope &) = delete;
};

// Bytes that differ from their neighbours, so that a misplaced or repeated copy shows.
inline std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + seed) % 251);
    }
    return s;
}

// Joins message pieces (strings) without a chain of temporaries.
template <typename... T>
std::string cat(const T &...parts) {
    std::string s;
    ((s += parts), ...);
    return s;
}

// In a forked child: a failed check writes its message to standard error and ends the child
// with status 1, which the parent's EXPECT_CHILD_OK shows together with the message.
inline void child_check(bool ok, const std::string &what) {
    if (!ok) {
        const std::string m = what + "\n";
        (void)!write(2, m.data(), m.size());
        _exit(1);
    }
}

template <typename F>
[[noreturn]] void child_run(F body) {
    body();
    _exit(0);
}

// The body is wrapped in a lambda inside parentheses so that its commas do not split the
// arguments of EXPECT_EXIT.
#define EXPECT_CHILD_OK(...) \
    EXPECT_EXIT(child_run([&] { __VA_ARGS__; }), ::testing::ExitedWithCode(0), "")

// Only in a forked child: lowers the address-space limit to what the process maps now plus
// 64 MiB, so that any larger heap request is refused at once instead of being granted by
// overcommit. Not usable under AddressSanitizer, whose allocator aborts on a refused map.
inline void limit_heap() {
    char text[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    child_check(fd != -1, "cannot open /proc/self/statm");
    const ssize_t r = read(fd, text, sizeof text - 1);
    (void)close(fd);
    child_check(r > 0, "cannot read /proc/self/statm");
    const unsigned long long pages = strtoull(text, nullptr, 10);
    const unsigned long long bytes =
        pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (64ull << 20);
    const rlimit rl = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    child_check(setrlimit(RLIMIT_AS, &rl) == 0, "setrlimit failed");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

// A heap request that the limit of limit_heap() refuses, well inside 32 bits.
constexpr uint32_t refused_heap_request = 1u << 28;
