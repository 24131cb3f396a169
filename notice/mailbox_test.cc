#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form.h"
#include "form_test.h"

namespace {

using std::string;

// What a candidate's mailbox is, or that it is none.
TEST(NoticeMailbox, Rule) {
    const struct {
        string candidate;
        const char *want;  // null: none
    } cases[] = {
        {"joe@example.net", "joe@example.net"},
        {"Joe Bloggs <joe@example.net>", "joe@example.net"},
        {"\"joe@example.net\" <joe@example.net>", "joe@example.net"},
        {"<@relay.example,@mx.example:joe@example.net>", "joe@example.net"},
        {"\"joe smith\"@example.net", "\"joe smith\"@example.net"},
        {"j\xc3\xb6rg@example.net", "j\xc3\xb6rg@example.net"},
        // Control bytes, in quoted local parts too, plain or escaped.
        {"\"jo\re\"@example.net", nullptr},
        {"\"jo\ne\"@example.net", nullptr},
        {"\"jo\te\"@example.net", nullptr},
        {"\"jo\\\te\"@example.net", nullptr},
        {string("\"jo\0e\"@example.net", 18), nullptr},
        {"jo\x7f"
         "e@example.net",
         nullptr},
        // Only well-formed UTF-8.
        {"jo\xc0\x80"
         "e@example.net",
         nullptr},  // an overlong NUL
        {"\xe0\x80\xaf"
         "joe@example.net",
         nullptr},  // an overlong "/"
        {"jo\xed\xa0\x80"
         "e@example.net",
         nullptr},  // a surrogate
        {"\xf4\x90\x80\x80"
         "joe@example.net",
         nullptr},  // past U+10FFFF
        {"jo\xc3"
         "e@example.net",
         nullptr},  // cut short
        {"jo\x80"
         "e@example.net",
         nullptr},  // a stray continuation byte
        // Pipes and files, bare or quoted.
        {"|/usr/bin/procmail@example.net", nullptr},
        {"/var/mail/joe@example.net", nullptr},
        {"<|prog@example.net>", nullptr},
        {"\"|/usr/bin/procmail\"@example.net", nullptr},
        {"\"/var/mail/joe\"@example.net", nullptr},
        // One address per field, never the second of two.
        {"a@example.net, b@example.org", nullptr},
        {"a@example.net b@example.org", nullptr},
        {"a@example.net <b@example.org>", nullptr},
        {"<a@example.net> <b@example.org>", nullptr},
        {"<a@example.net> b@example.org", nullptr},
        {"=?utf-8?q?joe?=@example.net", nullptr},
    };
    static stralloc out{};  // the reader's buffers live as long as the process
    for (const auto &c : cases) {
        out.len = 0;
        const int r =
            notice_mailbox(c.candidate.data(), static_cast<uint32_t>(c.candidate.size()), &out);
        EXPECT_EQ(r, c.want ? 1 : 0) << c.candidate;
        if (r == 1 && c.want) {
            EXPECT_EQ(string(out.bytes, out.len), c.want) << c.candidate;
        }
    }
}

// The rule holds in the status fields, whose utf-8 type may carry any byte.
TEST(NoticeMailbox, StatusFields) {
    const auto report = [](const string &recipient) {
        return "From: MAILER-DAEMON@mx.example.org\nMIME-Version: 1.0\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=b\n\n"
               "--b\nContent-Type: text/plain\n\nFailed.\n\n--b\n"
               "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
               "Final-Recipient: " +
               recipient + "\nAction: failed\nStatus: 5.1.1\n\n--b--\n";
    };
    notice_expect({
        {"utf-8 with an overlong NUL",
         report("utf-8; jo\xc0\x80"
                "e@example.net"),
         {},
         notice_kind::none},
        {"utf-8 with a surrogate escaped",
         report("utf-8; jo\\x{D800}e@example.net"),
         {},
         notice_kind::none},
        {"utf-8 with a tab escaped",
         report("utf-8; \"jo\\x{9}e\"@example.net"),
         {},
         notice_kind::none},
        {"a quoted local part with a tab",
         report("rfc822; \"jo\te\"@example.net"),
         {},
         notice_kind::none},
        {"two addresses", report("rfc822; a@example.net <b@example.org>"), {}, notice_kind::none},
        {"a quoted pipe",
         report("rfc822; \"|/usr/bin/procmail\"@example.net"),
         {},
         notice_kind::none},
        {"an address type of no mailbox", report("x400; joe@example.net"), {}, notice_kind::none},
        {"well-formed utf-8",
         report("utf-8; j\xc3\xb6rg@example.net"),
         {"j\xc3\xb6rg@example.net"},
         notice_kind::failure},
    });
}

}  // namespace
