/*
 * Feeds whole notices to notice_findings_of and checks the addresses it returns, the text stored
 * for each and the kind. Fixtures come first; then gmx() wraps short bodies, so that a row shows
 * only what its rule turns on. Rows that expect addresses put the permanent heading before them,
 * since the reader takes nothing above it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string gmx(const string &body) {
    return "From: MAILER-DAEMON@mail.gmx.com\nSubject: Mail delivery failed: returning message "
           "to sender\nContent-Type: text/plain; charset=utf-8\n\n"
           "This message was created automatically by mail delivery software.\n\n" +
           body +
           "\n\n--- The header of the original message is following. ---\n\n"
           "From: a@example.org\nTo: c@z.example\n\n\"d@z.example\":\n";
}

// "failed:" falls on the line after the permanent error sentence, so the reader has to search on
// from that sentence and start with the line below.
const string permanent =
    "A message that you sent could not be delivered to one or more of\nits recipients. This is "
    "a permanent error. The following address(es)\nfailed:\n\n";

TEST(Gmx, Corpus) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"gmx-01.eml", {"shironeko@example.jp"}},
        {"gmx-03.eml", {"mikeneko@example.co.jp", "sabineko@example.co.jp"}},
        {"einsundeins-02.eml", {"kijitora@example.org"}},
        {"franceptt-04.eml", {"xxxx@xxxx.fr"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(notice_fixture(c.file)).addrs, c.want) << c.file;
    }
    // Each recipient stores its own reason, not the next one's nor the returned header.
    const notice_findings f = notice_findings_of(notice_fixture("gmx-03.eml"));
    ASSERT_EQ(f.stored.size(), 2u);
    EXPECT_NE(f.stored[0].find("User Unknown"), string::npos);
    EXPECT_EQ(f.stored[0].find("Mailbox Full"), string::npos);
    EXPECT_NE(f.stored[1].find("Mailbox Full"), string::npos);
    EXPECT_EQ(f.stored[1].find("X-Provags-ID"), string::npos);
}

TEST(Gmx, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"bare, quoted, with a colon",
         gmx(permanent + "a@x.example\nreason\n\"b@y.example\":\nreason\nc@z.example:\n"),
         {"a@x.example", "b@y.example", "c@z.example"}},
        {"an address inside a reason line is not taken",
         gmx(permanent + "a@x.example\n5.2.2 <e@x.example>... Mailbox Full\n  f@x.example\n"),
         {"a@x.example"}},
        {"nothing before the heading",
         gmx("a@x.example\n\n" + permanent + "b@y.example\n"),
         {"b@y.example"}},
        {"a warning is no failure",
         gmx("A message that you sent has not yet been delivered to one or more of its\n"
             "recipients after more than 24 hours on the queue.\n\na@x.example\n"),
         {}},
        {"without the returned-header line, not this form",
         "Subject: x\n\nThis message was created automatically by mail delivery software.\n\n" +
             permanent + "a@x.example\n",
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
    // An empty address list would also fit a notice that no form knows; the kind tells the two
    // apart.
    const notice_findings w = notice_findings_of(
        gmx("A message that you sent has not yet been delivered.\n\na@x.example\n"));
    EXPECT_EQ(w.kind, notice_kind::delay);
}

}  // namespace
