// The front end tolva-receipt-pipe, run as a transfer agent runs it: copied into a prefix as
// libexec/tolva-receipt/tolva-receipt-pipe, with either a stand-in program (pipe_standin.cc:
// it records its arguments, environment, input and signal state, then prints, sleeps, exits
// or kills itself as told) or the real tolva-receipt at bin/tolva-receipt.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;
using strings = std::vector<string>;
using env_map = std::map<string, string>;

const string usage_line =
    "tolva-receipt-pipe: usage: tolva-receipt-pipe [-d|-D] listdir listname [sender "
    "recipient]\n";
const string ok_line = "tolva-receipt: info: ok: receipt 1: ";

void copy_executable(const string &from, const string &to) {
    write_file(to, read_file(from));
    chmod(to.c_str(), 0755);
}

// An installed layout in a fresh directory, with a directory for the stand-in's records
// and one for TMPDIR.
class prefix_dir : public temp_dir {
   public:
    explicit prefix_dir(const string &program = TOLVA_STANDIN_PATH) {
        for (const char *d : {"/libexec", "/libexec/tolva-receipt", "/bin", "/rec", "/tmp"}) {
            mkdir((path() + d).c_str(), 0755);
        }
        copy_executable(TOLVA_PIPE_PATH, frontend());
        if (!program.empty()) {
            copy_executable(program, program_file());
        }
    }
    string frontend() const {
        return path() + "/libexec/tolva-receipt/tolva-receipt-pipe";
    }
    string program_file() const {
        return path() + "/bin/tolva-receipt";
    }
    string rec() const {
        return path() + "/rec";
    }
    string tmp() const {
        return path() + "/tmp";
    }
    // The environment of a run: the stand-in records into rec(), the spool goes to tmp().
    env_map env(const env_map &more = {}) const {
        env_map e = {{"STANDIN_DIR", rec()}, {"TMPDIR", tmp()}};
        for (const auto &[k, v] : more) {
            e[k] = v;
        }
        return e;
    }
};

// What the stand-in recorded; ran is false when it did not run.
struct record {
    bool ran = false;
    strings args;  // after argv[0]
    strings env;
    string input;
    std::map<string, string> info;

    // The value of the one entry NAME=..., "(unset)" without one, "(twice)" with more.
    string var(const string &name) const {
        string value = "(unset)";
        int seen = 0;
        for (const auto &e : env) {
            if (e.compare(0, name.size() + 1, name + "=") == 0) {
                value = e.substr(name.size() + 1);
                ++seen;
            }
        }
        return seen > 1 ? "(twice)" : value;
    }
};

strings split_nul(const string &s) {
    strings out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

record read_record(const prefix_dir &p) {
    record r;
    struct stat st {};
    if (stat((p.rec() + "/info").c_str(), &st) != 0) {
        return r;
    }
    r.ran = true;
    r.args = split_nul(read_file(p.rec() + "/args"));
    if (!r.args.empty()) {
        r.args.erase(r.args.begin());
    }
    r.env = split_nul(read_file(p.rec() + "/env"));
    r.input = read_file(p.rec() + "/stdin");
    const string info = read_file(p.rec() + "/info");
    size_t start = 0;
    while (start < info.size()) {
        const size_t nl = info.find('\n', start);
        const string line = info.substr(start, nl - start);
        const size_t eq = line.find('=');
        r.info[line.substr(0, eq)] = line.substr(eq + 1);
        start = nl + 1;
    }
    return r;
}

// Ends the child that a stand-in run with STANDIN_LINGER left behind.
void end_linger(const prefix_dir &p) {
    const string file = p.rec() + "/linger";
    if (access(file.c_str(), F_OK) == 0) {
        kill(std::stoi(read_file(file)), SIGKILL);
    }
}

run_result run_pipe(const prefix_dir &p, const strings &args, const env_map &env,
                    const string &input = "message\n", const strings &wrapper = {}) {
    run_options opt;
    opt.program = p.frontend();
    opt.args = args;
    opt.env = env;
    opt.input = input;
    opt.input_pipe = true;
    opt.wrapper = wrapper;
    opt.timeout_s = 60;
    return run_program(opt);
}

bool command_works(const string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- Arguments and environment.

struct form_case {
    const char *name;
    strings args;
    env_map env;  // besides the stand-in's
    int status;
    string err;         // the whole of standard error
    strings argv = {};  // what the program got after argv[0]; empty: it must not run
    string sender = {}, local = {}, dflt = {};
};

TEST(PipeForms, ArgumentsAndEnvironment) {
    const env_map ok = {{"STANDIN_STDERR", ok_line + "\n"}};
    const string rcpt = "list-return-1-a=b@lists.example.org";
    const string line = ok_line + "\n";
    const std::vector<form_case> cases = {
        {"sender and recipient as arguments",
         {"/l", "list", "s@x", rcpt},
         ok,
         0,
         line,
         {"/l"},
         "s@x",
         "list-return-1-a=b",
         "1-a=b"},
        {"-d before them",
         {"-d", "/l", "list", "s@x", rcpt},
         ok,
         0,
         line,
         {"-d", "/l"},
         "s@x",
         "list-return-1-a=b",
         "1-a=b"},
        {"-D before them",
         {"-D", "/l", "list", "s@x", rcpt},
         ok,
         0,
         line,
         {"-D", "/l"},
         "s@x",
         "list-return-1-a=b",
         "1-a=b"},
        {"empty sender argument: the null sender",
         {"/l", "list", "", rcpt},
         ok,
         0,
         line,
         {"/l"},
         "",
         "list-return-1-a=b",
         "1-a=b"},
        // Stale envelope variables of the agent's environment must not reach the program
        // beside the derived ones (the program takes the first of each).
        {"arguments replace SENDER, LOCAL and DEFAULT",
         {"/l", "list", "s@x", rcpt},
         {{"STANDIN_STDERR", line}, {"SENDER", "old"}, {"LOCAL", "old"}, {"DEFAULT", "old"}},
         0,
         line,
         {"/l"},
         "s@x",
         "list-return-1-a=b",
         "1-a=b"},
        {"envelope from SENDER and RECIPIENT",
         {"/l", "list"},
         {{"STANDIN_STDERR", line}, {"SENDER", "s@x"}, {"RECIPIENT", rcpt}},
         0,
         line,
         {"/l"},
         "s@x",
         "list-return-1-a=b",
         "1-a=b"},
        {"-d and the envelope from the environment",
         {"-d", "/l", "list"},
         {{"STANDIN_STDERR", line}, {"SENDER", ""}, {"RECIPIENT", rcpt}, {"DEFAULT", "x"}},
         0,
         line,
         {"-d", "/l"},
         "",
         "list-return-1-a=b",
         "1-a=b"},
        {"SENDER not set",
         {"/l", "list"},
         {{"RECIPIENT", rcpt}},
         75,
         "tolva-receipt-pipe: fatal: SENDER not set\n"},
        {"RECIPIENT not set",
         {"/l", "list"},
         {{"SENDER", "s"}},
         75,
         "tolva-receipt-pipe: fatal: RECIPIENT not set\n"},
        {"no arguments", {}, ok, 75, usage_line},
        {"one argument", {"/l"}, ok, 75, usage_line},
        {"three arguments", {"/l", "list", "s"}, ok, 75, usage_line},
        {"five arguments", {"/l", "list", "s", rcpt, "x"}, ok, 75, usage_line},
        {"-d and five more", {"-d", "/l", "list", "s", rcpt, "x"}, ok, 75, usage_line},
        {"-d alone", {"-d"}, ok, 75, usage_line},
        {"another flag", {"-x", "/l", "list", "s", rcpt}, ok, 75, usage_line},
        {"flags run together", {"-dD", "/l", "list", "s", rcpt}, ok, 75, usage_line},
        {"two flags", {"-d", "-D", "/l", "list", "s", rcpt}, ok, 75, usage_line},
        {"--", {"--", "/l", "list", "s", rcpt}, ok, 75, usage_line},
        {"empty list directory", {"", "list", "s", rcpt}, ok, 75, usage_line},
        {"empty list name", {"/l", "", "s", rcpt}, ok, 75, usage_line},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p;
        env_map env = p.env(c.env);
        env["KEEP"] = "other \xff bytes=pass";
        const run_result r = run_pipe(p, c.args, env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const record rec = read_record(p);
        ASSERT_EQ(rec.ran, !c.argv.empty());
        if (!rec.ran) {
            continue;
        }
        EXPECT_EQ(rec.args, c.argv);
        EXPECT_EQ(rec.var("SENDER"), c.sender);
        EXPECT_EQ(rec.var("LOCAL"), c.local);
        EXPECT_EQ(rec.var("DEFAULT"), c.dflt);
        EXPECT_EQ(rec.var("KEEP"), "other \xff bytes=pass");
        EXPECT_EQ(rec.var("RECIPIENT"), c.env.count("RECIPIENT") ? rcpt : "(unset)");
        EXPECT_EQ(rec.env.size(), env.size() + (c.env.count("SENDER") ? 2 : 3) -
                                      c.env.count("LOCAL") - c.env.count("DEFAULT"));
    }
}

// LOCAL and DEFAULT from the recipient and the list name; every other form is refused for
// good without running the program, with a line that names the recipient.
struct address_case {
    string listname;
    string rcpt;
    string local = {};  // empty with dflt empty: refused
    string dflt = {};
};

TEST(PipeForms, LocalAndDefault) {
    const string long_box(100000, 'b');
    const std::vector<address_case> cases = {
        {"list", "list-return-123-joe=host@lists.example.org", "list-return-123-joe=host",
         "123-joe=host"},
        {"list", "LIST-return-receipt@lists.example.org", "LIST-return-receipt", "receipt"},
        {"List", "list-return-7-Joe.Smith=Example.NET@h", "list-return-7-Joe.Smith=Example.NET",
         "7-Joe.Smith=Example.NET"},
        {"list", "list-digest-return-5-@lists.example.org", "list-digest-return-5-", "5-"},
        {"LiSt", "lIsT-digest-return-6-a=b@h", "lIsT-digest-return-6-a=b", "6-a=b"},
        {"my-list", "my-list-return-9-a=b@h", "my-list-return-9-a=b", "9-a=b"},
        {"list", "list-return-@h", "list-return-", ""},
        {"list", "list-return-1-a=b@c@d", "list-return-1-a=b@c", "1-a=b@c"},
        {"list", "list-return-1-@h@list", "list-return-1-@h", "1-@h"},
        {"list", "list-return-2-", "list-return-2-", "2-"},
        {"list", "list-return-3-j\xe9=h\xc3\xa9@x", "list-return-3-j\xe9=h\xc3\xa9",
         "3-j\xe9=h\xc3\xa9"},
        {"list", "list-return-4-it's$`x`=h@x", "list-return-4-it's$`x`=h", "4-it's$`x`=h"},
        {"list", "list-return-8-" + long_box + "=h@x", "list-return-8-" + long_box + "=h",
         "8-" + long_box + "=h"},
        // Refused.
        {"list", "other-return-1-@h"},
        {"list", "listx-return-1-@h"},
        {"list", "list-RETURN-1-@h"},
        {"list", "list-Digest-return-1-@h"},
        {"list", "list-digest-Return-1-@h"},
        {"list", "list-return@h"},
        {"list", "list@h"},
        {"list", "li@h"},
        {"list", "list--return-1-@h"},
        {"list", "@list-return-1-"},
        {"list", "@"},
        {"list", ""},
        {"list\xe9", "list\xc9-return-1-@h"},  // only ASCII letters fold
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(visible(c.listname + " " + c.rcpt.substr(0, 80)));
        prefix_dir p;
        const run_result r =
            run_pipe(p, {"/l", c.listname, "s", c.rcpt}, p.env({{"STANDIN_STDERR", ok_line}}));
        const record rec = read_record(p);
        if (c.local.empty()) {
            EXPECT_EQ(r.status, 67);
            EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: <" + c.rcpt +
                                 "> is not a return address of the list <" + c.listname +
                                 "> (#5.1.1)\n");
            EXPECT_FALSE(rec.ran);
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, ok_line + "\n");
            ASSERT_TRUE(rec.ran);
            EXPECT_EQ(rec.var("LOCAL"), c.local);
            EXPECT_EQ(rec.var("DEFAULT"), c.dflt);
        }
    }
}

// The refusal line stays one line and of bounded length whatever the recipient holds.
TEST(PipeForms, RefusalLineShowsOddRecipientsSafely) {
    const struct {
        string rcpt;
        string shown;
    } cases[] = {
        {"a\nb\rc\td\x7f"
         "e\xff@h",
         "a?b?c?d?e\xff@h"},
        {string(300, 'x'), string(256, 'x') + "..."},
        {string(130000, 'y') + "@h", string(256, 'y') + "..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(visible(c.rcpt.substr(0, 40)));
        prefix_dir p;
        const run_result r = run_pipe(p, {"/l", "list", "s", c.rcpt}, p.env());
        EXPECT_EQ(r.status, 67);
        EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: <" + c.shown +
                             "> is not a return address of the list <list> (#5.1.1)\n");
    }
}

// ---- Outcome: the status map and the one line on standard error.

const strings plain_args = {"/l", "list", "s", "list-return-1-a=b@h"};

struct outcome_case {
    const char *name;
    env_map env;
    int status;
    string err;
};

TEST(PipeOutcome, StatusMap) {
    const string two = "tolva-receipt: info: a@b: bounce 1: \ntolva-receipt: fatal: decisive\n";
    const string last = "tolva-receipt: fatal: decisive\n";
    const string fe = "tolva-receipt-pipe: ";
    const std::vector<outcome_case> cases = {
        {"0", {{"STANDIN_STDERR", two}}, 0, last},
        {"100", {{"STANDIN_STDERR", two}, {"STANDIN_STATUS", "100"}}, 67, last},
        {"111", {{"STANDIN_STDERR", two}, {"STANDIN_STATUS", "111"}}, 75, last},
        {"1",
         {{"STANDIN_STDERR", two}, {"STANDIN_STATUS", "1"}},
         75,
         fe + "fatal: tolva-receipt ended with status 1\n"},
        {"67", {{"STANDIN_STATUS", "67"}}, 75, fe + "fatal: tolva-receipt ended with status 67\n"},
        {"75", {{"STANDIN_STATUS", "75"}}, 75, fe + "fatal: tolva-receipt ended with status 75\n"},
        {"99", {{"STANDIN_STATUS", "99"}}, 75, fe + "fatal: tolva-receipt ended with status 99\n"},
        {"101",
         {{"STANDIN_STATUS", "101"}},
         75,
         fe + "fatal: tolva-receipt ended with status 101\n"},
        {"127",
         {{"STANDIN_STATUS", "127"}},
         75,
         fe + "fatal: tolva-receipt ended with status 127\n"},
        {"255",
         {{"STANDIN_STATUS", "255"}},
         75,
         fe + "fatal: tolva-receipt ended with status 255\n"},
        {"killed",
         {{"STANDIN_STDERR", two}, {"STANDIN_SIGNAL", "9"}},
         75,
         fe + "fatal: tolva-receipt was killed by signal 9\n"},
        {"segfault",
         {{"STANDIN_SIGNAL", "11"}},
         75,
         fe + "fatal: tolva-receipt was killed by signal 11\n"},
        // The program's own SIGTERM is its death, not the front end's interruption.
        {"SIGTERM of its own",
         {{"STANDIN_SIGNAL", "15"}},
         75,
         fe + "fatal: tolva-receipt was killed by signal 15\n"},
        {"0 in silence",
         {},
         0,
         fe + "info: tolva-receipt ended with status 0 and printed nothing\n"},
        {"100 in silence",
         {{"STANDIN_STATUS", "100"}},
         67,
         fe + "fatal: tolva-receipt ended with status 100 and printed nothing\n"},
        {"111 in silence",
         {{"STANDIN_STATUS", "111"}},
         75,
         fe + "fatal: tolva-receipt ended with status 111 and printed nothing\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p;
        const run_result r = run_pipe(p, plain_args, p.env(c.env));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// A program that cannot be started is a temporary failure that names the path it tried.
TEST(PipeOutcome, ProgramThatCannotRun) {
    const struct {
        const char *name;
        string content;  // empty: no file
        mode_t mode;
        const char *error;
    } cases[] = {
        {"missing", "", 0, "file does not exist"},
        {"not executable", "#!/bin/sh\n", 0644, "access denied"},
        {"not a program", "\x01\x02garbage", 0755, "exec format error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p("");
        if (!c.content.empty()) {
            write_file(p.program_file(), c.content);
            chmod(p.program_file().c_str(), c.mode);
        }
        const run_result r = run_pipe(p, plain_args, p.env());
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: unable to run " + p.path() +
                             "/libexec/tolva-receipt/../../bin/tolva-receipt: " + c.error + "\n");
    }
}

// The program is looked for beside the front end's file; a symbolic link to that file from
// an installed layout finds the program of that layout only when none is beside the file.
TEST(PipeOutcome, ProgramBesideALink) {
    for (const bool beside_file : {false, true}) {
        SCOPED_TRACE(beside_file ? "a program beside the file" : "none beside the file");
        prefix_dir p;
        const string real = p.path() + "/elsewhere/libexec/tolva-receipt";
        for (const char *d : {"/elsewhere", "/elsewhere/libexec", "/elsewhere/bin"}) {
            mkdir((p.path() + d).c_str(), 0755);
        }
        mkdir(real.c_str(), 0755);
        copy_executable(TOLVA_PIPE_PATH, real + "/tolva-receipt-pipe");
        if (beside_file) {
            write_file(p.path() + "/elsewhere/bin/tolva-receipt", "#!/bin/sh\nexit 100\n");
            chmod((p.path() + "/elsewhere/bin/tolva-receipt").c_str(), 0755);
        }
        ASSERT_EQ(unlink(p.frontend().c_str()), 0);
        ASSERT_EQ(symlink((real + "/tolva-receipt-pipe").c_str(), p.frontend().c_str()), 0);
        const run_result r = run_pipe(p, plain_args, p.env());
        EXPECT_EQ(read_record(p).ran, !beside_file);
        EXPECT_EQ(r.status, beside_file ? 67 : 0) << r.err;
    }
}

// Whatever and however much the program prints, standard error gets one line: its last.
TEST(PipeOutcome, OneLineOnStandardError) {
    const string big(70000, 'z');
    const struct {
        const char *name;
        env_map env;
        string err;
    } cases[] = {
        {"unterminated last line", {{"STANDIN_STDERR", "tolva-receipt: info: a\nlast"}}, "last\n"},
        {"empty lines are no lines", {{"STANDIN_STDERR", "first\nlast\n\n\n"}}, "last\n"},
        {"standard output too",
         {{"STANDIN_STDERR", "err\n"}, {"STANDIN_STDOUT", "out\n"}},
         "out\n"},
        {"many lines",
         {{"STANDIN_STDERR",
           [] {
               string s;
               for (int i = 0; i < 3000; ++i) {
                   s += "tolva-receipt: info: line " + std::to_string(i) + "\n";
               }
               return s;
           }()}},
         "tolva-receipt: info: line 2999\n"},
        {"a line of 65536 bytes",
         {{"STANDIN_STDERR", big.substr(0, 65536) + "\n"}},
         big.substr(0, 65536) + "\n"},
        {"a longer line is cut",
         {{"STANDIN_STDERR", "x\n" + big + "\n"}},
         big.substr(0, 65536) + "...\n"},
        {"a longer line then a short one", {{"STANDIN_STDERR", big + "\nshort"}}, "short\n"},
        {"bytes of any value",
         {{"STANDIN_STDERR", string("a\xff\x01\tb\rc\n")}},
         "a\xff\x01\tb\rc\n"},
        // The program's end is the end of its output: a process it left behind with the
        // pipe open must not hold up the delivery.
        {"a child left behind holds the output open",
         {{"STANDIN_STDERR", "tolva-receipt: info: a\nlast\n"}, {"STANDIN_LINGER", "90"}},
         "last\n"},
        {"a child left behind, a long output",
         {{"STANDIN_STDERR", big + "\n" + big.substr(0, 50000) + "\nlast"},
          {"STANDIN_LINGER", "90"}},
         "last\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p;
        const run_result r = run_pipe(p, plain_args, p.env(c.env));
        end_linger(p);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(visible(r.err.substr(0, 200)), visible(c.err.substr(0, 200)));
        EXPECT_EQ(r.err, c.err);
    }
}

// ---- Standard input.

// The message reaches the program whole and rewound: from a pipe through the spool (in
// TMPDIR, or a memory file when TMPDIR is unusable), from a regular file as it is.
TEST(PipeInput, MessageHandedOnWhole) {
    string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes += static_cast<char>(i);
    }
    string big;
    for (int i = 0; i < 20000; ++i) {
        big += all_bytes;
    }
    // Where the spool must be: in TMPDIR (else /tmp), or a memory file when that fails.
    enum where { in_tmpdir, tmpdir_missing, tmpdir_unset, tmpdir_empty, no_spool };
    const struct {
        const char *name;
        string input;
        where spool;
    } cases[] = {
        {"empty, on a pipe", "", in_tmpdir},
        {"one byte", "x", in_tmpdir},
        {"65535 bytes", big.substr(0, 65535), in_tmpdir},
        {"65536 bytes", big.substr(0, 65536), in_tmpdir},
        {"65537 bytes", big.substr(0, 65537), in_tmpdir},
        {"5 MiB of every byte value", big, in_tmpdir},
        {"TMPDIR unusable: a memory file", big, tmpdir_missing},
        {"TMPDIR unset: /tmp", "m", tmpdir_unset},
        {"TMPDIR empty: /tmp", "m", tmpdir_empty},
        {"regular file", big, no_spool},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p;
        run_options opt;
        opt.program = p.frontend();
        opt.args = plain_args;
        opt.env = p.env({{"STANDIN_STDERR", ok_line}});
        string spool = p.tmp() + "/#";
        if (c.spool == tmpdir_missing) {
            opt.env["TMPDIR"] = p.path() + "/missing";
            spool = "/memfd:tolva-receipt-spool";
        } else if (c.spool == tmpdir_unset || c.spool == tmpdir_empty) {
            opt.env.erase("TMPDIR");
            if (c.spool == tmpdir_empty) {
                opt.env["TMPDIR"] = "";
            }
            spool = "/tmp/#";
        }
        opt.input = c.input;
        opt.input_pipe = c.spool != no_spool;
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, ok_line + "\n");
        const record rec = read_record(p);
        ASSERT_TRUE(rec.ran);
        EXPECT_TRUE(rec.input == c.input)
            << "got " << rec.input.size() << " bytes, want " << c.input.size();
        EXPECT_EQ(rec.info.at("offset"), "0");
        EXPECT_EQ(rec.info.at("regular"), "1");
        // The spool has no name at any moment; a file the agent gave keeps its own.
        EXPECT_EQ(rec.info.at("links"), opt.input_pipe ? "0" : "1");
        if (opt.input_pipe) {
            EXPECT_EQ(rec.info.at("fd0").substr(0, spool.size()), spool) << rec.info.at("fd0");
        }
        if (c.spool == in_tmpdir) {
            EXPECT_EQ(rec.info.at("tmpdir"), "");
        }
        EXPECT_EQ(list_names(p.tmp()), strings{});
    }
}

// A regular file is handed on as it is, at the offset the agent left it.
TEST(PipeInput, RegularFileKeepsItsOffset) {
    prefix_dir p;
    run_options opt;
    opt.program = p.frontend();
    opt.args = plain_args;
    opt.env = p.env({{"STANDIN_STDERR", ok_line}, {"PATH", "/usr/bin:/bin"}});
    opt.input = "0123456789";
    opt.wrapper = {"sh", "-c", "dd bs=3 count=1 of=/dev/null 2>/dev/null; exec \"$@\"", "sh"};
    const run_result r = run_program(opt);
    EXPECT_EQ(r.status, 0);
    const record rec = read_record(p);
    ASSERT_TRUE(rec.ran);
    EXPECT_EQ(rec.info.at("offset"), "3");
    EXPECT_EQ(rec.input, "3456789");
}

// A full disk or a file size limit during the spool: 75, the program not run, nothing left.
TEST(PipeInput, SpoolFailure) {
    const bool have_strace = command_works("strace -o /dev/null true");
    const bool have_prlimit = command_works("prlimit --fsize=65536 true");
    if (!have_strace && !have_prlimit) {
        GTEST_SKIP() << "neither strace (with ptrace) nor prlimit works here";
    }
    const string message(1 << 20, 'm');
    const strings enospc = {"strace", "-o", "/dev/null", "-e", "inject=write:error=ENOSPC:when=1"};
    const strings fsize = {"prlimit", "--fsize=65536", "--"};
    const struct {
        const char *name;
        strings wrapper;
        bool memory_file;
        const char *error;
    } cases[] = {
        {"no space in TMPDIR", enospc, false, "out of disk space"},
        {"no space for the memory file", enospc, true, "out of disk space"},
        {"file size limit in TMPDIR", fsize, false, "file too big"},
        {"file size limit on the memory file", fsize, true, "file too big"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wrapper[0] == "strace" ? !have_strace : !have_prlimit) {
            continue;
        }
        prefix_dir p;
        env_map env = p.env({{"PATH", "/usr/bin:/bin"}});
        if (c.memory_file) {
            env["TMPDIR"] = p.path() + "/missing";
        }
        const run_result r = run_pipe(p, plain_args, env, message, c.wrapper);
        EXPECT_EQ(r.status, 75);
        EXPECT_EQ(r.err, string("tolva-receipt-pipe: fatal: unable to spool the message: ") +
                             c.error + "\n");
        EXPECT_FALSE(read_record(p).ran);
        EXPECT_EQ(list_names(p.tmp()), strings{});
    }
}

// ---- Runs that the test drives: signals in the middle of the spool or of the program.

struct live_run {
    pid_t pid = -1;
    int in = -1;   // the message pipe
    int err = -1;  // standard error
};

live_run start_live(const prefix_dir &p, const env_map &env, const std::vector<int> &ignored = {},
                    const std::vector<int> &blocked = {}) {
    live_run l;
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return l;
    }
    strings envs;
    for (const auto &[k, v] : env) {
        envs.push_back(k + "=" + v);
    }
    std::vector<char *> envp;
    for (auto &e : envs) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    strings args = {p.frontend()};
    args.insert(args.end(), plain_args.begin(), plain_args.end());
    std::vector<char *> argv;
    for (auto &a : args) {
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
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    l.in = in[1];
    l.err = err[0];
    return l;
}

bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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

// The open descriptors of a process that name a file in dir.
strings open_in(pid_t pid, const string &dir) {
    strings found;
    const string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &name : list_names(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + name).c_str(), target, sizeof target);
        if (n > 0 && string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0) {
            found.emplace_back(target, static_cast<size_t>(n));
        }
    }
    return found;
}

// The spool lives in TMPDIR without a name: while the front end holds it, TMPDIR is empty;
// a SIGKILL in the middle of the spool leaves nothing, a SIGTERM ends it with 75.
TEST(PipeSignals, InTheMiddleOfTheSpool) {
    for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig);
        prefix_dir p;
        live_run l = start_live(p, p.env());
        const string chunk(1 << 20, 'c');
        ASSERT_EQ(write(l.in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        strings held;
        ASSERT_TRUE(wait_until([&] {
            held = open_in(l.pid, p.tmp());
            return !held.empty();
        }));
        EXPECT_EQ(held.size(), 1u);
        EXPECT_NE(held[0].find("(deleted)"), string::npos) << held[0];
        EXPECT_EQ(list_names(p.tmp()), strings{});
        kill(l.pid, sig);
        string err;
        const int status = finish_live(l, &err);
        if (sig == SIGKILL) {
            EXPECT_EQ(status, 128 + SIGKILL);
        } else {
            EXPECT_EQ(status, 75);
            EXPECT_EQ(err, "tolva-receipt-pipe: fatal: interrupted by SIGTERM\n");
        }
        EXPECT_FALSE(read_record(p).ran);
        EXPECT_EQ(list_names(p.tmp()), strings{});
    }
}

// A signal while the program runs goes on to it; the front end waits for it, then ends
// with 75 and its own line.
TEST(PipeSignals, PassedOnToTheProgram) {
    const struct {
        int sig;
        bool trapped;  // the stand-in catches SIGTERM, notes it and ends with 0
        const char *name;
        bool linger = false;   // a child of the stand-in keeps the output open
        bool ignored = false;  // the stand-in ignores SIGTERM: it is killed after a grace
    } cases[] = {
        {SIGTERM, true, "SIGTERM"},
        {SIGTERM, false, "SIGTERM"},
        {SIGHUP, false, "SIGHUP"},
        {SIGINT, false, "SIGINT"},
        // As a shell script's child would: the program's end must end the wait.
        {SIGTERM, false, "SIGTERM", true},
        {SIGTERM, false, "SIGTERM", false, true},
        {SIGTERM, false, "SIGTERM", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(string(c.name) + (c.trapped ? " trapped" : "") + (c.linger ? " linger" : "") +
                     (c.ignored ? " ignored" : ""));
        prefix_dir p;
        env_map env = p.env({{"STANDIN_SLEEP", "60"}, {"STANDIN_STDERR", "line\n"}});
        if (c.trapped) {
            env["STANDIN_TRAP_TERM"] = "1";
        }
        if (c.linger) {
            env["STANDIN_LINGER"] = "90";
        }
        if (c.ignored) {
            env["STANDIN_IGNORE_TERM"] = "1";
        }
        live_run l = start_live(p, env);
        close(l.in);
        l.in = -1;
        ASSERT_TRUE(wait_until([&] { return access((p.rec() + "/started").c_str(), F_OK) == 0; }));
        const auto start = std::chrono::steady_clock::now();
        kill(l.pid, c.sig);
        string err;
        EXPECT_EQ(finish_live(l, &err), 75);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(err, string("tolva-receipt-pipe: fatal: interrupted by ") + c.name + "\n");
        EXPECT_EQ(access((p.rec() + "/got-term").c_str(), F_OK) == 0, c.trapped);
        end_linger(p);
    }
}

// The program gets the signal dispositions and mask the agent gave, not the front end's.
TEST(PipeSignals, AgentStateHandedOn) {
    const struct {
        const char *name;
        std::vector<int> ignored, blocked;
        std::map<string, string> want;
    } cases[] = {
        {"defaults",
         {},
         {},
         {{"SIGTERM", "default"},
          {"SIGINT", "default"},
          {"SIGHUP", "default"},
          {"SIGPIPE", "default"},
          {"SIGXFSZ", "default"},
          {"SIGCHLD", "default"}}},
        {"ignored and blocked",
         {SIGTERM, SIGPIPE, SIGCHLD},
         {SIGHUP},
         {{"SIGTERM", "ignored"},
          {"SIGINT", "default"},
          {"SIGHUP", "default,blocked"},
          {"SIGPIPE", "ignored"},
          {"SIGXFSZ", "default"},
          {"SIGCHLD", "ignored"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p;
        live_run l = start_live(p, p.env({{"STANDIN_STDERR", ok_line}}), c.ignored, c.blocked);
        string err;
        EXPECT_EQ(finish_live(l, &err), 0);
        EXPECT_EQ(err, ok_line + "\n");
        const record rec = read_record(p);
        ASSERT_TRUE(rec.ran);
        for (const auto &[sig, want] : c.want) {
            EXPECT_EQ(rec.info.at(sig), want) << sig;
        }
    }
}

// ---- The mail log. The front end writes to /dev/log; each run gets its own in a private
// mount namespace (a tmpfs over /dev holding /dev/null and /dev/log), so the machine's log
// is never touched.

class log_receiver {
   public:
    explicit log_receiver(const string &dir) : path_(dir + "/log") {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        strncpy(sun.sun_path, path_.c_str(), sizeof sun.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
            ADD_FAILURE() << "bind " << path_ << ": " << strerror(errno);
        }
    }
    ~log_receiver() {
        close(fd_);
    }
    log_receiver(const log_receiver &) = delete;
    log_receiver &operator=(const log_receiver &) = delete;
    strings take() {
        strings got;
        char buf[70000];
        for (ssize_t r; (r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
            got.emplace_back(buf, static_cast<size_t>(r));
        }
        return got;
    }

   private:
    string path_;
    int fd_ = -1;
};

// The wrapper that gives a run its own /dev, with /dev/log a link to dir/log.
strings private_dev(const string &dir) {
    return {"unshare",
            "-m",
            "sh",
            "-c",
            "d=$1; shift; touch \"$d/null\" && mount --bind /dev/null \"$d/null\" && "
            "mount -t tmpfs tolva-test /dev && ln -s \"$d/null\" /dev/null && "
            "ln -s \"$d/log\" /dev/log && exec \"$@\"",
            "sh",
            dir};
}

bool private_dev_works() {
    static const bool works = [] {
        temp_dir d;
        run_options opt;
        opt.program = "/bin/true";
        opt.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
        opt.wrapper = private_dev(d.path());
        return run_program(opt).status == 0;
    }();
    return works;
}

env_map with_path(env_map e) {
    e["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    return e;
}

TEST(PipeLog, EveryLineWithItsPriority) {
    if (!private_dev_works()) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m, mount)";
    }
    prefix_dir p;
    log_receiver log(p.path());
    const string lines =
        "tolva-receipt: info: joe@host: bounce 1: \n"
        "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n"
        "tolva-receipt: info: max bounces exceeded: bounce will not be saved later\n"
        "tolva-receipt: fatal: unable to write: out of disk space\n"
        "tolva-receipt: usage: tolva-receipt [-dD] dir\n"
        "\n"
        "without the prefix\n"
        "tolva-receipt: tolva-receipt: only one prefix goes\n"
        "tolva-receipt: info: the last";
    const run_result r = run_pipe(
        p, plain_args, with_path(p.env({{"STANDIN_STDERR", lines}, {"STANDIN_STATUS", "111"}})),
        "m", private_dev(p.path()));
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "tolva-receipt: info: the last\n");
    const record rec = read_record(p);
    ASSERT_TRUE(rec.ran);
    const string tag = "tolva-receipt[" + rec.info.at("pid") + "]: ";
    EXPECT_EQ(log.take(),
              (strings{
                  "<22>" + tag + "info: joe@host: bounce 1: ",
                  "<20>" + tag + "info: max bounces exceeded: bounce will not be saved",
                  "<22>" + tag + "info: max bounces exceeded: bounce will not be saved later",
                  "<19>" + tag + "fatal: unable to write: out of disk space",
                  "<19>" + tag + "usage: tolva-receipt [-dD] dir",
                  "<22>" + tag + "without the prefix",
                  "<22>" + tag + "tolva-receipt: only one prefix goes",
                  "<22>" + tag + "info: the last",
              }));
}

// The front end's own lines go to the log as well, under the same tag and its own pid.
TEST(PipeLog, OwnLines) {
    if (!private_dev_works()) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m, mount)";
    }
    const struct {
        strings args;
        env_map env;
        string text;
    } cases[] = {
        {{"/l", "list", "s", "x@h"},
         {},
         "fatal: <x@h> is not a return address of the list <list> (#5.1.1)"},
        {{"/l"}, {}, usage_line.substr(20, usage_line.size() - 21)},
        {plain_args, {{"STANDIN_SIGNAL", "9"}}, "fatal: tolva-receipt was killed by signal 9"},
        {plain_args, {}, "info: tolva-receipt ended with status 0 and printed nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        prefix_dir p;
        log_receiver log(p.path());
        const run_result r =
            run_pipe(p, c.args, with_path(p.env(c.env)), "m", private_dev(p.path()));
        EXPECT_EQ(r.err, "tolva-receipt-pipe: " + c.text + "\n");
        const strings got = log.take();
        ASSERT_EQ(got.size(), 1u);
        const string pri = c.text.rfind("info: ", 0) == 0 ? "<22>" : "<19>";
        EXPECT_EQ(got[0].substr(0, 18), pri + "tolva-receipt[");
        EXPECT_EQ(got[0].substr(got[0].find("]: ") + 3), c.text);
    }
}

// No log, a log that is not a socket, a log receiver that reads nothing: the outcome and
// the line stay the same, and the delivery does not wait for long.
TEST(PipeLog, NeverChangesTheOutcome) {
    if (!private_dev_works()) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m, mount)";
    }
    string many;
    for (int i = 0; i < 300; ++i) {
        many += "tolva-receipt: info: line " + std::to_string(i) + "\n";
    }
    for (const char *kind : {"missing", "regular file", "stalled receiver"}) {
        SCOPED_TRACE(kind);
        prefix_dir p;
        std::unique_ptr<log_receiver> stalled;
        if (string(kind) == "regular file") {
            write_file(p.path() + "/log", "");
        } else if (string(kind) == "stalled receiver") {
            stalled = std::make_unique<log_receiver>(p.path());
        }
        const auto start = std::chrono::steady_clock::now();
        const run_result r = run_pipe(p, plain_args, with_path(p.env({{"STANDIN_STDERR", many}})),
                                      "m", private_dev(p.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: line 299\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        if (stalled) {
            EXPECT_FALSE(stalled->take().empty());
        }
    }
}

// ---- The real program behind the front end, the message on a pipe as agents give it.

struct real_case {
    const char *name;
    strings args;  // after the list directory
    string input;
    bool remove_digest_bounce;
    int status;
    string err;   // with LIST for the list directory
    strings log;  // the texts logged, with LIST
    int stored, digest_stored;
};

string replace_all(string s, const string &from, const string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
    return s;
}

TEST(PipeReal, ThroughTheFrontEnd) {
    const string bounce = "Subject: failure notice\n\nX-Tlauth: tok\nreturned\n";
    const string report =
        "Return-Path: <>\nSubject: failure notice\n\n"
        "Hi. This is the mailer program at host.\nI'm afraid I wasn't able to deliver your "
        "message\nto the following addresses.\n\n"
        "<ann@host>:\nSorry, no mailbox here by that name.\n\n"
        "<bob@host>:\nSorry, no mailbox here by that name.\n\n"
        "--- Below this line is a copy of the message.\n\n"
        "Return-Path: <list-return-5-@host>\nSubject: hello\n\nhello\n";
    const std::vector<real_case> cases = {
        {"receipt",
         {"list", "list-return-42-@host", "list-return-receipt@lists.example.org"},
         "Subject: receipt\n\n",
         false,
         0,
         "tolva-receipt: info: list@host: receipt 42: \n",
         {"<22>info: list@host: receipt 42: "},
         0,
         0},
        {"addressed bounce",
         {"list", "", "list-return-123-joe=host@lists.example.org"},
         bounce,
         false,
         0,
         "tolva-receipt: info: joe@host: bounce 123: \n",
         {"<22>info: joe@host: bounce 123: "},
         1,
         0},
        {"report with two failures",
         {"list", "", "List-return-5-@lists.example.org"},
         report,
         false,
         0,
         "tolva-receipt: info: bob@host: bounce 5: \n",
         {"<22>info: ann@host: bounce 5: ", "<22>info: bob@host: bounce 5: "},
         2,
         0},
        {"digest bounce",
         {"list", "a@b", "list-digest-return-8-ann=h@x"},
         bounce,
         false,
         0,
         "tolva-receipt: info: ann@h: bounce 8: \n",
         {"<22>info: ann@h: bounce 8: "},
         0,
         1},
        // The store fails after the recorder line: the fatal line decides and is the one
        // on standard error; the agent defers.
        {"missing bounce directory",
         {"list", "", "list-digest-return-9-a=b@x"},
         bounce,
         true,
         75,
         "tolva-receipt: fatal: LIST/digest/bounce does not exist\n",
         {"<22>info: a@b: bounce 9: ", "<19>fatal: LIST/digest/bounce does not exist"},
         0,
         0},
        {"bad message number",
         {"list", "", "list-return-12x-joe=h@x"},
         bounce,
         false,
         67,
         "tolva-receipt: fatal: I don't accept messages at this address (inlocal and/or "
         "inhost don't match) (#5.1.1)\n",
         {"<19>fatal: I don't accept messages at this address (inlocal and/or inhost don't "
          "match) (#5.1.1)"},
         0,
         0},
    };
    const bool with_log = private_dev_works();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prefix_dir p(program_path());
        list_dir list;
        if (c.remove_digest_bounce) {
            rmdir(list.digest_bounce_dir().c_str());
        }
        std::unique_ptr<log_receiver> log;
        strings wrapper;
        if (with_log) {
            log = std::make_unique<log_receiver>(p.path());
            wrapper = private_dev(p.path());
        }
        strings args = {list.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_pipe(p, args, with_path({{"TMPDIR", p.tmp()}}), c.input, wrapper);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, replace_all(c.err, "LIST", list.path()));
        EXPECT_EQ(list_names(list.bounce_dir()).size(), static_cast<size_t>(c.stored));
        if (!c.remove_digest_bounce) {
            EXPECT_EQ(list_names(list.digest_bounce_dir()).size(),
                      static_cast<size_t>(c.digest_stored));
        }
        if (string(c.name) == "addressed bounce") {
            const strings names = list_names(list.bounce_dir());
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]),
                      string("joe@host") + '\0' + "123" + '\0' + "Return-Path: <>\n" + bounce);
        }
        if (log) {
            strings texts;
            for (const auto &d : log->take()) {
                texts.push_back(d.substr(0, 4) + d.substr(d.find("]: ") + 3));
            }
            strings want;
            for (const auto &t : c.log) {
                want.push_back(replace_all(t, "LIST", list.path()));
            }
            EXPECT_EQ(texts, want);
        }
        EXPECT_EQ(list_names(p.tmp()), strings{});
    }
}

// Two execve per message: the front end's own and the program's; no shell, no helper.
TEST(PipeReal, TwoExecsPerMessage) {
    if (!command_works("strace -o /dev/null true")) {
        GTEST_SKIP() << "strace (with ptrace) is not available";
    }
    prefix_dir p(program_path());
    list_dir list;
    const string trace = p.path() + "/trace";
    const run_result r = run_pipe(
        p, {list.path(), "list", "", "list-return-123-joe=host@h"},
        {{"TMPDIR", p.tmp()}, {"PATH", "/usr/bin:/bin"}}, "Subject: x\n\nX-Tlauth: t\n",
        {"strace", "-f", "-qq", "-e", "trace=execve,execveat", "-e", "signal=none", "-o", trace});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
    const string t = read_file(trace);
    size_t execs = 0;
    for (size_t at = 0; (at = t.find("execve", at)) != string::npos; ++at) {
        ++execs;
    }
    EXPECT_EQ(execs, 2u) << t;
}

}  // namespace
