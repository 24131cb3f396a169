/*
 * Hands notice_expect rows that pair a whole message with the addresses and the kind it must give:
 * a failure, a delay warning, another agent's starred list and a built notice with two recipients.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

TEST(GmailForm, Fixtures) {
    notice_expect({
        {"gmail-01",
         notice_without_failed_header(notice_fixture("gmail-01.eml")),
         {"userunknown@example.jp"},
         k::failure},
        {"gmail-06", notice_fixture("gmail-06.eml"), {}, k::delay},
        // The same list by another agent, each address marked "* ".
        {"starred-list-01",
         notice_fixture("starred-list-01.eml"),
         {"kijitora@example.com"},
         k::failure},
    });
}

TEST(GmailForm, List) {
    const std::string head =
        "From: Mail Delivery Subsystem <mailer-daemon@googlemail.com>\nSubject: Delivery Status "
        "Notification (Failure)\n\n";
    notice_expect({
        {"two",
         head + "Delivery to the following recipients failed permanently:\n\n     "
                "joe@example.org\n     bob@example.org\n\nTechnical details of permanent "
                "failure:\n     ann@example.org\n",
         {"joe@example.org", "bob@example.org"},
         k::failure},
    });
}

}  // namespace
