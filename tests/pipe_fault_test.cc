// The front end tolva-receipt-pipe under faults a real delivery can meet: a failing read of
// the agent's pipe or write of the spool, the file size limit, a log receiver that restarts,
// a crash of the handler (the C library's own words, a stack overflow) and crash signals
// after the status stands; and the envelope sender in the form each agent gives it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pipe_run.h"

namespace {

using pipe_run::delivery;
using pipe_run::env_map;
using pipe_run::expect_no_bounce_in_place;
using pipe_run::expect_spool_full;
using pipe_run::log_receiver;
using pipe_run::strace_inject;
using pipe_run::texts_of;
using pipe_run::wait_until;
using std::string;
using strings = std::vector<string>;

const string message = "Subject: failure notice\n\nX-Tlauth: tok\nreturned\n";
const string report =
    "Return-Path: <>\nSubject: failure notice\n\n"
    "Hi. This is the mailer program at host.\nI'm afraid I wasn't able to deliver your "
    "message\nto the following addresses.\n\n"
    "<ann@host>:\nSorry, no mailbox here by that name.\n\n"
    "<bob@host>:\nSorry, no mailbox here by that name.\n\n"
    "--- Below this line is a copy of the message.\n\nReturn-Path: <list-return-5-@host>\n"
    "Subject: hello\n\nhello\n";

// ---- Standard input and the spool.

// The reads a run makes before its first one of the message: none for a static front end,
// the dynamic loader's for another.
size_t reads_before_the_message() {
    static const size_t count = [] {
        delivery d;
        const string trace = d.devdir() + "/trace";
        const run_result r = d.run(d.args("s", "list-return-1-a=b@h"), d.env(), message,
                                   {"strace", "-qq", "-o", trace, "-e", "trace=read"});
        EXPECT_EQ(r.status, 0);
        const string t = read_file(trace);
        const size_t first = t.find("read(0, ");
        size_t n = 0;
        for (size_t at = 0; (at = t.find('\n', at)) < first; ++at) {
            ++n;
        }
        return n;
    }();
    return count;
}

// A read of the message that fails, after a first part was read, is no end of the message:
// 75, and nothing stored (a truncated bounce would be acknowledged with 0).
TEST(PipeFault, ReadErrorOnTheMessage) {
    NEED_PRIVATE_DEV();
    const string big = message + string(200000, 'm');
    const struct {
        const char *name;
        input_kind input;
        bool strace;
        const char *error;
    } cases[] = {
        {"a pipe whose second read fails with EIO", input_kind::pipe, true, "input/output error"},
        {"a socket reset after the message", input_kind::reset_socket, false, "connection reset"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.strace && !have_strace()) {
            continue;
        }
        delivery d;
        run_options opt =
            d.options(d.args("s", "list-return-1-a=b@h"), d.env(), big,
                      c.strace ? strace_inject("read:error=EIO:when=" +
                                               std::to_string(reads_before_the_message() + 2))
                               : strings{});
        opt.input_pipe = false;
        opt.input_as = c.input;
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, string("tolva-receipt-pipe: fatal: unable to read the message: ") +
                             c.error + "\n");
        EXPECT_EQ(list_names(d.list().bounce_dir()), strings{});
        EXPECT_EQ(list_names(d.tmp()), strings{});
    }
}

// The spool's last write (the flush of what is left) that fails: 75 and nothing stored, for
// a message that is all in that write and for one after a whole chunk went out.
TEST(PipeFault, LastWriteOfTheSpool) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    const struct {
        const char *name;
        string input;
        const char *when;
    } cases[] = {
        {"one write", message, "1"},
        {"a chunk, then the rest", message + string(65536, 'm'), "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delivery d;
        const run_result r = d.run(d.args("s", "list-return-1-a=b@h"), d.env(), c.input,
                                   strace_inject(string("write:error=ENOSPC:when=") + c.when));
        expect_spool_full(d, r);
    }
}

// The file size limit met by the spool or by the bounce file: an error of the write (EFBIG)
// and 75 with its line, never the death of the front end by SIGXFSZ, which the agent started
// it with at its default action.
TEST(PipeFault, FileSizeLimit) {
    NEED_PRIVATE_DEV();
    const string big = message + string(20000, 'm');
    for (const bool spooled : {true, false}) {
        SCOPED_TRACE(spooled ? "the spool" : "the bounce file");
        delivery d;
        run_options opt = d.options(d.args("s", "list-return-1-a=b@h"), d.env(), big);
        opt.input_pipe = spooled;
        opt.before_exec = [] {
            signal(SIGXFSZ, SIG_DFL);
            const rlimit rl = {8192, 8192};
            return setrlimit(RLIMIT_FSIZE, &rl) == 0;
        };
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 75);
        if (spooled) {
            EXPECT_EQ(r.err,
                      "tolva-receipt-pipe: fatal: unable to spool the message: file too "
                      "big\n");
            EXPECT_EQ(list_names(d.list().bounce_dir()), strings{});
        } else {
            EXPECT_EQ(
                r.err.rfind("tolva-receipt: fatal: unable to write " + d.list().bounce_dir() + "/D",
                            0),
                0u)
                << r.err;
            EXPECT_NE(r.err.find(": file too big\n"), string::npos) << r.err;
        }
    }
}

// ---- The mail log.

// A record's text is cut only past 2048 bytes: 2047 and 2048 go whole, 2049 as its first
// 2045 and "...".
TEST(PipeFault, LogRecordAtTheLimit) {
    NEED_PRIVATE_DEV();
    // "info: " BOX "@h: bounce 3: " is 20 bytes and the box.
    for (const size_t text : {2047u, 2048u, 2049u}) {
        SCOPED_TRACE(text);
        delivery d;
        log_receiver log(d.devdir());
        const string box(text - 20, 'b');
        const run_result r = d.run(d.args("s", "list-return-3-" + box + "=h@x"), d.env(), message);
        EXPECT_EQ(r.status, 0);
        const string line = "info: " + box + "@h: bounce 3: ";
        ASSERT_EQ(line.size(), text);
        EXPECT_EQ(texts_of(log.take()),
                  strings{"<22>" + (text <= 2048 ? line : line.substr(0, 2045) + "...")});
    }
}

// A log receiver that restarts in the middle of a run (here between the two lines of a
// report, while the first bounce is in its fsync) gets the lines after it: the front end
// connects again.
TEST(PipeFault, LogReceiverRestarted) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    delivery d;
    log_receiver log(d.devdir());
    run_result r;
    std::thread run([&] {
        r = d.run(d.args("", "list-return-5-@h"), d.env(), report,
                  strace_inject("fsync:delay_exit=1000000:when=1"));
    });
    strings before;
    for (int i = 0; i < 2000 && before.empty(); ++i) {
        before = log.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    log.restart();
    run.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolva-receipt: info: bob@host: bounce 5: \n");
    EXPECT_EQ(texts_of(before), strings{"<22>info: ann@host: bounce 5: "});
    EXPECT_EQ(texts_of(log.take()), strings{"<22>info: bob@host: bounce 5: "});
    EXPECT_EQ(list_names(d.list().bounce_dir()).size(), 2u);
}

// ---- Crashes.

// The handler crashes long after the set-up (in its first fsync): what the C library said
// on descriptor 2 before it aborted goes to the log ahead of the crash line; a stack
// overflow gets its line too, written from the alternate stack. 75 and one line either way.
TEST(PipeFault, HandlerCrashes) {
    NEED_PRIVATE_DEV();
    const struct {
        const char *fault;
        const char *signal;
        strings said;  // logged before the crash line
    } cases[] = {
#ifndef TOLVA_SANITIZED_BUILD
        // The sanitizers take over both the heap and descriptor 2.
        {"heap", "SIGABRT (signal 6)", {"<19>free(): invalid pointer"}},
#endif
        {"stack", "SIGSEGV (signal 11)", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        delivery d;
        log_receiver log(d.devdir());
        const run_result r = run_program(d.options(d.args("s", "list-return-1-a=b@h"),
                                                   d.env({{"TOLVA_TEST_FAULT", c.fault}}), message,
                                                   {}, TOLVA_PIPE_FAULTY_PATH));
        const string line = string("fatal: tolva-receipt crashed with ") + c.signal;
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, "tolva-receipt-pipe: " + line + "\n");
        strings want = {"<22>info: a@b: bounce 1: "};
        want.insert(want.end(), c.said.begin(), c.said.end());
        want.push_back("<19>" + line);
        EXPECT_EQ(texts_of(log.take()), want);
        expect_no_bounce_in_place(d.list().bounce_dir());
    }
}

// The file's content, or nothing when it cannot be read (a process gone, a file not yet
// there).
string read_file_if(const string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    string out;
    char buf[4096];
    for (ssize_t r; fd != -1 && (r = read(fd, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(r));
    }
    if (fd != -1) {
        close(fd);
    }
    return out;
}

// The signals pending for process pid and those it blocks, from /proc/PID/status.
struct signal_state {
    unsigned long long pending = 0, blocked = 0;
};
signal_state signals_of(pid_t pid) {
    const string st = read_file_if("/proc/" + std::to_string(pid) + "/status");
    const auto field = [&st](const string &name) {
        const size_t at = st.find("\n" + name + ":\t");
        return at == string::npos ? 0ULL
                                  : std::stoull(st.substr(at + name.size() + 3), nullptr, 16);
    };
    return {field("SigPnd") | field("ShdPnd"), field("SigBlk")};
}

// Once the status stands (here on the front end's last write, its line), crash signals that
// another process sends change nothing, however many come and in whatever order. Each one
// after the first is sent when the one before has been handled: strace holds the front end
// after its write (long enough to be found there on a busy machine) and after each return
// from a signal handler, for the next signal to wait.
TEST(PipeFault, CrashSignalsAfterTheStatus) {
    NEED_PRIVATE_DEV();
    NEED_STRACE();
    const std::vector<std::vector<int>> cases = {
        {SIGABRT, SIGABRT, SIGABRT, SIGABRT},
        {SIGSEGV, SIGABRT, SIGSEGV, SIGABRT},
        {SIGBUS, SIGFPE, SIGILL, SIGBUS, SIGFPE, SIGILL},
    };
    for (const auto &sigs : cases) {
        string shown;
        for (const int sig : sigs) {
            shown += " " + std::to_string(sig);
        }
        SCOPED_TRACE("signals" + shown);
        delivery d;
        const string pid_file = d.devdir() + "/pid";
        // A receipt writes nothing but the spool (one write) and its line on standard error.
        run_options opt = d.options(
            {d.list().path(), "list", "list-return-5-@h", "list-return-receipt@h"}, d.env(),
            "Subject: r\n\n",
            {"strace", "-qq", "-o", "/dev/null", "-e", "inject=write:delay_exit=1000000:when=2",
             "-e", "inject=rt_sigreturn:delay_exit=300000"});
        // The run's process is strace in the end; the front end is its child.
        opt.before_exec = [&pid_file] {
            char digits[16];
            int n = sizeof digits;
            for (auto p = static_cast<unsigned>(getpid()); n == sizeof digits || p; p /= 10) {
                digits[--n] = static_cast<char>('0' + p % 10);
            }
            const int fd = open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto len = static_cast<ssize_t>(sizeof digits - static_cast<size_t>(n));
            return fd != -1 && write(fd, digits + n, static_cast<size_t>(len)) == len &&
                   close(fd) == 0;
        };
        run_result r;
        std::thread run([&] { r = run_program(opt); });
        pid_t fe = -1;
        const bool found = wait_until([&] {
            const string tracer = read_file_if(pid_file);
            // Until it has become strace, the run's process starts the mounts' commands; strace
            // may start children of its own to probe the kernel.
            if (tracer.empty() || read_file_if("/proc/" + tracer + "/comm") != "strace\n") {
                return false;
            }
            const string kids = read_file_if("/proc/" + tracer + "/task/" + tracer + "/children");
            // The executable is told by its device and inode: in a chroot the path that /proc
            // shows for a process in a mount namespace of its own is the one outside it.
            struct stat want {};
            if (stat(TOLVA_PIPE_PATH, &want) == -1) {
                return false;
            }
            size_t at = 0;
            for (size_t next; (next = kids.find(' ', at)) != string::npos; at = next + 1) {
                const string kid = kids.substr(at, next - at);
                struct stat exe {};
                if (stat(("/proc/" + kid + "/exe").c_str(), &exe) == 0 &&
                    exe.st_dev == want.st_dev && exe.st_ino == want.st_ino) {
                    fe = std::stoi(kid);
                    return true;
                }
            }
            return false;
        });
        // In the hold of the write of the line (to the agent's standard error, a pipe here),
        // the line is out: the status stands. The spool's write before it goes to a file, and
        // may be seen on a busy machine.
        const bool held =
            found && wait_until([&] {
                const string proc = "/proc/" + std::to_string(fe);
                const string sc = read_file_if(proc + "/syscall");
                const string nr = std::to_string(SYS_write) + " 0x";
                if (sc.rfind(nr, 0) != 0) {
                    return false;
                }
                const string fd = std::to_string(std::stoul(sc.substr(nr.size()), nullptr, 16));
                char to[256];
                const ssize_t n = readlink((proc + "/fd/" + fd).c_str(), to, sizeof to);
                return n > 5 && string(to, 5) == "pipe:";
            });
        EXPECT_TRUE(held);
        for (size_t i = 0; held && i < sigs.size(); ++i) {
            kill(fe, sigs[i]);
            // Handled: no longer pending, and the mask of the handler (everything) gone again.
            EXPECT_TRUE(wait_until([&] {
                const signal_state s = signals_of(fe);
                return !(s.pending & (1ULL << (sigs[i] - 1))) &&
                       !(s.blocked & (1ULL << (SIGSEGV - 1)));
            }));
        }
        run.join();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: list@h: receipt 5: \n");
    }
}

// ---- The envelope sender.

// SENDER as Exim gives it keeps the quotes of the quoted strings in a local part; the handler
// gets the address unquoted, as a sender argument (Postfix's) has it, and quotes what needs quoting
// on the Return-Path line. A sender argument is taken as it is.
TEST(PipeFault, QuotedSender) {
    NEED_PRIVATE_DEV();
    const struct {
        bool from_env;
        string sender, return_path;
    } cases[] = {
        {true, R"("joe"@example.net)", "joe@example.net"},
        {true, R"("joe smith"@example.net)", R"("joe smith"@example.net)"},
        {true, R"("jo\"e"@example.net)", R"("jo\"e"@example.net)"},
        {true, R"(joe."smith"@example.net)", "joe.smith@example.net"},
        {true, R"(a."b c".d@example.net)", R"("a.b c.d"@example.net)"},
        {true, R"(a"b"@example.net)", R"("a\"b\""@example.net)"},
        {false, "joe smith@example.net", R"("joe smith"@example.net)"},
        {false, R"("joe"@example.net)", R"("\"joe\""@example.net)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(string(c.from_env ? "SENDER " : "argument ") + c.sender);
        delivery d;
        const string rcpt = "list-return-1-a=b@h";
        const run_result r =
            c.from_env ? d.run({d.list().path(), "list"},
                               d.env({{"SENDER", c.sender}, {"RECIPIENT", rcpt}}), message)
                       : d.run(d.args(c.sender, rcpt), d.env(), message);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d.stored(d.list().bounce_dir()),
                  strings{bounce_file("a@b", "1", c.return_path, message)});
    }
}

}  // namespace
