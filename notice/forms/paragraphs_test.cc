/*
 * Puts one intro and one set of failure paragraphs into different surroundings and expects the
 * same two recipients from each: a MIME part, a part without a header, text after other text, and
 * HTML. Two further cases expect no recipient, one because nothing closes the paragraphs and one
 * because the intro is a warning.
 */
#include "form_test.h"

namespace {

using k = notice_kind;
using std::string;

// The blank line at the end closes the intro paragraph. The warning case cuts off the last line
// end, so its added sentence joins this paragraph, the only one searched for warning words.
const string intro =
    "Hi. This is the mail-send program at mx.example.org.\nI'm sorry, I could not deliver "
    "it.\n\n";
// The paragraph that begins with a hyphen closes the list. The one for kim after it has a
// failure's exact shape and must stay unread.
const string failures =
    "<joe@example.org>:\nSorry, no mailbox here by that name.\n\n<ann@example.org>:\nThe "
    "mailbox is full.\n\n--- Below this line is a copy of the message.\n\nTo: "
    "kim@example.org\n\n<kim@example.org>:\n";
const string head = "From: MAILER-DAEMON@mx.example.org\nTo: list-return-5-@host\n";

TEST(ParagraphForm, WhereverItStands) {
    const string mixed = head +
                         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                         "Content-Type: text/plain\n\n" +
                         intro + failures + "--b--\n";
    // The first part without a header of its own: its first line follows the delimiter.
    const string headerless =
        head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n" + intro +
        failures + "--b--\n";
    const string after = head + "\nThe relay adds a word of its own.\n\n" + intro + failures;
    string html =
        head + "Content-Type: text/html\n\n<html><p>" + intro + failures + "</p></html>\n";
    // The search starts after the header's blank line, so the header keeps its plain line ends.
    for (size_t i = html.find("\n\n") + 2; (i = html.find_first_of("<>\n", i)) != string::npos;) {
        // The text's own line ends and brackets written as HTML writes them.
        const char c = html[i];
        // The four real tags are stepped over whole; otherwise their brackets would be escaped and
        // turn into text.
        if (html.compare(i, 6, "<html>") == 0 || html.compare(i, 3, "<p>") == 0 ||
            html.compare(i, 4, "</p>") == 0 || html.compare(i, 7, "</html>") == 0) {
            i = html.find('>', i) + 1;
            continue;
        }
        const string r = c == '<' ? "&lt;" : c == '>' ? "&gt;" : "<br>\n";
        html.replace(i, 1, r);
        // Moving past the replacement is what lets the loop end: "<br>\n" itself holds all three
        // characters searched for.
        i += r.size();
    }
    const std::vector<string> want = {"joe@example.org", "ann@example.org"};
    notice_expect(
        {
            {"a part", mixed, want, k::failure, "kim@"},
            {"a part without a header", headerless, want, k::failure, "kim@"},
            {"after other text", after, want, k::failure, "kim@"},
            {"HTML", html, want, k::failure, "kim@"},
            // Nothing closes the paragraphs: they could be the returned message's.
            {"not closed",
             head + "\nHi. This is the mail-send program at mx.example.org.\n\n"
                    "<joe@example.org>:\nHello there.\n",
             {},
             k::none},
            {"a warning",
             head + "\n" + intro.substr(0, intro.size() - 1) + "This is a warning only.\n\n" +
                 failures,
             {},
             k::delay},
        },
        true);
}

}  // namespace
