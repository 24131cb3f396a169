/*
 * Checks that recipients come from the "<address>:" paragraphs between a heading and the line that
 * starts the returned message, and from nowhere else. Stored samples are tried first, then
 * messages built here that also hold addresses which must not be taken.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

TEST(ColonListForm, Fixtures) {
    notice_expect({
        {"x2-01", notice_fixture("x2-01.eml"), {"kijitora@example.co.jp"}, k::failure, "Nyaaaan\n"},
        {"x2-03", notice_fixture("x2-03.eml"), {"kijitora@example.org"}, k::failure, "Nyaaan\n"},
        // "try again later", then given up: a failure.
        {"x2-05", notice_fixture("x2-05.eml"), {"kijitora@y.example.com"}, k::failure},
        {"x2-06",
         notice_fixture("x2-06.eml"),
         {"kijitora-nyaan@neko.example.com"},
         k::failure,
         "\nNyaan\n"},
    });
}

TEST(ColonListForm, Paragraphs) {
    // Two addresses are traps. The one for bob stands inside joe's paragraph, on a line that does
    // not begin with "<". The last line, for kim, has the exact shape of a recipient line, and
    // only its place below the end line keeps it out.
    const std::string msg =
        "From: MAILER-DAEMON@mx.example.org\nSubject: failure notice\n\nHi. This is the "
        "mail-send program at mx.example.org.\nI'm afraid I wasn't able to deliver your message "
        "to the following addresses.\nThis is a permanent error; I've given up. Sorry it didn't "
        "work out.\n\n<joe@example.org>:\n192.0.2.1 does not like recipient.\nRemote host said: "
        "550 <bob@example.org>: unknown\n\n<ann@example.org>:\nmailbox is full\n\n--- Below this "
        "line is a copy of the message.\n\nTo: kim@example.org\n\n<kim@example.org>:\n";
    // Without the line where the returned message starts, no paragraph can be trusted.
    const std::string cut = msg.substr(0, msg.find("--- Below"));
    // A clone's heading.
    const std::string clone =
        "From: MAILER-DAEMON@mx.example.org\nSubject: failure notice\n\nUnfortunately, your "
        "mail was not delivered to the following address:\n\n<joe@example.org>:\n550 "
        "unknown\n\n--- Original message follows.\n\n<kim@example.org>:\n";
    // The cut message still has its heading and both paragraphs, yet must give no address and no
    // kind, since marks() also asks for the end line.
    notice_expect({
        {"two", msg, {"joe@example.org", "ann@example.org"}, k::failure, "kim@"},
        {"cut", cut, {}, k::none},
        {"clone", clone, {"joe@example.org"}, k::failure, "kim@"},
    });
}

}  // namespace
