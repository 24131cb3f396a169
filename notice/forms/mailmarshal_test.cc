#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string notice(const string &body) {
    return "From: postmaster@example.com\nSubject: Undeliverable Mail: \"hi\"\n"
           "Content-Type: text/plain\n\nYour message:\n   From:    c@z.example\n   Subject: hi\n\n"
           "Could not be delivered because of\n\n550 5.1.1 User unknown\n\n" +
           body +
           "\n\nAdditional Information\n======================\n"
           "Original Sender:    <c@z.example>\n";
}

TEST(MailMarshal, Corpus) {
    const notice_findings f = notice_findings_of(notice_fixture("mailmarshal-02.eml"));
    EXPECT_EQ(f.addrs, addrs{"kijitora@nyaan.example.com"});
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("550 5.1.1 User unknown"), string::npos);
    EXPECT_EQ(f.stored[0].find("Original Sender"), string::npos);
}

TEST(MailMarshal, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"one indented address per line",
         notice("The following recipients were affected: \n    a@x.example\n    b@y.example\n"),
         {"a@x.example", "b@y.example"}},
        {"the list ends at a blank line",
         notice("The following recipients were affected:\n    a@x.example\n\n    b@y.example\n"),
         {"a@x.example"}},
        {"the list follows the heading at once",
         notice("The following recipients were affected:\n\n    a@x.example\n"),
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
