/*
 * Runs one stored bounce and several built messages through the vendors' forms and compares the
 * addresses and the kind that come back. The built ones share a header with the X-AHMAILID field
 * that the form is recognised by, so the cases differ only in the text below it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string notice(const string &body) {
    return "From: \"MAILER-DAEMON\" <MAILER-DAEMON@example.org>\nSubject: FAILURE NOTICE : hi\n"
           "X-AHMAILID: 20110429T233445+0900-0000-0000D0-AAA-FF\nContent-Type: text/plain\n\n"
           "The original message was received at Thu, 29 Apr 2011 23:34:45 +0900\n\n" +
           body;
}

const string heading = "  ----- The following addresses had permanent fatal errors -----\n\n";

TEST(Activehunter, Corpus) {
    const notice_findings f = notice_findings_of(notice_fixture("activehunter-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"kijitora@example.org"});
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("no mailbox here by that name"), string::npos);
}

TEST(Activehunter, Rules) {
    // The second case puts a lone address after ">>> " below the transcript line; it would pass as
    // a recipient if the scan did not stop where that line begins.
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"each recipient after \">>> \"",
         notice(heading + ">>> a@x.example <a@x.example>\n>>> b@y.example <b@y.example>\n\n"
                          "  ----- Transcript of session follows -----\n550 no\n"),
         {"a@x.example", "b@y.example"}},
        {"not after the transcript",
         notice(heading + ">>> a@x.example\n  ----- Transcript of session follows -----\n"
                          ">>> RCPT TO:<c@z.example>\n>>> c@z.example\n"),
         {"a@x.example"}},
        {"without the heading, nothing", notice(">>> a@x.example <a@x.example>\n"), {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
    const notice_findings d = notice_findings_of(
        notice("  ----- The following addresses had transient non-fatal errors -----\n\n"
               ">>> a@x.example <a@x.example>\n"));
    EXPECT_EQ(d.addrs, addrs{});
    EXPECT_EQ(d.kind, notice_kind::delay);
}

}  // namespace
