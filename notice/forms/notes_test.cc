#include "form_test.h"

namespace {

using k = notice_kind;

TEST(NotesForm, Fixtures) {
    notice_expect({
        // A reason in ISO-2022-JP, then the address.
        {"notes-01",
         notice_fixture("notes-01.eml"),
         {"kijitora@u1.example.co.jp"},
         k::failure,
         "Nyaaan\n"},
        {"notes-03",
         notice_fixture("notes-03.eml"),
         {"kijitora@example.com"},
         k::failure,
         "Nyaan\n"},
    });
}

TEST(NotesForm, ReturnedMessage) {
    // Addresses after "------- Returned Message" are the returned message's.
    const std::string msg =
        "From: postmaster@mx.example.org\nSubject: Undeliverable message\n\n------- Failure "
        "Reasons  --------\n\nUser not listed in public Name & Address Book\njoe@example.org\n\n"
        "------- Returned Message --------\nFrom: list@example.net\n\nann@example.org\n";
    notice_expect({{"one", msg, {"joe@example.org"}, k::failure, "ann@"}});
}

}  // namespace
