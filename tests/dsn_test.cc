// Delivery status notifications at a report address: with the control file dsn each failed
// recipient is recorded once and stored with the notification's header, its text, the
// per-message fields, the recipient's group and the returned message's header; without it,
// and for every message that is not such a notification, the outcome is today's, byte for
// byte. At the addressed return address, with the file, a message that is plainly no failure
// is neither recorded nor stored.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

const string trash = "tolva-receipt: info: trash address\n";
const string cap_line = "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n";

string rec(const string &addr) {
    return "tolva-receipt: info: " + addr + ": bounce 5: \n";
}

// A recipient's group; an Original-Recipient field follows the final one when given.
string group(const string &action, const string &recipient, const string &original = "") {
    return "Final-Recipient: " + recipient + "\n" +
           (original.empty() ? "" : "Original-Recipient: " + original + "\n") +
           "Action: " + action + "\nStatus: 5.1.1\nDiagnostic-Code: smtp; 550 no such user\n";
}

string failed(const string &addr) {
    return group("failed", "rfc822; " + addr);
}

const string per_message = "Reporting-MTA: dns; mx.example.org\nArrival-Date: Thu, 24 Dec 2026\n";
const string status_type = "Content-Type: message/delivery-status\n";
const string report_type =
    "multipart/report; report-type=delivery-status;\n\tboundary=\"7A2B.1766/mx.example.org\"";

// A notification as the agents send them: their text, the status part, the returned message
// (which carries the list's token header).
string notice(const string &status, const string &status_header = status_type,
              const string &type = report_type) {
    const string b = "--7A2B.1766/mx.example.org";
    return "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example.org (Mail Delivery System)\n"
           "Subject: Undelivered Mail Returned to Sender\nMIME-Version: 1.0\nContent-Type: " +
           type + "\n\nThis is a MIME-encapsulated message.\n\n" + b +
           "\nContent-Description: Notification\nContent-Type: text/plain\n\nI'm sorry.\n\n" + b +
           "\n" + status_header + "\n" + status + "\n" + b +
           "\nContent-Type: message/rfc822\n\nReturn-Path: <list-return-5-@host>\n"
           "X-Tlauth: token\nSubject: hello\n\nhello\n" +
           b + "--\n";
}

// What a failure of notice() stores: the notification's header, its text part, the
// per-message fields and the recipient's group (each with the blank line after it), and the
// returned message's header.
string stored_text(const string &per, const string &grp, const string &type = report_type) {
    return "Return-Path: <>\nFrom: MAILER-DAEMON@mx.example.org (Mail Delivery System)\n"
           "Subject: Undelivered Mail Returned to Sender\nMIME-Version: 1.0\nContent-Type: " +
           type +
           "\n\nContent-Description: Notification\nContent-Type: text/plain\n\nI'm sorry.\n\n" +
           per + grp + "Return-Path: <list-return-5-@host>\nX-Tlauth: token\nSubject: hello\n\n";
}

// The header of a message, the blank line that ends it included.
string head_of(const string &msg) {
    return msg.substr(0, msg.find("\n\n") + 2);
}

// The stored text of a failure whose group is grp in a notice() of per_message.
string stored_for(const string &grp) {
    return stored_text(per_message + "\n", grp + "\n");
}

// An old-form report, which the file must not change.
const string old_header = "Return-Path: <>\nFrom: MAILER-DAEMON@host\nSubject: failure notice\n\n";
const string old_intro = "Hi. This is the mailer program at host.\nI could not deliver it.\n\n";

struct run_env {
    bool digest = false;
    bool dsn_file = false;
    string action = "5-";  // the report address; "5-joe=example.net" an addressed one
};

run_result run(const list_dir &list, const string &input, const run_env &e) {
    if (e.dsn_file) {
        write_file(list.path() + (e.digest ? "/digest/dsn" : "/dsn"), "");
    }
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", ""},
               {"LOCAL", (e.digest ? "list-digest-return-" : "list-return-") + e.action},
               {"DEFAULT", e.action}};
    opt.input = input;
    return run_program(opt);
}

struct dsn_case {
    const char *name;
    string input;
    std::vector<string> addrs;  // recorded and stored, in order, with the file
    std::vector<string> texts;  // the bounce text stored for each
    string old_err{};           // the outcome without the file (empty: the trash end)
    std::vector<string> old_stored{};
};

// Runs c with the file (want: its failures, each stored with its text; none: trash) and
// without it (want: the old outcome), in plain and in digest mode.
void check(const dsn_case &c, bool digest) {
    SCOPED_TRACE(string(c.name) + (digest ? " (digest)" : ""));
    for (const bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "with dsn" : "without dsn");
        list_dir list;
        const run_result r = run(list, c.input, {digest, with_file});
        const string dir = digest ? list.digest_bounce_dir() : list.bounce_dir();
        const string other = digest ? list.bounce_dir() : list.digest_bounce_dir();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(list_names(other).empty());
        const std::vector<string> got = stored_in_order(dir);
        if (with_file && c.old_err.empty() && !c.addrs.empty()) {
            string err;
            for (const string &a : c.addrs) {
                err += rec(a);
            }
            EXPECT_EQ(r.err, err);
            ASSERT_EQ(got.size(), c.addrs.size());
            ASSERT_EQ(c.texts.size(), c.addrs.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(visible(got[i]), visible(bounce_file(c.addrs[i], "5", "", c.texts[i])))
                    << "store " << i;
            }
            continue;
        }
        // The old outcome: given, or the trash end with nothing stored.
        EXPECT_EQ(r.err, c.old_err.empty() ? trash : c.old_err);
        ASSERT_EQ(got.size(), c.old_stored.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], c.old_stored[i]) << "store " << i;
        }
    }
}

TEST(Dsn, Notifications) {
    const string b64 =  // per_message + "\n" + failed("ann@example.org"), in base64
        "UmVwb3J0aW5nLU1UQTogZG5zOyBteC5leGFtcGxlLm9yZwpBcnJpdmFsLURhdGU6IFRodSwgMjQg\n"
        "RGVjIDIwMjYKCkZpbmFsLVJlY2lwaWVudDogcmZjODIyOyBhbm5AZXhhbXBsZS5vcmcKQWN0aW9u\n"
        "OiBmYWlsZWQKU3RhdHVzOiA1LjEuMQpEaWFnbm9zdGljLUNvZGU6IHNtdHA7IDU1MCBubyBzdWNo\n"
        "IHVzZXIK\n";
    string several = per_message;
    std::vector<string> several_addrs;
    std::vector<string> several_texts;
    for (int i = 0; i < 5; ++i) {
        several_addrs.push_back("u" + std::to_string(i) + "@example.org");
        several += "\n" + failed(several_addrs.back());
        several_texts.push_back(stored_for(failed(several_addrs.back())));
    }
    // One recipient in eleven groups, as a provider that rewrote it writes them: each group
    // has another final address, all the one the list mailed.
    string eleven = per_message;
    for (int i = 0; i < 11; ++i) {
        eleven += "\n" + group("failed", "rfc822; userx" + std::to_string(i) + "@sims-ms-daemon",
                               i == 5 ? "rfc822;SUB@Lists.Example" : "rfc822;sub@lists.example");
    }
    const string mailed =
        group("failed", "rfc822; userx@sims-ms-daemon", "rfc822;sub@lists.example");
    const string x400 = group("failed", "rfc822; joe@example.org", "x400; /C=x/ADMD=y/S=joe/");
    const string folded = "Final-Recipient: RFC822;\n <joe@x> (the user)\nACTION:\n\tfailed\n";
    const string qp_fields = "Final-Recipient: rfc822; qp=3D1@ex=\nample.org\nAction: failed\n";
    const string old_f = "<joe@host>:\nno mailbox\n\n";
    // An old-form report inside a notification: its failure is recorded, then a short
    // failure line ends it as trash; the status part after that must not be read.
    const string mixed_old = "Content-Type: multipart/report; boundary=b\n\n--b\n\n" + old_intro +
                             old_f + "<\n\n--b\n" + status_type + "\n" + per_message + "\n" +
                             failed("again@x") + "--b--\n";
    const string mixed_type = "multipart/mixed; boundary=\"7A2B.1766/mx.example.org\"";
    const dsn_case cases[] = {
        {"one failure",
         notice(per_message + "\n" + failed("joe@example.org")),
         {"joe@example.org"},
         {stored_for(failed("joe@example.org"))}},
        {"two failures",
         notice(per_message + "\n" + failed("a@example.org") + "\n" + failed("b@example.net")),
         {"a@example.org", "b@example.net"},
         {stored_for(failed("a@example.org")), stored_for(failed("b@example.net"))}},
        {"several failures", notice(several), several_addrs, several_texts},
        {"failures among delayed and delivered",
         notice(per_message + "\n" + group("delayed", "rfc822; slow@x") + "\n" + failed("gone@x") +
                "\n" + group("delivered", "rfc822; fine@x")),
         {"gone@x"},
         {stored_for(failed("gone@x"))}},
        {"the address the list mailed: Original-Recipient before Final-Recipient",
         notice(per_message + "\n" + mailed),
         {"sub@lists.example"},
         {stored_for(mailed)}},
        {"an x400 original leaves the final recipient",
         notice(per_message + "\n" + x400),
         {"joe@example.org"},
         {stored_for(x400)}},
        {"one address in eleven groups: recorded and stored once, with its first group",
         notice(eleven),
         {"sub@lists.example"},
         {stored_for(
             group("failed", "rfc822; userx0@sims-ms-daemon", "rfc822;sub@lists.example"))}},
        {"a pipe, a file and a route before the address",
         notice(per_message + "\n" + failed("|/usr/bin/procmail") + "\n" + failed("/var/mail/joe") +
                "\n" + failed("@smtp.example.net:kijitora@server.example")),
         {"kijitora@server.example"},
         {stored_for(failed("@smtp.example.net:kijitora@server.example"))}},
        {"utf-8 address, escapes decoded",
         notice(per_message + "\n" + group("failed", "utf-8; j\\x{F6}rg@x")),
         {"j\xc3\xb6rg@x"},
         {stored_for(group("failed", "utf-8; j\\x{F6}rg@x"))}},
        {"folded status fields, comment and angle brackets",
         notice(per_message + "\n" + folded),
         {"joe@x"},
         {stored_for(folded)}},
        {"base64 status part: the decoded fields are stored",
         notice(b64, status_type + "Content-Transfer-Encoding: base64\n"),
         {"ann@example.org"},
         {stored_text(per_message + "\n", failed("ann@example.org"))}},
        {"quoted-printable status part",
         notice(per_message + "\n" + qp_fields,
                status_type + "Content-Transfer-Encoding: quoted-printable\n"),
         {"qp=1@example.org"},
         {stored_for("Final-Recipient: rfc822; qp=1@example.org\nAction: failed\n")}},
        {"multipart/mixed around the status part",
         notice(per_message + "\n" + failed("joe@x"), status_type, mixed_type),
         {"joe@x"},
         {stored_text(per_message + "\n", failed("joe@x") + "\n", mixed_type)}},
        {"no status part",
         notice(per_message + "\n" + failed("joe@x"), "Content-Type: text/plain\n"),
         {},
         {}},
        {"status part without a failure",
         notice(per_message + "\n" + group("delayed", "rfc822; slow@x")),
         {},
         {}},
        // The status fields as the whole message: its header, then the groups.
        {"not multipart",
         "Content-Type: message/delivery-status\n\n" + per_message + "\n" + failed("joe@x"),
         {"joe@x"},
         {"Content-Type: message/delivery-status\n\n" + per_message + "\n" + failed("joe@x")}},
        // No part can be told, but the text fails plainly: the line that says so is stored.
        {"no boundary parameter",
         notice(per_message + "\n" + failed("joe@x"), status_type, "multipart/report"),
         {"joe@x"},
         {head_of(notice(per_message + "\n" + failed("joe@x"), status_type, "multipart/report")) +
          "Final-Recipient: rfc822; joe@x"}},
        {"NUL in the only address",
         notice(per_message + "\n" + failed(string("jo\0e@x", 6))),
         {},
         {}},
        {"an old-form report is not changed",
         old_header + old_intro + old_f + "--- copy\n\n",
         {},
         {},
         rec("joe@host"),
         {bounce_file("joe@host", "5", "", old_header + old_intro + old_f)}},
        {"an old-form report that recorded before its trash end is not read again",
         mixed_old,
         {},
         {},
         rec("joe@host") + trash,
         {bounce_file("joe@host", "5", "",
                      "Content-Type: multipart/report; boundary=b\n\n" + old_intro + old_f)}},
        // A bounce of no known form that returns a post inline, the post quoting an Exim
        // bounce: the quoted address is the post's, no failed recipient of this message.
        {"a returned post that quotes a bounce",
         "From: MAILER-DAEMON@relay.example\nSubject: Returned mail\n\nYour mail could not "
         "be delivered.\n\n--- Your message follows ---\nFrom: ann@host\nSubject: why?\n\n"
         "This message was created automatically by mail delivery software.\n\n"
         "The following address(es) failed:\n\n  joe@example.net\n    550 unknown user\n",
         {},
         {}},
    };
    for (const dsn_case &c : cases) {
        check(c, false);
    }
    check(cases[1], true);
    check(cases[6], true);
    check(cases[13], true);
}

// Messages that are plainly no failure, at both return addresses. With the file: at the
// report address the trash end; at the addressed one an info line that names the message,
// status 0, nothing recorded or stored. Without it, today's outcome: trash, or the addressed
// bounce recorded and stored whole. A failure, or a message the reader cannot tell (an
// agent's bounce marked auto-replied), is still an addressed bounce with the file.
TEST(Dsn, NoFailures) {
    const string arf =
        "From: feedbackloop@isp.example\nSubject: Abuse Report\nMIME-Version: 1.0\n"
        "Content-Type: multipart/report; report-type=feedback-report; boundary=fb\n\n--fb\n"
        "Content-Type: text/plain\n\nA complaint.\n--fb\nContent-Type: message/feedback-report\n\n"
        "Feedback-Type: abuse\nUser-Agent: fbl/1.0\nVersion: 1\n"
        "Original-Rcpt-To: joe@example.net\n--fb\nContent-Type: message/rfc822\n\n"
        "X-Tlauth: token\nSubject: hello\n\nhello\n--fb--\n";
    const string vacation =
        "From: joe@example.net\nSubject: Away until May 5\nAuto-Submitted: auto-replied\n\n"
        "I am away.\n";
    const string agent_bounce =
        "From: Mail Delivery System <Mailer-Daemon@mx.example.org>\nSubject: Mail delivery "
        "failed\nAuto-Submitted: auto-replied\n\nThis message was created automatically.\n";
    struct row {
        const char *name;
        string input;
        const char *what;  // the info line's words; null: an addressed bounce as without the file
    };
    // A mail system's plain-text bounce, its subject in an encoded word, marked auto-replied.
    const string encoded_bounce =
        "From: Mail System <mail-system@mx.example.org>\nSubject: "
        "=?UTF-8?B?VW5kZWxpdmVyYWJsZTogaGVsbG8=?=\n"
        "Auto-Submitted: auto-replied\n\nYour message to joe@example.net could not be "
        "delivered: 550 5.1.1 user unknown\n";
    // Text-form warnings that no form reads: the words say delivery goes on.
    const string text_delay =
        "From: MAILER-DAEMON@mx.example.org\nSubject: Message delayed\n\nYour message to "
        "joe@example.net has not yet been delivered. The mail system will retry for 5 days.\n";
    const string old_warning =
        "From: Mail Delivery Subsystem <MAILER-DAEMON@mx.example.org>\n"
        "Subject: Returned mail: Warning--Could not send mail for past 8.5 hours\n\n"
        "   ----- Transcript of session follows -----\n550 <joe@example.net>... Host unknown\n";
    const string subject_reply =
        "From: joe@example.net\nSubject: Automatic reply: hello\n\nI am away until May 5.\n";
    const row rows[] = {
        {"delay warning", notice(per_message + "\n" + group("delayed", "rfc822; joe@example.net")),
         "delay warning"},
        {"delivered, relayed, expanded",
         notice(per_message + "\n" + group("delivered", "rfc822; a@x") + "\n" +
                group("relayed", "rfc822; b@x") + "\n" + group("expanded", "rfc822; c@x")),
         "delivery report"},
        {"feedback report", arf, "feedback report"},
        {"auto-reply", vacation, "auto-reply"},
        {"a failure", notice(per_message + "\n" + failed("joe@example.net")), nullptr},
        {"an agent's bounce marked auto-replied", agent_bounce, nullptr},
        {"a mail system's bounce with an encoded subject, marked auto-replied", encoded_bounce,
         nullptr},
        {"a text delay warning", text_delay, "delay warning"},
        {"a transcript under a warning's subject", old_warning, "delay warning"},
        {"an auto-reply known by its subject", subject_reply, "auto-reply"},
        {"a failure to a pipe beside a delay",
         notice(per_message + "\n" + group("delayed", "rfc822; joe@example.net") + "\n" +
                failed("|/usr/bin/procmail")),
         nullptr},
    };
    const string addressed = "tolva-receipt: info: joe@example.net: bounce 5: \n";
    for (const row &w : rows) {
        for (const bool digest : {false, true}) {
            for (const bool with_file : {true, false}) {
                SCOPED_TRACE(string(w.name) + (digest ? ", digest" : "") +
                             (with_file ? ", with dsn" : ", without dsn"));
                list_dir list;
                const string dir = digest ? list.digest_bounce_dir() : list.bounce_dir();
                const run_result at = run(list, w.input, {digest, with_file, "5-joe=example.net"});
                EXPECT_EQ(at.status, 0);
                if (with_file && w.what) {
                    EXPECT_EQ(at.err,
                              "tolva-receipt: info: " + string(w.what) + ": not a bounce\n");
                    EXPECT_TRUE(list_names(dir).empty());
                } else {
                    EXPECT_EQ(at.err, addressed);
                    const std::vector<string> got = stored_in_order(dir);
                    ASSERT_EQ(got.size(), 1u);
                    EXPECT_EQ(got[0], bounce_file("joe@example.net", "5", "", w.input));
                }
                if (!w.what) {
                    continue;
                }
                list_dir other;
                const run_result rep = run(other, w.input, {digest, with_file});
                EXPECT_EQ(rep.status, 0);
                EXPECT_EQ(rep.err, trash);
                EXPECT_TRUE(
                    list_names(digest ? other.digest_bounce_dir() : other.bounce_dir()).empty());
            }
        }
    }
}

// With 48 entries present two failures are stored; the third is recorded and then the cap
// ends the run, before the fourth is looked at.
TEST(Dsn, CapReachedMidNotification) {
    list_dir list;
    for (int i = 0; i < 48; ++i) {
        write_file(list.bounce_dir() + "/old" + std::to_string(i), "x");
    }
    const string input = notice(per_message + "\n" + failed("a@1") + "\n" + failed("b@2") + "\n" +
                                failed("c@3") + "\n" + failed("d@4"));
    const run_result r = run(list, input, {false, true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, rec("a@1") + rec("b@2") + rec("c@3") + cap_line);
    std::vector<string> fresh;
    for (const string &n : list_names(list.bounce_dir())) {
        if (n[0] == 'd') {
            fresh.push_back(n);
        }
    }
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + fresh[0]),
              bounce_file("a@1", "5", "", stored_for(failed("a@1"))));
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + fresh[1]),
              bounce_file("b@2", "5", "", stored_for(failed("b@2"))));
}

// Which control file counts: the list's in plain mode, digest/dsn in digest mode; present
// as anything at all (empty, a directory, unreadable); a name whose presence cannot be told
// is a temporary failure, not a guess.
// Mail that is no bounce, at the report address with the file: a reply that says a mail
// could not be delivered, a post that forwards a bounce, an auto-reply that quotes one, and
// a bounce that names only the list's own addresses (the post it returns): nothing is
// recorded or stored, the report ends as trash.
TEST(Dsn, OrdinaryMail) {
    const string own =
        "From: MAILER-DAEMON@mx.example.org\nSubject: Undeliverable: hello\n\nYour message to "
        "list@host could not be delivered: 550 5.1.1 list-owner@host unknown.\n";
    std::vector<string> inputs = {own};
    for (const char *name :
         {"ordinary-reply.eml", "ordinary-post-quoting-bounce.eml", "ordinary-autoreply.eml"}) {
        inputs.push_back(read_file(source_dir() + "/notice/fixtures/" + name));
    }
    for (const string &input : inputs) {
        SCOPED_TRACE(input.substr(0, 60));
        list_dir list;
        const run_result r = run(list, input, {false, true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, trash);
        EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    }
}

// A form hands the line that names the address and then the lines that say why it failed:
// in the stored text each block starts a line of its own.
TEST(Dsn, StoredBlocksKeepTheirLines) {
    list_dir list;
    const run_result r =
        run(list, read_file(source_dir() + "/notice/fixtures/domino-01.eml"), {false, true});
    EXPECT_EQ(r.status, 0);
    const std::vector<string> got = stored_in_order(list.bounce_dir());
    ASSERT_EQ(got.size(), 1u);
    const string &text = got[0];
    const size_t at = text.find("  kijitora@example.jp");
    ASSERT_NE(at, string::npos);
    EXPECT_EQ(text[at + 21], '\n') << text.substr(at, 80);
}

TEST(Dsn, ControlFile) {
    const string input = notice(per_message + "\n" + failed("joe@x"));
    struct row {
        const char *name;
        bool digest;
        std::function<void(const string &)> prepare;
        int status;
        string err;
    };
    const row rows[] = {
        {"list's file, digest run", true, [](const string &d) { write_file(d + "/dsn", ""); }, 0,
         trash},
        {"digest's file, plain run", false,
         [](const string &d) { write_file(d + "/digest/dsn", ""); }, 0, trash},
        {"a directory", false, [](const string &d) { mkdir((d + "/dsn").c_str(), 0755); }, 0,
         rec("joe@x")},
        {"unreadable, with content", false,
         [](const string &d) {
             write_file(d + "/dsn", "no\n");
             chmod((d + "/dsn").c_str(), 0);
         },
         0, rec("joe@x")},
        {"a link to nothing is absent", false,
         [](const string &d) { EXPECT_EQ(symlink("nowhere", (d + "/dsn").c_str()), 0); }, 0, trash},
        {"digest/ not a directory is absent", true,
         [](const string &d) {
             EXPECT_EQ(rmdir((d + "/digest/bounce").c_str()), 0);
             EXPECT_EQ(rmdir((d + "/digest").c_str()), 0);
             write_file(d + "/digest", "");
         },
         0, trash},
        {"a link loop cannot be told", false,
         [](const string &d) { EXPECT_EQ(symlink("dsn", (d + "/dsn").c_str()), 0); }, 111, ""},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        list_dir list;
        w.prepare(list.path());
        const run_result r = run(list, input, {w.digest, false});
        EXPECT_EQ(r.status, w.status);
        const string err = w.status == 111 ? "tolva-receipt: fatal: unable to read " + list.path() +
                                                 "/dsn: symbolic link loop\n"
                                           : w.err;
        EXPECT_EQ(r.err, err);
    }
}

// The largest messages: 64 MiB with the failure's status part after a long text part (the
// text is stored up to 64 KiB of its body), and 10,000 failed recipients, of which 50 are
// stored and the 51st ends the run at the cap.
TEST(Dsn, LargeNotifications) {
    {
        list_dir list;
        const string text(64u << 20, 't');
        string input = notice(per_message + "\n" + failed("big@x"));
        input.insert(input.find("I'm sorry."), text);
        const run_result r = run(list, input, {false, true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, rec("big@x"));
        const std::vector<string> got = stored_in_order(list.bounce_dir());
        ASSERT_EQ(got.size(), 1u);
        string want = stored_for(failed("big@x"));
        // The text cut inside a line gets a line end, so that the status fields that
        // follow it start a line of their own.
        want.replace(want.find("I'm sorry.\n\n"), 12, string(64u << 10, 't') + "\n");
        EXPECT_TRUE(got[0] == bounce_file("big@x", "5", "", want));
    }
    {
        list_dir list;
        string status = per_message;
        string err;
        for (int i = 0; i < 10000; ++i) {
            status += "\n" + failed("u" + std::to_string(i) + "@x");
            if (i <= 50) {
                err += rec("u" + std::to_string(i) + "@x");
            }
        }
        const run_result r = run(list, notice(status), {false, true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, err + cap_line);
        EXPECT_EQ(list_names(list.bounce_dir()).size(), 50u);
    }
}

// A notification of 64 MiB, most of it the returned message's body, with 60 failed
// recipients: each of the 50 stored bounces holds its own group and the returned message's
// header, never the body, so that all of them together stay far below the message's size.
TEST(Dsn, StoredSizeOfManyFailures) {
    list_dir list;
    string status = per_message;
    string err;
    for (int i = 0; i < 60; ++i) {
        status += "\n" + failed("u" + std::to_string(i) + "@x");
        if (i <= 50) {
            err += rec("u" + std::to_string(i) + "@x");
        }
    }
    string input = notice(status);
    input.insert(input.find("hello\n--7A2B"), string(64u << 20, 'b'));
    const run_result r = run(list, input, {false, true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err + cap_line);
    const std::vector<string> got = stored_in_order(list.bounce_dir());
    ASSERT_EQ(got.size(), 50u);
    size_t total = 0;
    for (const string &g : got) {
        total += g.size();
    }
    EXPECT_LT(total, input.size() / 1000) << "50 bounces store " << total << " bytes";
    EXPECT_TRUE(got[7] == bounce_file("u7@x", "5", "", stored_for(failed("u7@x"))));
}

}  // namespace
