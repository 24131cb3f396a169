/*
 * Checks that a recipient is taken only from a notice that calls its failure permanent, and only
 * where the address ends its line, with the server's reply stored beside it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// Supplies the subject, which has to match whole, but not the permanent failure sentence, so each
// row decides whether its notice has it.
string notice(const string &body) {
    return "From: MAILER-DAEMON@example.org\nSubject: Message delivery has failed\n"
           "Content-Type: text/plain\n\n" +
           body;
}

TEST(MailFoundry, Corpus) {
    const notice_findings f = notice_findings_of(notice_fixture("mailfoundry-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"kijitora@example.org"});
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("No such user here"), string::npos);
}

TEST(MailFoundry, Rules) {
    // The leading newline makes a blank line after the body, which puts the sentence in a
    // paragraph of its own. The reader looks for it once in the whole text, so one sentence covers
    // both recipients of the first row.
    const string permanent =
        "\nThis has been a permanent failure.  No further delivery attempts will be made.\n";
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"each recipient",
         notice("Unable to deliver message to: <a@x.example>\nDelivery failed for the following "
                "reason:\n550 no\n\nUnable to deliver message to: <b@y.example>\n550 no\n" +
                permanent),
         {"a@x.example", "b@y.example"}},
        {"not a permanent failure: nothing",
         notice("Unable to deliver message to: <a@x.example>\nDelivery will be retried.\n"),
         {}},
        {"something after the address",
         notice("Unable to deliver message to: <a@x> now\n" + permanent),
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
