/*
 * Checks how recipients and failure reasons are read out of the text of bounce messages. The small
 * text helpers run on short inputs, through spans that point into strings the tests own. Whole
 * messages go through notice_findings_of, which gives addresses and, at the same indexes, the text
 * stored with them. The case-blind search is compared with a slow reference written in the test
 * itself. No test leaves state behind for another, so their order does not matter.
 */
#include "text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// The span borrows the bytes of s and does not copy them, so s must outlive every use of the span.
// A temporary string would do only within the one full expression. The cast is needed because
// braces refuse the narrowing from size_t.
notice_span span(const string &s) {
    return {s.data(), static_cast<uint32_t>(s.size())};
}

// The address may be wrapped in quotes or angle brackets and followed by a colon, and comes back
// without them. An unclosed quote, a second address or other words on the line make the answer
// false.
TEST(NoticeText, LoneAddress) {
    const struct {
        const char *line;
        const char *want;  // null: no lone address
    } cases[] = {
        {"a@x.example", "a@x.example"},
        {"\"a@x.example\":", "a@x.example"},
        {"<a@x.example>", "a@x.example"},
        {"a@x.example:", "a@x.example"},
        {"\"a@x.example", nullptr},  // unbalanced
        {"a@x.example b@y.example", nullptr},
        {"Joe <a@x.example>", nullptr},
        {"a.x.example", nullptr},
        {"\"\"", nullptr},
        {":", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const string line = c.line;
        notice_span a{};
        const bool got = text_lone_address(span(line), &a);
        EXPECT_EQ(got, c.want != nullptr) << c.line;
        // A wrong verdict is already reported by the check above. Both conditions are still needed
        // here: a is read only after success, and comparing a string with a null want would be
        // undefined.
        if (got && c.want) {
            EXPECT_EQ(string(a.p, a.n), c.want) << c.line;
        }
    }
}

TEST(NoticeText, Paragraphs) {
    // Blank lines here are empty or hold only spaces, tabs and a carriage return. The first
    // paragraph is bytes 4 to 12: it keeps the inner line end and the blank after "two", but not
    // the final "\r\n". The second is bytes 18 to 23, the end of the string.
    const string t = "\n \t\none\ntwo \r\n\t\r\n\nthree";
    const text_para p = text_paragraph(span(t), 0);
    EXPECT_EQ(t.substr(p.start, p.end - p.start), "one\ntwo ");
    const text_para q = text_paragraph(span(t), p.next);
    EXPECT_EQ(t.substr(q.start, q.end - q.start), "three");
    EXPECT_EQ(q.next, t.size());
    // Asking again at the end of the text gives an empty paragraph placed at the end, with start
    // equal to end, which a caller can tell from a real one.
    const text_para none = text_paragraph(span(t), q.next);
    EXPECT_EQ(none.start, t.size());
    EXPECT_EQ(none.end, t.size());
}

TEST(NoticeText, Why) {
    const struct {
        const char *text;
        const char *line;  // a part of the line the recipient is named on
        const char *want;
    } cases[] = {
        // The entry's own lines, up to the blank line.
        {"  a@x.example\n    550 5.1.1 User unknown\n\n  b@x.example\n    552 full\n",
         "a@x.example", "  a@x.example\n    550 5.1.1 User unknown\n"},
        // The line alone: what follows says why.
        {"head\n\n  a@x.example\n\nTechnical details:\n550 no\n", "a@x.",
         "  a@x.example\n\n"
         "Technical details:\n550 no\n"},
        // A heading at the paragraph's end: so does what follows it.
        {"because:\n\n  no such user\n", "because", "because:\n\n  no such user\n"},
        {"Delivery failed: a@x.example\nRemote host said: 554 hop count\n\nbye\n", "a@x",
         "Delivery failed: a@x.example\nRemote host said: 554 hop count\n"},
    };
    for (const auto &c : cases) {
        const string t = c.text;
        // The offset may fall inside a line, yet the result starts at that line's first byte: in
        // the first case find gives 2, and the wanted text still has the two leading blanks. Each
        // row's line must occur in its text, as npos would be cast to a huge offset.
        const notice_span w = text_why(span(t), static_cast<uint32_t>(t.find(c.line)));
        EXPECT_EQ(string(w.p, w.n), c.want) << c.text;
    }
    // Bounded, whatever follows.
    const string t = "a@x.example\n\n" + string(3 * text_why_max, 'x');
    // The paragraph after the address is three times the limit, so the result must be cut at
    // exactly text_why_max, not merely stay below it.
    EXPECT_EQ(text_why(span(t), 0).n, text_why_max);
    // One line with no line end, and an offset twice the limit from its start: a result running
    // from the line's start to the offset would be too long. Only the upper bound is checked, not
    // which part is kept.
    const string line(3 * text_why_max, 'y');
    EXPECT_LE(text_why(span(line), 2 * text_why_max).n, text_why_max);
}

// What a form stores with a recipient says why it failed, and nothing of another recipient's
// entry.
TEST(NoticeText, StoredTextSaysWhy) {
    const string head = "From: Mail Delivery System <Mailer-Daemon@mx.example>\n";
    // Two entries separated by a blank line, each with its own reason. The rows for ann and bob
    // use this same text and swap the wanted and the forbidden phrase, so a stored text that
    // spills into the other entry fails.
    const string exim =
        "This message was created automatically by mail delivery software.\n\n"
        "A message that you sent could not be delivered to one or more of its\n"
        "recipients. This is a permanent error. The following address(es) "
        "failed:\n\n  ann@example.org\n    host mx.example.org [192.0.2.1]\n"
        "    SMTP error from remote mail server after RCPT TO:<ann@example.org>:\n"
        "    550 5.1.1 User unknown\n\n  bob@example.org\n    host "
        "mx.example.org [192.0.2.1]: 552 5.2.2 Mailbox full\n\n------ This is a "
        "copy of the message, including all the headers. ------\n";
    // The address is alone in its paragraph and the 550 line comes two paragraphs later, so the
    // stored text has to reach across blank lines to hold the reason.
    const string gmail =
        "Delivery to the following recipient failed permanently:\n\n     "
        "ann@example.org\n\nTechnical details of permanent failure:\nGoogle "
        "tried to deliver your message, but it was rejected.\n\nThe error that "
        "the other server returned was:\n550 5.1.1 User unknown\n";
    const struct {
        const char *name;
        string msg;
        const char *addr;
        const char *has;
        const char *not_has;  // null: none
    } cases[] = {
        {"failure header, exim's entries",
         head +
             "Subject: Mail delivery failed\nX-Failed-Recipients: ann@example.org, "
             "bob@example.org\n\n" +
             exim,
         "ann@example.org", "550 5.1.1 User unknown", "Mailbox full"},
        {"exim's second entry",
         head +
             "Subject: Mail delivery failed\nX-Failed-Recipients: ann@example.org, "
             "bob@example.org\n\n" +
             exim,
         "bob@example.org", "Mailbox full", "User unknown"},
        {"failure header, gmail's list",
         head +
             "Subject: Delivery Status Notification (Failure)\nX-Failed-Recipients: "
             "ann@example.org\n\n" +
             gmail,
         "ann@example.org", "550 5.1.1 User unknown", nullptr},
        {"gmail's list", head + "Subject: Delivery Status Notification (Failure)\n\n" + gmail,
         "ann@example.org", "550 5.1.1 User unknown", nullptr},
        {"domino",
         head + "Subject: DELIVERY FAILURE: User ann not listed\n\nYour message\n\n  "
                "Subject: hi\n\nwas not delivered to:\n\n  ann@example.org\n\n"
                "because:\n\n  User ann (ann@example.org) not listed in Domino "
                "Directory\n",
         "ann@example.org", "not listed in Domino Directory", nullptr},
        {"notes",
         head + "Subject: Undeliverable message\n\n------- Failure Reasons  --------\n\n"
                "User not listed in public Name & Address Book\nann@example.org\n\n"
                "------- Returned Message --------\nSubject: hi\n",
         "ann@example.org", "not listed in public Name", nullptr},
        {"sendmail's transcript",
         head + "Subject: Returned mail\n\n   ----- The following addresses had permanent fatal "
                "errors -----\n<ann@example.org>\n\n   ----- Transcript of session follows "
                "-----\nmail.local: unknown user: ann\n554 5.3.0 <ann@example.org>... Service "
                "unavailable\n",
         "ann@example.org", "unknown user: ann", nullptr},
        {"an agent's notice",
         head + "Subject: Delivery failure\n\nNOTICE: Delivery Failure.\n\n"
                "Your delivery to the following address has been failed.\n\n"
                "Delivery failed: ann@example.org\n192.0.2.1 failed after I "
                "sent the message.\nRemote host said: 554 5.4.14 Hop count "
                "exceeded\n",
         "ann@example.org", "Hop count exceeded", nullptr},
    };
    for (const auto &c : cases) {
        const notice_findings f = notice_findings_of(c.msg);
        // Without this flag a message whose address was not found would pass, since the loop would
        // then check nothing. The loop does not stop at the first match, so a repeated address has
        // each of its stored texts checked.
        bool named = false;
        for (size_t i = 0; i < f.addrs.size(); ++i) {
            if (f.addrs[i] != c.addr) {
                continue;
            }
            named = true;
            EXPECT_NE(f.stored[i].find(c.has), string::npos) << c.name << ": " << f.stored[i];
            if (c.not_has) {
                EXPECT_EQ(f.stored[i].find(c.not_has), string::npos)
                    << c.name << ": " << f.stored[i];
            }
        }
        EXPECT_TRUE(named) << c.name;
    }
}

// The window of a form's opening words holds the same text with either line end: for every
// size, the CRLF text's window is the LF text's with a "\r" before each of its "\n".
TEST(NoticeText, HeadAlikeWithCrlf) {
    const string lf = "ab\n\ncd\nx\rx\nefgh\n";  // a lone "\r" is a byte like any other
    const auto to_crlf = [](const string &t) {
        string out;
        for (const char c : t) {
            out += c == '\n' ? "\r\n" : string(1, c);
        }
        return out;
    };
    const string crlf = to_crlf(lf);
    // The limit counts a line end as one byte in either form: for 3, the LF window is "ab\n" and
    // the CRLF window is the four bytes "ab\r\n". At 9 the window ends just after the lone "\r",
    // which must not be taken for half a line end. The last two sizes exceed the 16 bytes of lf
    // and must give all of it.
    for (uint32_t max = 0; max <= lf.size() + 2; ++max) {
        const notice_span a = text_head(span(lf), max);
        const notice_span b = text_head(span(crlf), max);
        EXPECT_EQ(a.n, max < lf.size() ? max : lf.size()) << max;
        EXPECT_EQ(string(b.p, b.n), to_crlf(string(a.p, a.n))) << max;
    }
}

TEST(NoticeText, Forms) {
    // A field counts only at the start of a line of the message's own header.
    EXPECT_EQ(notice_findings_of("X-ZohoMail: x\n\nThis message was created automatically by "
                                 "mail delivery software.\nThis is a permanent error.\n\n"
                                 "a@x.example Invalid Address\n")
                  .addrs,
              addrs{"a@x.example"});
    // The body is the same as above and the field's name is still in the header, but inside the
    // subject's value, so no recipient may be found.
    EXPECT_EQ(notice_findings_of("Subject: see X-ZohoMail: x\n\nThis message was created "
                                 "automatically by mail delivery software.\nThis is a permanent "
                                 "error.\n\na@x.example Invalid Address\n")
                  .addrs,
              addrs{});
}

// A multipart's body is read as text only when its boundary is never used: where there are
// parts but none of them is text, a returned message is never taken for the text.
TEST(NoticeText, MultipartWithoutText) {
    const string text =
        "did not reach the following recipient(s):\n\nreturned@x.example on today\n";
    // The delimiter lines "--b" and "--b--" enclose a single message/rfc822 part, so the
    // recipient's sentence belongs to the returned message and must not be reported.
    const string parts =
        "Content-Type: multipart/mixed; boundary=b\n\npreamble\n--b\n"
        "Content-Type: message/rfc822\n\nSubject: hi\n\n" +
        text + "--b--\n";
    EXPECT_EQ(notice_findings_of(parts).addrs, addrs{});
    // No line here starts with "--b", so the walk over the parts finds none, and the same sentence
    // now counts as the notice's own text.
    const string unused = "Content-Type: multipart/mixed; boundary=b\n\n" + text;
    EXPECT_EQ(notice_findings_of(unused).addrs, addrs{"returned@x.example"});
}

// Whatever prefix of a vendor's bounce arrives, the reader ends inside it, reports no more
// recipients than the whole message names, and never runs out of memory.
TEST(NoticeText, EveryPrefix) {
    const char *files[] = {
        "activehunter-01.eml",    "amazonses-10.eml",   "einsundeins-02.eml", "exchange2003-01.eml",
        "exchange2003-05.eml",    "franceptt-04.eml",   "gmx-03.eml",         "imailserver-06.eml",
        "mailfoundry-01.eml",     "mailmarshal-02.eml", "mfilter-03.eml",     "mfilter-05.eml",
        "messagingserver-03.eml", "mimecast-01.eml",    "office365-01.eml",   "zoho-01.eml",
    };
    for (const char *file : files) {
        const string full = notice_fixture(file);
        const size_t want = notice_findings_of(full).addrs.size();
        // Were no recipient found in the whole message, the upper bound below would be zero and
        // say little about the prefixes.
        ASSERT_GT(want, 0u) << file;
        // Both ends are included: the empty message and the whole one. Each prefix is copied and
        // read afresh, so the time grows at least with the square of a fixture's size.
        for (size_t n = 0; n <= full.size(); ++n) {
            const notice_findings f = notice_findings_of(full.substr(0, n));
            ASSERT_GE(f.result, 0) << file << " " << n;
            ASSERT_LE(f.addrs.size(), want) << file << " " << n;
        }
    }
}

}  // namespace

// The search the forms' marks rest on, against a plain search that folds every byte: every
// start, both spellings of the first letter, a needle that runs past the end.
TEST(NoticeFind, AgainstAPlainSearch) {
    const auto plain = [](const std::string &hay, const std::string &needle) {
        // The sum is compared, not a difference of sizes, which would wrap round for a needle
        // longer than the hay. With no match the result is the hay's size, the value notice_find
        // gives too.
        for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < needle.size() && same; ++k) {
                const auto fold = [](char c) {
                    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                };
                same = fold(hay[i + k]) == fold(needle[k]);
            }
            if (same) {
                return static_cast<uint32_t>(i);
            }
        }
        return static_cast<uint32_t>(hay.size());
    };
    // In "xxaAbAB" the search for "ab" must pass the "a" at 2, where "aA" differs, and stop at the
    // "A" at 3. In "aaaaab" the match for "aab" starts at 3, after overlapping false starts.
    const std::string hays[] = {"",     "a",     "Ab",     "xxaAbAB", "mail delivery MAIL Delivery",
                                "--==", "abcab", "aaaaab", "bA"};
    const std::string needles[] = {"a", "ab", "AB", "delivery", "-=", "==", "b", "aab", "abcabc"};
    for (const std::string &h : hays) {
        for (const std::string &n : needles) {
            // Unlike a string, the vector has no null byte after its last character, so the search
            // must rely on the length alone. For the empty hay, data() may be null; notice_find
            // returns before reading it, as each needle is longer than zero bytes.
            const std::vector<char> buf(h.begin(), h.end());
            EXPECT_EQ(notice_find(buf.data(), static_cast<uint32_t>(buf.size()), n.c_str()),
                      plain(h, n))
                << "in '" << h << "' for '" << n << "'";
        }
    }
}
