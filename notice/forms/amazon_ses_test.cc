/*
 * Checks the reading of the JSON notification in both its shapes: the fixture holds the object
 * escaped inside an envelope, while the built cases put it straight into the text. Each built case
 * compares the kind as well as the addresses, since a delay, a complaint and an unknown bounce all
 * give an empty list.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string sns(const string &json) {
    return "From: AWS Notifications <no-reply@sns.amazonaws.com>\nSubject: AWS Notification "
           "Message\nContent-Type: text/plain; charset=UTF-8\n\n" +
           json + "\n";
}

const string mail =
    "\"mail\":{\"source\":\"c@z.example\",\"destination\":[\"d@z.example\"],"
    "\"commonHeaders\":{\"to\":[\"d@z.example\"]}}";

TEST(AmazonSes, Corpus) {
    // The object as a JSON string inside the service's envelope.
    const notice_findings f = notice_findings_of(notice_fixture("amazonses-10.eml"));
    EXPECT_EQ(f.addrs, addrs{"bounce@simulator.amazonses.com"});
    ASSERT_EQ(f.stored.size(), 1u);
    // The stored block runs from "bouncedRecipients" to the array's closing bracket, so this text
    // has to come from inside the array.
    EXPECT_NE(f.stored[0].find("user unknown"), string::npos);
    // The same service's delivery report.
    const notice_findings d = notice_findings_of(notice_fixture("amazonses-12.eml"));
    EXPECT_EQ(d.addrs, addrs{});
    EXPECT_EQ(d.kind, notice_kind::delivery);
}

TEST(AmazonSes, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
        notice_kind kind;
    } cases[] = {
        {"a permanent bounce, two recipients",
         sns("{\"notificationType\":\"Bounce\",\"bounce\":{\"bounceType\":\"Permanent\","
             "\"bouncedRecipients\":[{\"emailAddress\":\"a@x.example\"},{\"emailAddress\" : "
             "\"b@y.example\",\"status\":\"5.1.1\"}]}," +
             mail + "}"),
         {"a@x.example", "b@y.example"},
         notice_kind::failure},
        {"a transient bounce is a delay",
         sns("{\"notificationType\":\"Bounce\",\"bounce\":{\"bounceType\":\"Transient\","
             "\"bouncedRecipients\":[{\"emailAddress\":\"a@x.example\"}]}," +
             mail + "}"),
         {},
         notice_kind::delay},
        {"an undetermined bounce names no one",
         sns("{\"notificationType\":\"Bounce\",\"bounce\":{\"bounceType\":\"Undetermined\","
             "\"bouncedRecipients\":[{\"emailAddress\":\"a@x.example\"}]}}"),
         {},
         notice_kind::none},
        {"a complaint",
         sns("{\"notificationType\":\"Complaint\",\"complaint\":{\"complainedRecipients\":[{"
             "\"emailAddress\":\"a@x.example\"}]}," +
             mail + "}"),
         {},
         notice_kind::feedback},
        {"never the mail's destination",
         sns("{\"notificationType\":\"Bounce\",\"bounce\":{\"bounceType\":\"Permanent\","
             "\"bouncedRecipients\":[]}," +
             mail + ",\"emailAddress\":\"e@z.example\"}"),
         {},
         notice_kind::none},
        {"a truncated array",
         sns("{\"notificationType\":\"Bounce\",\"bounceType\":\"Permanent\","
             "\"bouncedRecipients\":[{\"emailAddress\":\"a@x.example"),
         {"a@x.example"},
         notice_kind::failure},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(c.msg);
        EXPECT_EQ(f.addrs, c.want) << c.name;
        EXPECT_EQ(f.kind, c.kind) << c.name;
    }
}

}  // namespace
