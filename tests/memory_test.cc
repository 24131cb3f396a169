// Memory behaviours of the executable under a limit on its address space: an addressed
// bounce from a regular file is held once, and running out of memory while keeping the
// token is reported as that, not as a failed read. The limits are found by bisection against
// the program itself, so the checks hold whatever the C library and the binary's own size.
// The sanitizers reserve far more address space than any such limit: those builds skip.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

constexpr unsigned long long mib = 1ull << 20;
constexpr unsigned long long step = 256 * 1024;

run_options opts(const list_dir &list, const string &sender, const string &local,
                 const string &dflt, const string &input) {
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", local}};
    if (!dflt.empty()) {
        opt.env["DEFAULT"] = dflt;
    }
    opt.input = input;
    return opt;
}

// The smallest limit, to a step, under which ok(limit) holds, given that it fails at lo and
// holds at hi.
unsigned long long smallest_limit(const std::function<bool(unsigned long long)> &ok,
                                  unsigned long long lo, unsigned long long hi) {
    EXPECT_FALSE(ok(lo)) << "the lower bound already succeeds";
    EXPECT_TRUE(ok(hi)) << "the upper bound fails";
    while (hi - lo > step) {
        const unsigned long long mid = lo + (hi - lo) / 2;
        (ok(mid) ? hi : lo) = mid;
    }
    return hi;
}

string bounce_message(size_t body) {
    string m = "From: mailer\nX-Tlauth: tok\n\n";
    for (size_t i = 0; m.size() < body; ++i) {
        m += "returned line " + std::to_string(i) + "\n";
    }
    return m;
}

// A message of 32 MiB is stored under the limit that a 1 KiB one needs plus its size and an
// eighth: holding it twice (a copy on growth) would need twice its size.
TEST(Memory, AddressedBounceHeldOnce) {
    if (program_sanitized()) {
        GTEST_SKIP() << "sanitized build";
    }
    const auto bounce_run = [](const string &message, unsigned long long limit, bool check) {
        list_dir list;
        run_options opt =
            opts(list, "mailer@x", "list-return-123-joe=host", "123-joe=host", message);
        opt.address_space = limit;
        const run_result r = run_program(opt);
        const auto names = list_names(list.bounce_dir());
        if (check) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
            EXPECT_EQ(names.size(), 1u);
            if (names.size() == 1) {
                EXPECT_TRUE(read_file(list.bounce_dir() + "/" + names[0]) ==
                            bounce_file("joe@host", "123", "mailer@x", message))
                    << "stored bytes differ";
            }
        }
        return r.status == 0 && names.size() == 1;
    };
    const string small = bounce_message(1024);
    const unsigned long long base = smallest_limit(
        [&](unsigned long long l) { return bounce_run(small, l, false); }, step, 256 * mib);
    const string big = bounce_message(32 * mib);
    const unsigned long long limit = base + big.size() + big.size() / 8;
    std::printf("[ memory   ] 1 KiB bounce needs %llu KiB; 32 MiB bounce run under %llu KiB\n",
                base / 1024, limit / 1024);
    bounce_run(big, limit, true);
}

// The token is the last thing a receipt keeps. A long header line makes the line buffer
// large; the token line after it is longer still but fits that buffer, so keeping the token
// (a copy of its line) is the run's peak. Just under the smallest limit that lets the run
// end at 0, the token cannot be kept: "out of memory". Far below it the long line itself
// cannot be read: "unable to read input: out of memory".
TEST(Memory, NoRoomForTheToken) {
    if (program_sanitized()) {
        GTEST_SKIP() << "sanitized build";
    }
    const size_t long_len = 32 * mib;
    const string input = "X-Long: " + string(long_len, 'x') +
                         "\nX-Tlauth: " + string(long_len + long_len / 16, 't') + "\n\nbody\n";
    temp_dir scratch;
    const string input_path = scratch.path() + "/message";
    write_file(input_path, input);
    const auto receipt_run = [&](unsigned long long limit) {
        list_dir list;
        run_options opt = opts(list, "list-return-42-@host", "list-return-receipt", "", "");
        opt.input_path = input_path;
        opt.address_space = limit;
        return run_program(opt);
    };
    const unsigned long long need =
        smallest_limit([&](unsigned long long l) { return receipt_run(l).status == 0; },
                       2 * long_len, 5 * long_len);
    std::printf("[ memory   ] receipt with a 34 MiB token needs %llu KiB\n", need / 1024);
    const run_result under = receipt_run(need - step);
    EXPECT_EQ(under.status, 111);
    EXPECT_EQ(under.err, "tolva-receipt: fatal: out of memory\n");
    const run_result far_under = receipt_run(need - 3 * long_len / 2);
    EXPECT_EQ(far_under.status, 111);
    EXPECT_EQ(far_under.err, "tolva-receipt: fatal: unable to read input: out of memory\n");
}

}  // namespace
