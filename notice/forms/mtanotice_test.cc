#include "form_test.h"

namespace {

using k = notice_kind;

TEST(MtanoticeForm, Fixtures) {
    notice_expect({
        // Its header run together ("1.0Content-Type:"): the body is the text.
        {"x2-07", notice_fixture("x2-07.eml"), {"kijitora@example.co.jp"}, k::failure},
    });
}

TEST(MtanoticeForm, Lines) {
    const std::string msg =
        "From: postmaster@mx.example.org\nSubject: Delivery failure\n\nNOTICE: Delivery "
        "Failure.\n\nYour delivery to the following address has been failed.\n------\n\n"
        "Delivery failed: joe@example.org\n192.0.2.1 does not like recipient.\nRemote host "
        "said: 550 <ann@example.org> no\n\nDelivery failed: bob@example.org\nmailbox full\n";
    notice_expect({{"two", msg, {"joe@example.org", "bob@example.org"}, k::failure}});
}

}  // namespace
