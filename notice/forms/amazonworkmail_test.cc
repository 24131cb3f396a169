#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// The status fields stand in the quoted-printable text, their names and values broken by
// soft line breaks; 05 is a failure with a 4.x.x status, given up after the retry time.
TEST(NoticeAmazonWorkMail, Fixtures) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"amazonworkmail-01.eml", {"kijitora@example.jp"}},
        {"amazonworkmail-05.eml", {"sabatora@example.libsisimai.org"}},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        ASSERT_EQ(f.stored.size(), 1u) << c.file;
        EXPECT_NE(f.stored[0].find("Diagnostic-Code: smtp;"), string::npos) << c.file;
        // Neither the returned message nor the attachment after it is stored.
        EXPECT_EQ(f.stored[0].find("winmail.dat"), string::npos) << c.file;
        EXPECT_EQ(f.stored[0].find("X-Original-Mailer"), string::npos) << c.file;
    }
}

string workmail(const string &groups) {
    return "From: MAILER-DAEMON@us-west-2.amazonses.com\nX-Mailer: Amazon WorkMail\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
           "Content-Type: text/plain; charset=iso-8859-15\n"
           "Content-Transfer-Encoding: quoted-printable\n\n"
           "An error occurred while trying to deliver the mail to the following recip=\n"
           "ients:\nx@example.org\n\nTechnical report:\n\nReporting-MTA: dsn; a27-85.smtp-out\n\n" +
           groups + "\n--b\nContent-Type: message/rfc822\n\nTo: z@example.org\n\nhi\n--b--\n";
}

TEST(NoticeAmazonWorkMail, Groups) {
    struct row {
        const char *name;
        string msg;
        addrs want;
        notice_kind kind;
    };
    const row rows[] = {
        {"two failures",
         workmail("Action: failed\nFinal-Recipient: rfc822; a@example.org\nStatus: 5.1.1\n\n"
                  "Action: failed\nFinal-Reci=\npient: rfc822; b@example.org\n"),
         {"a@example.org", "b@example.org"},
         notice_kind::failure},
        {"the original recipient is the one the list mailed",
         workmail("Action: failed\nFinal-Recipient: rfc822; inner@example.net\n"
                  "Original-Recipient: rfc822; a@example.org\n"),
         {"a@example.org"},
         notice_kind::failure},
        // A warning gives no address, and says what it was.
        {"delayed",
         workmail("Action: delayed\nFinal-Recipient: rfc822; a@example.org\n"),
         {},
         notice_kind::delay},
        {"another address type",
         workmail("Action: failed\nFinal-Recipient: x400; /C=x/\n"),
         {},
         notice_kind::none},
        // A group that says no Action says nothing.
        {"no Action", workmail("Final-Recipient: rfc822; a@example.org\n"), {}, notice_kind::none},
        // An "Action:" in a continuation is part of the field before.
        {"continuation",
         workmail("Diagnostic-Code: smtp; 550\n Action: failed\nFinal-Recipient: rfc822; "
                  "a@example.org\n"),
         {},
         notice_kind::none},
    };
    for (const row &r : rows) {
        const notice_findings f = notice_findings_of(r.msg);
        EXPECT_EQ(f.addrs, r.want) << r.name;
        EXPECT_EQ(f.kind, r.kind) << r.name;
    }
    // Without its X-Mailer, the same text is not this form.
    string other = workmail("Action: failed\nFinal-Recipient: rfc822; a@example.org\n");
    other.replace(other.find("Amazon WorkMail"), 15, "Other Mailer");
    EXPECT_EQ(notice_findings_of(other).addrs, addrs{});
}

}  // namespace
