// The status part through the whole table: the MIME shapes it is found in, the rules of
// which address a group yields and what counts as a failure, and what a failure stores.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"
#include "harness.h"
#include "notice.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// Receives one call per reported address, with ctx pointing at the caller's addrs list. The stored
// blocks are ignored here; what a failure stores is checked in StoredText, which goes through
// notice_findings_of instead.
void collect(void *ctx, const char *addr, uint32_t n, const notice_span * /*blocks*/,
             uint32_t /*count*/) {
    // The string is built from pointer and length, so a NUL inside an address would show up in the
    // result instead of cutting it short. It is also a copy, which matters because the status
    // reader reuses its static address buffers from one group to the next.
    static_cast<addrs *>(ctx)->emplace_back(addr, n);
}

// The addresses the table reports, or {"<-1>"} when it says out of memory. The input is
// copied into a buffer of exactly its size, so that a read past the end is seen.
addrs failures(const string &msg) {
    // Unlike the data of a std::string, the vector has no terminating NUL after its last byte, so
    // a reader that relies on one steps outside the allocation. For the row with empty input the
    // size is 0 and data() may be null.
    std::vector<char> buf(msg.begin(), msg.end());
    addrs got;
    notice_kind kind = notice_kind::none;
    // The message goes through the table and not straight to the status form, so a row that wants
    // {} also asserts that no other form in the table takes an address from it.
    const std::vector<const notice_form *> &forms = notice_vendor_forms();
    const int r = notice_read_with(forms.data(), static_cast<uint32_t>(forms.size()), buf.data(),
                                   static_cast<uint32_t>(buf.size()), collect, &got, &kind);
    // The marker is no address a row wants, so running out of memory fails a comparison instead of
    // passing for "no failures found".
    if (r == -1) {
        return {"<-1>"};
    }
    // EXPECT and not ASSERT: the list is still returned and compared after a mismatch, so a wrong
    // count and the addresses behind it are reported together.
    EXPECT_EQ(static_cast<size_t>(r), got.size()) << "the result counts the calls";
    return got;
}

// The quotes are needed in strict MIME because "/" may not stand in an unquoted parameter value;
// one row leaves them out on purpose. The value must agree with the "--B/1" lines written out in
// notice(): a row that passes another boundary gets a message whose parts are not found.
const string outer_type = "multipart/report; report-type=delivery-status; boundary=\"B/1\"";

// The recipient carries its own type, as in "rfc822; a@x", so that rows can try other types. The
// text ends in a newline but has no blank line on either side: callers put "\n" between groups,
// and leaving it out tests how fields that run together are split. The Status line is there for
// realism, since group_field acts on the Action and the two recipient fields alone.
string group(const string &action, const string &recipient) {
    return "Final-Recipient: " + recipient + "\nAction: " + action + "\nStatus: 5.1.1\n";
}

// Holds no Action, so as a group of its own it ends with notice_action::none and
// notice_group_yield reports nothing for it. It needs a further "\n" after it to become such a
// group; without one the next recipient's fields join it.
const string per_message = "Reporting-MTA: dns; mx.example.org\nArrival-Date: today\n";

// A notification built the way the agents build theirs: text, status part, returned message.
const string status_type = "Content-Type: message/delivery-status\n";

// The status_header argument must end in a newline, because the "\n" added after it is the blank
// line that closes the part's header. A status that itself contains "--B/1" lines adds further
// parts, which is how the row with a second status part is made.
string notice(const string &status, const string &status_header = status_type,
              const string &type = outer_type, const string &nl = "\n") {
    // The returned message has a header line and a body so that StoredText can tell them apart:
    // "Subject: hello" is to be kept and the body "hello" is not.
    string s =
        "From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered Mail\nMIME-Version: "
        "1.0\nContent-Type: " +
        type +
        "\n\nThis is a MIME-encapsulated message.\n\n--B/1\nContent-Type: text/plain\n\nI "
        "could not deliver it.\n\n--B/1\n" +
        status_header + "\n" + status +
        "\n--B/1\nContent-Type: message/rfc822\n\nSubject: hello\n\nhello\n--B/1--\n";
    // Line ends are converted after the whole message is put together, so the headers, the
    // delimiters and the caller's status text all change alike. Building a second string avoids
    // meeting the "\n" of a "\r\n" just written. The arguments must use plain "\n", or a line
    // would end in "\r\r\n".
    if (nl != "\n") {
        string t;
        for (char c : s) {
            if (c == '\n') {
                t += nl;
            } else {
                t += c;
            }
        }
        s = t;
    }
    return s;
}

// The common case: an rfc822 recipient whose Action is "failed". The Action stands below the
// Final-Recipient, so group_field sets action_after_final, and an Original-Recipient that followed
// directly would begin a new group.
string failed(const string &addr) {
    return group("failed", "rfc822; " + addr);
}

// A row gives a complete message and the addresses wanted, in the order of their groups. The kind
// of the message is not compared here, because failures() drops it; the rows of the Rules test
// check it.
struct read_case {
    const char *name;
    string input;
    addrs want;
};

TEST(NoticeStatus, Notifications) {
    const string one = per_message + "\n" + failed("joe@example.org");
    const string b64_status =  // per_message + "\n" + failed("ann@example.org"), in base64
        "UmVwb3J0aW5nLU1UQTogZG5zOyBteC5leGFtcGxlLm9yZwpBcnJpdmFsLURhdGU6IHRvZGF5CgpG\n"
        "aW5hbC1SZWNpcGllbnQ6IHJmYzgyMjsgYW5uQGV4YW1wbGUub3JnCkFjdGlvbjogZmFpbGVkClN0\n"
        "YXR1czogNS4xLjEK\n";
    // In the row of repeated fields, the empty Action leaves act at none, so "failed" is taken and
    // "delayed" ignored. The empty Final-Recipient leaves seen_final false, so first@x joins the
    // group, while second@x starts a new one that has no Action and yields nothing. In the utf-8
    // row, F6 is 0xf6: 0xc0 | 3 and 0x80 | 0x36 give the bytes c3 b6. The wanted string is split
    // before "cher" because a C++ \x escape would otherwise swallow the "c" as another hex digit.
    const read_case cases[] = {
        {"one failure", notice(one), {"joe@example.org"}},
        {"two failures in order",
         notice(per_message + "\n" + failed("a@x") + "\n" + failed("b@y")),
         {"a@x", "b@y"}},
        {"only failed counts",
         notice(per_message + "\n" + group("delayed", "rfc822; d@x") + "\n" + failed("f1@x") +
                "\n" + group("delivered", "rfc822; v@x") + "\n" + group("relayed", "rfc822; r@x") +
                "\n" + group("expanded", "rfc822; e@x") + "\n" + failed("f2@x")),
         {"f1@x", "f2@x"}},
        {"CRLF throughout", notice(one, status_type, outer_type, "\r\n"), {"joe@example.org"}},
        {"OpenSMTPD's multipart/mixed",
         notice(one, status_type, "multipart/mixed; boundary=B/1"),
         {"joe@example.org"}},
        {"type and parameters in any case, quoted or not, folded, with comments",
         notice(one, "content-TYPE:   Message/Delivery-Status (the report)\n",
                "MULTIPART/Report;\n\treport-type=delivery-status; (x)\n BOUNDARY = B/1"),
         {"joe@example.org"}},
        {"boundary with specials, quoted with an escape",
         "Content-Type: multipart/report; boundary=\"a\\\"b; c\"\n\n--a\"b; c\n"
         "Content-Type: message/delivery-status\n\n" +
             one + "--a\"b; c--\n",
         {"joe@example.org"}},
        {"the first Content-Type counts", "Content-Type: text/plain\n" + notice(one).substr(0), {}},
        {"base64 status part",
         notice(b64_status,
                "Content-Type: message/delivery-status\nContent-Transfer-Encoding: BASE64\n"),
         {"ann@example.org"}},
        {"quoted-printable status part with soft breaks and escapes",
         notice("Reporting-MTA: dns; mx\n\nFinal-Recipient: rfc822; j=3Doe@ex=\nample.org\n"
                "Action: fai=  \nled\n",
                "Content-Type: message/delivery-status\n"
                "Content-Transfer-Encoding: quoted-printable\n"),
         {"j=oe@example.org"}},
        {"folded fields in the status part",
         notice(per_message +
                "\nFinal-Recipient:\n rfc822;\n\tjoe@example.org\nAction:\n failed\n"),
         {"joe@example.org"}},
        {"fields in any case, blanks before the colon",
         notice(per_message + "\nfinal-RECIPIENT : RFC822; joe@x\nACTION : FAILED\n"),
         {"joe@x"}},
        {"repeated fields: the first with a value counts, the next of a kind begins a group",
         notice(per_message + "\nAction:\nAction: failed\nAction: delayed\nFinal-Recipient:\n"
                              "Final-Recipient: rfc822; first@x\nFinal-Recipient: rfc822; "
                              "second@x\n"),
         {"first@x"}},
        {"no Final-Recipient, or no Action: nothing",
         notice(per_message + "\nAction: failed\n\nFinal-Recipient: rfc822; a@x\n"),
         {}},
        {"Original-Recipient is the address the list mailed",
         notice(per_message + "\nOriginal-Recipient: rfc822; list-sub@x\n" + failed("real@y")),
         {"list-sub@x"}},
        {"comments and angle brackets",
         notice(per_message + "\n" + group("failed", "rfc822; <joe@x> (comment)") + "\n" +
                group("failed", "(c) rfc822 (c) ; \"Joe Q\" <\"joe q\"@x>") + "\n" +
                group("failed", "rfc822; ann(c)@x(c)")),
         {"joe@x", "\"joe q\"@x", "ann@x"}},
        {"a phrase is no address: its blanks are not dropped to make one",
         notice(per_message + "\n" + group("failed", "rfc822; the user joe@x") + "\n" +
                group("failed", "rfc822; joe(c)smith@x") + "\n" +
                group("failed", "rfc822; joe . q @ x")),
         {"joe.q@x"}},
        {"utf-8 address type: escapes decoded",
         notice(per_message + "\n" + group("failed", "utf-8; j\\x{F6}rg@b\\x{FC}cher.example") +
                "\n" + group("failed", "UTF-8; \\x{1F600}@x") + "\n" +
                group("failed", "utf-8; bad\\x{D800}\\x{110000}\\x{}\\x{41@x")),
         {"j\xc3\xb6rg@b\xc3\xbc"
          "cher.example",
          "\xf0\x9f\x98\x80@x"}},
        {"global status part, raw UTF-8",
         notice(per_message + "\n" + failed("j\xc3\xb6rg@x"),
                "Content-Type: message/global-delivery-status\n"),
         {"j\xc3\xb6rg@x"}},
        {"other address types are skipped",
         notice(per_message + "\n" + group("failed", "x400; /C=x/") + "\n" + failed("ok@x")),
         {"ok@x"}},
        {"a NUL in an address skips that recipient",
         notice(per_message + "\n" + failed(string("jo\0e@x", 6)) + "\n" + failed("ann@x")),
         {"ann@x"}},
        {"a NUL from an escape too",
         notice(per_message + "\n" + group("failed", "utf-8; a\\x{0}b@x")),
         {}},
        {"8-bit bytes elsewhere are no obstacle",
         notice(per_message + "X-Junk: \xff\xfe\n\n" + failed("\xc3\xa9@x")),
         {"\xc3\xa9@x"}},
        {"an address that is no UTF-8 is none", notice(per_message + "\n" + failed("\xe9@x")), {}},
        {"a group without the blank line before it runs into the per-message group",
         notice(per_message + failed("joe@x")),
         {"joe@x"}},
        {"never closed: the status part runs to the end",
         "Content-Type: multipart/report; boundary=q\n\n--q\nContent-Type: "
         "message/delivery-status\n\n" +
             one,
         {"joe@example.org"}},
        {"close delimiter with blanks after it, then an epilogue",
         "Content-Type: multipart/report; boundary=q\n\n--q\nContent-Type: text/plain\n\n"
         "--q-- \t\nContent-Type: message/delivery-status\n\n" +
             one,
         {}},
        {"a longer boundary on a line is no delimiter",
         "Content-Type: multipart/report; boundary=q\n\n--qq\nContent-Type: "
         "message/delivery-status\n\n" +
             one + "--q\nContent-Type: text/plain\n\nx\n--q--\n",
         {}},
        {"the status part nested in a multipart",
         "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: "
         "multipart/report; boundary=in\n\n--in\nContent-Type: message/delivery-status\n\n" +
             one + "--in--\n--out--\n",
         {"joe@example.org"}},
        {"a status part inside the returned message is not this notification's",
         "Content-Type: multipart/report; boundary=out\n\n--out\nContent-Type: text/plain\n\n"
         "x\n--out\nContent-Type: message/rfc822\n\n" +
             notice(one) + "--out--\n",
         {}},
        {"only the first status part counts",
         notice(one + "\n--B/1\nContent-Type: message/delivery-status\n\n" + per_message + "\n" +
                failed("second@x")),
         {"joe@example.org"}},
        {"no boundary parameter",
         notice(one, status_type, "multipart/report; report-type=delivery-status"),
         {}},
        {"empty boundary", notice(one, status_type, "multipart/report; boundary=\"\""), {}},
        {"boundary never used", notice(one, status_type, "multipart/report; boundary=other"), {}},
        // The status fields as the whole message are read too.
        {"not multipart", "Content-Type: message/delivery-status\n\n" + one, {"joe@example.org"}},
        // No MIME fields at the top, the parts written all the same: a delimiter among the
        // body's first lines, then a part's header (or its blank line), opens a multipart.
        {"no MIME fields, the parts there",
         "Subject: x\n\nThis is a MIME-encapsulated message\n\n--B/1\n\nNo luck.\n\n--B/1\n" +
             status_type + "\n" + one + "\n--B/1--\n",
         {"joe@example.org"}},
        {"no MIME fields, the first delimiter past the first lines",
         "Subject: x\n\n1\n2\n3\n4\n5\n6\n7\n8\n--B/1\n" + status_type + "\n" + one + "\n--B/1--\n",
         {}},
        {"no MIME fields, a dashed line before prose is no delimiter",
         "Subject: x\n\n--B/1\nsee below\n\n" + status_type + "\n" + one,
         {}},
        {"no header end", "Content-Type: multipart/report; boundary=B/1", {}},
        {"no status part", notice(one, "Content-Type: text/plain\n"), {}},
        {"status part without failures",
         notice(per_message + "\n" + group("delayed", "rfc822; a@x")),
         {}},
        {"empty", "", {}},
    };
    // One failing row does not stop the rest; the name is printed because the messages themselves
    // are long and much alike.
    for (const read_case &c : cases) {
        EXPECT_EQ(failures(c.input), c.want) << c.name;
    }
}

// The rules of which address a group yields, what a failure is, where a group ends and
// what is no address, each row a small status part of its own: the addresses recorded, in
// order, and what the message was.
TEST(NoticeStatus, Rules) {
    // The leading "\n" closes whatever stands before, be it the per-message group or the previous
    // recipient's, so calls can simply be joined with +. Rows about groups with no blank line
    // between them write their text out instead of using this.
    const auto g = [](const string &fields) { return "\n" + fields + "Status: 5.1.1\n"; };
    const auto fail = [&](const string &recipient) {
        return g("Final-Recipient: rfc822; " + recipient + "\nAction: failed\n");
    };
    // Unlike read_case, a row holds just the recipient groups, and notice() builds the message
    // around them. The kind is wanted as well because an empty address list has several causes: a
    // delay, a delivery report, an unknown action, or a failure that names no mailbox.
    struct row {
        const char *name;
        string groups;  // after the per-message group
        addrs want;
        notice_kind kind;
    };
    // Each group has a different Final-Recipient, userx0 to userx10, while the Original-Recipient
    // is one address whose case alternates. One result is therefore right only if the original is
    // preferred and the comparison folds case. The lower-case spelling comes first, at i = 0, and
    // is the one wanted.
    string eleven;
    for (int i = 0; i < 11; ++i) {
        eleven += g("Final-Recipient: rfc822; userx" + std::to_string(i) +
                    "@sims-ms-daemon\nOriginal-Recipient: rfc822; " +
                    (i % 2 ? "SUB@Lists.Example" : "sub@lists.example") + "\nAction: failed\n");
    }
    const notice_kind failure = notice_kind::failure;
    // Two rows differ just in where the Action stands. After Final a@x and its Action,
    // action_after_final is true, so Original b@x ends the group and a@x is reported. With the
    // Action first, seen_final was still false when it was read, so the Original stays in the
    // group and wins over the final address. For the escape \x{A}, decode_utf8_escapes returns 2
    // and recipient_value 0, so has_final stays false and the group fails without an address.
    const row rows[] = {
        // Which address: the one the list mailed.
        {"Original-Recipient before Final-Recipient",
         g("Final-Recipient: rfc822; userx@sims-ms-daemon\nOriginal-Recipient: rfc822; "
           "sub@lists.example\nAction: failed\n"),
         {"sub@lists.example"},
         failure},
        {"Original-Recipient first in the group",
         g("Original-Recipient: rfc822;sub@lists.example\nFinal-Recipient: rfc822; "
           "postmaster@relay.example\nAction: failed\n"),
         {"sub@lists.example"},
         failure},
        {"an x400 original with an rfc822 final",
         g("Final-Recipient: rfc822; joe@example.org\nOriginal-Recipient: x400; "
           "/C=us/ADMD=x/S=joe/\nAction: failed\n"),
         {"joe@example.org"},
         failure},
        {"an original that is no mailbox leaves the final one",
         g("Final-Recipient: rfc822; joe@example.org\nOriginal-Recipient: rfc822; joe\n"
           "Action: failed\n"),
         {"joe@example.org"},
         failure},
        {"an original mailbox without Final-Recipient",
         g("Original-Recipient: rfc822; sub@lists.example\nAction: failed\n"),
         {"sub@lists.example"},
         failure},
        {"an original mailbox beside a final of another type",
         g("Final-Recipient: x400; /S=joe/\nOriginal-Recipient: rfc822; sub@lists.example\n"
           "Action: failed\n"),
         {"sub@lists.example"},
         failure},
        {"a utf-8 original, escapes decoded",
         g("Final-Recipient: rfc822; x@y\nOriginal-Recipient: utf-8; j\\x{F6}rg@x\n"
           "Action: failed\n"),
         {"j\xc3\xb6rg@x"},
         failure},
        {"type spellings: RFC822, rfc/822, Rfc-822, UTF8",
         g("Final-Recipient: RFC822; a@x\nAction: failed\n") +
             g("Final-Recipient: rfc/822; b@x\nAction: failed\n") +
             g("Final-Recipient: Rfc-822; c@x\nAction: failed\n") +
             g("Final-Recipient: UTF8; d@x\nAction: failed\n"),
         {"a@x", "b@x", "c@x", "d@x"},
         failure},
        {"a type kept out of the address: rfc/822 is no local part",
         g("Final-Recipient: rfc/822; joe@x\nAction: failed\n"),
         {"joe@x"},
         failure},
        // What counts as a failure.
        {"failure, error, expired",
         g("Final-Recipient: rfc822; a@x\nAction: failure\n") +
             g("Final-Recipient: rfc822; b@x\nAction: Error\n") +
             g("Final-Recipient: rfc822; c@x\nAction: expired\n") +
             g("Final-Recipient: rfc822; d@x\nAction: failed (permanent)\n"),
         {"a@x", "b@x", "c@x", "d@x"},
         failure},
        {"delayed only: a delay warning",
         g("Final-Recipient: rfc822; a@x\nAction: delayed\n"),
         {},
         notice_kind::delay},
        {"delivered, relayed, expanded, deliverable: a delivery report",
         g("Final-Recipient: rfc822; a@x\nAction: delivered\n") +
             g("Final-Recipient: rfc822; b@x\nAction: relayed\n") +
             g("Final-Recipient: rfc822; c@x\nAction: expanded\n") +
             g("Final-Recipient: rfc822; d@x\nAction: deliverable\n"),
         {},
         notice_kind::delivery},
        {"a delay beside a delivery is a delay",
         g("Final-Recipient: rfc822; a@x\nAction: delivered\n") +
             g("Final-Recipient: rfc822; b@x\nAction: delayed\n"),
         {},
         notice_kind::delay},
        {"a failure beside a delay is a failure",
         g("Final-Recipient: rfc822; a@x\nAction: delayed\n") + fail("b@x"),
         {"b@x"},
         failure},
        {"an unknown action is none",
         g("Final-Recipient: rfc822; a@x\nAction: bounced\n"),
         {},
         notice_kind::none},
        {"a failure without a mailbox beside a delay is no plain delay",
         g("Final-Recipient: rfc822; a@x\nAction: delayed\n") + fail("|/usr/bin/procmail") +
             g("Final-Recipient: x400; /S=joe/\nAction: failed\n"),
         {},
         notice_kind::none},
        {"an x400 failure beside a delivery",
         g("Final-Recipient: rfc822; a@x\nAction: delivered\n") +
             g("Final-Recipient: x400; /S=joe/\nAction: failed\n"),
         {},
         notice_kind::none},
        // Where a group ends.
        {"a line of blanks between groups",
         "\nFinal-Recipient: rfc822; a@x\nAction: failed\n \t \nFinal-Recipient: rfc822; "
         "b@x\nAction: failed\n",
         {"a@x", "b@x"},
         failure},
        // Groups with no blank line between them: a recipient field the group holds
        // already begins the next one.
        {"Final, Original, Action twice without a blank line",
         "\nFinal-Recipient: rfc822; a@x\nOriginal-Recipient: rfc822; a@x\nAction: failed\n"
         "Final-Recipient: rfc822; b@x\nOriginal-Recipient: rfc822; b@x\nAction: failed\n",
         {"a@x", "b@x"},
         failure},
        {"Original, Final, Action twice without a blank line",
         "\nOriginal-Recipient: rfc822; a@x\nFinal-Recipient: rfc822; a@y\nAction: failed\n"
         "Original-Recipient: rfc822; b@x\nFinal-Recipient: rfc822; b@y\nAction: failed\n",
         {"a@x", "b@x"},
         failure},
        {"the next group's Original after a Final and its Action is not this group's",
         "\nFinal-Recipient: rfc822; a@x\nAction: failed\nOriginal-Recipient: rfc822; b@x\n"
         "Final-Recipient: rfc822; b@y\nAction: delayed\n",
         {"a@x"},
         failure},
        {"Action, Final, Original is one group",
         "\nAction: failed\nFinal-Recipient: rfc822; userx@sims-ms-daemon\n"
         "Original-Recipient: rfc822; sub@lists.example\n",
         {"sub@lists.example"},
         failure},
        {"the per-message fields run on into the first recipient's",
         "Final-Recipient: rfc822; a@x\nAction: failed\nFinal-Recipient: rfc822; b@x\n"
         "Action: delayed\n",
         {"a@x"},
         failure},
        {"a line of blanks does not carry a field over",
         "\nFinal-Recipient: rfc822; a@x\n  \nAction: failed\n",
         {},
         notice_kind::none},
        // Each address once.
        {"one address in eleven groups", eleven, {"sub@lists.example"}, failure},
        {"the same final address twice, in another case",
         fail("a@x") + fail("A@X"),
         {"a@x"},
         failure},
        // What is no address: the group is skipped, the others still count.
        {"non-addresses",
         fail("|/usr/bin/procmail -d joe") + fail("/var/mail/joe") + fail("a@x, b@y") +
             fail("=?utf-8?q?joe?=@x") + fail("joe") + fail("@x") + fail("joe@") + fail("\"joe\"") +
             fail("<a@x> <b@y>") + fail("joe@x; more") +
             g("Final-Recipient: utf-8; jo\\x{A}e@x\nAction: failed\n") +
             g("Final-Recipient: utf-8; jo\\x{7F}e@x\nAction: failed\n") +
             fail(string("jo\x01"
                         "e@x")) +
             fail("ok@x"),
         {"ok@x"},
         failure},
        {"a route is dropped",
         fail("@smtp.example.net:kijitora@server") + fail("<@a,@b:c@d>"),
         {"kijitora@server", "c@d"},
         failure},
    };
    // Ends in a newline with no blank line after it. Most rows begin with their own "\n"; the row
    // whose per-message fields run on does not, so its first recipient lands in the first group,
    // which status_group then passes as the recipient's own block with an empty per-message block.
    const string per = "Reporting-MTA: dns; mx.example.org\n";
    for (const row &w : rows) {
        const notice_findings f = notice_findings_of(notice(per + w.groups));
        EXPECT_EQ(f.addrs, w.want) << w.name;
        // Compared as int so that a mismatch prints two plain numbers.
        EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(w.kind)) << w.name;
        // The result counts the addresses reported, not the groups that failed: for the eleven
        // groups naming one address it must be 1.
        EXPECT_EQ(f.result, static_cast<int>(w.want.size())) << w.name;
    }
}

// What a failure stores: the header, the text part, the per-message group, this recipient's
// group and the returned message's header; never the returned body, never another group;
// for an address named again, the group that named it first. Every stored text is at most
// the message and the decoded status part.
TEST(NoticeStatus, StoredText) {
    // The third group repeats the first address in another case and carries an X-Again line. That
    // line appears in no expected text, so storing the later group in place of the first, or
    // beside it, fails the comparison.
    const string per = "Reporting-MTA: dns; mx.example.org\n";
    const string g1 = "Final-Recipient: rfc822; a@x\nAction: failed\n";
    const string g2 = "Final-Recipient: rfc822; b@x\nAction: failed\n";
    const string g3 = "Final-Recipient: rfc822; A@x\nAction: failed\nX-Again: yes\n";
    const string msg = notice(per + "\n" + g1 + "\n" + g2 + "\n" + g3);
    const notice_findings f = notice_findings_of(msg);
    // Stops the test on a mismatch, since the lines below index the stored texts of two failures.
    ASSERT_EQ(f.addrs, (addrs{"a@x", "b@x"}));
    // The first "\n\n" ends the message's own header; adding 2 keeps the blank line in the
    // expected text.
    const string head = msg.substr(0, msg.find("\n\n") + 2);
    // Both newlines before the delimiter are expected, as a part is taken to run right up to the
    // delimiter line. The part's own header is included because the block starts at t.header and
    // not at t.body.
    const string text = "Content-Type: text/plain\n\nI could not deliver it.\n\n";
    // The blank line belongs to it: returned_header moves past the empty line before it stops.
    const string returned = "Subject: hello\n\n";
    // After the header the order is that of the blocks array in status_group: text, per-message
    // group, own group, returned header. The "\n" after per and after g1 is the blank line that
    // end_group is told to include in the group it closes.
    EXPECT_EQ(f.stored[0], head + text + per + "\n" + g1 + "\n" + returned);
    EXPECT_EQ(f.stored[1], head + text + per + "\n" + g2 + "\n" + returned);

    // A text part of 1 MiB is stored up to 64 KiB of its body.
    string big = notice(per + "\n" + g1);
    // The run of 't' goes in at the very start of the body, so the first 64 KiB kept consist of
    // nothing else, and the original sentence falls beyond the cut.
    big.insert(big.find("I could not"), string(1u << 20, 't'));
    const notice_findings b = notice_findings_of(big);
    ASSERT_EQ(b.stored.size(), 1u);
    // The limit applies to the body alone, so the part's header comes on top of the 65536 bytes.
    // The cut leaves no newline at the end, and the per-message group follows the last 't'
    // directly. A change to notice_text_max has to be matched here.
    EXPECT_EQ(b.stored[0], head + "Content-Type: text/plain\n\n" + string(64u << 10, 't') + per +
                               "\n" + g1 + "\n" + returned);
}

// The count includes the top-level multipart, so with levels = 8 the status part sits directly in
// the eighth. Testing 8 and 9 pins the limit from both sides.
TEST(NoticeStatus, NestingDepth) {
    // Eight levels of multipart are looked into; the status part of the ninth is not.
    for (int levels = 1; levels <= 9; ++levels) {
        string head;
        string tail;
        for (int i = 0; i < levels; ++i) {
            const string b = "b" + std::to_string(i);
            // The first round writes the message's own header and each later one the header of a
            // part that is again a multipart. Every level has its own boundary, b0 to b8, so a
            // delimiter can belong to one level only.
            head += "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n";
            // Put in front of what is there, so that the innermost multipart closes first: two
            // levels give "--b1--" and then "--b0--".
            tail = "--" + b + "--\n" + tail;
        }
        const string msg = head + "Content-Type: message/delivery-status\n\n" + per_message + "\n" +
                           failed("deep@x") + tail;
        EXPECT_EQ(failures(msg).size(), levels <= 8 ? 1u : 0u) << levels << " levels";
    }
}

// Whatever prefix of a notification arrives, the reader ends, stays inside it and reports
// at most the one failure.
TEST(NoticeStatus, EveryPrefix) {
    // Puts several decoders into one message, so that the cuts fall inside each of them: CRLF line
    // ends, a quoted-printable part, an escape, angle brackets and a comment.
    const string full = notice(per_message +
                                   "\nFinal-Recipient: utf-8; <a\\x{e9}@x> (c)\n"
                                   "Action: failed\n",
                               "Content-Type: message/delivery-status\n"
                               "Content-Transfer-Encoding: quoted-printable\n",
                               outer_type, "\r\n");
    // Runs up to and including full.size(), so the empty message and the complete one are both
    // tried. Each prefix gets its own buffer of exact size in failures(), which is what makes a
    // read past the cut visible.
    for (size_t n = 0; n <= full.size(); ++n) {
        const addrs got = failures(full.substr(0, n));
        ASSERT_LE(got.size(), 1u) << n;
        if (!got.empty()) {
            // Checks the first letter alone, so a cut may change the rest of the address. The
            // out-of-memory marker begins with "<" and fails here.
            EXPECT_EQ(got[0].substr(0, 1), "a") << n;
        }
    }
    // The loop is content with an empty list at any length, so the whole message is checked once
    // more for its exact result. The escape e9 gives 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9.
    EXPECT_EQ(failures(full), addrs{"a\xc3\xa9@x"});
}

// The addresses all differ, so none may be dropped as a repeat, and their order is checked too.
// With one notice_seen_add for each, the index starts at 16 slots, doubles first at the ninth
// address (2 * 9 > 16) and ends at 32768, so offsets must survive eleven rebuilds.
TEST(NoticeStatus, TenThousandRecipients) {
    string status = per_message;
    addrs want;
    for (int i = 0; i < 10000; ++i) {
        // Recorded first and then read back with want.back(), so the expected address and the one
        // in the message cannot differ.
        want.push_back("u" + std::to_string(i) + "@x");
        status += "\n" + failed(want.back());
    }
    EXPECT_EQ(failures(notice(status)), want);
}

// Needs room for two copies of the message, the string built here and the exact-size buffer in
// failures(), so well over 128 MiB.
TEST(NoticeStatus, SixtyFourMiB) {
    // 64 MiB of short lines that start like delimiters before the status part: each is
    // looked at once, and none ends the part.
    string msg = "Content-Type: multipart/report; boundary=B/1\n\n--B/1\n\n";
    // The 4096 bytes beyond 64 MiB leave room for the status part added at the end, so the string
    // does not have to be moved while it grows.
    msg.reserve((64u << 20) + 4096);
    while (msg.size() < (64u << 20)) {
        // Seven bytes a line make about 9.6 million lines. They are the body of a first part that
        // has no header fields, and the "x" after the boundary is what keeps each from being a
        // delimiter.
        msg += "--B/1x\n";
    }
    // A true delimiter after all the near misses must still open the status part. The closing line
    // needs no "\n" before it, because failed() already ends in one.
    msg += "--B/1\nContent-Type: message/delivery-status\n\n" + per_message + "\n" +
           failed("big@x") + "--B/1--\n";
    EXPECT_EQ(failures(msg), addrs{"big@x"});
}

}  // namespace
