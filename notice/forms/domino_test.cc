#include "form_test.h"

namespace {

using k = notice_kind;

std::string domino(const std::string &subject, const std::string &text) {
    return "From: Postmaster@example.org\nTo: list-return@example.net\nSubject: " + subject +
           "\nContent-Type: Text/Plain\n\n" + text;
}

TEST(DominoForm, Fixtures) {
    notice_expect({
        {"domino-01", notice_fixture("domino-01.eml"), {"kijitora@example.jp"}, k::failure},
        // Base64 text beside a status part: the status part names the failed recipient, and
        // the text, which names another address, may only confirm it.
        {"domino-03",
         notice_fixture("domino-03.eml"),
         {"kijitora@neko.example.org"},
         k::failure,
         "\nNyaan\n"},
    });
}

TEST(DominoForm, Text) {
    const std::string two =
        "Your message\n\n  Subject: Hello\n\nwas not delivered to:\n\n  joe@example.org\n  "
        "bob@example.org\n\nbecause:\n\n  User ann@example.org not listed in Domino Directory\n";
    notice_expect({
        {"two",
         domino("DELIVERY FAILURE: User not listed", two),
         {"joe@example.org", "bob@example.org"},
         k::failure},
        {"delayed", domino("DELIVERY DELAYED: no route", two), {}, k::delay},
        // Without its reason the text is not the form's.
        {"no reason",
         domino("DELIVERY FAILURE: x",
                "Your message\n\nwas not delivered to:\n\n  joe@example.org\n"),
         {},
         k::none},
    });
}

}  // namespace
