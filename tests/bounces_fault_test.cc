// tolva-bounces take under faults: whatever stops a run between reading a file and removing
// it (a database that is no database, read-only or locked, a full disk or an I/O error on the
// commit, a kill after the commit), no bounce is lost and, on the next run, none is counted
// twice. Faults are put in with strace (skipped without it) or a mount namespace (skipped
// where none can be made).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bounces_run.h"
#include "harness.h"

#include <sqlite3.h>

namespace {

using std::string;

string report_text(const string &addr) {
    return "From: MAILER-DAEMON@mx.example.org\nSubject: failure notice\n\n"
           "Hi. This is the qmail-send program at mx.example.org.\n\n<" +
           addr + ">:\nRemote host said: 550 5.1.1 User unknown\n\n";
}

struct store {
    list_dir list;
    temp_dir data;
    std::vector<string> names;
    explicit store(int files = 3) {
        for (int i = 0; i < files; ++i) {
            const string a = "user" + std::to_string(i) + "@example.net";
            names.push_back("d" + std::to_string(1767225600 + i) + "." + std::to_string(i));
            write_file(list.bounce_dir() + "/" + names.back(),
                       bounce_file(a, "1", "", report_text(a)));
        }
    }
    string db() const {
        return data.path() + "/bounces.db";
    }
    bounces_result take(const std::vector<string> &wrapper = {},
                        std::map<string, string> env = {}) const {
        env["TOLVA_BOUNCES_DB"] = db();
        return run_bounces({"take", list.path()}, env, wrapper);
    }
    // Every file is still there.
    void all_left() const {
        EXPECT_EQ(list_names(list.bounce_dir()), names);
    }
    // After a run without the fault: every file taken, each bounce counted once.
    void taken_once() const {
        const bounces_result r = take();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(list_names(list.bounce_dir()).empty());
        const bounces_result rep = run_bounces({"report", "--json"}, {{"TOLVA_BOUNCES_DB", db()}});
        ASSERT_EQ(rep.status, 0) << rep.err;
        const std::vector<string> lines = lines_of(rep.out);
        EXPECT_EQ(lines.size(), names.size()) << rep.out;
        for (const string &l : lines) {
            EXPECT_EQ(json_value(l, "bounces"), "1") << l;
        }
    }
};

TEST(BouncesFault, NoDatabaseRemovesNothing) {
    store s;
    write_file(s.db(), string(8192, 'x'));
    const bounces_result r = s.take();
    EXPECT_EQ(r.status, 111);
    EXPECT_EQ(r.err, "tolva-bounces: fatal: database " + s.db() + ": file is not a database\n");
    s.all_left();
    unlink(s.db().c_str());
    s.taken_once();
}

bool have_mount_namespace() {
    return system("unshare -m true >/dev/null 2>&1") == 0;
}

TEST(BouncesFault, ReadOnlyDatabaseRemovesNothing) {
    if (!have_mount_namespace()) {
        GTEST_SKIP() << "no mount namespace";
    }
    store s(1);
    ASSERT_EQ(s.take().status, 0);  // the database exists and holds one bounce
    s.names = {"d1767229000.9"};
    write_file(s.list.bounce_dir() + "/" + s.names[0],
               bounce_file("ro@example.net", "1", "", report_text("ro@example.net")));
    // The database's directory read-only in a mount namespace of the run's own (root writes
    // through file modes).
    const string d = s.data.path();
    const bounces_result r = s.take({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                     "mount -n --bind \"$0\" \"$0\" && "
                                     "mount -n -o remount,bind,ro \"$0\" && exec \"$@\"",
                                     d});
    EXPECT_EQ(r.status, 111) << r.err;
    EXPECT_NE(r.err.find("tolva-bounces: fatal: database " + s.db() + ": "), string::npos) << r.err;
    EXPECT_NE(r.err.find("readonly"), string::npos) << r.err;
    s.all_left();
}

// Another connection holds the write lock for longer than the run waits.
TEST(BouncesFault, LockedDatabaseRemovesNothing) {
    store s;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(s.db().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE holder(x); BEGIN EXCLUSIVE; INSERT INTO holder VALUES(1)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    const bounces_result r = s.take({}, {{"TOLVA_BOUNCES_TIMEOUT", "300"}});
    EXPECT_EQ(r.status, 111);
    EXPECT_EQ(r.err, "tolva-bounces: fatal: database " + s.db() + ": database is locked\n");
    s.all_left();
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    s.taken_once();
}

// A full disk or an I/O error while the records are committed: the run stops, every file
// stays, and the next run takes each once.
TEST(BouncesFault, FailedCommitRemovesNothing) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    // SQLite writes with pwrite64 and syncs with fdatasync: the journal's, the directory's
    // (whose failure it passes over) and the database's.
    const char *faults[] = {"pwrite64:error=ENOSPC", "pwrite64:error=EIO:when=3",
                            "fdatasync:error=EIO", "fdatasync:error=ENOSPC:when=3"};
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        store s;
        store empty(0);
        // The database made first, so that the fault meets the commit of the bounces.
        ASSERT_EQ(run_bounces({"take", empty.list.path()}, {{"TOLVA_BOUNCES_DB", s.db()}}).status,
                  0);
        const bounces_result r =
            s.take(strace_wrapper({"trace=pwrite64,fdatasync", string("inject=") + fault}));
        EXPECT_EQ(r.status, 111) << r.err;
        EXPECT_NE(r.err.find("tolva-bounces: fatal: database " + s.db() + ": unable to "),
                  string::npos)
            << r.err;
        s.all_left();
        s.taken_once();
    }
}

// Killed right after the commit, at its first removal: the records are in, the files still
// there; the next run removes them and counts nothing twice.
TEST(BouncesFault, KilledBetweenCommitAndRemoval) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    store s;
    const bounces_result r =
        s.take(strace_wrapper({"trace=unlinkat", "inject=unlinkat:signal=SIGKILL:when=1"}));
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    s.all_left();
    s.taken_once();
}

// A name freed by another run and given to a new bounce while this run waits to commit the
// file it read under that name: the commit covers the old file only, so the new one stays.
// A reader's lock holds the commit back until the name has been given again.
TEST(BouncesFault, NameGivenAgainBeforeTheRemoval) {
    struct row {
        const char *name;
        int64_t age;  // a temporary file is dealt with when it is old
    };
    const row rows[] = {{"d1767225600.7", 0}, {"D1767225600.7", 40 * 3600}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        store s(0);
        ASSERT_EQ(s.take().status, 0);  // the database made
        const string path = s.list.bounce_dir() + "/" + w.name;
        write_file(path, bounce_file("old@example.net", "1", "", report_text("old@example.net")));
        const timespec t[2] = {{time(nullptr) - w.age, 0}, {time(nullptr) - w.age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(s.db().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM bounce", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        bounces_result r;
        std::thread taker([&] { r = s.take({}, {{"TOLVA_BOUNCES_TIMEOUT", "60000"}}); });
        // The journal is there once the run has read the file and entered its record.
        struct stat st {};
        for (int i = 0; i < 1000 && stat((s.db() + "-journal").c_str(), &st) == -1; ++i) {
            usleep(10 * 1000);
        }
        const string fresh =
            bounce_file("new@example.net", "2", "", report_text("new@example.net"));
        EXPECT_EQ(unlink(path.c_str()), 0);
        write_file(path, fresh);
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        taker.join();
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(access(path.c_str(), F_OK), 0) << "the new bounce was removed";
        EXPECT_EQ(read_file(path), fresh);
    }
}

// A removal that fails after the commit leaves the file, names it, and ends with status 1;
// the next run removes it and counts nothing twice.
TEST(BouncesFault, FailedRemovalIsNamed) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    store s;
    const bounces_result r =
        s.take(strace_wrapper({"trace=unlinkat", "inject=unlinkat:error=EIO:when=2"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tolva-bounces: warning: unable to remove " + s.list.bounce_dir() + "/" +
                         s.names[1] + ": input/output error\n");
    EXPECT_EQ(list_names(s.list.bounce_dir()), std::vector<string>{s.names[1]});
    s.taken_once();
}

// A 64 MiB bounce is read in pieces: entered and removed with a small resident set.
TEST(BouncesFault, LargeBounceInBoundedMemory) {
    store s(0);
    const string name = "d1767225600.1";
    const string path = s.list.bounce_dir() + "/" + name;
    {
        string head = bounce_file("big@example.net", "1", "", report_text("big@example.net"));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        const string chunk(1 << 20, 'a');
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        }
        close(fd);
    }
    s.names = {name};
    const bounces_result r =
        run_bounces({"take", "--json", s.list.path()}, {{"TOLVA_BOUNCES_DB", s.db()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_value(r.out, "address"), "big@example.net");
    EXPECT_EQ(json_value(r.out, "reason"), "userunknown");
    EXPECT_TRUE(list_names(s.list.bounce_dir()).empty());
    if (!program_sanitized()) {
        EXPECT_LT(r.max_rss_kb, 24 * 1024) << "peak resident set in KiB";
    }
}

// The bounce directory removed while the run reads it: the files that went are not there to
// take, nothing is entered for them, and the run ends normally.
TEST(BouncesFault, DirectoryGoneDuringTheRun) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    store s;
    const string dir = s.list.bounce_dir();
    std::thread remover([&] {
        usleep(500 * 1000);
        for (const string &n : s.names) {
            unlink((dir + "/" + n).c_str());
        }
        rmdir(dir.c_str());
    });
    const bounces_result r = run_bounces(
        {"take", "--json", s.list.path()}, {{"TOLVA_BOUNCES_DB", s.db()}},
        strace_wrapper({"trace=getdents64", "inject=getdents64:delay_exit=1500000:when=1"}));
    remover.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const bounces_result rep = run_bounces({"report", "--json"}, {{"TOLVA_BOUNCES_DB", s.db()}});
    EXPECT_EQ(rep.out, "");
    // The next run names the missing directory.
    const bounces_result again = s.take();
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("unable to open " + s.list.path() + "/bounce: "), string::npos)
        << again.err;
}

}  // namespace
