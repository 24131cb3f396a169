/*
 * Hands whole messages to notice_expect with the addresses and kind wanted for each, one from a
 * stored fixture and the rest built by starred().
 */
#include "form_test.h"

namespace {

using k = notice_kind;

// Supplies the Subject and the banner that marks() needs, so a row gives only what follows them.
std::string starred(const std::string &text) {
    return "From: Mail Delivery System <Mail.Delivery.System@mx.example.org>\nSubject: Delivery "
           "status notification\n\n======\n      This is an automatically generated Delivery "
           "Status Notification.      \n\n" +
           text;
}

TEST(StarredListForm, Fixtures) {
    notice_expect({
        // "Delevery", as some versions write it.
        {"starred-list-03",
         notice_fixture("starred-list-03.eml"),
         {"kijitora@example.co.jp"},
         k::failure},
    });
}

TEST(StarredListForm, List) {
    notice_expect({
        {"two",
         starred("Delivery to the following recipients failed permanently:\n\n   * "
                 "joe@example.org\n   * bob@example.org\n\n======\nSMTP:RCPT host 192.0.2.1: "
                 "553 <ann@example.org>... No such user\n"),
         {"joe@example.org", "bob@example.org"},
         k::failure},
        {"delayed",
         starred("Delivery to the following recipients has been delayed:\n\n   * "
                 "joe@example.org\n"),
         {},
         k::delay},
    });
}

}  // namespace
