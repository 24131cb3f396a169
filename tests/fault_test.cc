// Faults injected into the real executable with strace: interrupted calls, read errors on
// the message, every failing step of the bounce store, and a heap that has no more memory.
// Each case checks the status, the exact standard error and what the bounce directory holds:
// never a final file after a failure before the move, and no temporary file either unless
// its removal failed too.
//
// The call to fail is found at run time: a clean traced run of the same case lists the
// system calls, and the index of the wanted one (strace counts each system call by name,
// per process) becomes the injection's when=. The injected run is traced too, and the case
// checks that the call marked as injected is the one it meant to hit.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

enum class path { receipt, bounce, report };

const string rec_joe = "tolva-receipt: info: joe@host: bounce 123: \n";
const string rec_a = "tolva-receipt: info: a@y: bounce 123: \n";
const string read_eio = "tolva-receipt: fatal: unable to read input: input/output error\n";

// Longer than a few stream buffers and write pieces, so reads and writes repeat.
string medium_message() {
    string m = "From: mailer@x\nSubject: failure\nX-Tlauth: tok\n\n";
    for (int i = 0; m.size() < 20000; ++i) {
        m += "returned line " + std::to_string(i) + "\n";
    }
    return m;
}

string report_message(const string &failures) {
    return "From: MAILER-DAEMON@x\nSubject: failure notice\n\n"
           "Hi. This is the mail system at x.\n\nI could not deliver.\n\n" +
           failures +
           "--- Below this line is a copy of the message.\n\n"
           "X-Tlauth: tok\n\nbody\n";
}

string default_input(path p) {
    switch (p) {
        case path::receipt:
            return "From: x\nX-Tlauth: tok\n\nbody\n";
        case path::bounce:
            return medium_message();
        case path::report:
            return report_message("<a@y>:\nmailbox full\n\n<b@y>:\nno such user\n\n");
    }
    return "";
}

run_options path_opts(path p, const list_dir &list, const string &input) {
    const char *sender = p == path::receipt ? "list-return-42@host" : "joe@x";
    const char *act = p == path::receipt ? "receipt" : p == path::bounce ? "123-joe=host" : "123-";
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", string("list-return-") + act}, {"DEFAULT", act}};
    opt.input = input;
    return opt;
}

// One traced system call: its name and the whole line without the process id.
struct sys_call {
    string name;
    string text;
};

std::vector<sys_call> read_trace(const string &file) {
    std::vector<sys_call> calls;
    const string all = read_file(file);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == string::npos) {
            end = all.size();
        }
        string l = all.substr(at, end - at);
        at = end + 1;
        const size_t text = l.find_first_not_of("0123456789 ");
        if (text == string::npos) {
            continue;
        }
        l.erase(0, text);
        const size_t paren = l.find('(');
        if (paren == string::npos || l.compare(0, 3, "+++") == 0 || l.compare(0, 3, "---") == 0) {
            continue;
        }
        calls.push_back({l.substr(0, paren), l});
    }
    return calls;
}

// Runs under strace with the given injections, the trace written to a file in scratch.
run_result traced(run_options opt, const std::vector<string> &injections, const temp_dir &scratch,
                  std::vector<sys_call> *calls) {
    const string file = scratch.path() + "/trace";
    // Long strings, so that the paths of the list directory are never cut short.
    opt.wrapper = {"strace", "-f", "-qq", "-s", "512", "-o", file};
    for (const string &i : injections) {
        opt.wrapper.push_back("-e");
        opt.wrapper.push_back("inject=" + i);
    }
    const run_result r = run_program(opt);
    *calls = read_trace(file);
    return r;
}

// Where to inject: the nth call of a system call whose line contains `has`, counting only
// the calls after the first line containing `after` (empty: from the start).
struct target {
    string syscall;
    string has;
    string after = "umask(";  // the handler's first call: start-up is left alone
    int nth = 1;              // 0: every call of the name, whether the clean run made one
};

// The target's index among all calls of its name (as strace counts), or 0 when absent.
int index_of(const std::vector<sys_call> &calls, const target &t) {
    bool started = t.after.empty();
    int count = 0;
    int seen = 0;
    for (const sys_call &c : calls) {
        const bool same = c.name == t.syscall;
        count += same ? 1 : 0;
        if (!started) {
            started = c.text.find(t.after) != string::npos;
            continue;
        }
        if (same && c.text.find(t.has) != string::npos && ++seen == t.nth) {
            return count;
        }
    }
    return 0;
}

// Calls of one name made before the first line containing `mark`.
int count_before(const std::vector<sys_call> &calls, const string &name, const string &mark) {
    int n = 0;
    for (const sys_call &c : calls) {
        if (c.text.find(mark) != string::npos) {
            break;
        }
        n += c.name == name ? 1 : 0;
    }
    return n;
}

// What the bounce directory must hold after the run.
enum class left {
    same_as_clean,  // status, standard error and stored bytes all as in the clean run
    nothing,
    temp,        // only the temporary file named in the message, a prefix of the clean bytes
                 // (its removal failed)
    final_file,  // only a final file (the move was done), holding the clean bytes
};

struct fault {
    target at;
    string what;       // e.g. "error=EIO"
    bool every_other;  // when=N+2: each call from the target on fails once, then succeeds
};

struct fault_row {
    const char *label;
    path p;
    std::vector<fault> faults;
    int status;
    string err;  // the whole standard error; {dir} the bounce directory, {tmp}, {final}
    left result;
};

// Matches standard error against the expected text, where {dir} stands for the bounce
// directory, {tmp} for a temporary name in it (D, then time and process id as two decimal
// numbers) and {final} for the final name with the same time and process id. On a match
// *tp holds "T.P" (empty when the text names no temporary file).
bool err_matches(const string &got, const string &want, const string &bdir, string *tp) {
    tp->clear();
    size_t g = 0;
    const auto literal = [&](const string &lit) {
        if (got.compare(g, lit.size(), lit) != 0) {
            return false;
        }
        g += lit.size();
        return true;
    };
    const auto number = [&]() {
        const size_t from = g;
        while (g < got.size() && got[g] >= '0' && got[g] <= '9') {
            ++g;
        }
        return g > from;
    };
    for (size_t w = 0; w < want.size();) {
        if (want.compare(w, 5, "{dir}") == 0) {
            if (!literal(bdir)) {
                return false;
            }
            w += 5;
        } else if (want.compare(w, 5, "{tmp}") == 0) {
            if (!literal(bdir + "/D")) {
                return false;
            }
            const size_t from = g;
            if (!number() || !literal(".") || !number()) {
                return false;
            }
            *tp = got.substr(from, g - from);
            w += 5;
        } else if (want.compare(w, 7, "{final}") == 0) {
            if (tp->empty() || !literal(bdir + "/d" + *tp)) {
                return false;
            }
            w += 7;
        } else {
            if (!literal(want.substr(w, 1))) {
                return false;
            }
            ++w;
        }
    }
    return g == got.size();
}

struct clean_run {
    run_result res;
    std::vector<string> stored;  // contents, in name order
    std::vector<sys_call> calls;
};

std::vector<string> stored_contents(const string &bdir) {
    std::vector<string> out;
    for (const string &n : list_names(bdir)) {
        out.push_back(read_file(bdir + "/" + n));
    }
    return out;
}

clean_run run_clean(path p, const string &input) {
    list_dir list;
    temp_dir scratch;
    clean_run c;
    c.res = traced(path_opts(p, list, input), {}, scratch, &c.calls);
    c.stored = stored_contents(list.bounce_dir());
    return c;
}

int injected_total = 0;

void run_row(const fault_row &row, const string &input) {
    SCOPED_TRACE(row.label);
    const clean_run clean = run_clean(row.p, input);
    std::vector<string> inj;
    std::vector<target> hit;
    for (const fault &f : row.faults) {
        hit.push_back(f.at);
        if (f.at.nth == 0) {
            inj.push_back(f.at.syscall + ":" + f.what);
            continue;
        }
        const int n = index_of(clean.calls, f.at);
        ASSERT_GT(n, 0) << "no " << f.at.syscall << " call with \"" << f.at.has
                        << "\" in the clean run";
        inj.push_back(f.at.syscall + ":" + f.what + ":when=" + std::to_string(n) +
                      (f.every_other ? "+2" : ""));
    }

    list_dir list;
    temp_dir scratch;
    std::vector<sys_call> calls;
    const run_result r = traced(path_opts(row.p, list, input), inj, scratch, &calls);
    const string bdir = list.bounce_dir();

    // The fault must have hit the call it was aimed at, not a neighbour.
    int injected = 0;
    for (const sys_call &c : calls) {
        if (c.text.find("(INJECTED)") == string::npos) {
            continue;
        }
        ++injected;
        const bool aimed = std::any_of(hit.begin(), hit.end(), [&](const target &t) {
            return c.name == t.syscall && c.text.find(t.has) != string::npos;
        });
        EXPECT_TRUE(aimed) << "injected into: " << c.text;
    }
    EXPECT_GE(injected, static_cast<int>(row.faults.size()));
    injected_total += injected;

    const auto names = list_names(bdir);
    if (row.result == left::same_as_clean) {
        EXPECT_EQ(r.status, clean.res.status);
        EXPECT_EQ(r.err, clean.res.err);
        EXPECT_EQ(stored_contents(bdir), clean.stored);
        return;
    }
    EXPECT_EQ(r.status, row.status);
    string tp;
    EXPECT_TRUE(err_matches(r.err, row.err, bdir, &tp)) << "got stderr:\n"
                                                        << r.err << "want:\n"
                                                        << row.err;
    switch (row.result) {
        case left::nothing:
            EXPECT_TRUE(names.empty()) << "left: " << (names.empty() ? "" : names[0]);
            break;
        case left::temp: {
            ASSERT_EQ(names, std::vector<string>{"D" + tp});
            ASSERT_FALSE(clean.stored.empty());
            const string got = read_file(bdir + "/" + names[0]);
            EXPECT_EQ(got, clean.stored[0].substr(0, got.size()))
                << "the temporary file is not a prefix of the bounce";
            break;
        }
        case left::final_file:
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(final_name(names[0])) << names[0];
            ASSERT_FALSE(clean.stored.empty());
            EXPECT_EQ(read_file(bdir + "/" + names[0]), clean.stored[0]);
            break;
        case left::same_as_clean:
            break;
    }
}

void run_rows(const std::vector<fault_row> &rows) {
    for (const fault_row &row : rows) {
        run_row(row, default_input(row.p));
    }
}

void report_injected(const char *what) {
    std::printf("[ faults   ] %s: %d faults injected so far\n", what, injected_total);
}

fault every_other(const char *syscall) {
    return {{syscall, "("}, "error=EINTR", true};
}

// An interrupted call is repeated where it is made: control files, the message (line by
// line and whole), the bounce file and standard error all come out as without the signal.
TEST(Faults, InterruptedCallsChangeNothing) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    run_rows({
        {"receipt reads", path::receipt, {every_other("read")}, 0, "", left::same_as_clean},
        {"receipt writes", path::receipt, {every_other("write")}, 0, "", left::same_as_clean},
        {"bounce reads", path::bounce, {every_other("read")}, 0, "", left::same_as_clean},
        {"bounce writes", path::bounce, {every_other("write")}, 0, "", left::same_as_clean},
        {"report reads", path::report, {every_other("read")}, 0, "", left::same_as_clean},
        {"report writes", path::report, {every_other("write")}, 0, "", left::same_as_clean},
    });
    report_injected("interrupted calls");
}

// A read error on the message ends the run for a retry on every path, whether it strikes
// the header or token scan or the second reading after the rewind.
TEST(Faults, MessageReadError) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    const fault scan = {{"read", "read(0,"}, "error=EIO", false};
    const fault reread = {{"read", "read(0,", "lseek(0,"}, "error=EIO", false};
    run_rows({
        {"receipt header", path::receipt, {scan}, 111, read_eio, left::nothing},
        {"bounce token scan", path::bounce, {scan}, 111, read_eio, left::nothing},
        {"bounce whole message", path::bounce, {reread}, 111, read_eio, left::nothing},
        {"report token scan", path::report, {scan}, 111, read_eio, left::nothing},
        {"report paragraphs", path::report, {reread}, 111, read_eio, left::nothing},
    });
    report_injected("message read errors");
}

// Every step of the store that can fail: the run ends with 111 and its own line, and no
// final name appears before the move. A run that made its temporary file removes it, so that
// failing retries cannot fill the directory up to the cap; a removal that fails too is said
// in a line of its own before the fatal one, which stays the last.
TEST(Faults, StoreFailures) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    const string fatal = "tolva-receipt: fatal: ";
    const target create = {"openat", "/bounce/D"};
    const target first_write = {"write", "(", "/bounce/D"};
    const target mid_write = {"write", "(", "/bounce/D", 2};
    const target file_sync = {"fsync", "("};
    const target file_close = {"close", "(", "/bounce/D"};
    const target removal = {"unlink", "/bounce/D", "umask(", 0};
    // The directory itself: first opened to count its entries, again after the move to sync it.
    const target open_dir = {"openat", "/bounce\","};
    const target sync_open = {"openat", "/bounce\",", "renameat2("};
    const string unable_write = rec_joe + fatal + "unable to write {tmp}: ";
    const string unable_move = rec_joe + fatal + "unable to move {tmp} to {final}: ";
    const string unable_sync = rec_joe + fatal + "unable to sync {dir}: ";
    const string unable_open = rec_joe + fatal + "unable to open {dir}: ";
    const string unable_remove = "tolva-receipt: warning: unable to remove {tmp}: ";
    std::vector<fault_row> rows = {
        {"create: access",
         path::bounce,
         {{create, "error=EACCES", false}},
         111,
         unable_write + "access denied\n",
         left::nothing},
        {"create: descriptors",
         path::bounce,
         {{create, "error=EMFILE", false}},
         111,
         unable_write + "process cannot open more files\n",
         left::nothing},
        {"move: cross-device",
         path::bounce,
         {{{"renameat2", "("}, "error=EXDEV", false}},
         111,
         unable_move + "cross-device link\n",
         left::nothing},
        {"move: io",
         path::bounce,
         {{{"renameat2", "("}, "error=EIO", false}},
         111,
         unable_move + "input/output error\n",
         left::nothing},
        // The removal fails as well: the file stays, and both lines say why.
        {"write: disk full, removal: access",
         path::bounce,
         {{first_write, "error=ENOSPC", false}, {removal, "error=EACCES", false}},
         111,
         rec_joe + unable_remove + "access denied\n" + fatal +
             "unable to write {tmp}: out of disk space\n",
         left::temp},
        {"move: io, removal: io",
         path::bounce,
         {{{"renameat2", "("}, "error=EIO", false}, {removal, "error=EIO", false}},
         111,
         rec_joe + unable_remove + "input/output error\n" + fatal +
             "unable to move {tmp} to {final}: input/output error\n",
         left::temp},
        // After the move the file is complete under its final name; only its name may not
        // survive a crash, so the transfer agent must deliver again.
        {"directory sync",
         path::bounce,
         {{{"fsync", "(", "umask(", 2}, "error=EIO", false}},
         111,
         unable_sync + "input/output error\n",
         left::final_file},
        {"directory open for sync",
         path::bounce,
         {{sync_open, "error=EMFILE", false}},
         111,
         unable_sync + "process cannot open more files\n",
         left::final_file},
        {"bounce directory: access",
         path::bounce,
         {{open_dir, "error=EACCES", false}},
         111,
         unable_open + "access denied\n",
         left::nothing},
        {"bounce directory: descriptors",
         path::bounce,
         {{open_dir, "error=EMFILE", false}},
         111,
         unable_open + "process cannot open more files\n",
         left::nothing},
        // The report path stores through the same code; its first store fails alike.
        {"report: disk full",
         path::report,
         {{first_write, "error=ENOSPC", false}},
         111,
         rec_a + fatal + "unable to write {tmp}: out of disk space\n",
         left::nothing},
    };
    // A full disk and a failing one at each step that writes the temporary file.
    const struct {
        const char *step;
        target at;
    } steps[] = {{"first write", first_write},
                 {"later write", mid_write},
                 {"fsync", file_sync},
                 {"close", file_close}};
    const struct {
        const char *error;
        const char *text;
    } errors[] = {{"ENOSPC", "out of disk space"}, {"EIO", "input/output error"}};
    std::vector<string> labels;
    labels.reserve(std::size(steps) * std::size(errors));  // the rows point into it
    for (const auto &st : steps) {
        for (const auto &e : errors) {
            labels.push_back(string(st.step) + ": " + e.error);
            rows.push_back({labels.back().c_str(),
                            path::bounce,
                            {{st.at, string("error=") + e.error, false}},
                            111,
                            unable_write + e.text + "\n",
                            left::nothing});
        }
    }
    run_rows(rows);
    report_injected("store failures");
}

// No memory on each path, made deterministic without touching the program.
//
// The executable is linked statically, so no allocator can be preloaded; instead the heap's
// own system calls fail. The C library's malloc grows its arena with brk and maps large
// blocks with mmap, falling back from either one to the other. brk is faked as returning 0:
// the kernel reports a failed brk by returning the old break, and the C library takes any
// result below the requested break as failure, whereas an error return (a negative number)
// would read as a huge, successful break. With brk failing and mmap refused with ENOMEM,
// malloc returns null. Start-up itself takes memory from brk (thread-local storage, the C
// library's first allocation), so both injections begin at the first call after the
// handler's first system call, umask, counted in a clean run. Small requests are still met
// by the 4096-byte pool and by what start-up left in the arena (some 130 KiB), so each case
// feeds a megabyte where its path must hold it: one header line (receipt), the whole
// message (addressed bounce), one failure paragraph (report).
TEST(Faults, MemoryExhaustion) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    if (program_sanitized()) {
        GTEST_SKIP() << "sanitized build: its allocator does not survive failing mappings";
    }
    const string mib(1 << 20, 'a');
    string lines;
    for (int i = 0; lines.size() < (1u << 20); ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    struct row {
        const char *label;
        path p;
        string input;
        string err;
    };
    const row rows[] = {
        {"receipt: long header line", path::receipt,
         "From: x\nX-Long: " + mib + "\nX-Tlauth: tok\n\nbody\n",
         "tolva-receipt: fatal: unable to read input: out of memory\n"},
        {"bounce: whole message", path::bounce, "From: x\nX-Tlauth: tok\n\n" + lines,
         "tolva-receipt: fatal: unable to read input: out of memory\n"},
        {"report: long failure paragraph", path::report, report_message("<a@y>:\n" + lines + "\n"),
         "tolva-receipt: fatal: out of memory\n"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.label);
        const clean_run clean = run_clean(c.p, c.input);
        ASSERT_EQ(clean.res.status, 0) << clean.res.err;
        const int brk = count_before(clean.calls, "brk", "umask(") + 1;
        const int mmap = count_before(clean.calls, "mmap", "umask(") + 1;
        list_dir list;
        temp_dir scratch;
        std::vector<sys_call> calls;
        const run_result r = traced(path_opts(c.p, list, c.input),
                                    {"brk:retval=0:when=" + std::to_string(brk) + "+",
                                     "mmap:error=ENOMEM:when=" + std::to_string(mmap) + "+"},
                                    scratch, &calls);
        EXPECT_EQ(r.status, 111);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(list_names(list.bounce_dir()).empty());
        const int injected =
            static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const sys_call &s) {
                return s.text.find("(INJECTED)") != string::npos;
            }));
        EXPECT_GT(injected, 0);
        injected_total += injected;
    }
    report_injected("memory exhaustion");
}

}  // namespace
