/*
 * Checks which lines of a notice name a recipient, and which header and text make it one of this
 * form at all. Messages built by imail() carry the X-Mailer, which is enough for the form to be
 * chosen, so their rows test the reading of lines. Rows that spell out their own header test the
 * choice without it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string imail(const string &body) {
    return "From: \"Postmaster\" <postmaster@example.org>\nSubject: Undeliverable Mail\n"
           "X-Mailer: <SMTP32 v8.12>\n\n" +
           body +
           "\n\nOriginal message follows.\n\nFrom: a@example.org\nTo: b@example.org\n\n"
           "Unknown user: c@example.org\n";
}

TEST(IMail, Corpus) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"imailserver-01.eml", {"kijitora@example.com"}},
        {"imailserver-03.eml", {"kijitora@neko.example.co.jp"}},
        {"imailserver-06.eml", {"kijitora@example.jp"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(notice_fixture(c.file)).addrs, c.want) << c.file;
    }
    // The reader stores two blocks for a recipient, its own paragraph and the next one; the words
    // looked for here belong to the server's response.
    const notice_findings f = notice_findings_of(notice_fixture("imailserver-06.eml"));
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("Body of message generated response:"), string::npos);
}

// "To" and "CC" have no blank before the colon, so they are no reason in words. "Undeliverable
// Mail: hi" begins as the reader wants, but without the X-Mailer the whole subject has to match.
TEST(IMail, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"reasons in words, then an address",
         imail("Unknown user: a@x.example\nDelivery failed 3 attempts: b@y.example\n"),
         {"a@x.example", "b@y.example"}},
        {"undeliverable to, blanks after it",
         imail("undeliverable to <a@x.example> \n"),
         {"a@x.example"}},
        {"a one-word field names no one", imail("To: a@x.example\nCC: b@x.example\n"), {}},
        {"something after the address", imail("Unknown user: a@x.example, retrying\n"), {}},
        {"an indented line", imail("  Unknown user: a@x.example\n"), {}},
        {"without the X-Mailer: the subject and the returned message's line",
         "Subject: Undeliverable Mail\n\nUnknown user: a@x.example\n\nOriginal message "
         "follows.\n",
         {"a@x.example"}},
        {"the subject alone is not enough",
         "Subject: Undeliverable Mail\n\nUnknown user: a@x.example\n",
         {}},
        {"another subject", "Subject: Undeliverable Mail: hi\n\nUnknown user: a@x.example\n", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
    // The same agent's warning.
    const notice_findings d = notice_findings_of(
        "Subject: Delayed Mail (still being retried)\nX-Mailer: <SMTP32 v8.12>\n\n"
        "Unknown user: a@x.example\n");
    // The X-Mailer selects the form and the recipient line is well formed; the subject alone keeps
    // the address out.
    EXPECT_EQ(d.addrs, addrs{});
    EXPECT_EQ(d.kind, notice_kind::delay);
}

}  // namespace
