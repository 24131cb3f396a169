#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// The reason below the recipient's line (03) and a reason of one line (09).
TEST(NoticeYahoo, Fixtures) {
    const struct {
        const char *file;
        addrs want;
        const char *reason;
    } cases[] = {
        {"yahoo-03.eml", {"kijitora@example.jp"}, "User Unknown"},
        {"yahoo-09.eml", {"neko@libsisimai.org"}, "No mx record found"},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        ASSERT_EQ(f.stored.size(), 1u) << c.file;
        EXPECT_NE(f.stored[0].find(c.reason), string::npos) << c.file;
        EXPECT_EQ(f.stored[0].find("Below this line"), string::npos) << c.file;
    }
}

const string head = "From: MAILER-DAEMON@yahoo.com\nSubject: Failure Notice\n\n";
const string opening =
    "Sorry, we were unable to deliver your message to the following address.\n\n";
const string copy = "--- Below this line is a copy of the message.\n\n";
const string returned = "To: <ann@example.org>\nSubject: hi\n\n<bob@example.org>:\nhi\n";

TEST(NoticeYahoo, Paragraphs) {
    struct row {
        const char *name;
        string msg;
        addrs want;
        std::vector<string> stored;  // the form's block of each, after the header
    };
    const row rows[] = {
        {"two recipients",
         head + opening +
             "<a@example.org>:\nRemote host said:\n550 no\n\n<b@example.org>:\n"
             "No mx record found\n\n" +
             copy + returned,
         {"a@example.org", "b@example.org"},
         {"<a@example.org>:\nRemote host said:\n550 no\n",
          "<b@example.org>:\nNo mx record found\n"}},
        // Two paragraphs without a blank line between them are still two.
        {"no blank line",
         head + opening + "<a@example.org>:\n550 no\n<b@example.org>:\n550 no\n" + copy,
         {"a@example.org", "b@example.org"},
         {"<a@example.org>:\n550 no\n", "<b@example.org>:\n550 no\n"}},
        {"crlf",
         head + "Sorry, we were unable to deliver your message to the following address.\r\n\r\n"
                "<a@example.org>:\r\n550 no\r\n\r\n--- Below this line is a copy of the "
                "message.\r\n\r\n",
         {"a@example.org"},
         {"<a@example.org>:\r\n550 no\r\n"}},
        // Without the line that starts the returned message, where the list ends is unknown.
        {"no copy line", head + opening + "<a@example.org>:\n550 no\n\n" + returned, {}, {}},
        // A reason written on the recipient's line is no line of this form.
        {"reason on the line", head + opening + "<a@example.org>: 550 no\n\n" + copy, {}, {}},
        // Another agent's bounce that returns a message holding the words.
        {"opening in returned message",
         head + "Delivery failed.\n\n" + copy + opening + "<a@example.org>:\n\n" + copy,
         {},
         {}},
    };
    for (const row &r : rows) {
        const notice_findings f = notice_findings_of(r.msg);
        EXPECT_EQ(f.addrs, r.want) << r.name;
        ASSERT_EQ(f.stored.size(), r.stored.size()) << r.name;
        for (size_t i = 0; i < r.stored.size(); ++i) {
            EXPECT_EQ(f.stored[i], head + r.stored[i]) << r.name;
        }
    }
}

}  // namespace
