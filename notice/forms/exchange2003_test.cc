/*
 * Runs whole messages through notice_findings_of and compares what comes back with an expected
 * list of recipients. The first test reads fixture files and also checks the kind and the stored
 * text. The second builds its messages in place, most of them on a shared opening, so that a row
 * shows one rule for what counts as a recipient line. An empty expected list means that no address
 * may be found.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

const string head =
    "From: System Administrator <postmaster@example.net>\nSubject: Undeliverable: hi\n"
    "X-MS-Embedded-Report: \n\nYour message\n\n  To:      a@example.org\n  Subject: hi\n"
    "  Sent:    Thu, 29 Apr 2010 00:00:00 -0000\n\n"
    "did not reach the following recipient(s):\n\n";

TEST(Exchange2003, Corpus) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"exchange2003-01.eml", {"kijitora@example.jp"}},
        {"exchange2003-03.eml", {"kijitora@example.jp"}},
        {"exchange2003-05.eml", {"kijitora@example.com"}},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        EXPECT_EQ(f.kind, notice_kind::failure) << c.file;
    }
    // What is stored is the list of recipients, not the returned message.
    const notice_findings f = notice_findings_of(notice_fixture("exchange2003-05.eml"));
    // ASSERT stops the test here, since the next lines index stored[0], which an empty vector does
    // not have.
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("The recipient name is not recognized"), string::npos);
    EXPECT_EQ(f.stored[0].find("From: Shironeko"), string::npos);
}

TEST(Exchange2003, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"several recipients, each with its reason",
         head + "a@x.example on Thu, 29 Apr 2010\n    The recipient name is not recognized\n"
                "Unknown Recipient\nb@y.example on Thu, 29 Apr 2010\n    MSEXCH:IMS 0 (000C05A6)\n",
         {"a@x.example", "b@y.example"}},
        {"CRLF",
         "Subject: x\r\n\r\ndid not reach the following recipient(s):\r\n\r\n"
         "a@x.example on today\r\n",
         {"a@x.example"}},
        {"written after SMTP= or in brackets",
         head + "Joe (SMTP=joe@x.example) on today\n<ann@x.example> on today\n",
         {"joe@x.example", "ann@x.example"}},
        {"an indented line is the reason, not a recipient",
         head + "a@x.example on today\n    forwarded to c@z.example on today\n",
         {"a@x.example"}},
        {"only the paragraph after the heading",
         head + "a@x.example on today\n\n\nkeep@z.example on Monday wrote:\n",
         {"a@x.example"}},
        {"a line without \" on \" names no one", head + "a@x.example\n", {}},
        {"in single quotes", head + "'a@x.example' on today\n", {"a@x.example"}},
        {"at the end of an X.400 address",
         head + "c=JP;a= ;p=NEKO;o=CAT;dda:SMTP=a@x.example; on today\n",
         {"a@x.example"}},
        {"Exchange 2000: indented recipients, their reasons deeper",
         "Subject: Undeliverable: hi\n\nYour message did not reach some or all of the intended "
         "recipients.\n\n      Subject:\thi\n      Sent:\t4/29/2010 11:23 PM\n\n"
         "The following recipient(s) cannot be reached:\n\n"
         "      a@x.example on 4/29/2010 11:23 PM\n"
         "            The e-mail account does not exist. Forward it to c@z.example on Monday.\n"
         "            <mx.x.example #5.1.1>\n"
         "      b@y.example on 4/29/2010 11:23 PM\n            <mx.y.example #5.2.2>\n"
         "\n      d@z.example on 4/29/2010\n",
         {"a@x.example", "b@y.example"}},
        {"no heading, no recipients", "Subject: x\n\na@x.example on today\n", {}},
    };
    for (const auto &c : cases) {
        // Compares whole vectors, so a missing, extra, repeated or reordered address fails the
        // row.
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
