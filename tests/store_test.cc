// The bounce store seen from outside: file names, the exact file format, the cap, the
// Return-Path quoting, the suffixes of later stores in one run, and the failures of the
// directory, the move and the directory sync.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

const string rec_joe = "tolva-receipt: info: joe@host: bounce 123: \n";
const string cap_line = "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n";
const string message = "From: mailer\nSubject: failure\n\nbody line\n";

run_options bounce_opts(const list_dir &list, const string &sender, const string &action,
                        const string &input) {
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", "list-return-" + action}, {"DEFAULT", action}};
    opt.input = input;
    return opt;
}

// One final bounce name dT.P: T within [t0, t1], P a decimal number. Returns T.P.
string check_one_name(const std::vector<string> &names, time_t t0, time_t t1) {
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) {
        return "";
    }
    std::smatch m;
    const std::regex pat("d([0-9]+)\\.([0-9]+)");
    EXPECT_TRUE(std::regex_match(names[0], m, pat)) << "got name " << names[0];
    if (m.empty()) {
        return "";
    }
    const long t = std::stol(m[1].str());
    EXPECT_GE(t, static_cast<long>(t0));
    EXPECT_LE(t, static_cast<long>(t1));
    return names[0].substr(1);
}

// A child whose process id is known, so that the final name can be predicted. before_exec,
// when given, runs in the child with the bounce directory, the time and the child's pid, just
// before it execs the program: the pid stays the same across exec, so names it takes for
// that second collide with the program's whenever its start time falls in the same second.
run_result run_known_pid(const list_dir &list, const string &action, const string &input,
                         const std::function<bool(const string &, long, long)> &before = {}) {
    run_options opt = bounce_opts(list, "joe@x", action, input);
    if (before) {
        const string bounce_dir = list.bounce_dir();
        opt.before_exec = [bounce_dir, before] {
            return before(bounce_dir, static_cast<long>(time(nullptr)),
                          static_cast<long>(getpid()));
        };
    }
    return run_program(opt);
}

// Creates dir/<kind><t>.<pid> holding "existing\n" (no allocation: it runs in the child).
bool occupy(const string &dir, char kind, long t, long pid) {
    char name[4096];
    snprintf(name, sizeof name, "%s/%c%ld.%ld", dir.c_str(), kind, t, pid);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd != -1 && write(fd, "existing\n", 9) == 9 && close(fd) == 0;
}

// The first store of a run: name dT.P with T the start time and P the process id, the
// exact bytes, and no temporary file left.
TEST(Store, NameAndFormat) {
    list_dir list;
    const time_t t0 = time(nullptr);
    const run_result r = run_known_pid(list, "123-joe=host", message);
    const time_t t1 = time(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, rec_joe);
    const auto names = list_names(list.bounce_dir());
    const string tp = check_one_name(names, t0, t1);
    ASSERT_FALSE(tp.empty());
    EXPECT_EQ(tp.substr(tp.find('.') + 1), std::to_string(r.pid)) << "P must be the pid";
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]),
              bounce_file("joe@host", "123", "joe@x", message));
    struct stat st {};
    ASSERT_EQ(stat((list.bounce_dir() + "/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Digest mode stores under the digest directory and leaves the plain one alone.
TEST(Store, DigestModeUsesDigestBounceDir) {
    list_dir list;
    run_options opt = bounce_opts(list, "joe@x", "123-joe=host", message);
    opt.env["LOCAL"] = "list-digest-return-123-joe=host";
    const time_t t0 = time(nullptr);
    const run_result r = run_program(opt);
    const time_t t1 = time(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, rec_joe);
    EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    const auto names = list_names(list.digest_bounce_dir());
    ASSERT_FALSE(check_one_name(names, t0, t1).empty());
    EXPECT_EQ(read_file(list.digest_bounce_dir() + "/" + names[0]),
              bounce_file("joe@host", "123", "joe@x", message));
}

// Fills dir with n entries of mixed kinds: plain files, dot files, directories, symbolic
// links and a leftover temporary file all count against the cap.
void fill_entries(const string &dir, int n) {
    for (int i = 0; i < n; ++i) {
        const string p = dir + "/";
        switch (i % 5) {
            case 0:
                write_file(p + "d1." + std::to_string(i), "x");
                break;
            case 1:
                write_file(p + ".hidden" + std::to_string(i), "");
                break;
            case 2:
                ASSERT_EQ(mkdir((p + "sub" + std::to_string(i)).c_str(), 0755), 0);
                break;
            case 3:
                ASSERT_EQ(symlink("nowhere", (p + "link" + std::to_string(i)).c_str()), 0);
                break;
            default:
                write_file(p + "D1." + std::to_string(i), "partial");
                break;
        }
    }
}

// 49 entries: stored (50 afterwards). 50 or more: the cap line, status 0, nothing written.
TEST(Store, Cap) {
    struct row {
        int present;
        bool stored;
    };
    for (const row &c : {row{0, true}, row{48, true}, row{49, true}, row{50, false}, row{51, false},
                         row{120, false}}) {
        SCOPED_TRACE("entries present: " + std::to_string(c.present));
        list_dir list;
        fill_entries(list.bounce_dir(), c.present);
        const auto before = list_names(list.bounce_dir());
        const run_result r = run_program(bounce_opts(list, "joe@x", "123-joe=host", message));
        EXPECT_EQ(r.status, 0);
        const auto after = list_names(list.bounce_dir());
        if (c.stored) {
            EXPECT_EQ(r.err, rec_joe);
            EXPECT_EQ(after.size(), before.size() + 1);
        } else {
            EXPECT_EQ(r.err, rec_joe + cap_line);
            EXPECT_EQ(after, before);
        }
    }
}

// The bounce directory missing or not a directory: status 111, nothing created.
TEST(Store, BounceDirUnusable) {
    struct row {
        const char *name;
        bool digest;
        bool as_file;  // a plain file named bounce instead of nothing
    };
    for (const row &c : {row{"missing", false, false}, row{"missing digest", true, false},
                         row{"plain file", false, true}}) {
        SCOPED_TRACE(c.name);
        list_dir list;
        const string bdir = c.digest ? list.digest_bounce_dir() : list.bounce_dir();
        ASSERT_EQ(rmdir(bdir.c_str()), 0);
        if (c.as_file) {
            write_file(bdir, "not a directory\n");
        }
        run_options opt = bounce_opts(list, "joe@x", "123-joe=host", message);
        if (c.digest) {
            opt.env["LOCAL"] = "list-digest-return-123-joe=host";
        }
        const run_result r = run_program(opt);
        EXPECT_EQ(r.status, 111);
        const string want =
            c.as_file ? "tolva-receipt: fatal: unable to open " + bdir + ": not a directory\n"
                      : "tolva-receipt: fatal: " + bdir + " does not exist\n";
        EXPECT_EQ(r.err, rec_joe + want);
        if (c.as_file) {
            EXPECT_EQ(read_file(bdir), "not a directory\n");
        } else {
            EXPECT_NE(access(bdir.c_str(), F_OK), 0);
        }
    }
}

// The sender's local part is quoted when it is not a plain dot-atom; the domain is copied.
TEST(Store, ReturnPathQuoting) {
    struct row {
        string sender;
        string want;
    };
    const row rows[] = {
        {"joe@host", "joe@host"},
        {"joe smith@host", "\"joe smith\"@host"},
        {".joe@host", "\".joe\"@host"},
        {"joe.@host", "\"joe.\"@host"},
        {"jo..e@host", "\"jo..e\"@host"},
        {"j.o.e@host", "j.o.e@host"},
        {".@host", "\".\"@host"},
        {"jo\"e@host", "\"jo\\\"e\"@host"},
        {"jo\\e@host", "\"jo\\\\e\"@host"},
        {"jo\re\n@host", "\"jo\\\re\\\n\"@host"},
        {"a\tb@host", "\"a\tb\"@host"},
        {"j\xe9@host", "\"j\xe9\"@host"},
        {"\x7f@host", "\"\x7f\"@host"},
        {"!#$%&'*+-/=?^_`{|}~@host", "!#$%&'*+-/=?^_`{|}~@host"},
        {"a(b)@host", "\"a(b)\"@host"},
        {"", ""},
        {"joe", "joe"},
        {"joe smith", "\"joe smith\""},
        {"a@b@host", "\"a@b\"@host"},
        {"@host", "@host"},
        {"joe smith@", "\"joe smith\"@"},
        {"joe.@ho..st", "\"joe.\"@ho..st"},
        {"joe@ho st\"", "joe@ho st\""},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("sender: " + c.sender);
        list_dir list;
        const run_result r = run_program(bounce_opts(list, c.sender, "123-joe=host", message));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, rec_joe);
        const auto names = list_names(list.bounce_dir());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]),
                  bounce_file("joe@host", "123", c.want, message));
    }
}

// Later stores of one run get .1, .2 after the first name; each file holds its own failure.
TEST(Store, LaterStoresGetSuffixes) {
    list_dir list;
    const string header = "From: MAILER-DAEMON\nSubject: failure notice\n\n";
    const string intro = "Hi. This is the mailer program at host.\n\n";
    const string f[3] = {"<a@one>:\nno mailbox\n\n", "<b@two>:\nfull\n\n", "<c@three>:\ngone\n\n"};
    const string input = header + intro + f[0] + f[1] + f[2] + "--- copy follows\n\nX\n";
    const time_t t0 = time(nullptr);
    const run_result r = run_program(bounce_opts(list, "MAILER@x", "7-", input));
    const time_t t1 = time(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tolva-receipt: info: a@one: bounce 7: \ntolva-receipt: info: b@two: bounce 7: \n"
              "tolva-receipt: info: c@three: bounce 7: \n");
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 3u);
    const string tp = check_one_name({names[0]}, t0, t1);
    ASSERT_FALSE(tp.empty());
    EXPECT_EQ(names[1], "d" + tp + ".1");
    EXPECT_EQ(names[2], "d" + tp + ".2");
    const char *addrs[3] = {"a@one", "b@two", "c@three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[static_cast<size_t>(i)]),
                  bounce_file(addrs[i], "7", "MAILER@x", header + intro + f[i]));
    }
}

// The final name already exists (same second, same pid): the move must not replace it.
// The child occupies the exact name before exec; when the clock ticks between the two,
// the program stores under another second, and the attempt is repeated.
TEST(Store, TakenNameMovesToTheNextSecond) {
    // Another host's or container's run with the same pid, in the same second: its final
    // name, or its temporary file still being written. Neither is opened, replaced or
    // removed; the bounce goes to the next second's name, whole, with status 0.
    for (const char kind : {'d', 'D'}) {
        SCOPED_TRACE(string("taken as ") + kind);
        bool collided = false;
        for (int attempt = 0; attempt < 10 && !collided; ++attempt) {
            list_dir list;
            const string bdir = list.bounce_dir();
            const run_result r = run_known_pid(
                list, "123-joe=host", message,
                [kind](const string &d, long t, long pid) { return occupy(d, kind, t, pid); });
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, rec_joe);
            const auto names = list_names(bdir);
            ASSERT_EQ(names.size(), 2u) << "the child could not take the name: " << r.err;
            string taken;
            string stored;
            for (const string &n : names) {
                (read_file(bdir + "/" + n) == "existing\n" ? taken : stored) = n;
            }
            ASSERT_EQ(taken[0], kind);
            ASSERT_EQ(stored[0], 'd') << "a temporary file left: " << stored;
            const long t = std::stol(taken.substr(1));
            const long u = std::stol(stored.substr(1));
            EXPECT_EQ(stored.substr(stored.find('.')), taken.substr(taken.find('.')));
            EXPECT_EQ(read_file(bdir + "/" + stored),
                      bounce_file("joe@host", "123", "joe@x", message));
            collided = u == t + 1;
            if (!collided) {
                EXPECT_EQ(u, t) << "started in the next second: no collision, its own name";
            }
        }
        EXPECT_TRUE(collided) << "no attempt started within the second of its taken name";
    }
}

// Every name the run may take is taken (final names and temporary files in turn, one a
// dangling symbolic link): the run ends with 111 naming the last temporary name it tried,
// and nothing it found is touched.
TEST(Store, AllNamesTakenIsATemporaryFailure) {
    list_dir list;
    const string bdir = list.bounce_dir();
    constexpr long tries = 8;
    const run_result r =
        run_known_pid(list, "123-joe=host", message, [](const string &d, long t, long pid) {
            // One more than the tries: the program may start in the next second.
            for (long k = 0; k <= tries; ++k) {
                if (k == 3) {
                    char name[4096];
                    snprintf(name, sizeof name, "%s/D%ld.%ld", d.c_str(), t + k, pid);
                    if (symlink("nowhere", name) == -1) {
                        return false;
                    }
                } else if (!occupy(d, k % 2 ? 'D' : 'd', t + k, pid)) {
                    return false;
                }
            }
            return true;
        });
    EXPECT_EQ(r.status, 111);
    std::smatch m;
    const std::regex pat("tolva-receipt: fatal: unable to write " + bdir +
                         "/D([0-9]+)\\.([0-9]+): file already exists\n");
    ASSERT_TRUE(r.err.size() > rec_joe.size() && r.err.compare(0, rec_joe.size(), rec_joe) == 0)
        << r.err;
    const string tail = r.err.substr(rec_joe.size());
    ASSERT_TRUE(std::regex_match(tail, m, pat)) << tail;
    EXPECT_EQ(m[2].str(), std::to_string(r.pid));
    const auto names = list_names(bdir);
    ASSERT_EQ(names.size(), static_cast<size_t>(tries + 1));
    long first = std::stol(names[0].substr(1));  // the child's second
    for (const string &n : names) {
        first = std::min(first, std::stol(n.substr(1)));
    }
    const long last = std::stol(m[1].str());
    EXPECT_TRUE(last == first + tries - 1 || last == first + tries)
        << "the last name tried: got " << last << ", want the start time + " << tries - 1;
    for (const string &n : names) {
        if (n == "D" + std::to_string(first + 3) + "." + std::to_string(r.pid)) {
            EXPECT_EQ(access((bdir + "/nowhere").c_str(), F_OK), -1) << "link followed";
            continue;
        }
        EXPECT_EQ(read_file(bdir + "/" + n), "existing\n") << n;
    }
}

// Faults injected into the move and the directory sync with strace.
TEST(Store, InjectedMoveAndSyncFaults) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    struct row {
        const char *name;
        std::vector<string> inject;
        int status;
        string err_tail;  // after the recorder line; {tmp}, {final}, {dir} replaced
        bool final_in_place;
    };
    const row rows[] = {
        // The system's own refusal to replace.
        {"rename refuses",
         {"-e", "inject=renameat2:error=EEXIST"},
         111,
         "tolva-receipt: fatal: unable to move {tmp} to {final}: file already exists\n",
         false},
        // No renameat2 on this system: the link fallback stores the file and removes the
        // temporary name.
        {"no renameat2", {"-e", "inject=renameat2:error=ENOSYS"}, 0, "", true},
        {"rename unsupported", {"-e", "inject=renameat2:error=EINVAL"}, 0, "", true},
        // The fallback also refuses an existing name.
        {"fallback refuses",
         {"-e", "inject=renameat2:error=ENOSYS", "-e", "inject=link,linkat:error=EEXIST"},
         111,
         "tolva-receipt: fatal: unable to move {tmp} to {final}: file already exists\n",
         false},
        // Any other move error is reported as it is, not retried through the fallback.
        {"rename io error",
         {"-e", "inject=renameat2:error=EIO"},
         111,
         "tolva-receipt: fatal: unable to move {tmp} to {final}: input/output error\n",
         false},
        // The second fsync is the directory's: the file is already in place, but the
        // transfer agent must try again since the name may not survive a crash.
        {"directory sync",
         {"-e", "inject=fsync:error=EIO:when=2"},
         111,
         "tolva-receipt: fatal: unable to sync {dir}: input/output error\n",
         true},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        list_dir list;
        run_options opt = bounce_opts(list, "joe@x", "123-joe=host", message);
        opt.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
        opt.wrapper.insert(opt.wrapper.end(), c.inject.begin(), c.inject.end());
        const time_t t0 = time(nullptr);
        const run_result r = run_program(opt);
        const time_t t1 = time(nullptr);
        EXPECT_EQ(r.status, c.status);
        // A failed move removes the temporary file: its name is the one the line gives.
        const auto names = list_names(list.bounce_dir());
        ASSERT_EQ(names.size(), c.final_in_place ? 1u : 0u) << "stderr: " << r.err;
        std::smatch m;
        const string tp = c.final_in_place ? names[0].substr(1)
                          : std::regex_search(r.err, m, std::regex("/D([0-9]+\\.[0-9]+) "))
                              ? m[1].str()
                              : "";
        ASSERT_FALSE(tp.empty()) << "stderr: " << r.err;
        const string tmp = list.bounce_dir() + "/D" + tp;
        const string fin = list.bounce_dir() + "/d" + tp;
        string want = c.err_tail;
        for (const auto &[key, val] : std::map<string, string>{
                 {"{tmp}", tmp}, {"{final}", fin}, {"{dir}", list.bounce_dir()}}) {
            for (size_t at; (at = want.find(key)) != string::npos;) {
                want.replace(at, key.size(), val);
            }
        }
        EXPECT_EQ(r.err, rec_joe + want);
        EXPECT_FALSE(check_one_name({"d" + tp}, t0, t1).empty());
        if (c.final_in_place) {
            EXPECT_EQ(names[0], "d" + tp);
            EXPECT_EQ(read_file(fin), bounce_file("joe@host", "123", "joe@x", message));
        }
    }
}

// On NFS a link whose reply was lost is sent again and fails with EEXIST although the first
// one made the name. Here a name is put at the final name while the program waits at its own
// link (the move falls back to linking), so that this link really fails with EEXIST. When it
// is a hard link of the file the program wrote, the move counts as done. When it is another
// file (a name collision), the move fails: a fallback that compared only the device, or took
// any existing name as its own, would remove the temporary file and report a bounce stored
// that is not. The third case is another host's run that has taken the temporary name over
// (this run's file moved away, another file in its place and at the final name): a rule that
// compared the two names would find them the same and report a bounce stored that is not.
TEST(Store, LinkFallbackSameFileRule) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot run here";
    }
    const string other = "another bounce\n";
    const string stored = bounce_file("joe@host", "123", "joe@x", message);
    enum placed_kind { same_file, other_file, names_taken_over };
    for (const placed_kind kind : {same_file, other_file, names_taken_over}) {
        SCOPED_TRACE(kind == same_file    ? "a hard link of the written file"
                     : kind == other_file ? "another file"
                                          : "both names another file");
        list_dir list;
        run_options opt = bounce_opts(list, "joe@x", "123-joe=host", message);
        opt.wrapper = strace_wrapper(
            {"inject=renameat2:error=ENOSYS", "inject=link,linkat:delay_enter=1000000"});
        const string bdir = list.bounce_dir();
        std::atomic<bool> placed{false};
        string tp;  // T.P of the names
        struct stat placed_st {};
        std::thread watcher([&] {
            for (int i = 0; i < 10000 && !placed; ++i) {
                for (const string &n : list_names(bdir)) {
                    struct stat st {};
                    // Only once the file is written: the program is then at its move.
                    if (n[0] != 'D' || stat((bdir + "/" + n).c_str(), &st) != 0 ||
                        st.st_size != static_cast<off_t>(stored.size())) {
                        continue;
                    }
                    const string tmp = bdir + "/" + n;
                    const string fin = bdir + "/d" + n.substr(1);
                    tp = n.substr(1);
                    if (kind == same_file) {
                        placed = link(tmp.c_str(), fin.c_str()) == 0;
                        continue;
                    }
                    const int fd = open(fin.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    placed = fd != -1 &&
                             write(fd, other.data(), other.size()) ==
                                 static_cast<ssize_t>(other.size()) &&
                             fstat(fd, &placed_st) == 0 && close(fd) == 0;
                    if (kind == names_taken_over) {
                        placed = placed && rename(tmp.c_str(), (bdir + "/moved").c_str()) == 0 &&
                                 link(fin.c_str(), tmp.c_str()) == 0;
                    }
                }
                usleep(1000);
            }
        });
        const run_result r = run_program(opt);
        watcher.join();
        ASSERT_TRUE(placed) << "the temporary file never appeared";
        const string tmp = bdir + "/D" + tp;
        const string fin = bdir + "/d" + tp;
        if (kind == same_file) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, rec_joe);
            EXPECT_EQ(list_names(bdir), std::vector<string>{"d" + tp});
            EXPECT_TRUE(final_name("d" + tp)) << tp;
            EXPECT_EQ(read_file(fin), stored);
            continue;
        }
        EXPECT_EQ(r.status, 111);
        EXPECT_EQ(r.err, rec_joe + "tolva-receipt: fatal: unable to move " + tmp + " to " + fin +
                             ": file already exists\n");
        if (kind == other_file) {
            // The temporary file removed, the other file kept.
            EXPECT_EQ(list_names(bdir), std::vector<string>{"d" + tp});
        } else {
            // The temporary name is another file now: not this run's to remove.
            EXPECT_EQ(list_names(bdir), (std::vector<string>{"D" + tp, "d" + tp, "moved"}));
            EXPECT_EQ(read_file(bdir + "/moved"), stored);
            EXPECT_EQ(read_file(tmp), other) << "the other run's temporary name removed";
        }
        // The other file is untouched: same inode, contents and times, no link of its own.
        struct stat st {};
        ASSERT_EQ(stat(fin.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, placed_st.st_ino);
        EXPECT_EQ(st.st_nlink, kind == other_file ? 1u : 2u);
        EXPECT_EQ(st.st_mtim.tv_sec, placed_st.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, placed_st.st_mtim.tv_nsec);
        EXPECT_EQ(read_file(fin), other);
    }
}

}  // namespace
