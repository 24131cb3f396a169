/*
 * Runs OpenSMTPD notices through notice_expect, first from stored fixtures and then from text
 * built around a shared head and tail. The built cases differ in the sentence above the recipient
 * list, which decides whether its addresses count as failed.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

TEST(OpensmtpdForm, Fixtures) {
    notice_expect({
        {"opensmtpd-01",
         notice_fixture("opensmtpd-01.eml"),
         {"apdugoaidugoaidugoaeiudggadi@gmail.com"},
         k::failure,
         "\ntest\n"},
        {"opensmtpd-03",
         notice_fixture("opensmtpd-03.eml"),
         {"kijitora@neko.example.jp"},
         k::failure,
         "\nTEST\n"},
        // A delay warning, with its status part.
        {"opensmtpd-16", notice_fixture("opensmtpd-16.eml"), {}, k::delay},
    });
}

TEST(OpensmtpdForm, List) {
    const std::string head =
        "From: Mailer Daemon <MAILER-DAEMON@mx.example.org>\nSubject: Delivery status "
        "notification: error\n\n    Hi!\n\n    This is the MAILER-DAEMON, please DO NOT REPLY to "
        "this email.\n\n";
    // The line for ann has the same "address: reason" shape as a real entry. The indented "Below
    // is a copy" line ends the list before it, so losing that indent would let ann in.
    const std::string tail =
        "\n    Below is a copy of the original message:\n\nTo: ann@example.org\n\nann@example.org: "
        "in the returned body\n";
    // Both lists have joe in the first column with a reason; the delayed one lacks "An error has
    // occurred", so read returns before it looks at any line.
    notice_expect({
        {"two",
         head +
             "    An error has occurred while attempting to deliver a message for\n    "
             "the following list of recipients:\n\njoe@example.org: 550 User unknown\n"
             "bob@example.org: Domain does not exist\n" +
             tail,
         {"joe@example.org", "bob@example.org"},
         k::failure,
         "in the returned body"},
        {"delayed",
         head +
             "    A message is delayed for more than 4 hours for the following\n    "
             "list of recipients:\n\njoe@example.org: No MX found for domain\n" +
             tail,
         {},
         k::delay},
    });
}

}  // namespace
