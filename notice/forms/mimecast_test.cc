#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string alert(const string &body) {
    return "From: \"postmaster\" <postmaster@example.org>\nSubject: [Postmaster] Email Delivery "
           "Failure\nContent-Type: text/plain\n\nThis is an automated alert notification. "
           "Please do not reply.\n\n" +
           body;
}

const string heading =
    "An email that you attempted to send to the following address could not be delivered:\n";

TEST(Mimecast, Corpus) {
    const notice_findings f = notice_findings_of(notice_fixture("mimecast-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"sabineko@neko.ef.example.org"});
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("Recipient email address is possibly incorrect"), string::npos);
}

TEST(Mimecast, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"the address after \"-- \"",
         alert(heading + "-- a@x.example\n\nThe problem appears to be :\n-- unknown\n"),
         {"a@x.example"}},
        {"CRLF",
         alert(heading.substr(0, heading.size() - 1) + "\r\n-- a@x.example\r\n"),
         {"a@x.example"}},
        {"only the line right after the heading", alert(heading + "\n-- a@x.example\n"), {}},
        {"anything but an address alone", alert(heading + "-- a@x.example and b@y.example\n"), {}},
        {"another notice of the same service",
         alert("An email that you attempted to send to the following address has been "
               "delayed:\n-- a@x.example\n"),
         {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
}

}  // namespace
