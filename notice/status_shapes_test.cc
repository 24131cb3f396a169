// The status fields in the shapes agents send besides a multipart/report's part: under the
// type message/xdelivery-status, as the whole message, and in a message stored with a blank
// line before its header, and in a nested multipart whose boundary a sender wrote unindented.
#include "form_test.h"

namespace {

using k = notice_kind;
using std::string;

const string fields =
    "Reporting-MTA: dns; mx.example.org\n\nFinal-Recipient: rfc822; joe@example.org\n"
    "Action: failed\nStatus: 5.1.1\n";

string report(const string &type) {
    return "From: MAILER-DAEMON@mx.example.org\nTo: list-return-5-@host\nMIME-Version: 1.0\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=b\n\n--b\n"
           "Content-Type: text/plain\n\nSorry.\n\n--b\nContent-Type: " +
           type + "\n\n" + fields + "\n--b--\n";
}

TEST(NoticeStatusShapes, Found) {
    const string whole =
        "From: MAILER-DAEMON@mx.example.org\nContent-Type: "
        "message/delivery-status\n\n" +
        fields;
    notice_expect({
        {"xdelivery-status", report("message/xdelivery-status"), {"joe@example.org"}, k::failure},
        {"the whole message", whole, {"joe@example.org"}, k::failure},
        {"a blank line first",
         "\n" + report("message/delivery-status"),
         {"joe@example.org"},
         k::failure},
        // A nested multipart whose boundary parameter stands on a line of its own, not
        // indented.
        {"loose boundary",
         "From: MAILER-DAEMON@mx.example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
         "boundary=out\n\n--out\nContent-Type: multipart/report;\nboundary=\"in\"\n\n--in\n"
         "Content-Type: message/delivery-status\n\n" +
             fields + "\n--in--\n--out--\n",
         {"joe@example.org"},
         k::failure},
        // A message whose body opens with a blank line stays as it is: no header there.
        {"blank lines, then text", "\n\nFinal-Recipient rfc822 joe@example.org\n", {}, k::none},
    });
}

}  // namespace
