// Auto-replies: seen, never recorded; an agent's bounce or warning marked the same way is
// no auto-reply.
#include <string>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;

// Each line in fields must bring its own newline, because the "\n" put after them is the blank
// line that ends the header. With "" the header holds just From and Subject. The default sender
// and subject look like a person's, so a row that passes only fields is decided by those fields.
string reply(const string &fields, const string &from = "joe@example.net",
             const string &subject = "Away until May 5") {
    return "From: " + from + "\nSubject: " + subject + "\n" + fields + "\nI am away.\n";
}

TEST(NoticeAutoreply, Fixtures) {
    // The last: a provider's automatic answer to an unsubscribe link, marked as a reply.
    for (const char *name : {"rfc3834-01.eml", "rfc3834-03.eml", "rfc3834-05.eml", "arf-26.eml"}) {
        const notice_findings f = notice_findings_of(notice_fixture(name));
        EXPECT_TRUE(f.addrs.empty()) << name;
        EXPECT_EQ(f.kind, notice_kind::autoreply) << name;
    }
    // The same marks on an agent's delay warning and on a provider's bounce.
    const notice_findings warning = notice_findings_of(notice_fixture("lhost-exim-41.eml"));
    // Only the auto-reply kind is ruled out; which kind the warning gets instead is left open
    // here.
    EXPECT_NE(warning.kind, notice_kind::autoreply);
    EXPECT_TRUE(warning.addrs.empty());
    // A bounce may rightly name failed recipients, so just its kind is checked and not its
    // addresses.
    const notice_findings bounce = notice_findings_of(notice_fixture("lhost-googlegroups-01.eml"));
    EXPECT_NE(bounce.kind, notice_kind::autoreply);
}

TEST(NoticeAutoreply, Marks) {
    struct row {
        const char *name;
        string input;
        // False means any kind but auto-reply, so such a row may still be read as something else.
        bool autoreply;
    };
    const row rows[] = {
        {"Auto-Submitted: auto-replied", reply("Auto-Submitted: auto-replied\n"), true},
        {"in any case, with a comment", reply("AUTO-SUBMITTED: Auto-Replied (vacation)\n"), true},
        {"Precedence: auto_reply", reply("Precedence: auto_reply\n"), true},
        {"X-Autoreply", reply("X-Autoreply: yes\n"), true},
        {"X-Autorespond", reply("X-Autorespond: on\n"), true},
        {"the null sender of RFC 3834 is no obstacle",
         "Return-Path: <>\n" + reply("Auto-Submitted: auto-replied\n"), true},
        {"auto-generated is no reply", reply("Auto-Submitted: auto-generated\n"), false},
        {"Auto-Submitted: no", reply("Auto-Submitted: no\n"), false},
        {"Precedence: bulk", reply("Precedence: bulk\n"), false},
        {"no mark", reply(""), false},
        {"a mark inside another field", reply("X-Note: Auto-Submitted: auto-replied\n"), false},
        {"a folded value", reply("Auto-Submitted:\n auto-replied\n"), true},
        {"a mark below a large header",
         reply(string(20000, 'a').insert(0, "X-Long: ") + "\nX-Autoreply: yes\n"), true},
        {"a mark in the body only", "From: joe@x\nSubject: hi\n\nAuto-Submitted: auto-replied\n",
         false},
        {"from a mailer daemon",
         reply("Auto-Submitted: auto-replied\n", "Mail Delivery System <Mailer-Daemon@mx.example>"),
         false},
        {"from a postmaster", reply("Auto-Submitted: auto-replied\n", "postmaster@mx.example"),
         false},
        {"without From", "Subject: Away\nAuto-Submitted: auto-replied\n\nI am away.\n", false},
        {"a bounce's subject",
         reply("Auto-Submitted: auto-replied\n", "joe@x", "Mail delivery failed: returning"),
         false},
        {"a warning's subject",
         reply("Auto-Submitted: auto-replied\n", "joe@x", "Warning: message 1 delayed 24 hours"),
         false},
        {"a failure header",
         reply("Auto-Submitted: auto-replied\nX-Failed-Recipients: ann@example.org\n"), false},
        {"a multipart/report",
         "From: joe@x\nSubject: Away\nAuto-Submitted: auto-replied\nContent-Type: "
         "multipart/report; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--b--\n",
         false},
    };
    for (const row &w : rows) {
        const notice_findings f = notice_findings_of(w.input);
        EXPECT_EQ(f.kind == notice_kind::autoreply, w.autoreply) << w.name;
        // Wrapping the literal in a string compares characters, not pointers. The row's name is
        // the key here, so renaming the row means changing this line too.
        if (w.name == string("a failure header")) {
            // The auto-reply form steps back when it sees X-Failed-Recipients, and the message
            // must then come out as a failure of the address in that field.
            EXPECT_EQ(f.kind, notice_kind::failure);
            EXPECT_EQ(f.addrs, std::vector<string>{"ann@example.org"});
        } else {
            // Holds for true and false rows alike: the auto-reply form reports a kind through
            // notice_saw and hands over no address.
            EXPECT_TRUE(f.addrs.empty()) << w.name;
        }
    }
}

}  // namespace
