/*
 * Checks that recipients come only from the paragraph after the one holding "This is a permanent
 * error.", and only in a message with the X-ZohoMail field. Fixtures cover stored bounces; the
 * table joins zoho(), permanent, recipient lines and returned into messages that each try one
 * rule.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// body follows the opening sentence with no blank line, so permanent joins that same first
// paragraph.
string zoho(const string &body) {
    return "From: mailer-daemon@mail.zoho.com\nSubject: Undelivered Mail Returned to Sender\n"
           "X-ZohoMail: Si CHF_MF_NL SS_10\nContent-Type: text/plain\n\n"
           "This message was created automatically by mail delivery software.\n" +
           body;
}

// The blank line at the end matters: read() takes the next paragraph as the recipients.
const string permanent =
    "A message that you sent could not be delivered to one or more of its recipients. This is "
    "a permanent error.\n\n";
// Opens with blank lines so that the recipient paragraph ends before the returned header.
const string returned = "\n\nReceived:from mail.zoho.com\nTo:<c@z.example>\n";

TEST(Zoho, Corpus) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"zoho-01.eml", {"kijitora@example.co.jp"}},
        {"zoho-03.eml", {"shironeko@example.org"}},
        {"zoho-05.eml", {"kijitora@7jo.example.jp"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(notice_fixture(c.file)).addrs, c.want) << c.file;
    }
    // The stored block must hold the reason given for the recipient but nothing of the returned
    // message's header.
    const notice_findings f = notice_findings_of(notice_fixture("zoho-03.eml"));
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("mailbox unavailable"), string::npos);
    EXPECT_EQ(f.stored[0].find("Subject:TEST"), string::npos);
}

TEST(Zoho, Rules) {
    // In the second row " address: <" is found in the first status line, and the address starts 11
    // bytes on; the other line has no "<", so it is skipped. An address alone on its line is
    // skipped because the scan for a blank after the first word reaches the line's end.
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"two recipients",
         zoho(permanent + "a@x.example Invalid Address, ERROR_CODE :550\nb@y.example Error\n" +
              returned),
         {"a@x.example", "b@y.example"}},
        {"the status line's address",
         zoho(permanent +
              "[Status: Error, Address: <a@x.example>, ResponseCode 421, , Host not reachable.]\n"
              "[Status: Error, Address: b@y.example, ResponseCode 550]\n" +
              returned),
         {"a@x.example"}},
        {"the returned header's To is not taken",
         zoho(permanent + "a@x.example Invalid Address\n" + returned),
         {"a@x.example"}},
        {"an address alone on its line is no recipient line",
         zoho(permanent + "a@x.example\n" + returned),
         {}},
        {"without the permanent error, nothing",
         zoho("A message that you sent has not yet been delivered.\n\na@x.example Error\n"),
         {}},
        {"without X-ZohoMail, not this form",
         "From: mailer-daemon@x\n\nThis message was created automatically by mail delivery "
         "software.\n" +
             permanent + "a@x.example Invalid Address\n",
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
