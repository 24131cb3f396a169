/*
 * Checks that the returned-errors form takes each address from a comma-separated list of permanent
 * errors, in a stored notice and a built one.
 */
#include "form_test.h"

namespace {

using k = notice_kind;

TEST(ReturnedErrorsForm, Fixtures) {
    notice_expect({
        {"returned-errors-01",
         notice_fixture("returned-errors-01.eml"),
         {"kijitora@nyaan.example.org"},
         k::failure},
    });
}

TEST(ReturnedErrorsForm, Recipients) {
    // The list stops at ". Reason:", which leaves out ann in the reason, and kim's line says
    // "temporary", so the search for the permanent heading passes it by.
    const std::string msg =
        "From: mailer-daemon\nSubject: There was an error sending your mail\n\nWe had trouble "
        "delivering your message. Full details follow:\n\n2 error(s):\n\nThe following "
        "recipients returned permanent errors: joe@example.org, bob@example.org. Reason: 550 "
        "unknown <ann@example.org>\nThe following recipients returned temporary errors: "
        "kim@example.org. Reason: 451 later\n";
    notice_expect({{"two", msg, {"joe@example.org", "bob@example.org"}, k::failure}});
}

}  // namespace
