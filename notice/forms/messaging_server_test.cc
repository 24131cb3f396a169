#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string report(const string &body) {
    return "From: Internet Mail Delivery <postmaster@example.net>\nSubject: Delivery "
           "Notification: Delivery has failed\nContent-Type: text/plain\n\n"
           "This report relates to a message you sent with the following header fields:\n\n"
           "  Message-id: <1@example.org>\n  To: c@z.example\n\n" +
           body + "\nReturn-path: a@example.org\nTo: c@z.example\n\n  Recipient address: d@z\n";
}

const string heading = "Your message cannot be delivered to the following recipients:\n\n";

TEST(MessagingServer, Corpus) {
    // A report whose declared boundary is never used: its text stands in the body.
    const notice_findings f = notice_findings_of(notice_fixture("messagingserver-03.eml"));
    EXPECT_EQ(f.addrs, (addrs{"sabineko@example.org", "mikeneko@example.org"}));
    ASSERT_EQ(f.stored.size(), 2u);
    EXPECT_NE(f.stored[0].find("Recipient address: sabineko@example.org"), string::npos);
    EXPECT_EQ(f.stored[0].find("mikeneko"), string::npos);
    // The same agent's delay.
    const notice_findings d = notice_findings_of(notice_fixture("messagingserver-07.eml"));
    EXPECT_EQ(d.addrs, addrs{});
    EXPECT_EQ(d.kind, notice_kind::delay);
}

TEST(MessagingServer, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"entries in a row",
         report(heading + "  Recipient address: a@x.example\n  Reason: unknown\n"
                          "  Recipient address: b@y.example\n  Reason: unknown\n"),
         {"a@x.example", "b@y.example"}},
        {"the original address is the one mailed",
         report(heading + "  Recipient address: forwarded@y.example\n"
                          "  Original address: a@x.example\n  Reason: unknown\n"),
         {"a@x.example"}},
        {"an original address that is no mailbox leaves the recipient address",
         report(heading + "  Recipient address: a@x.example\n  Original address: a..b@x.example\n"),
         {"a@x.example"}},
        {"the entries end at a line at the start of a line",
         report(heading + "  Recipient address: a@x.example\n\nHistory:\n"
                          "  Recipient address: b@y.example\n"),
         {"a@x.example"}},
        {"a delay",
         report("Your message has been enqueued and undeliverable for 1 day\nto the following "
                "recipients:\n\n  Recipient address: a@x.example\n"),
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

// The status part beside the text speaks for the recipients when there is one.
TEST(MessagingServer, StatusPartSpeaks) {
    const string msg =
        "Subject: Delivery Notification: Delivery has failed\nContent-Type: multipart/report; "
        "report-type=delivery-status; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
        "This report relates to a message you sent with the following header fields:\n\n"
        "  To: c@z.example\n\n" +
        heading +
        "  Recipient address: resolved@x.example\n\n--b\nContent-Type: "
        "message/delivery-status\n\nReporting-MTA: dns; mx\n\nOriginal-Recipient: rfc822; "
        "a@x.example\nFinal-Recipient: rfc822; resolved@x.example\nAction: failed\n--b--\n";
    EXPECT_EQ(notice_findings_of(msg).addrs, addrs{"a@x.example"});
}

}  // namespace
