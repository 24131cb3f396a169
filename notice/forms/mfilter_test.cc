#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string notice(const string &subject, const string &body) {
    return "From: <>\nSubject: " + subject + "\nContent-Type: text/plain\n\n" + body +
           "\n\n-------server message\n550 a@x.example... No such user\n\n-------SMTP "
           "command\nDATA\n\n-------original mail info\nFrom: c@z.example\nTo: d@z.example\n"
           "BODY:\n-----\nd@z.example\n";
}

TEST(MFilter, Corpus) {
    const struct {
        const char *file;
        addrs want;
        const char *reply;
    } cases[] = {
        {"mfilter-03.eml", {"kijitora@example.org"}, "No such user"},  // ISO-2022-JP
        // Base64, CRLF, under another name; a final notice whatever the reply's code.
        {"mfilter-05.eml", {"kijitora@example.co.jp"}, "452 4.3.1"},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        ASSERT_EQ(f.stored.size(), 1u) << c.file;
        EXPECT_NE(f.stored[0].find(c.reply), string::npos) << c.file;
    }
}

TEST(MFilter, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"each address alone on a line",
         notice("failure notice", "text\na@x.example\nb@y.example\n"),
         {"a@x.example", "b@y.example"}},
        {"an address in a sentence is not taken",
         notice("failure notice", "sent to a@x.example failed\n"),
         {}},
        {"never from the returned message", notice("failure notice", "text\n"), {}},
        {"another subject, not this form", notice("Undelivered", "a@x.example\n"), {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
