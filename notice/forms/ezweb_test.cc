#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// The three ways the notice names a recipient: "<ADDR>" above the reason with the returned
// message after dashes (01), "<ADDR>" in a text part (03), "Recipient: <ADDR>" above the
// session transcript (08).
TEST(NoticeEzweb, Fixtures) {
    const struct {
        const char *file;
        addrs want;
    } cases[] = {
        {"ezweb-01.eml", {"this-message-rejected-by-the-domain-filter@ezweb.ne.jp"}},
        {"ezweb-03.eml", {"this-local-part-does-not-exist-on-the-site@ezweb.ne.jp"}},
        {"ezweb-08.eml", {"kijitora-neko-nyaan-22222-cats@hotmail.com"}},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(notice_fixture(c.file));
        EXPECT_EQ(f.addrs, c.want) << c.file;
        ASSERT_EQ(f.stored.size(), 1u) << c.file;
        // The returned message, after the dashes in 01, is not stored.
        EXPECT_EQ(f.stored[0].find("Message-Id: <20080907124011"), string::npos) << c.file;
    }
}

const string head =
    "From: <Postmaster@ezweb.ne.jp>\nTo: <user@example.or.jp>\n"
    "Subject: Mail System Error - Returned Mail\n\n";

TEST(NoticeEzweb, Lines) {
    struct row {
        const char *name;
        string msg;
        addrs want;
    };
    const row rows[] = {
        {"two, and the transcript",
         head + "Each of the following recipients was rejected by a remote\nmail server.\n\n"
                "    Recipient: <a@example.org>\n    >>> RCPT TO:<a@example.org>\n"
                "    <<< 550 <c@example.org>: User unknown\n\n<b@example.org>: 550 no\n",
         {"a@example.org", "b@example.org"}},
        // Nothing after the dashes is read: it is the returned message.
        {"after the dashes",
         head + "<a@example.org>\n\nrejected.\n" + string(51, '-') +
             "\nTo: x\n\n<b@example.org>\nRecipient: <c@example.org>\n",
         {"a@example.org"}},
        {"text after the bracket", head + "<a@example.org> was rejected\n", {}},
        {"au.com",
         "From: Postmaster@au.com\nSubject: Mail System Error - Returned Mail\n\n"
         "<a@au.com>\n",
         {"a@au.com"}},
        {"message id of the service",
         "From: Postmaster@ezweb.ne.jp\nSubject: Returned\nMessage-ID: <1@nm09lds023.ezweb.ne.jp>"
         "\n\n<a@example.org>\n",
         {"a@example.org"}},
        // The subject alone, or the sender alone, is not the form.
        {"other sender",
         "From: Postmaster@example.jp\nSubject: Mail System Error - Returned Mail\n\n"
         "<a@example.org>\n",
         {}},
        {"other subject",
         "From: Postmaster@ezweb.ne.jp\nSubject: Re: hello\n\n<a@example.org>\n",
         {}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(notice_findings_of(r.msg).addrs, r.want) << r.name;
    }
}

}  // namespace
