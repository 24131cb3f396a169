#include "form_test.h"

namespace {

using k = notice_kind;

// A Sendmail text inline: the lists it writes, the status part left out.
std::string sendmail(const std::string &lists,
                     const std::string &subject = "Returned mail: see transcript for details") {
    return "From: Mail Delivery Subsystem <MAILER-DAEMON@mx.example.org>\nTo: "
           "<list-return@example.net>\nSubject: " +
           subject +
           "\n\nThe original message was received at Thu, 29 Apr 2010 23:34:45 +0900\nfrom "
           "[192.0.2.1]\n\n" +
           lists +
           "\n   ----- Transcript of session follows -----\n550 5.1.1 <joe@example.org>... "
           "User unknown\n\n   ----- Original message follows -----\nFrom: "
           "list@example.net\nTo: ann@example.org\n\nthe returned body\n";
}

TEST(SendmailForm, Fixtures) {
    notice_expect({
        // The entry's "expanded from" address is the one the sender addressed.
        {"sendmail-03", notice_fixture("sendmail-03.eml"), {"bounce0@example.org"}, k::failure},
        // A damaged status part ("ction: failed"): the text names the recipient.
        {"sendmail-13",
         notice_fixture("sendmail-13.eml"),
         {"kijitora@example.or.jp"},
         k::failure,
         "Nyaaa\n"},
        // A pipe is no address; it was expanded from one. The multipart has no delimiters.
        {"rfc3464-04",
         notice_fixture("rfc3464-04.eml"),
         {"kijitora@neko.example.edu"},
         k::failure,
         "Nyaan\n"},
        {"rfc3464-06",
         notice_fixture("rfc3464-06.eml"),
         {"kijitora@example.net"},
         k::failure,
         "Nyaan\n"},
    });
}

TEST(SendmailForm, Lists) {
    const std::string permanent =
        "   ----- The following addresses had permanent fatal errors -----\n";
    const std::string transient =
        "   ----- The following addresses had transient non-fatal errors -----\n";
    notice_expect({
        {"two entries",
         sendmail(permanent + "<joe@example.org>\n    (reason: 550 User unknown)\n"
                              "ann@example.org\n    (reason: 550 Host unknown)\n    "
                              "(expanded from: <nobody>)\n"),
         {"joe@example.org", "ann@example.org"},
         k::failure,
         "the returned body"},
        // Only the permanent list names failures; the other's recipients are still tried.
        {"both lists",
         sendmail(transient + "<ann@example.org>\n    (reason: 451 Try later)\n\n" + permanent +
                  "<joe@example.org>\n"),
         {"joe@example.org"},
         k::failure},
        {"warning",
         sendmail(transient + "<joe@example.org>\n    (reason: 451 Try later)\n",
                  "Warning: could not send message for past 4 hours"),
         {},
         k::delay},
        // A local name without a domain is no mailbox.
        {"unqualified", sendmail(permanent + "joe\n    (expanded from: joe)\n"), {}, k::none},
        {"old list",
         sendmail("   ----- The following addresses had delivery problems -----\n"
                  "<joe@example.org>  (unrecoverable error)\n<ann@example.org>  (deferred)\n"),
         {"joe@example.org"},
         k::failure},
    });
}

}  // namespace
