/*
 * Checks how the automated alert text is read, with one stored message and three built ones that
 * differ only in the Subject and in the line after the heading. plain_expect reads each as given,
 * with LF and with CRLF line ends.
 */
#include "plainform_test.h"

namespace {

using k = notice_kind;

std::string mimecast(const std::string &subject, const std::string &address_line) {
    return "From: \"postmaster\" <postmaster@example.org>\nSubject: " + subject +
           "\nContent-Type: text/plain; charset=UTF-8\n\nThis is an automated alert "
           "notification. Please do not reply.\n\nAn email that you attempted to send to the "
           "following address could not be delivered:\n" +
           address_line +
           "\n\nThe problem appears to be :\n-- Recipient email address is possibly incorrect\n"
           "\nAdditional information follows :\n-- 5.1.1 <ann@example.org> unknown\n";
}

TEST(MimecastForm, Fixtures) {
    plain_expect({
        // The heading broken by an undeclared quoted-printable soft line break.
        {"mimecast-01",
         notice_fixture("mimecast-01.eml"),
         {"sabineko@neko.ef.example.org"},
         k::failure},
    });
}

TEST(MimecastForm, Text) {
    plain_expect({
        {"one",
         mimecast("[Postmaster] Email Delivery Failure", "-- joe@example.org"),
         {"joe@example.org"},
         k::failure},
        // Only the line right after the heading names the recipient.
        {"no address",
         mimecast("[Postmaster] Email Delivery Failure", "joe@example.org"),
         {},
         k::none},
        {"delay",
         mimecast("[Postmaster] Email Delivery Delay", "-- joe@example.org"),
         {},
         k::delay},
    });
}

}  // namespace
