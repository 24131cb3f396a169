#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

struct fixture_case {
    const char *file;
    addrs want;
};

// Stored with CRLF line ends: each is read as stored and as delivered (LF). The three show
// the refusal with only the header returned, the one with the whole message returned, and
// the agent giving up after its retry time.
TEST(NoticeDragonfly, Fixtures) {
    const fixture_case cases[] = {
        {"dragonfly-01.eml", {"pseudo-local-part@google.example.com"}},
        {"dragonfly-27.eml", {"neko-nyaan@example.org"}},
        {"dragonfly-29.eml", {"expired@libsisimai.net"}},
    };
    for (const fixture_case &c : cases) {
        const string msg = notice_fixture(c.file);
        for (const string &m : {msg, notice_line_ends(msg, false)}) {
            const notice_findings f = notice_findings_of(m);
            EXPECT_EQ(f.addrs, c.want) << c.file;
            EXPECT_EQ(f.kind, notice_kind::failure) << c.file;
            ASSERT_EQ(f.stored.size(), 1u) << c.file;
            // The reason is stored, the returned message's header is not.
            EXPECT_NE(f.stored[0].find("There was an error delivering"), string::npos) << c.file;
            EXPECT_EQ(f.stored[0].find("User-Agent:"), string::npos) << c.file;
        }
    }
}

const string head =
    "From: MAILER-DAEMON <>\nTo: kijitora@df.example.jp\nSubject: Mail delivery failed\n\n";
const string opening = "This is the DragonFly Mail Agent v0.13 at df.example.jp.\n\n";
const string failed_line = "There was an error delivering your mail to <neko@example.org>.\n\n";
const string reason = "mx.example.org [192.0.2.25] did not like our RCPT TO:\n550 5.1.1 no\n\n";
const string returned =
    "Received: from root (uid 0)\n\tby df.example.jp (DragonFly Mail Agent v0.13);\n"
    "To: <other@example.org>\n\n";

TEST(NoticeDragonfly, WhereTheAddressStands) {
    struct row {
        const char *name;
        string msg;
        addrs want;
    };
    const row rows[] = {
        {"plain",
         head + opening + failed_line + reason + "Message headers follow.\n\n" + returned,
         {"neko@example.org"}},
        // Cut before the returned message: the reason may be cut too, so nothing is taken.
        {"no returned message", head + opening + failed_line + reason, {}},
        // The recipient's line only in the returned message is not the failed one.
        {"line in returned message",
         head + opening + reason + "Original message follows.\n\n" + failed_line + returned,
         {}},
        // The same words from another agent: not this form.
        {"no opening",
         head + "Hello.\n\n" + failed_line + reason + "Message headers follow.\n",
         {}},
        // The opening quoted far into a message is no mark of the form.
        {"opening late",
         head + string(600, 'x') + "\n" + opening + failed_line + reason +
             "Message headers follow.\n",
         {}},
        {"no brackets",
         head + opening + "There was an error delivering your mail to neko@example.org.\n\n" +
             reason + "Message headers follow.\n",
         {}},
        {"no mailbox",
         head + opening + "There was an error delivering your mail to <|/bin/cat>.\n\n" + reason +
             "Message headers follow.\n",
         {}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(notice_findings_of(r.msg).addrs, r.want) << r.name;
    }
}

// The opening must stand in the text's first bytes; a "\r" of CRLF line ends does not count
// against that, so the message reads the same either way.
TEST(NoticeDragonfly, OpeningWindowIgnoresCarriageReturns) {
    string lines;
    for (int i = 0; i < 230; ++i) {
        lines += "x\n";
    }
    const string msg = head + lines + opening + failed_line + reason + "Message headers follow.\n";
    string crlf;
    for (char c : msg) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_EQ(notice_findings_of(msg).addrs, addrs{"neko@example.org"});
    EXPECT_EQ(notice_findings_of(crlf).addrs, addrs{"neko@example.org"});
}

}  // namespace
