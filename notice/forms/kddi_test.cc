#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// With the Japanese lines above the server's words (01) and without them (03).
TEST(NoticeKddi, Fixtures) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"kddi-01.eml", {"kijitora@x0000000000000.dion.ne.jp"}},
        {"kddi-03.eml", {"kijitora@00000000000000.dion.ne.jp"}},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        ASSERT_EQ(f.stored.size(), 1u) << c.file;
        EXPECT_NE(f.stored[0].find("As their mailbox is full."), string::npos) << c.file;
        EXPECT_EQ(f.stored[0].find("Original message"), string::npos) << c.file;
    }
}

const string head =
    "From: no-reply@x0.dion.ne.jp\nReply-To: no-reply@app.auone-net.jp\nSubject: Mail\n\n";

TEST(NoticeKddi, Paragraphs) {
    struct row {
        const char *name;
        string msg;
        addrs want;
    };
    const row rows[] = {
        {"two",
         head + "Your mail sent on: Thu, 29 Apr 2013 00:00:00 +0900\n"
                "     Could not be delivered to: <a@example.jp>\n     As their mailbox is full.\n\n"
                "Your mail attempted to be delivered on: Thu, 29 Apr 2013 00:00:00 +0900\n"
                "     Could not be delivered to: <b@example.jp>\n"
                "     As the remote domain doesnt exist.\n",
         {"a@example.jp", "b@example.jp"}},
        // The recipient's line counts only right below the date line of its paragraph.
        {"no date line", head + "Hello.\n     Could not be delivered to: <a@example.jp>\n", {}},
        {"no brackets",
         head + "Your mail sent on: Thu\n     Could not be delivered to: a@example.jp\n",
         {}},
        // The words from a sender that is not the service.
        {"other sender",
         "From: postmaster@example.jp\nSubject: Mail\n\nYour mail sent on: Thu\n"
         "     Could not be delivered to: <a@example.jp>\n",
         {}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(notice_findings_of(r.msg).addrs, r.want) << r.name;
    }
}

// Paragraphs without a blank line between them: each recipient stores its own, up to the
// next date line.
TEST(NoticeKddi, ParagraphsRunTogether) {
    const string a =
        "Your mail sent on: Thu\n     Could not be delivered to: <a@example.jp>\n"
        "     As their mailbox is full.\n";
    const string b = "Your mail sent on: Thu\n     Could not be delivered to: <b@example.jp>\n";
    const notice_findings f = notice_findings_of(head + a + b);
    EXPECT_EQ(f.addrs, (addrs{"a@example.jp", "b@example.jp"}));
    ASSERT_EQ(f.stored.size(), 2u);
    EXPECT_EQ(f.stored[0], head + a);
    EXPECT_EQ(f.stored[1], head + b);
}

}  // namespace
