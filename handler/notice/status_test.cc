/*
 * Builds delivery status notifications as strings, passes them to notice_read and compares the
 * addresses it reports, in order, with those expected. The small builders make the per-message
 * group and the recipient groups, and notice wraps them in a multipart between a text part and a
 * returned message. failures runs the reader and gathers what it hands to the callback. The first
 * test is a table of single features and malformed input; the later ones vary the nesting, cut the
 * message short, and raise the number of recipients and the size.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "notice.h"

namespace {

using std::string;
using addrs = std::vector<string>;

// The address comes as a pointer and a length, so its bytes are copied by count. The copy outlives
// the input buffer, which is gone once failures returns. ctx must be the addrs that failures
// passes.
void collect(void *ctx, const char *addr, uint32_t n, const notice_span * /*blocks*/,
             uint32_t /*count*/) {
    static_cast<addrs *>(ctx)->emplace_back(addr, n);
}

// The addresses the table reports, or {"<-1>"} when it says out of memory. The input is
// copied into a buffer of exactly its size, so that a read past the end is seen.
addrs failures(const string &msg) {
    std::vector<char> buf(msg.begin(), msg.end());
    addrs got;
    notice_kind kind = notice_kind::none;
    const int r = notice_read(buf.data(), static_cast<uint32_t>(buf.size()), collect, &got, &kind);
    // The marker is an address no case expects, so running out of memory fails the comparison and
    // can't pass for a message without failures.
    if (r == -1) {
        return {"<-1>"};
    }
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so can't stand in
    // a function that returns one.
    EXPECT_EQ(static_cast<size_t>(r), got.size()) << "the result counts the calls";
    return got;
}

// The quotes are needed because the boundary holds a slash, which MIME allows in a parameter only
// when quoted. notice writes its delimiters as "--B/1" whatever type it is given, so a type passed
// to it must name this same boundary if its parts are to be found.
const string outer_type = "multipart/report; report-type=delivery-status; boundary=\"B/1\"";

// recipient holds the address type too, as in "rfc822; joe@x". The group ends with a line end but
// no blank line, and callers put "\n" between two groups to separate them.
string group(const string &action, const string &recipient) {
    return "Final-Recipient: " + recipient + "\nAction: " + action + "\nStatus: 5.1.1\n";
}

// It likewise ends without a blank line. One case leaves the separator out on purpose, to see a
// recipient group run into this one.
const string per_message = "Reporting-MTA: dns; mx.example.org\nArrival-Date: today\n";

// A notification built the way the agents build theirs: text, status part, returned message.
const string status_type = "Content-Type: message/delivery-status\n";

// status_header must end with its own line end, since the "\n" put after it makes the blank line
// that closes the part's header. status is pasted in as it stands, so it may itself hold a
// delimiter and open a further part, as the case with two status parts does.
string notice(const string &status, const string &status_header = status_type,
              const string &type = outer_type, const string &nl = "\n") {
    string s =
        "From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered Mail\nMIME-Version: "
        "1.0\nContent-Type: " +
        type +
        "\n\nThis is a MIME-encapsulated message.\n\n--B/1\nContent-Type: text/plain\n\nI "
        "could not deliver it.\n\n--B/1\n" +
        status_header + "\n" + status +
        "\n--B/1\nContent-Type: message/rfc822\n\nSubject: hello\n\nhello\n--B/1--\n";
    // Line ends are changed last and over the whole message, so the caller writes status,
    // status_header and type with "\n" alone and still gets one kind throughout.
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

string failed(const string &addr) {
    return group("failed", "rfc822; " + addr);
}

// want is in the order of the groups in the message; an empty one says that no failure may be
// reported.
struct read_case {
    const char *name;
    string input;
    addrs want;
};

TEST(DsnRead, Notifications) {
    const string one = per_message + "\n" + failed("joe@example.org");
    const string b64_status =  // per_message + "\n" + failed("ann@example.org"), in base64
        "UmVwb3J0aW5nLU1UQTogZG5zOyBteC5leGFtcGxlLm9yZwpBcnJpdmFsLURhdGU6IHRvZGF5CgpG\n"
        "aW5hbC1SZWNpcGllbnQ6IHJmYzgyMjsgYW5uQGV4YW1wbGUub3JnCkFjdGlvbjogZmFpbGVkClN0\n"
        "YXR1czogNS4xLjEK\n";
    // In the quoted-printable case "=3D" stands for "=", and a "=" at a line's end joins it to the
    // next, even with blanks after it, so "fai=  " and "led" make "failed". In the utf-8 case
    // \x{F6} becomes the bytes C3 B6, while a surrogate, a number past 10FFFF, an empty escape and
    // an unclosed one yield no address. That literal is split after \xbc because the "c" of "cher"
    // would be read as another hex digit. The NUL address is given its length, 6, since a string
    // made from the bare literal would end at the NUL.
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
        {"repeated fields: the first with a value counts",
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
         notice(per_message + "X-Junk: \xff\xfe\n\n" + failed("\xe9@x")),
         {"\xe9@x"}},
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
        {"not multipart", "Content-Type: message/delivery-status\n\n" + one, {}},
        {"no header end", "Content-Type: multipart/report; boundary=B/1", {}},
        {"no status part", notice(one, "Content-Type: text/plain\n"), {}},
        {"status part without failures",
         notice(per_message + "\n" + group("delayed", "rfc822; a@x")),
         {}},
        {"empty", "", {}},
    };
    // A mismatch doesn't end the loop, so one run names every case that fails.
    for (const read_case &c : cases) {
        EXPECT_EQ(failures(c.input), c.want) << c.name;
    }
}

TEST(DsnRead, NestingDepth) {
    // Eight levels of multipart are looked into; the status part of the ninth is not.
    for (int levels = 1; levels <= 9; ++levels) {
        string head;
        string tail;
        for (int i = 0; i < levels; ++i) {
            const string b = "b" + std::to_string(i);
            // Each round opens a multipart whose first part has the next round's header, and the
            // closing lines are put in front of tail so that the innermost closes first. With two
            // levels head opens b0 and then b1, and tail is "--b1--" followed by "--b0--".
            head += "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n";
            tail = "--" + b + "--\n" + tail;
        }
        const string msg = head + "Content-Type: message/delivery-status\n\n" + per_message + "\n" +
                           failed("deep@x") + tail;
        EXPECT_EQ(failures(msg).size(), levels <= 8 ? 1u : 0u) << levels << " levels";
    }
}

// Whatever prefix of a notification arrives, the reader ends, stays inside it and reports
// at most the one failure.
TEST(DsnRead, EveryPrefix) {
    // The status part combines an escape, angle brackets, a comment, a declared transfer encoding
    // and CRLF, so that some prefixes end inside each of them, also between a CR and its LF.
    const string full = notice(per_message +
                                   "\nFinal-Recipient: utf-8; <a\\x{e9}@x> (c)\n"
                                   "Action: failed\n",
                               "Content-Type: message/delivery-status\n"
                               "Content-Transfer-Encoding: quoted-printable\n",
                               outer_type, "\r\n");
    // The bounds take in both the empty message and the whole one.
    for (size_t n = 0; n <= full.size(); ++n) {
        const addrs got = failures(full.substr(0, n));
        ASSERT_LE(got.size(), 1u) << n;
        if (!got.empty()) {
            // For a prefix only the first byte of the address is checked; the whole address is
            // compared once, after the loop.
            EXPECT_EQ(got[0].substr(0, 1), "a") << n;
        }
    }
    // The brackets and the comment are dropped, and \x{e9} becomes the two bytes C3 A9.
    EXPECT_EQ(failures(full), addrs{"a\xc3\xa9@x"});
}

TEST(DsnRead, TenThousandRecipients) {
    string status = per_message;
    addrs want;
    // The addresses run from u0@x to u9999@x, all different, so one that is lost, repeated or out
    // of order shows in the comparison.
    for (int i = 0; i < 10000; ++i) {
        want.push_back("u" + std::to_string(i) + "@x");
        status += "\n" + failed(want.back());
    }
    EXPECT_EQ(failures(notice(status)), want);
}

TEST(DsnRead, SixtyFourMiB) {
    // 64 MiB of short lines that start like delimiters before the status part: each is
    // looked at once, and none ends the part.
    string msg = "Content-Type: multipart/report; boundary=B/1\n\n--B/1\n\n";
    // 64u << 20 is 67,108,864 bytes. The 4096 more hold what the loop overshoots by and the status
    // part, so the string isn't copied to a larger buffer while it grows.
    msg.reserve((64u << 20) + 4096);
    while (msg.size() < (64u << 20)) {
        // The line begins with the whole delimiter but goes on with an "x", so it is content. At
        // seven bytes each there are more than nine million of them.
        msg += "--B/1x\n";
    }
    msg += "--B/1\nContent-Type: message/delivery-status\n\n" + per_message + "\n" +
           failed("big@x") + "--B/1--\n";
    EXPECT_EQ(failures(msg), addrs{"big@x"});
}

}  // namespace
