#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

TEST(NoticeBiglobe, Fixture) {
    const notice_findings f = notice_findings_of(notice_fixture("biglobe-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"postmaster@mxr.biglobe.ne.jp"});
    ASSERT_EQ(f.stored.size(), 1u);
    // The list and the reason below it are stored, the returned message is not.
    EXPECT_NE(f.stored[0].find("exceeded the local limit"), string::npos);
    EXPECT_EQ(f.stored[0].find("Subject: Cats"), string::npos);
}

const string head =
    "From: postmaster@biglobe.ne.jp\nSubject: Returned mail: Service unavailable\n\n";
const string list = "   ----- The following addresses had delivery problems -----\n";
const string reason = "   ----- Non-delivered information -----\nUser unknown.\n";

TEST(NoticeBiglobe, List) {
    struct row {
        const char *name;
        string msg;
        addrs want;
        string stored;  // the form's block, after the header
    };
    const row rows[] = {
        {"two",
         head + list + "a@example.jp\nb@example.jp\n\n" + reason,
         {"a@example.jp", "b@example.jp"},
         list + "a@example.jp\nb@example.jp\n\n" + reason},
        // The list ends at its blank line: what follows is no recipient.
        {"after the list",
         head + list + "a@example.jp\n\nc@example.jp\n",
         {"a@example.jp"},
         list + "a@example.jp\n"},
        {"not a mailbox", head + list + "the user a@example.jp\n\n" + reason, {}, ""},
        {"cable network",
         "From: postmaster@tmtv.ne.jp\nSubject: Returned mail: x\n\n" + list + "a@example.jp\n",
         {"a@example.jp"},
         list + "a@example.jp\n"},
        // A warning's subject, or another sender, is not the form.
        {"warning",
         "From: postmaster@biglobe.ne.jp\nSubject: Warning: could not send\n\n" + list +
             "a@example.jp\n",
         {},
         ""},
        {"other sender",
         "From: postmaster@example.jp\nSubject: Returned mail: x\n\n" + list + "a@example.jp\n",
         {},
         ""},
    };
    for (const row &r : rows) {
        const notice_findings f = notice_findings_of(r.msg);
        EXPECT_EQ(f.addrs, r.want) << r.name;
        for (const string &st : f.stored) {
            EXPECT_EQ(st.substr(st.find("\n\n") + 2), r.stored) << r.name;
        }
    }
}

}  // namespace
