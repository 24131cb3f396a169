/*
 * Checks the cut between a notice's own words and the message it returns or quotes, at two levels.
 * The first test calls notice_own_end on bare texts and compares the offset it returns. The second
 * hands whole messages to notice_expect, so that the cut is seen in its effect: a bounce lying
 * behind it must yield no failed recipient. Both need cases that stop the reading and cases that
 * must not, since a rule cut too wide would lose real failures.
 */
#include "own_words.h"

#include <string>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;

// Each text's own words end where "|" stands (the "|" taken out), or run to its end.
TEST(NoticeOwnWords, WhereTheyEnd) {
    // The bar stands at the start of a line, before its indent, because the offset returned is the
    // line's start: for the indented "Unsent message follows" it is 8, the length of "Failed.\n".
    // Several texts differ from another by one condition only: "Received:" opens a message after a
    // blank line but not inside a paragraph, and "Original message" needs its dashes. The line
    // above "Return-Path:" has ten dashes, the fewest that count as a frame.
    const char *const cases[] = {
        "Delivery failed.\n\n|----- Original message follows -----\nTo: a@x.example\n",
        "Failed.\n|--- Your message follows ---\n",
        "Failed.\n|--- Below this line is a copy of the message.\n",
        "Failed.\n|------ This is a copy of the message, including all the headers. ------\n",
        "Fallo.\n|--- Mensaje original adjunto.\n",
        "Failed.\n|  ----- Unsent message follows -----\n",
        "Failed.\n|--- The header of the original message is following. ---\n",
        "I am away.\n\n|-----Original Message-----\nFrom: b@y.example\n",
        "Bin weg.\n\n|-----Urspr\xc3\xbcngliche Nachricht-----\n",
        "Away.\n\n|On Mon, 1 Jan 2024, Joe <j@y.example> wrote:\n> text\n",
        "Away.\n|> This is the mail system at host y.example.\n",
        "Failed.\n|Content-Type: message/rfc822\n\nFrom: a@x.example\n",
        "Failed.\n\n|Received: from y.example\nFrom: a@x.example\n",
        "Failed.\n----------\n|Return-Path: <a@x.example>\n",
        // CRLF line ends read the same.
        "Failed.\r\n\r\n|----- Original message follows -----\r\n",
        // The notice's own words: a transcript's commands, a recipient's header line inside
        // a paragraph, prose that names the original message, an indented field.
        "   ----- Transcript of session follows -----\n>>> RCPT To:<a@x.example>\n<<< 550 no\n|",
        "The original message was received at Mon.\nOriginal message ID: 1\n|",
        "Your message\n  To: a@x.example\n  Received: today\n|",
        "Failed.\nReceived: from y.example in the same paragraph\n|",
        "|",
    };
    for (const char *c : cases) {
        string text = c;
        const size_t bar = text.find('|');
        // A text without a bar would make the erase below throw, so the test stops here and prints
        // the text.
        ASSERT_NE(bar, string::npos) << c;
        // With the bar gone, its old index is the offset expected in the clean text; a bar at the
        // end gives the text's length, the result when nothing opens.
        text.erase(bar, 1);
        EXPECT_EQ(notice_own_end(text.data(), static_cast<uint32_t>(text.size())), bar) << c;
    }
}

// A message that quotes or returns a bounce is read only in its own words: the bounce inside
// is another message's, and its addresses are no failed recipients of this one.
TEST(NoticeOwnWords, QuotedBouncesAreNotRead) {
    const string exim_text =
        "This message was created automatically by mail delivery software.\n\n"
        "A message that you sent could not be delivered to one or more of its\n"
        "recipients. This is a permanent error. The following address(es) failed:\n\n"
        "  joe@example.net\n"
        "    host mx.example.net said: 550 no such user\n";
    const string postfix_text =
        "This is the mail system at host mx.example.net.\n\n"
        "I'm sorry to have to inform you that your message could not\n"
        "be delivered to one or more recipients.\n\n"
        "<joe@example.net>: host mx.example.net said: 550 5.1.1 unknown user\n";
    // Three cases are cut at a line: a heading, an attribution, a framed heading. The third rests
    // on the order of parts instead: once a message/rfc822 part has passed, text_part takes no
    // later text part as the notice's text.
    const std::vector<notice_case> cases = {
        {"a bounce of no known form returning a post that quotes an Exim bounce",
         "From: Mail Delivery Subsystem <MAILER-DAEMON@relay.example>\n"
         "To: list-bounces@lists.example\nSubject: Returned mail\n\n"
         "Your mail could not be delivered.\n\n--- Your message follows ---\n"
         "From: ann@lists.example\nTo: list@lists.example\nSubject: why did this bounce?\n\n" +
             exim_text,
         {},
         notice_kind::none},
        {"an out-of-office reply quoting a Postfix failure",
         "From: bob@example.org\nTo: list-bounces@lists.example\n"
         "Subject: Out of Office: your mail\nAuto-Submitted: auto-replied\n\n"
         "I am out of the office until Monday.\n\n"
         "On Mon, 1 Jan 2024, ann@lists.example wrote:\n" +
             postfix_text,
         {},
         notice_kind::autoreply},
        {"a text part after the returned message's part",
         "From: MAILER-DAEMON@relay.example\nSubject: Returned mail\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
         "From: ann@lists.example\nSubject: a post\n\nhello\n--b\n"
         "Content-Type: text/plain\n\n" +
             exim_text + "--b--\n",
         {},
         notice_kind::none},
        {"a reply that forwards a Postfix failure below Outlook's heading",
         "From: bob@example.org\nTo: list-bounces@lists.example\nSubject: RE: returned\n\n"
         "Why did this come back?\n\n-----Original Message-----\n"
         "From: MAILER-DAEMON@mx.example.net\n\n" +
             postfix_text,
         {},
         notice_kind::none},
    };
    notice_expect(cases);
}

}  // namespace
