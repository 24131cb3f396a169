#include "reason.h"

#include <string>

#include <gtest/gtest.h>

#include "str.h"

namespace {

TEST(Reason, FromWordsAndStatus) {
    struct row {
        const char *status;
        const char *diag;
        const char *reason;
        const char *klass;
    };
    const row rows[] = {
        {"5.1.1", "550 5.1.1 <joe@example.net>... User unknown", "userunknown", "hard"},
        {"5.1.1", "", "userunknown", "hard"},
        {"5.0.0", "550 No such user here", "userunknown", "hard"},
        {"5.1.2", "Host or domain name not found", "hostunknown", "hard"},
        {"5.1.6", "", "hasmoved", "hard"},
        {"5.1.10", "Recipient address has null MX", "notaccept", "hard"},
        {"4.1.10", "", "notaccept", "soft"},
        {"5.2.2", "552 5.2.2 Mailbox full", "mailboxfull", "soft"},
        {"5.0.0", "user is over quota", "mailboxfull", "soft"},
        {"552", "", "mailboxfull", "soft"},
        {"5.7.1", "Message rejected as spam", "spamdetected", "soft"},
        {"5.7.1", "Client host rejected: listed in zen.spamhaus.org", "blocked", "soft"},
        {"5.7.1", "Relay access denied", "norelaying", "soft"},
        {"5.7.26", "Recipient address rejected: authentication checks failed", "authfailure",
         "soft"},
        {"4.4.7", "", "expired", "soft"},
        {"4.0.0", "Domain name not found: example.jp", "networkerror", "soft"},
        {"5.6.0", "Recipient address rejected: Message content rejected", "contenterror", "soft"},
        {"5.0.0", "550 Recipient address rejected.", "userunknown", "hard"},
        {"5.2.1", "The email account that you tried to reach is disabled", "suspend", "soft"},
        {"5.3.4", "", "mesgtoobig", "soft"},
        // A "user unknown" in reply to the message's text is a filter's word, not the
        // address's: soft, never hard.
        {"5.0.0", "550 Unknown user (in reply to end of DATA command)", "filtered", "soft"},
        // A reply code alone, and words that say nothing, are no reason.
        {"550", "550 Requested action not taken", "undefined", "unknown"},
        {"", "", "undefined", "unknown"},
        // qmail's closing line is no reason of its own.
        {"", "Giving up on 192.0.2.1.", "undefined", "unknown"},
        {"", "Sorry, I couldn't find any host named example.invalid", "hostunknown", "hard"},
    };
    for (const row &r : rows) {
        const char *reason = reason_of(r.status, r.diag, str_len(r.diag));
        EXPECT_STREQ(reason, r.reason) << r.status << " " << r.diag;
        EXPECT_STREQ(class_of(reason, r.status), r.klass) << r.status << " " << r.diag;
    }
}

// Where the bounce says elsewhere that the reply came after the message's text.
TEST(Reason, UserUnknownAfterTheTextIsAFilter) {
    const char diag[] = "550 5.1.1 User unknown";
    EXPECT_STREQ(reason_of("5.1.1", diag, sizeof diag - 1, true), "filtered");
    EXPECT_STREQ(reason_of("5.1.1", diag, sizeof diag - 1, false), "userunknown");
    const char full[] = "552 Mailbox full";
    EXPECT_STREQ(reason_of("5.2.2", full, sizeof full - 1, true), "mailboxfull");
}

TEST(Reason, FindsCodesAsWords) {
    struct row {
        const char *text;
        const char *code;  // empty: none
        const char *reply;
    };
    const row rows[] = {
        {"550 5.1.1 User unknown", "5.1.1", "550"},
        {"smtp; 5.7.26 rejected", "5.7.26", ""},
        {"#5.1.351 not found", "5.1.351", ""},
        {"version 1.5.2.2 of the agent", "", ""},
        {"at 10.4.4.1 port 25", "", ""},
        {"id 4550 and 5.12345.1", "", ""},
        {"421-4.7.0 try later", "4.7.0", "421"},
        {"host mx5.example.org said", "", ""},
    };
    for (const row &r : rows) {
        uint32_t at = 0;
        uint32_t len = 0;
        const std::string t = r.text;
        const bool code = reason_find_code(t.data(), static_cast<uint32_t>(t.size()), &at, &len);
        EXPECT_EQ(code ? t.substr(at, len) : "", r.code) << t;
        const bool reply = reason_find_reply(t.data(), static_cast<uint32_t>(t.size()), &at);
        EXPECT_EQ(reply ? t.substr(at, 3) : "", r.reply) << t;
    }
}

}  // namespace
