/*
 * Checks the Postfix form on stored notices and on messages built by postfix, which have a text
 * part and a returned message but no status part. The recipients must therefore come from the
 * paragraphs of the text, and the subject and opening words decide whether those paragraphs name
 * failures.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

// The host line alone satisfies marks, so each built case reaches read whatever its subject. The
// boundary is quoted because MIME does not allow a bare "/" in a parameter value. The returned
// body holds a line for ann shaped like a recipient's paragraph; the quoted reason case, which
// wants joe alone, would show it being read.
std::string postfix(const std::string &subject, const std::string &text) {
    return "From: MAILER-DAEMON@mx.example.org (Mail Delivery System)\nTo: "
           "list-return@example.net\nSubject: " +
           subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"Q/mx\"\n\n--Q/mx\n"
           "Content-Type: text/plain\n\nThis is the mail system at host mx.example.org.\n\n" +
           text +
           "\n--Q/mx\nContent-Type: message/rfc822\n\nFrom: list@example.net\nTo: "
           "ann@example.org\n\n<ann@example.org>: in the returned body\n--Q/mx--\n";
}

// The phrase that read looks for stands whole on the first line. The warning and success cases
// leave it out and use other subjects, so their paragraphs are not read.
const std::string sorry =
    "I'm sorry to have to inform you that your message could not\nbe delivered to one or more "
    "recipients. It's attached below.\n\n";

TEST(PostfixForm, Fixtures) {
    notice_expect({
        // A provider's own text around the paragraphs.
        {"postfix-07",
         notice_fixture("postfix-07.eml"),
         {"kijitora@user.example.or.jp"},
         k::failure,
         "Nyaaaa\n"},
        // No status part.
        {"postfix-34",
         notice_fixture("postfix-34.eml"),
         {"kijitora@example.com"},
         k::failure,
         "Nyaan\n"},
        // A whole notification forwarded as text; the recipient was expanded from another.
        {"postfix-50",
         notice_fixture("postfix-50.eml"),
         {"nekopippi@neko.example.ne.jp"},
         k::failure,
         "Nyaan\n"},
    });
}

TEST(PostfixForm, Paragraphs) {
    notice_expect({
        {"two",
         postfix("Undelivered Mail Returned to Sender",
                 sorry + "<joe@example.org>: host mx.example.org[192.0.2.1] said: 550\n    "
                         "User unknown\n\n<bob@example.org> (expanded from\n    "
                         "<ann@example.org>): mailbox full\n"),
         {"joe@example.org", "ann@example.org"},
         k::failure,
         "in the returned body"},
        // A line of a paragraph's reason that starts with "<" is indented, and so not read.
        {"quoted reason",
         postfix("Undelivered Mail Returned to Sender",
                 sorry + "<joe@example.org>: host said:\n    <x@example.org>: "
                         "no\n"),
         {"joe@example.org"},
         k::failure},
        {"warning",
         postfix("Delayed Mail (still being retried)",
                 "# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO RESEND YOUR MESSAGE. "
                 "#\n\n<joe@example.org>: connect to mx.example.org: timed out\n"),
         {},
         k::delay},
        {"success",
         postfix("Successful Mail Delivery Report",
                 "Your message was successfully delivered to the destination(s)\nlisted "
                 "below.\n\n<joe@example.org>: delivery via mx.example.org: 250 Ok\n"),
         {},
         k::delivery},
    });
}

}  // namespace
