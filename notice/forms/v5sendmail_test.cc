/*
 * Checks which lines of a Sendmail transcript yield a failed address. Some messages are stored
 * fixtures; for the others v5() wraps a few transcript lines in a complete bounce. notice_expect
 * gets each message with the addresses and kind wanted.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

std::string v5(const std::string &transcript,
               const std::string &subject = "Returned mail: User unknown") {
    return "From: Mail Delivery Subsystem <MAILER-DAEMON@mx.example.org>\nTo: "
           "list-return@example.net\nSubject: " +
           subject + "\n\n   ----- Transcript of session follows -----\n" + transcript +
           "\n   ----- Unsent message follows -----\nFrom: list-return@example.net\nTo: "
           "ann@example.org\n\n550 <ann@example.org>... in the returned body\n";
}

TEST(V5sendmailForm, Fixtures) {
    notice_expect({
        {"v5sendmail-05",
         notice_fixture("v5sendmail-05.eml"),
         {"kijitora@example.edu", "kuroneko@example.or.jp", "kijitora@example.org",
          "mikeneko@example.co.jp"},
         k::failure,
         "Nyaaaan\n"},
        // The sender refused at MAIL FROM is quoted ("<<< 501 <sender>..."), never recorded.
        {"v5sendmail-07",
         notice_fixture("v5sendmail-07.eml"),
         {"kijitora@example.org", "mikeneko@example.org", "hachiware@example.edu"},
         k::failure},
        // Only a host is named ("421 example.com (smtp)... Deferred"): nothing to record.
        {"v5sendmail-01", notice_fixture("v5sendmail-01.eml"), {}, k::none},
    });
}

TEST(V5sendmailForm, Transcript) {
    // A line counts when it opens with 5, two digits and a blank and holds "...": 550 and 554
    // pass, with or without angle brackets, while 421, 451, ">>>" and "<<<" fail on the first
    // byte. The "sender" line has that shape too, but its address is the To that v5() writes, so
    // text_is_addressee() rules it out.
    notice_expect({
        {"reply codes",
         v5(">>> RCPT To:<joe@example.org>\n<<< 550 <joe@example.org>, User Unknown\n550 "
            "<joe@example.org>... User unknown\n421 example.org (smtp)... Deferred\n"
            "451 <bob@example.org>... Deferred\n554 ann@example.org... Service unavailable\n"),
         {"joe@example.org", "ann@example.org"},
         k::failure,
         "in the returned body"},
        // The addressee is the returned message's sender: a line naming it is about MAIL FROM.
        {"sender",
         v5("553 <list-return@example.net>... Domain of sender address does not exist\n"),
         {},
         k::none},
        {"warning",
         v5("<joe@example.org>... Deferred\n", "Warning: cannot send message for 4 hours"),
         {},
         k::delay},
    });
}

}  // namespace
