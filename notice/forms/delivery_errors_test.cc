/*
 * Checks the list of "address [reason]" lines, on stored samples and on a message built here, down
 * to the point where the list must stop.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

TEST(DeliveryErrorsForm, Fixtures) {
    notice_expect({
        {"delivery-errors-01",
         notice_fixture("delivery-errors-01.eml"),
         {"kijitora@example.co.jp"},
         k::failure,
         "Nyaan\n"},
        // Quoted-printable, CRLF line ends.
        {"delivery-errors-03",
         notice_fixture("delivery-errors-03.eml"),
         {"kijitora@example.org"},
         k::failure},
    });
}

TEST(DeliveryErrorsForm, List) {
    const std::string msg =
        "From: \"Mail Deliver System\" <MAILER-DAEMON@mx.example.org>\nSubject: Returned Mail: "
        "User unknown\n\nThe original message was received at Thu, 29 Apr 2010 23:34:45 +0900\n"
        "from list@example.net\n\n---The following addresses had delivery errors---\n\n"
        "joe@example.org [User unknown]\nbob@example.org [Mailbox full]\n\nReceived: from "
        "mx.example.net\nTo: ann@example.org [x]\n";
    notice_expect({{"two", msg, {"joe@example.org", "bob@example.org"}, k::failure}});
}

}  // namespace
