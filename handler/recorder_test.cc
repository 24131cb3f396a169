#include "recorder.h"

#include <string>

#include <gtest/gtest.h>

// The recorder's one line, exactly: prefix, address, ": receipt " for event 2 and ": bounce "
// for any other code, the decimal number, ": " and a newline. Result 1 every time; the
// directory, the token and the fatal prefix leave no trace.
TEST(Recorder, LineAndResult) {
    struct row {
        const char *addr;
        uint32_t num;
        int event;
        const char *want;
    };
    const row rows[] = {
        {"list@host", 123, event_receipt, "tolva-receipt: info: list@host: receipt 123: \n"},
        {"joe@host", 7, event_bounce, "tolva-receipt: info: joe@host: bounce 7: \n"},
        {nullptr, 0, event_receipt, "tolva-receipt: info: : receipt 0: \n"},
        {"", 0, event_bounce, "tolva-receipt: info: : bounce 0: \n"},
        {"a@b", 4294967295u, 0, "tolva-receipt: info: a@b: bounce 4294967295: \n"},
        {"a@b", 10, 1, "tolva-receipt: info: a@b: bounce 10: \n"},
    };
    static stralloc token{};
    ASSERT_TRUE(stralloc_copys(&token, "secret-token"));
    for (const row &r : rows) {
        ::testing::internal::CaptureStderr();
        const int res = subreceipt("/some/dir", r.num, &token, r.addr, r.event,
                                   "tolva-receipt: info: ", "FATAL: ");
        const std::string got = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(res, 1);
        EXPECT_EQ(got, r.want) << "addr " << (r.addr ? r.addr : "(absent)") << " event " << r.event;
    }
    closesql();  // a no-op that must be callable any time
}
