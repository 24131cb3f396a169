/*
 * Checks the address taken from bounces of the picture and the text gateway, and the cases where
 * none may be taken. Each gateway has a header and a body constant that stop just short of the
 * recipient line; a row appends that line, or moves or alters it, and compares the addresses
 * notice_findings_of returns.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

TEST(NoticeVerizon, Fixture) {
    const notice_findings f = notice_findings_of(notice_fixture("verizon-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"0000000000@vzwpix.com"});
    // An ASSERT, because stored[0] on the next line does not exist when nothing was recorded.
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("No valid recipients for this MM"), string::npos);
}

const string pix_head =
    "From:MMSC NDR Administrator <sysadmin@m01.vzwpix.com>\nSubject:Undeliverable Message\n\n";
// Ends inside the "Original Message:" paragraph, with no blank line, so a To line appended
// directly is still in the paragraph field_below() searches.
const string pix_text =
    "Message could not be delivered to mobile.\nError: No valid recipients for this MM\n\n\n"
    "Original Message:\nFrom: ann <ann@example.jp>\n";

const string text_head = "From: post_master@vtext.com\nSubject: Undeliverable Message\n\n";
const string text_text =
    "Error: 550 - Requested action not taken: no such user here\n\nMessage details:\n"
    "  Subject: Test message\n  Sent date: Wed Jun 12 02:21:53 GMT 2013\n"
    "  MAIL FROM: ann@example.jp\n";

TEST(NoticeVerizon, Gateways) {
    struct row {
        const char *name;
        string msg;
        addrs want;
    };
    // "vzwpix.com" matches the last 10 bytes of the sender's "m01.vzwpix.com" with a dot before
    // them, so it is accepted. "evilvzwpix.com" has the same 14 bytes in length as the sender's
    // domain but differs from it. The comma makes notice_mailbox() refuse the To of several, and
    // in the text gateway RCPT TO counts only below an "Error:" line.
    const row rows[] = {
        {"picture gateway",
         pix_head + pix_text + "To: 5551234567@vzwpix.com\nSubject: x\n",
         {"5551234567@vzwpix.com"}},
        // The returned message's To is a list's own address when the phone got list mail.
        {"To outside the gateway", pix_head + pix_text + "To: list@lists.example.org\n", {}},
        {"To a look-alike domain", pix_head + pix_text + "To: 5551234567@evilvzwpix.com\n", {}},
        {"To of several", pix_head + pix_text + "To: a@vzwpix.com, b@vzwpix.com\n", {}},
        {"To below the summary",
         pix_head + pix_text + "Subject: x\n\nTo: 5551234567@vzwpix.com\n",
         {}},
        {"picture text from another sender",
         "From: sysadmin@example.com\n\n" + pix_text + "To: 5551234567@vzwpix.com\n",
         {}},
        {"text gateway",
         text_head + text_text + "  RCPT TO: 5551234567@vtext.com\n",
         {"5551234567@vtext.com"}},
        {"text gateway, RCPT TO above the error",
         text_head + "  RCPT TO: 5551234567@vtext.com\n" + text_text,
         {}},
        {"text gateway, no error line",
         text_head + "Message details:\n  RCPT TO: 5551234567@vtext.com\n",
         {}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(notice_findings_of(r.msg).addrs, r.want) << r.name;
    }
}

}  // namespace
