#include "detail.h"

#include <string>

#include <gtest/gtest.h>

#include "alloc.h"

namespace {

using std::string;

// A delivery status notification for joe@example.org as it comes to an addressed return
// address: a text part (an agent's transcript, say), then the recipient's group.
string dsn(const string &text, const string &status, const string &diag) {
    return "From: MAILER-DAEMON@mx.example.net\nSubject: Returned mail: see transcript\n"
           "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status;"
           " boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n" +
           text +
           "\n\n--b1\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; "
           "mx.example.net\n\nFinal-Recipient: rfc822; joe@example.org\nAction: failed\nStatus: " +
           status + "\nDiagnostic-Code: " + diag + "\n\n--b1--\n";
}

TEST(Detail, WhatTheWholeNoticeSaysOfTheRecipient) {
    struct row {
        string message;
        const char *reason;
        const char *klass;
        string addr = "joe@example.org";
    };
    const string refused =
        "   ----- Transcript of session follows -----\n... while talking to "
        "mx.example.org.:\n>>> DATA\n<<< 550 5.1.1 <joe@example.org>... User "
        "unknown\n";
    const row rows[] = {
        // The refusal came in reply to the text: a filter's verdict.
        {dsn(refused + "554 5.0.0 Service unavailable", "5.1.1",
             "SMTP; 550 5.1.1 <joe@example.org>... User unknown"),
         "filtered", "soft"},
        // Pipelined: the refusal answered the recipient, DATA's own reply follows.
        {dsn(refused + "<<< 503 5.0.0 Need RCPT (recipient)", "5.1.1",
             "SMTP; 550 5.1.1 <joe@example.org>... User unknown"),
         "userunknown", "hard"},
        // A reply over several lines reads as one sentence.
        {dsn("I'm sorry.", "5.7.0",
             "smtp; 552-5.7.0 This message was blocked because its content presents a\n "
             "552-5.7.0 potential security issue."),
         "policyviolation", "soft"},
        // The recipient's lines say nothing: the notice's own text does.
        {"From: postmaster@mx.example.net\nSubject: Delivery failure\n\nNOTICE: Delivery "
         "Failure.\n------------------------------\n\nDelivery failed: joe@example.org\n"
         "Remote host said: 554 5.4.14 Hop count exceeded - possible mail loop\n",
         "networkerror", "soft"},
        // The address is no word on the failure.
        {"From: postmaster@mx.example.net\nSubject: Delivery failure\n\nNOTICE: Delivery "
         "Failure.\n\nDelivery failed: no-such-user-filtered@example.org\n",
         "undefined", "unknown", "no-such-user-filtered@example.org"},
    };
    for (const row &r : rows) {
        detail d{};
        ASSERT_EQ(detail_read(r.addr.data(), static_cast<uint32_t>(r.addr.size()), r.message.data(),
                              static_cast<uint32_t>(r.message.size()), &d),
                  1);
        EXPECT_STREQ(d.reason, r.reason) << r.message;
        EXPECT_STREQ(d.klass, r.klass) << r.message;
        alloc_free(d.status.bytes);
        alloc_free(d.diagnostic.bytes);
    }
}

}  // namespace
