/*
 * Checks how the words and codes of a bounce become a reason, a class and a stage. Each
 * table-driven test walks an array of rows and prints the row's input on a mismatch, so a failure
 * names its case. In the first test the reason that reason_of returns is handed on to class_of
 * together with the same status. The other tests exercise the stage argument, the search for the
 * refused command and the two code finders. No state passes from one test to the next.
 */
#include "reason.h"

#include <string>

#include <gtest/gtest.h>

#include "str.h"

namespace {

// Runs reason_of with its stage left at the default, so a row's stage can come only from its own
// words. The status matters twice: "notaccept" is hard with 5.1.10 but soft with 4.1.10, which is
// why class_of needs it beside the reason.
TEST(Reason, FromWordsAndStatus) {
    struct row {
        const char *status;
        const char *diag;
        const char *reason;
        // Spelled with a k because class is a keyword.
        const char *klass;
    };
    // Several rows share a status so that only the words can tell them apart: 5.7.1 yields
    // spamdetected, blocked, norelaying or notcompliantrfc. Others hold a broad phrase next to a
    // narrow one: "Recipient address rejected" alone is userunknown, but followed by "Message
    // content rejected" it is contenterror. Moving a phrase in the table behind reason_of can
    // break such rows.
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
        // Microsoft's words win over its code and its edge's "access denied".
        {"5.1.10", "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP",
         "userunknown", "hard"},
        {"5.4.1", "550 5.4.1 Recipient address rejected: Access denied", "userunknown", "hard"},
        // What is unknown is the sender's domain, or the local delivery program's trouble.
        {"5.1.8", "553 5.1.8 Domain of sender address a@example.org does not exist", "rejected",
         "soft"},
        {"5.1.1", "procmail: Couldn't create \"/var/mail/joe\" id: joe: No such user",
         "mailererror", "soft"},
        // The command a refusal answered.
        {"", "SMTP error after MAIL FROM:<a@example.org>: 553 5.1.0 a does not exist", "rejected",
         "soft"},
        {"", "SMTP error from remote mail server after EHLO mx.example.org: 550 Rejected",
         "blocked", "soft"},
        {"", "delivery temporarily suspended: host mx.example.org refused to talk to me: 554",
         "blocked", "soft"},
        {"5.7.1", "550 5.7.1 Message content rejected, UBE, id=1", "spamdetected", "soft"},
        {"5.4.6", "554 5.4.6 Hop count exceeded - possible mail loop", "networkerror", "soft"},
        {"5.7.1", "550 5.7.1 Messages with multiple addresses in From: header are not accepted",
         "notcompliantrfc", "soft"},
        {"5.0.0", "an MX or SRV record indicated no SMTP service", "notaccept", "hard"},
        // A group's notice in its languages: the group may not exist or takes no post.
        {"",
         "weil die Gruppe m\xc3\xb6glicherweise nicht vorhanden ist bzw. Sie nicht die "
         "erforderlichen Berechtigungen haben",
         "rejected", "soft"},
        {"",
         "\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97\xe3\x81\xab\xe3\x83\xa1"
         "\xe3\x83\x83\xe3\x82\xbb\xe3\x83\xbc\xe3\x82\xb8\xe3\x82\x92\xe6\x8a\x95"
         "\xe7\xa8\xbf\xe3\x81\x99\xe3\x82\x8b\xe6\xa8\xa9\xe9\x99\x90\xe3\x81\x8c"
         "\xe3\x81\xaa\xe3\x81\x84",
         "rejected", "soft"},
        // A temporary failure is soft even where nothing says why.
        {"4.0.0", "450 4.0.0 Temporary failure", "undefined", "soft"},
        // A reply code alone, and words that say nothing, are no reason.
        {"550", "550 Requested action not taken", "undefined", "unknown"},
        {"", "", "undefined", "unknown"},
        // qmail's closing line is no reason of its own.
        {"", "Giving up on 192.0.2.1.", "undefined", "unknown"},
        {"", "Sorry, I couldn't find any host named example.invalid", "hostunknown", "hard"},
    };
    for (const row &r : rows) {
        // The length is passed apart from the text and leaves out the ending NUL.
        const char *reason = reason_of(r.status, r.diag, str_len(r.diag));
        // STREQ compares the characters, not the pointers. EXPECT lets the loop go on after a
        // mismatch, so one run shows every failing row.
        EXPECT_STREQ(reason, r.reason) << r.status << " " << r.diag;
        // Takes the reason just computed, not the row's expected one, so one wrong reason may fail
        // both checks.
        EXPECT_STREQ(class_of(reason, r.status), r.klass) << r.status << " " << r.diag;
    }
}

// Where the bounce says elsewhere that the reply came after the message's text.
TEST(Reason, UserUnknownAfterTheTextIsAFilter) {
    // An array rather than a pointer, so that sizeof gives its size; the 1 taken off below is the
    // ending NUL.
    const char diag[] = "550 5.1.1 User unknown";
    // The stage outweighs both the phrase and the status 5.1.1, each of which would give
    // userunknown by itself.
    EXPECT_STREQ(reason_of("5.1.1", diag, sizeof diag - 1, smtp_stage::data), "filtered");
    // The same input without a stage, to show that the stage alone makes the difference.
    EXPECT_STREQ(reason_of("5.1.1", diag, sizeof diag - 1, smtp_stage::none), "userunknown");
    const char full[] = "552 Mailbox full";
    // The data stage changes only what a claim about the user means: a full mailbox stays
    // mailboxfull.
    EXPECT_STREQ(reason_of("5.2.2", full, sizeof full - 1, smtp_stage::data), "mailboxfull");
}

// Covers both sources of a stage, transcripts and the agents' phrases. In the row with two
// commands the 250 after MAIL is no refusal, so the search goes on to the 550 that follows RCPT. A
// bare reply that names no command gives none, even where its words speak of the user.
TEST(Reason, TheCommandARefusalAnswered) {
    struct row {
        const char *text;
        smtp_stage stage;
    };
    const row rows[] = {
        {"... while talking to mx.example.org.:\n>>> DATA\n<<< 550 Unknown user\n554 5.0.0 "
         "Service unavailable",
         smtp_stage::data},
        // Pipelined: the recipient's late refusal comes first, DATA's own after it.
        {">>> DATA\n<<< 550 5.1.1 <joe@example.org>... User Unknown\n<<< 503 5.0.0 Need RCPT",
         smtp_stage::rcpt},
        {">>> MAIL From:<a@example.org>\n<<< 250 ok\n>>> RCPT To:<b@example.org>\n<<< 550 no",
         smtp_stage::rcpt},
        {">>> MAIL From:<a@example.org>\n<<< 553 sender unknown", smtp_stage::mail},
        {"550 Unknown user (in reply to end of DATA command)", smtp_stage::data},
        {"mx.example.org did not like our RCPT TO: 554 5.3.0 Mailer error", smtp_stage::rcpt},
        {"host mx.example.org refused to talk to me: 554 go away", smtp_stage::connect},
        {"550 5.1.1 User unknown", smtp_stage::none},
    };
    for (const row &r : rows) {
        EXPECT_EQ(reason_stage(r.text, str_len(r.text)), r.stage) << r.text;
    }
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
        // A std::string, so that the offset and length found can be cut out with substr and
        // compared as text.
        const std::string t = r.text;
        const bool code = reason_find_code(t.data(), static_cast<uint32_t>(t.size()), &at, &len);
        // Must come before the next search, which reuses at. The offset and length are read only
        // when a code was found.
        EXPECT_EQ(code ? t.substr(at, len) : "", r.code) << t;
        // Overwrites at with the offset of the reply code.
        const bool reply = reason_find_reply(t.data(), static_cast<uint32_t>(t.size()), &at);
        // The finder returns no length because a reply code is three digits long.
        EXPECT_EQ(reply ? t.substr(at, 3) : "", r.reply) << t;
    }
}

}  // namespace
