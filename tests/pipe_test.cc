// The front end tolva-receipt-pipe, run as a transfer agent runs it, with the handler inside
// it and a real list directory. Every run gets a /dev of its own in a private mount
// namespace (a tmpfs holding /dev/null and /dev/log), so that the machine's log is never
// written; where such a namespace cannot be made, the tests skip and say so.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pipe_run.h"

namespace {

using pipe_run::delivery;
using pipe_run::env_map;
using pipe_run::expect_spool_full;
using pipe_run::log_receiver;
using pipe_run::private_dev;
using pipe_run::strace_inject;
using pipe_run::texts_of;
using pipe_run::wait_until;
using std::string;
using strings = std::vector<string>;

const string usage_line =
    "tolva-receipt-pipe: usage: tolva-receipt-pipe [-d|-D] listdir listname [sender "
    "recipient]\n";
const string message = "Subject: failure notice\n\nX-Tlauth: tok\nreturned\n";
const string report_head =
    "Return-Path: <>\nSubject: failure notice\n\n"
    "Hi. This is the mailer program at host.\nI'm afraid I wasn't able to deliver your "
    "message\nto the following addresses.\n\n";
const string report_tail =
    "--- Below this line is a copy of the message.\n\nReturn-Path: <list-return-5-@host>\n"
    "Subject: hello\n\nhello\n";

// A report whose failure paragraphs name these addresses.
string report_for(const strings &addrs) {
    string r = report_head;
    for (const auto &a : addrs) {
        r += "<" + a + ">:\nSorry, no mailbox here by that name.\n\n";
    }
    return r + report_tail;
}

string replace_all(string s, const string &from, const string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// ---- Arguments, environment and the status map, through real outcomes.

struct outcome_case {
    const char *name;
    strings args;  // LIST for the list directory
    env_map env;
    string input;
    int status;
    string err;           // the whole of standard error, LIST for the list directory
    strings log;          // the texts logged with their priorities
    strings stored = {};  // the files of bounce/, by content
    strings digest = {};  // the files of digest/bounce/
    bool remove_digest_bounce = false;
};

TEST(PipeOutcome, ThroughTheHandler) {
    NEED_PRIVATE_DEV();
    const string joe = bounce_file("joe@host", "123", "s@x", message);
    const string accept =
        "tolva-receipt: fatal: I don't accept messages at this address (inlocal and/or inhost "
        "don't match) (#5.1.1)";
    const std::vector<outcome_case> cases = {
        {"receipt",
         {"LIST", "list", "list-return-42-@host", "list-return-receipt@lists.example.org"},
         {},
         "Subject: receipt\n\n",
         0,
         "tolva-receipt: info: list@host: receipt 42: \n",
         {"<22>info: list@host: receipt 42: "}},
        {"addressed bounce, envelope as arguments",
         {"LIST", "list", "s@x", "list-return-123-joe=host@lists.example.org"},
         {},
         message,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         {joe}},
        // Stale envelope variables of the agent's environment must not reach the handler.
        {"arguments replace SENDER, LOCAL and DEFAULT",
         {"LIST", "list", "s@x", "list-return-123-joe=host@h"},
         {{"SENDER", "old@x"}, {"LOCAL", "list-return-9-old=x"}, {"DEFAULT", "9-old=x"}},
         message,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         {joe}},
        {"envelope from SENDER and RECIPIENT",
         {"LIST", "list"},
         {{"SENDER", "s@x"}, {"RECIPIENT", "list-return-123-joe=host@h"}, {"DEFAULT", "x"}},
         message,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         {joe}},
        {"empty sender: the null sender",
         {"LIST", "list", "", "List-return-7-a=b@h"},
         {},
         message,
         0,
         "tolva-receipt: info: a@b: bounce 7: \n",
         {"<22>info: a@b: bounce 7: "},
         {bounce_file("a@b", "7", "", message)}},
        {"-d forces the digest",
         {"-d", "LIST", "list", "s@x", "list-return-123-joe=host@h"},
         {},
         message,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         {},
         {joe}},
        {"-D forces the plain list",
         {"-D", "LIST", "list", "s@x", "list-digest-return-123-joe=host@h"},
         {},
         message,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         {joe}},
        {"report with two failures",
         {"LIST", "list", "", "list-return-5-@lists.example.org"},
         {},
         report_for({"ann@host", "bob@host"}),
         0,
         "tolva-receipt: info: bob@host: bounce 5: \n",
         {"<22>info: ann@host: bounce 5: ", "<22>info: bob@host: bounce 5: "},
         {"(2 files)"}},
        {"a report without failures prints nothing",
         {"LIST", "list", "", "list-return-5-@h"},
         {},
         report_for({}),
         0,
         "tolva-receipt-pipe: info: tolva-receipt ended with status 0 and printed nothing\n",
         {"<22>info: tolva-receipt ended with status 0 and printed nothing"}},
        {"trash",
         {"LIST", "list", "", "list-return-5-@h"},
         {},
         message,
         0,
         "tolva-receipt: info: trash address\n",
         {"<22>info: trash address"}},
        {"100: a bad message number",
         {"LIST", "list", "", "list-return-12x-joe=h@x"},
         {},
         message,
         67,
         accept + "\n",
         {"<19>" + accept.substr(15)}},
        {"111: the store fails after the recorder line",
         {"LIST", "list", "", "list-digest-return-9-a=b@x"},
         {},
         message,
         75,
         "tolva-receipt: fatal: LIST/digest/bounce does not exist\n",
         {"<22>info: a@b: bounce 9: ", "<19>fatal: LIST/digest/bounce does not exist"},
         {},
         {},
         true},
        {"111: no such list directory",
         {"LIST/none", "list", "", "list-return-9-a=b@x"},
         {},
         message,
         75,
         "tolva-receipt: fatal: unable to switch to LIST/none: file does not exist\n",
         {"<19>fatal: unable to switch to LIST/none: file does not exist"}},
        {"SENDER not set",
         {"LIST", "list"},
         {{"RECIPIENT", "list-return-9-a=b@x"}},
         message,
         75,
         "tolva-receipt-pipe: fatal: SENDER not set\n",
         {"<19>fatal: SENDER not set"}},
        {"RECIPIENT not set",
         {"LIST", "list"},
         {{"SENDER", "s"}},
         message,
         75,
         "tolva-receipt-pipe: fatal: RECIPIENT not set\n",
         {"<19>fatal: RECIPIENT not set"}},
        {"not a return address of the list",
         {"LIST", "list", "s", "other-return-1-a=b@h"},
         {},
         message,
         67,
         "tolva-receipt-pipe: fatal: <other-return-1-a=b@h> is not a return address of the "
         "list <list> (#5.1.1)\n",
         {"<19>fatal: <other-return-1-a=b@h> is not a return address of the list <list> "
          "(#5.1.1)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delivery d;
        if (c.remove_digest_bounce) {
            rmdir(d.list().digest_bounce_dir().c_str());
        }
        log_receiver log(d.devdir());
        strings args;
        for (const auto &a : c.args) {
            args.push_back(replace_all(a, "LIST", d.list().path()));
        }
        const run_result r = d.run(args, d.env(c.env), c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, replace_all(c.err, "LIST", d.list().path()));
        strings want_log;
        for (const auto &t : c.log) {
            want_log.push_back(replace_all(t, "LIST", d.list().path()));
        }
        EXPECT_EQ(texts_of(log.take()), want_log);
        const strings stored = d.stored(d.list().bounce_dir());
        if (c.stored.size() == 1 && c.stored[0] == "(2 files)") {
            EXPECT_EQ(stored.size(), 2u);
        } else {
            EXPECT_EQ(stored, c.stored);
        }
        if (!c.remove_digest_bounce) {
            EXPECT_EQ(d.stored(d.list().digest_bounce_dir()), c.digest);
        }
        EXPECT_EQ(list_names(d.tmp()), strings{});
    }
}

// Every other invocation is a configuration mistake: the usage line and 75, so that the
// mail stays queued; --help and --version answer on standard output.
TEST(PipeOutcome, Invocation) {
    NEED_PRIVATE_DEV();
    const string rcpt = "list-return-1-a=b@h";
    const std::vector<strings> wrong = {
        {},
        {"/l"},
        {"/l", "list", "s"},
        {"/l", "list", "s", rcpt, "x"},
        {"-d", "/l", "list", "s", rcpt, "x"},
        {"-d"},
        {"-x", "/l", "list", "s", rcpt},
        {"-dD", "/l", "list", "s", rcpt},
        {"-d", "-D", "/l", "list", "s", rcpt},
        {"--", "/l", "list", "s", rcpt},
        {"", "list", "s", rcpt},
        {"/l", "", "s", rcpt},
    };
    for (const auto &args : wrong) {
        string shown;
        for (const auto &a : args) {
            shown += "[" + a + "]";
        }
        SCOPED_TRACE(shown);
        delivery d;
        const run_result r = d.run(args, d.env(), message);
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, usage_line);
    }
    for (const char *flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        delivery d;
        const string out = d.tmp() + "/out";
        run_options opt = d.options({flag}, d.env(), "");
        opt.before_exec = [&out] {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return fd != -1 && dup2(fd, 1) == 1;
        };
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(out), string(flag) == "--help" ? usage_line.substr(20)
                                                           : "tolva-receipt-pipe " TOLVA_VERSION
                                                             "\n");
    }
}

// A handler that crashes still ends the delivery with 75 and one line that names the
// signal, in the log too; what it stored is not in doubt (no final name), and the
// temporary file it leaves counts against the cap like any other.
TEST(PipeOutcome, HandlerThatCrashes) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    const struct {
        const char *inject;
        const char *name;
        int number;
    } cases[] = {
        {"inject=fsync:signal=SIGSEGV", "SIGSEGV", SIGSEGV},
        {"inject=fsync:signal=SIGBUS", "SIGBUS", SIGBUS},
        {"inject=fsync:signal=SIGFPE", "SIGFPE", SIGFPE},
        {"inject=fsync:signal=SIGILL", "SIGILL", SIGILL},
        {"inject=fsync:signal=SIGABRT", "SIGABRT", SIGABRT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delivery d;
        log_receiver log(d.devdir());
        const run_result r = d.run(d.args("s@x", "list-return-123-joe=host@h"), d.env(), message,
                                   strace_wrapper({c.inject}));
        const string line = string("fatal: tolva-receipt crashed with ") + c.name + " (signal " +
                            std::to_string(c.number) + ")";
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, "tolva-receipt-pipe: " + line + "\n");
        EXPECT_EQ(texts_of(log.take()),
                  (strings{"<22>info: joe@host: bounce 123: ", "<19>" + line}));
        const strings names = list_names(d.list().bounce_dir());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0][0], 'D');
    }
}

// A store that fails removes its temporary file; when that fails too, the warning goes to
// the log at its own priority, and the agent still sees the fatal line that decided.
TEST(PipeOutcome, FailedStoreAndItsTemporaryFile) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "removed" : "removal refused");
        delivery d;
        log_receiver log(d.devdir());
        std::vector<string> inject = {"inject=fsync:error=ENOSPC:when=1"};
        if (!removable) {
            inject.push_back("inject=unlink:error=EACCES");
        }
        const run_result r = d.run(d.args("s@x", "list-return-123-joe=host@h"), d.env(), message,
                                   strace_wrapper(inject));
        EXPECT_EQ(r.status, 75);
        const strings names = list_names(d.list().bounce_dir());
        ASSERT_EQ(names.size(), removable ? 0u : 1u);
        const std::regex fatal_re(
            "tolva-receipt: fatal: unable to write (\\S+/D[0-9.]+): out of disk space\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, fatal_re)) << r.err;
        const string fatal = "fatal: unable to write " + m[1].str() + ": out of disk space";
        strings want = {"<22>info: joe@host: bounce 123: "};
        if (!removable) {
            EXPECT_EQ(d.list().bounce_dir() + "/" + names[0], m[1].str());
            want.push_back("<20>warning: unable to remove " + m[1].str() + ": access denied");
        }
        want.push_back("<19>" + fatal);
        EXPECT_EQ(texts_of(log.take()), want);
    }
}

// ---- Safe lines: what the sender put into an address reaches the log and standard error
// with its control bytes shown as "?", and the stored files exactly as it came.

TEST(PipeOutcome, ControlBytesShownInLines) {
    NEED_PRIVATE_DEV();
    const string evil = "evil\r\x1b[2K\x1b[1Gtolva-receipt[1]: fatal: forged\x7f\t\x01@x";
    const string shown = "evil??[2K?[1Gtolva-receipt[1]: fatal: forged?\t?@x";
    {
        SCOPED_TRACE("a report's address");
        delivery d;
        log_receiver log(d.devdir());
        const string report = report_for({evil});
        const run_result r = d.run(d.args("", "list-return-5-@h"), d.env(), report);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(visible(r.err), visible("tolva-receipt: info: " + shown + ": bounce 5: \n"));
        EXPECT_EQ(texts_of(log.take()), strings{"<22>info: " + shown + ": bounce 5: "});
        const strings stored = d.stored(d.list().bounce_dir());
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].substr(0, evil.size() + 1), evil + '\0');
    }
    {
        SCOPED_TRACE("SENDER of a receipt");
        delivery d;
        log_receiver log(d.devdir());
        const run_result r = d.run({d.list().path(), "list"},
                                   d.env({{"SENDER", "list-return-5-@h\x1b[31m\rx"},
                                          {"RECIPIENT", "list-return-receipt@h"}}),
                                   "Subject: r\n\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: list@h?[31m?x: receipt 5: \n");
        EXPECT_EQ(texts_of(log.take()), strings{"<22>info: list@h?[31m?x: receipt 5: "});
    }
    {
        SCOPED_TRACE("the refusal line shows a recipient safely and cut");
        delivery d;
        const string rcpt =
            "a\nb\rc\td\x7f"
            "e\xff" +
            string(300, 'x');
        const run_result r = d.run(d.args("s", rcpt), d.env(), message);
        EXPECT_EQ(r.status, 67);
        EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: <a?b?c\td?e\xff" + string(246, 'x') +
                             "...> is not a return address of the list <list> (#5.1.1)\n");
    }
}

// A notification read with the control file dsn: an escape in a utf-8 address that names a
// line feed, a carriage return or a tab makes that address none, so that no text of the
// sender's reaches the log as a line or a record of its own; the other failure is recorded.
TEST(PipeOutcome, ControlEscapeInANotification) {
    NEED_PRIVATE_DEV();
    for (const string esc : {"\\x{A}", "\\x{0D}", "\\x{9}", "\\x{1B}"}) {
        SCOPED_TRACE(esc);
        delivery d;
        write_file(d.list().path() + "/dsn", "");
        log_receiver log(d.devdir());
        const string notice =
            "From: MAILER-DAEMON@mx.example\nContent-Type: multipart/report; "
            "report-type=delivery-status; boundary=b\n\n--b\nContent-Type: "
            "message/delivery-status\n\nReporting-MTA: dns; mx.example\n\n"
            "Final-Recipient: utf-8; evil" +
            esc +
            "<11>tolva-receipt[1]: fatal: forged@x\nAction: failed\n\n"
            "Final-Recipient: utf-8; ann" +
            esc +
            "forged@x\nAction: failed\n\nFinal-Recipient: utf-8; ok@x\nAction: failed\n--b--\n";
        const run_result r = d.run(d.args("", "list-return-5-@h"), d.env(), notice);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(visible(r.err), visible("tolva-receipt: info: ok@x: bounce 5: \n"));
        EXPECT_EQ(texts_of(log.take()), strings{"<22>info: ok@x: bounce 5: "});
        EXPECT_EQ(d.stored(d.list().bounce_dir()).size(), 1u);
    }
}

// Standard error gets one line, the last; a kept line is cut at 65536 bytes, a log record's
// text at 2048, each with "...".
TEST(PipeOutcome, LongLines) {
    NEED_PRIVATE_DEV();
    const string long_box(70000, 'b');
    delivery d;
    log_receiver log(d.devdir());
    const run_result r = d.run(d.args("s", "list-return-3-" + long_box + "=h@x"), d.env(), message);
    EXPECT_EQ(r.status, 0);
    const string line = "tolva-receipt: info: " + long_box + "@h: bounce 3: ";
    EXPECT_EQ(r.err, line.substr(0, 65536) + "...\n");
    const strings got = log.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(texts_of(got)[0], "<22>" + line.substr(15, 2045) + "...");
    EXPECT_EQ(d.stored(d.list().bounce_dir()).size(), 1u);
}

// ---- Standard input.

// The message is stored whole: from a pipe through a spool that has no name (O_TMPFILE with
// O_EXCL in TMPDIR, else /tmp, or a memory file when that fails), from a regular file at
// offset 0 as it is.
TEST(PipeInput, MessageStoredWhole) {
    NEED_PRIVATE_DEV();
    string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes += static_cast<char>(i);
    }
    string big = message;
    while (big.size() < (5u << 20)) {
        big += all_bytes;
    }
    enum where { in_tmpdir, tmpdir_missing, tmpdir_unset, tmpdir_empty, no_spool };
    const struct {
        const char *name;
        string input;
        where spool;
    } cases[] = {
        {"empty", "", in_tmpdir},
        {"one byte", "x", in_tmpdir},
        {"65535 bytes", big.substr(0, 65535), in_tmpdir},
        {"65536 bytes", big.substr(0, 65536), in_tmpdir},
        {"65537 bytes", big.substr(0, 65537), in_tmpdir},
        {"5 MiB of every byte value", big, in_tmpdir},
        {"TMPDIR unusable: a memory file", big, tmpdir_missing},
        {"TMPDIR unset: /tmp", message, tmpdir_unset},
        {"TMPDIR empty: /tmp", message, tmpdir_empty},
        {"regular file", big, no_spool},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delivery d;
        env_map env = d.env();
        string spool_dir = d.tmp();
        if (c.spool == tmpdir_missing) {
            env["TMPDIR"] = d.tmp() + "/missing";
        } else if (c.spool == tmpdir_unset) {
            env.erase("TMPDIR");
            spool_dir = "/tmp";
        } else if (c.spool == tmpdir_empty) {
            env["TMPDIR"] = "";
            spool_dir = "/tmp";
        }
        const string trace = d.devdir() + "/trace";
        strings wrapper;
        if (have_strace()) {
            wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=openat,memfd_create"};
        }
        run_options opt = d.options(d.args("s", "list-return-1-a=b@h"), env, c.input, wrapper);
        opt.input_pipe = c.spool != no_spool;
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: a@b: bounce 1: \n");
        const strings stored = d.stored(d.list().bounce_dir());
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(stored[0] == bounce_file("a@b", "1", "s", c.input))
            << "got " << stored[0].size() << " bytes";
        EXPECT_EQ(list_names(d.tmp()), strings{});
        if (!have_strace()) {
            continue;
        }
        const string t = read_file(trace);
        const bool tmpfile =
            t.find("openat(AT_FDCWD, \"" + spool_dir +
                   "\", O_RDWR|O_EXCL|O_CLOEXEC|O_TMPFILE, 0600) = ") != string::npos;
        const bool memfd = t.find("memfd_create(\"tolva-receipt-spool\"") != string::npos;
        EXPECT_EQ(tmpfile, c.spool != tmpdir_missing && c.spool != no_spool) << t;
        EXPECT_EQ(memfd, c.spool == tmpdir_missing) << t;
    }
}

// A regular file the agent has read from already is stored from where it stands.
TEST(PipeInput, RegularFileAtAnOffset) {
    NEED_PRIVATE_DEV();
    delivery d;
    const string head = "Garbage: already consumed\n";
    run_options opt = d.options(
        d.args("s", "list-return-1-a=b@h"), d.env(), head + message,
        {"sh", "-c",
         "dd bs=" + std::to_string(head.size()) + " count=1 of=/dev/null 2>/dev/null; exec \"$@\"",
         "sh"});
    opt.input_pipe = false;
    const run_result r = run_program(opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.stored(d.list().bounce_dir()), strings{bounce_file("a@b", "1", "s", message)});
}

// Where O_TMPFILE cannot be had, the memory file takes over; where the kernel does not know
// MFD_NOEXEC_SEAL (Debian 12's 6.1) it refuses it with EINVAL, and the memory file is made
// without it.
TEST(PipeInput, MemoryFileWithoutTheSeal) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    for (const bool seal_refused : {false, true}) {
        SCOPED_TRACE(seal_refused ? "MFD_NOEXEC_SEAL refused" : "as the kernel has it");
        delivery d;
        const string trace = d.devdir() + "/trace";
        strings wrapper = {"strace", "-qq", "-o", trace, "-e", "trace=memfd_create"};
        if (seal_refused) {
            wrapper.insert(wrapper.end(), {"-e", "inject=memfd_create:error=EINVAL:when=1"});
        }
        const run_result r = d.run(d.args("s", "list-return-1-a=b@h"),
                                   d.env({{"TMPDIR", d.tmp() + "/missing"}}), message, wrapper);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d.stored(d.list().bounce_dir()), strings{bounce_file("a@b", "1", "s", message)});
        const string t = read_file(trace);
        EXPECT_EQ(t.find("memfd_create(\"tolva-receipt-spool\", MFD_CLOEXEC|"), 0u) << t;
        if (seal_refused) {
            EXPECT_NE(t.find("= -1 EINVAL"), string::npos) << t;
            EXPECT_NE(t.find("\nmemfd_create(\"tolva-receipt-spool\", MFD_CLOEXEC) = "),
                      string::npos)
                << t;
        }
    }
}

// A full disk or a file size limit during the spool: 75, nothing stored, nothing left.
TEST(PipeInput, SpoolFailure) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    const string big(1 << 20, 'm');
    for (const bool memory_file : {false, true}) {
        SCOPED_TRACE(memory_file ? "memory file" : "TMPDIR");
        delivery d;
        env_map env = d.env();
        if (memory_file) {
            env["TMPDIR"] = d.tmp() + "/missing";
        }
        const run_result r = d.run(d.args("s", "list-return-1-a=b@h"), env, message + big,
                                   strace_inject("write:error=ENOSPC:when=1"));
        expect_spool_full(d, r);
    }
}

// An agent that starts the front end with 0, 1 or 2 closed: nothing opened later takes
// their place. Without standard input there is no message: 75.
TEST(PipeInput, ClosedStandardDescriptors) {
    NEED_PRIVATE_DEV();
    const struct {
        const char *name;
        std::vector<int> closed;
        int status;
        strings log;
        size_t stored;
    } cases[] = {
        {"1 and 2", {1, 2}, 0, {"<22>info: a@b: bounce 1: "}, 1},
        {"2", {2}, 0, {"<22>info: a@b: bounce 1: "}, 1},
        {"0", {0}, 75, {"<19>fatal: unable to read the message: file descriptor not open"}, 0},
        {"0, 1 and 2",
         {0, 1, 2},
         75,
         {"<19>fatal: unable to read the message: file descriptor not open"},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delivery d;
        log_receiver log(d.devdir());
        run_options opt = d.options(d.args("s", "list-return-1-a=b@h"), d.env(), message);
        opt.input_pipe = false;
        const std::vector<int> closed = c.closed;
        opt.before_exec = [closed] {
            for (const int fd : closed) {
                close(fd);
            }
            return true;
        };
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(texts_of(log.take()), c.log);
        EXPECT_EQ(list_names(d.list().bounce_dir()).size(), c.stored);
    }
}

// One program start per message: the front end's own execve, and no other.
TEST(PipeInput, OneExecvePerMessage) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    delivery d;
    const string trace = d.devdir() + "/trace";
    const run_result r =
        d.run(d.args("s", "list-return-123-joe=host@h"), d.env(), message,
              {"strace", "-f", "-qq", "-e", "trace=execve,execveat,fork,vfork,clone,clone3", "-e",
               "signal=none", "-o", trace});
    EXPECT_EQ(r.status, 0);
    const string t = read_file(trace);
    size_t calls = 0;
    for (size_t at = 0; (at = t.find('\n', at)) != string::npos; ++at) {
        ++calls;
    }
    EXPECT_EQ(calls, 1u) << t;
    EXPECT_EQ(t.find("execve(\"" TOLVA_PIPE_PATH "\""), t.find("execve")) << t;
}

// ---- Signals.

struct live_run {
    pid_t pid = -1;
    int in = -1;   // the message pipe
    int err = -1;  // standard error
};

live_run start_live(const delivery &d, const strings &args, const strings &wrapper = {},
                    const std::vector<int> &ignored = {}, const std::vector<int> &blocked = {}) {
    live_run l;
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return l;
    }
    strings envs;
    for (const auto &[k, v] : d.env()) {
        envs.push_back(k + "=" + v);
    }
    std::vector<char *> envp;
    for (auto &e : envs) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    strings all = private_dev(d.devdir());
    all.insert(all.end(), wrapper.begin(), wrapper.end());
    all.push_back(TOLVA_PIPE_PATH);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    l.pid = fork();
    if (l.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        for (const int sig : ignored) {
            signal(sig, SIG_IGN);
        }
        sigset_t mask;
        sigemptyset(&mask);
        for (const int sig : blocked) {
            sigaddset(&mask, sig);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    l.in = in[1];
    l.err = err[0];
    return l;
}

// Standard error read so far, without waiting.
void read_some(int fd, string *err) {
    char buf[4096];
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) {
        err->append(buf, static_cast<size_t>(r));
    }
    fcntl(fd, F_SETFL, flags);
}

// Ends a live run: closes the message pipe, reads standard error, waits; 128 + signal for
// a killed front end.
int finish_live(live_run &l, string *err) {
    if (l.in != -1) {
        close(l.in);
    }
    char buf[4096];
    for (ssize_t r; (r = read(l.err, buf, sizeof buf)) > 0;) {
        err->append(buf, static_cast<size_t>(r));
    }
    close(l.err);
    int st = 0;
    waitpid(l.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The regular files on dir's file system that a process holds open and this test does not
// (such as a log file that both inherited): what each descriptor's link in /proc shows, and
// the file's link count. They are found by device and inode, not by path: the link shows
// the path from the machine's root, which in a chroot is not the test's.
struct held_file {
    string shown;
    nlink_t links;
};
std::vector<held_file> open_on(pid_t pid, const string &dir) {
    std::vector<held_file> found;
    struct stat ds {};
    if (stat(dir.c_str(), &ds) != 0) {
        return found;
    }
    const auto each_file = [&](const string &fds,
                               const std::function<void(const string &, const struct stat &)> &f) {
        for (const auto &name : list_names(fds)) {
            struct stat st {};
            if (stat((fds + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_dev == ds.st_dev) {
                f(fds + "/" + name, st);
            }
        }
    };
    std::vector<ino_t> ours;
    each_file("/proc/self/fd",
              [&](const string &, const struct stat &st) { ours.push_back(st.st_ino); });
    each_file("/proc/" + std::to_string(pid) + "/fd", [&](const string &fd, const struct stat &st) {
        char target[4096];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target);
        if (n > 0 && std::find(ours.begin(), ours.end(), st.st_ino) == ours.end()) {
            found.push_back({string(target, static_cast<size_t>(n)), st.st_nlink});
        }
    });
    return found;
}

// Under strace the run's process is strace; the front end is its child: its pid, or -1.
pid_t traced_child(pid_t tracer) {
    pid_t child = -1;
    wait_until([&] {
        const string kids = read_file("/proc/" + std::to_string(tracer) + "/task/" +
                                      std::to_string(tracer) + "/children");
        child = kids.empty() ? -1 : std::stoi(kids);
        return child > 0;
    });
    return child;
}

// The spool lives in TMPDIR without a name: while the front end holds it, TMPDIR is empty;
// a SIGKILL in the middle of the spool leaves nothing, a SIGTERM ends it with 75.
TEST(PipeSignals, InTheMiddleOfTheSpool) {
    NEED_PRIVATE_DEV();
    for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig);
        delivery d;
        live_run l = start_live(d, d.args("s", "list-return-1-a=b@h"));
        const string chunk(1 << 20, 'c');
        ASSERT_EQ(write(l.in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        std::vector<held_file> held;
        ASSERT_TRUE(wait_until([&] {
            held = open_on(l.pid, d.tmp());
            return !held.empty();
        }));
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].links, 0u) << held[0].shown;
        EXPECT_NE(held[0].shown.find("(deleted)"), string::npos) << held[0].shown;
        EXPECT_EQ(list_names(d.tmp()), strings{});
        kill(l.pid, sig);
        string err;
        const int status = finish_live(l, &err);
        if (sig == SIGKILL) {
            EXPECT_EQ(status, 128 + SIGKILL);
        } else {
            EXPECT_EQ(status, 75);
            EXPECT_EQ(err, "tolva-receipt-pipe: fatal: interrupted by SIGTERM\n");
        }
        EXPECT_EQ(list_names(d.list().bounce_dir()), strings{});
        EXPECT_EQ(list_names(d.tmp()), strings{});
    }
}

// A signal while the handler runs (held here in its fsync) ends the delivery at once with
// 75 and removes the temporary file, unless the agent started the front end with it
// ignored: then it changes nothing.
TEST(PipeSignals, WhileTheHandlerRuns) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    const struct {
        int sig;
        const char *name;
        bool ignored;
    } cases[] = {
        {SIGTERM, "SIGTERM", false},
        {SIGINT, "SIGINT", false},
        {SIGHUP, "SIGHUP", false},
        {SIGTERM, "SIGTERM", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(string(c.name) + (c.ignored ? " ignored" : ""));
        delivery d;
        std::vector<int> ignored;
        if (c.ignored) {
            ignored.push_back(c.sig);
        }
        live_run l = start_live(d, d.args("s", "list-return-1-a=b@h"),
                                {"strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                 "inject=fsync:delay_enter=1500000:when=1"},
                                ignored);
        ASSERT_EQ(write(l.in, message.data(), message.size()),
                  static_cast<ssize_t>(message.size()));
        close(l.in);
        l.in = -1;
        // The temporary file is there from before its fsync until the move.
        ASSERT_TRUE(wait_until([&] { return !list_names(d.list().bounce_dir()).empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const pid_t fe = traced_child(l.pid);
        ASSERT_GT(fe, 0);
        kill(fe, c.sig);
        string err;
        const int status = finish_live(l, &err);
        if (c.ignored) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "tolva-receipt: info: a@b: bounce 1: \n");
            EXPECT_EQ(d.stored(d.list().bounce_dir()),
                      strings{bounce_file("a@b", "1", "s", message)});
        } else {
            EXPECT_EQ(status, 75);
            EXPECT_EQ(err, string("tolva-receipt-pipe: fatal: interrupted by ") + c.name + "\n");
            EXPECT_EQ(list_names(d.list().bounce_dir()), strings{});
        }
    }
}

// A signal after the handler has ended (here while its line is being written) does not turn
// the delivery's 0 into 75: the agent would deliver it again and store it twice. A crash
// signal that a process sends then changes nothing either.
TEST(PipeSignals, AfterTheHandlerHasEnded) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    for (const int sig : {SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(sig);
        delivery d;
        const string trace = d.devdir() + "/trace";
        // A receipt writes nothing but the spool (one write) and its line on standard error.
        live_run l =
            start_live(d, {d.list().path(), "list", "list-return-5-@h", "list-return-receipt@h"},
                       {"strace", "-qq", "-o", trace, "-e", "trace=write", "-e",
                        "inject=write:delay_exit=1500000:when=2"});
        ASSERT_EQ(write(l.in, "Subject: r\n\n", 12), 12);
        close(l.in);
        l.in = -1;
        string err;
        ASSERT_TRUE(wait_until([&] {
            read_some(l.err, &err);
            return !err.empty();
        }));
        const pid_t fe = traced_child(l.pid);
        ASSERT_GT(fe, 0);
        kill(fe, sig);
        EXPECT_EQ(finish_live(l, &err), 0);
        EXPECT_EQ(err, "tolva-receipt: info: list@h: receipt 5: \n");
    }
}

// A crash signal that the agent started the front end with blocked still reaches it: a
// blocked fault would end the process without a line and without 75.
TEST(PipeSignals, CrashSignalsNeverBlocked) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    delivery d;
    live_run l =
        start_live(d, d.args("s", "list-return-1-a=b@h"), strace_inject("fsync:signal=SIGSEGV"), {},
                   {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT});
    ASSERT_EQ(write(l.in, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    string err;
    EXPECT_EQ(finish_live(l, &err), 75);
    EXPECT_EQ(err, "tolva-receipt-pipe: fatal: tolva-receipt crashed with SIGSEGV (signal 11)\n");
}

// What the C library itself writes on descriptor 2 when it finds the heap corrupted goes to
// the log with the crash line; the agent still gets one line.
TEST(PipeSignals, TheCLibrarysOwnWordsAreLogged) {
#ifndef TOLVA_PRELOAD_CORRUPT
    GTEST_SKIP() << "the front end is linked statically or with sanitizers: no library can be "
                    "preloaded into it";
#else
    NEED_PRIVATE_DEV();
    delivery d;
    log_receiver log(d.devdir());
    const run_result r = d.run(d.args("s", "list-return-1-a=b@h"),
                               d.env({{"LD_PRELOAD", TOLVA_PRELOAD_CORRUPT}}), message);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: tolva-receipt crashed with SIGABRT (signal 6)\n");
    EXPECT_EQ(texts_of(log.take()),
              (strings{"<22>info: a@b: bounce 1: ", "<19>free(): invalid pointer",
                       "<19>fatal: tolva-receipt crashed with SIGABRT (signal 6)"}));
#endif
}

// ---- The mail log.

// Every line of the handler, with the priority its text calls for, under the tag
// "tolva-receipt" and the front end's own process id; the front end's own lines likewise.
TEST(PipeLog, EveryLineWithItsPriorityAndPid) {
    NEED_PRIVATE_DEV();
    delivery d;
    // Room for one more bounce: the second failure meets the cap.
    for (int i = 0; i < 49; ++i) {
        write_file(d.list().bounce_dir() + "/x" + std::to_string(i), "");
    }
    log_receiver log(d.devdir());
    const run_result r =
        d.run(d.args("", "list-return-5-@h"), d.env(), report_for({"ann@host", "bob@host"}));
    EXPECT_EQ(r.status, 0);
    const string tag = "tolva-receipt[" + std::to_string(r.pid) + "]: ";
    EXPECT_EQ(log.take(),
              (strings{"<22>" + tag + "info: ann@host: bounce 5: ",
                       "<22>" + tag + "info: bob@host: bounce 5: ",
                       "<20>" + tag + "info: max bounces exceeded: bounce will not be saved"}));

    delivery own;
    log_receiver own_log(own.devdir());
    const run_result o = own.run({"/l"}, own.env(), message);
    EXPECT_EQ(o.status, 75);
    EXPECT_EQ(own_log.take(), strings{"<19>tolva-receipt[" + std::to_string(o.pid) +
                                      "]: " + usage_line.substr(20, usage_line.size() - 21)});
}

// A stream-type /dev/log gets each record followed by a NUL, as the C library's syslog
// client sends them.
TEST(PipeLog, StreamSocket) {
    NEED_PRIVATE_DEV();
    delivery d;
    log_receiver log(d.devdir(), SOCK_STREAM);
    const run_result r =
        d.run(d.args("", "list-return-5-@h"), d.env(), report_for({"ann@host", "bob@host"}));
    EXPECT_EQ(r.status, 0);
    const string tag = "tolva-receipt[" + std::to_string(r.pid) + "]: ";
    EXPECT_EQ(log.take_stream(), "<22>" + tag + "info: ann@host: bounce 5: " + '\0' + "<22>" + tag +
                                     "info: bob@host: bounce 5: " + '\0');
}

// No log, a log that is not a socket, a receiver that never reads: the outcome and the
// line stay the same. A receiver that stalls for a while but within the budget still gets
// every line.
TEST(PipeLog, NeverChangesTheOutcome) {
    NEED_PRIVATE_DEV();
    strings many;
    for (int i = 0; i < 60; ++i) {
        many.push_back("a" + std::to_string(i) + "@host");
    }
    const string report = report_for(many);
    const string cap = "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n";
    for (const char *kind : {"missing", "regular file", "never read", "stalled for 300 ms"}) {
        SCOPED_TRACE(kind);
        delivery d;
        std::unique_ptr<log_receiver> receiver;
        if (string(kind) == "regular file") {
            write_file(d.devdir() + "/log", "");
        } else if (string(kind) != "missing") {
            receiver = std::make_unique<log_receiver>(d.devdir());
        }
        strings got;
        std::thread reader;
        if (string(kind) == "stalled for 300 ms") {
            reader = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                for (int idle = 0; idle < 100; ++idle) {
                    const strings more = receiver->take();
                    if (!more.empty()) {
                        idle = 0;
                    }
                    got.insert(got.end(), more.begin(), more.end());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
        const run_result r = d.run(d.args("", "list-return-5-@h"), d.env(), report);
        if (reader.joinable()) {
            reader.join();
            // Fifty stored, then the cap.
            EXPECT_EQ(got.size(), 52u);
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, cap);
        EXPECT_EQ(list_names(d.list().bounce_dir()).size(), 50u);
    }
}

}  // namespace
