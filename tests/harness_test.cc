// The harness itself, where a fault would hide faults of the program: a run that closes
// standard error and then hangs must still end at the time limit, and a program that reads
// none of a piped input must not take the test process down with a broken pipe.
#include "harness.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

TEST(Harness, TimeLimitHoldsAfterStandardErrorCloses) {
    run_options opt;
    opt.wrapper = {"/bin/sh", "-c", "exec 2>&-; exec sleep 60"};
    opt.timeout_s = 1;
    const auto t0 = std::chrono::steady_clock::now();
    const run_result r = run_program(opt);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, -2);
    EXPECT_LT(took, std::chrono::seconds(30)) << "the wait had no deadline";
}

TEST(Harness, UnreadPipedInputIsNoSignal) {
    for (const input_kind kind : {input_kind::pipe, input_kind::reset_socket}) {
        run_options opt;
        opt.wrapper = {"/bin/sh", "-c", "exec 0<&-; echo done >&2"};
        opt.input = std::string(1 << 20, 'x');
        opt.input_as = kind;
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "done\n");
    }
}
