/*
 * Checks the weighing of words and codes at two levels. The first two tests call notice_code_class
 * and notice_decide directly on short literals, so a failure there points at the weighing itself.
 * The last one hands whole messages to notice_expect with the addresses and the kind each must
 * give, which shows how the verdicts combine with the forms that find recipients.
 */
#include "decide.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using k = notice_kind;

// The span borrows the bytes of s and owns nothing, so s must outlive it; the loops below keep
// each case's text in a named local for this reason.
notice_span span(const string &s) {
    return {s.data(), static_cast<uint32_t>(s.size())};
}

TEST(NoticeDecide, Codes) {
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"host said: 550 5.1.1 unknown", 5},
        {"451 4.4.1 timeout, then 550", 4},  // the status code speaks first
        {"550-mailbox full", 5},
        {"said 452 too many", 4},
        {"Status: 4.2.2", 4},
        {"2.0.0 ok, then 553 no", 5},  // a success code is passed over
        {"version 5.1.10.2 of the server", 0},
        {"id 4550 queued", 0},
        {"x5.1.1", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        const string t = c.text;
        EXPECT_EQ(notice_code_class(span(t)), c.want) << c.text;
    }
}

TEST(NoticeDecide, Verdicts) {
    using v = notice_verdict;
    const struct {
        // In the order of the struct, delay first and final second: {true, false} is a message
        // that speaks of delay alone.
        notice_words m;
        const char *block;
        v want;
    } cases[] = {
        // A notice that says nothing of delay: the form's failure stands, whatever the code.
        {{false, false}, "451 4.4.1 timeout", v::permanent},
        {{false, true}, "", v::permanent},
        // Only delay words: a warning, whatever the code.
        {{true, false}, "550 5.1.1 unknown", v::temporary},
        // Both: the recipient's own block decides.
        {{true, true}, "550 5.1.1 unknown", v::permanent},
        {{true, true}, "451 4.3.0 try later", v::temporary},
        {{true, true}, "will retry for 5 days", v::temporary},
        {{true, true}, "no such user", v::permanent},
    };
    for (const auto &c : cases) {
        const string b = c.block;
        // One block is passed even when its text is empty, so that case weighs a block of length
        // 0, not a count of 0.
        const notice_span blocks[] = {span(b)};
        EXPECT_EQ(notice_decide(c.m, blocks, 1), c.want) << c.block;
    }
}

// A status report whose text is Postfix's, naming text_addr, and whose status part names
// status_addr.
string postfix_report(const string &text_addr, const string &status_addr,
                      const string &subject = "Undelivered Mail Returned to Sender") {
    // The two addresses are separate so that a case can make text and status part disagree. Both
    // parts report 5.1.1 and the text holds no delay word, so the report stays a failure under
    // whatever Subject a case gives it, even an auto-reply's.
    return "From: MAILER-DAEMON@mx.example.org\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status; "
           "boundary=b\n\n--b\nContent-Type: text/plain\n\n"
           "This is the mail system at host mx.example.org.\n\n"
           "I'm sorry to have to inform you that your message could not\nbe delivered.\n\n<" +
           text_addr +
           ">: host said: 550 5.1.1 unknown\n\n--b\n"
           "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
           "Final-Recipient: rfc822; " +
           status_addr + "\nAction: failed\nStatus: 5.1.1\n\n--b--\n";
}

// What a message is, as every form's words are weighed in one place.
TEST(NoticeDecide, Messages) {
    const string exim_text =
        "From: Mail Delivery System <Mailer-Daemon@mx.example.org>\n"
        "Subject: Mail delivery failed\nX-Failed-Recipients: a@example.net\n\n"
        "This message was created automatically by mail delivery software.\n\n"
        "A message that you sent could not be delivered to one or more of its\n"
        "recipients. This is a permanent error. The following address(es) failed:\n\n"
        "  a@example.net\n    550 unknown\n  b@example.net\n    550 unknown\n";
    // Each row is a label, the message, the addresses to be recorded and the kind. The first two
    // expect none, not autoreply, although they are marked auto-replied; in the second the decoded
    // Subject, with "non remis" in it, is the one sign of a mail system. The transcript row holds
    // a 550 yet must come out as a delay, because its Subject has "could not send mail for past"
    // and no final word stands against it.
    notice_expect({
        {"a mail system's bounce with an encoded subject, marked auto-replied",
         "From: Mail System <mail-system@mx.example.org>\n"
         "Subject: =?UTF-8?B?VW5kZWxpdmVyYWJsZTogaGVsbG8=?=\nAuto-Submitted: auto-replied\n\n"
         "Your message to joe@example.net could not be delivered.\n",
         {},
         k::none},
        {"a Q-encoded report subject, marked auto-replied",
         "From: joe@example.net\nSubject: =?iso-8859-1?q?Non_remis_=3A_hello?=\n"
         "Auto-Submitted: auto-replied\n\nNot delivered.\n",
         {},
         k::none},
        {"a text delay warning no form reads",
         "From: MAILER-DAEMON@mx.example.org\nSubject: Message delayed\n\nYour message to "
         "joe@example.net has not yet been delivered. The system will retry for 5 days.\n",
         {},
         k::delay},
        {"a transcript under a warning's subject",
         "From: MAILER-DAEMON@mx.example.org\n"
         "Subject: Returned mail: Warning--Could not send mail for past 8.5 hours\n\n"
         "   ----- Transcript of session follows -----\n550 <joe@example.net>... Host unknown\n",
         {},
         k::delay},
        {"a Postfix warning",
         "From: MAILER-DAEMON@mx.example.org\nSubject: Delayed Mail (still being retried)\n\n"
         "This is the mail system at host mx.example.org.\n\n"
         "####################################################################\n"
         "# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO RESEND YOUR MESSAGE. #\n"
         "####################################################################\n\n"
         "<joe@example.net>: host said: 450 4.2.0 try later\n",
         {},
         k::delay},
        {"an auto-reply known by its subject",
         "From: joe@example.net\nSubject: Automatic reply: "
         "hello\n\nI am away.\n",
         {},
         k::autoreply},
        {"an absence notice known by its subject",
         "From: joe@example.net\nSubject: Abwesenheitsnotiz: hello\n\nIch bin nicht da.\n",
         {},
         k::autoreply},
        {"an auto-reply's subject on a failure",
         postfix_report("a@example.net", "a@example.net", "Automatic reply: hello"),
         {"a@example.net"},
         k::failure},
        // The structured fields name the failed recipients; the text only confirms them.
        {"text and status part name others",
         postfix_report("b@example.net", "a@example.net"),
         {"a@example.net"},
         k::failure},
        {"text and status part agree, in another case",
         postfix_report("A@Example.NET", "a@example.net"),
         {"a@example.net"},
         k::failure},
        {"the failure header and a text naming one more", exim_text, {"a@example.net"}, k::failure},
        {"the text alone",
         notice_without_failed_header(exim_text),
         {"a@example.net", "b@example.net"},
         k::failure},
    });
}

}  // namespace
