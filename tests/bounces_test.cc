// tolva-bounces as an administrator and the timer run it: list, take, report and forget on
// bounce directories filled by hand, each row in a fresh list directory and database.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bounces_run.h"
#include "harness.h"

namespace {

using std::string;

// A bounce report's failure as tolva-receipt stores it: the header, the intro, the paragraph.
string report_text(const string &addr, const string &reply) {
    return "From: MAILER-DAEMON@mx.example.org\nSubject: failure notice\n\n"
           "Hi. This is the qmail-send program at mx.example.org.\nI could not deliver it.\n\n<" +
           addr + ">:\n192.0.2.1 does not like recipient.\nRemote host said: " + reply +
           "\nGiving up on 192.0.2.1.\n\n";
}

// A delivery status notification as it comes to an addressed return address.
string dsn_text(const string &addr, const string &status, const string &diag) {
    return "From: MAILER-DAEMON@mx.example.org\nSubject: Undelivered Mail Returned to Sender\n"
           "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=delivery-status;"
           " boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nI'm sorry.\n\n--b1\n"
           "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
           "Final-Recipient: rfc822; " +
           addr + "\nAction: failed\nStatus: " + status + "\nDiagnostic-Code: smtp; " + diag +
           "\n\n--b1--\n";
}

string name_at(int64_t t, int pid) {
    return "d" + std::to_string(t) + "." + std::to_string(pid);
}

struct fixture {
    list_dir list;
    temp_dir data;
    string db() const {
        return data.path() + "/bounces.db";
    }
    std::map<string, string> env() const {
        return {{"TOLVA_BOUNCES_DB", db()}};
    }
    void put(const string &name, const string &content, bool digest = false) const {
        write_file((digest ? list.digest_bounce_dir() : list.bounce_dir()) + "/" + name, content);
    }
    bounces_result run(std::vector<string> args) const {
        return run_bounces(args, env());
    }
};

std::vector<string> json_lines(const string &out) {
    std::vector<string> v;
    for (const string &l : lines_of(out)) {
        if (!l.empty()) {
            v.push_back(l);
        }
    }
    return v;
}

TEST(Bounces, ListGivesEveryFieldOfEachBounce) {
    fixture f;
    f.put(
        "d1767225600.100",
        bounce_file("joe@example.net", "123", "\"joe smith\"@example.org",
                    report_text("joe@example.net", "550 5.1.1 <joe@example.net>... User unknown")));
    // The digest's bounces are a list of their own; a diagnostic with a control byte and a
    // line end is one line, the byte escaped.
    f.put("d1767225601.200.1",
          bounce_file("ann@example.com", "7", "",
                      dsn_text("ann@example.com", "5.2.2", "552 5.2.2 Mailbox full\x1b[31m")),
          true);
    const bounces_result r = f.run({"list", "--json", f.list.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<string> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    struct want {
        const char *key;
        string value;
    };
    const string real = string(realpath(f.list.path().c_str(), nullptr));
    const want first[] = {{"list", real},
                          {"file", "d1767225600.100"},
                          {"time", "2026-01-01T00:00:00Z"},
                          {"address", "joe@example.net"},
                          {"message", "123"},
                          {"sender", "\"joe smith\"@example.org"},
                          {"kind", "report"},
                          {"status", "5.1.1"},
                          {"reason", "userunknown"},
                          {"class", "hard"}};
    for (const want &w : first) {
        EXPECT_EQ(json_value(lines[0], w.key), w.value) << w.key << " in " << lines[0];
    }
    EXPECT_NE(json_value(lines[0], "diagnostic").find("Remote host said: 550 5.1.1"), string::npos);
    const want second[] = {{"list", real + "/digest"},
                           {"file", "d1767225601.200.1"},
                           {"address", "ann@example.com"},
                           {"message", "7"},
                           {"sender", ""},
                           {"kind", "bounce"},
                           {"status", "5.2.2"},
                           {"reason", "mailboxfull"},
                           {"class", "soft"},
                           {"diagnostic", "552 5.2.2 Mailbox full\x1b[31m"}};
    for (const want &w : second) {
        EXPECT_EQ(json_value(lines[1], w.key), w.value) << w.key << " in " << lines[1];
    }
    EXPECT_NE(lines[1].find("\\u001b[31m"), string::npos) << lines[1];
    // The table: one row per bounce under its directory's name, columns aligned, the
    // control byte shown, never raw.
    const bounces_result t = f.run({"list", f.list.path()});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.find('\x1b'), string::npos);
    EXPECT_NE(t.out.find("\\x1b[31m"), string::npos) << t.out;
    const std::vector<string> rows = lines_of(t.out);
    ASSERT_GE(rows.size(), 3u) << t.out;
    EXPECT_EQ(rows[0], f.list.path() + "/bounce:");
    EXPECT_EQ(rows[1].find("ADDRESS"), rows[2].find("joe@example.net")) << t.out;
    // list takes nothing.
    EXPECT_EQ(list_names(f.list.bounce_dir()).size(), 1u);
}

TEST(Bounces, TemporaryFilesAreListedApartAndNeverRead) {
    fixture f;
    f.put("D1767225600.5", "torn");
    const bounces_result r = f.run({"list", "--json", f.list.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<string> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(json_value(lines[0], "kind"), "temporary");
    EXPECT_EQ(json_value(lines[0], "file"), "D1767225600.5");
    EXPECT_EQ(json_value(lines[0], "message"), "null");
    EXPECT_LT(std::stol(json_value(lines[0], "age")), 60);
    const bounces_result t = f.run({"list", f.list.path()});
    EXPECT_NE(t.out.find("temporary files"), string::npos) << t.out;
    EXPECT_NE(t.out.find("D1767225600.5  age 0h0m"), string::npos) << t.out;
}

// Each kind of entry that is no bounce file: named on stderr, left in place, the run goes
// on with the others and ends with status 1.
TEST(Bounces, WhatIsNoBounceFileIsNamedAndLeft) {
    struct row {
        const char *name;
        std::function<void(const string &path)> make;
        const char *why;
    };
    const row rows[] = {
        {"d1.1", [](const string &p) { write_file(p, ""); }, "empty"},
        {"d1.2", [](const string &p) { write_file(p, "joe@example.net"); }, "no NUL byte"},
        {"d1.3",
         [](const string &p) {
             write_file(p, string("joe@example.net\0"
                                  "12",
                                  18));
         },
         "only one NUL byte"},
        {"d1.4", [](const string &p) { write_file(p, bounce_file("joe@x", "12a", "", "t")); },
         "a bad message number"},
        {"d1.5", [](const string &p) { write_file(p, bounce_file("joe@x", "", "", "t")); },
         "no message number"},
        {"d1.6", [](const string &p) { write_file(p, bounce_file("joe@x", "012", "", "t")); },
         "a bad message number"},
        {"d1.7",
         [](const string &p) {
             write_file(p, string("joe@x\0"
                                  "1\0Subject: x\n",
                                  19));
         },
         "no Return-Path line"},
        {"d1.8",
         [](const string &p) {
             write_file(p, string("joe@x\0"
                                  "1\0Return-Path: <a",
                                  22));
         },
         "no whole Return-Path line"},
        {"d1.9", [](const string &p) { EXPECT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
         "a symbolic link"},
        {"d1.10", [](const string &p) { EXPECT_EQ(mkdir(p.c_str(), 0755), 0); },
         "not a regular file"},
        {"d1.11", [](const string &p) { EXPECT_EQ(mkfifo(p.c_str(), 0644), 0); },
         "not a regular file"},
        {"notes.txt", [](const string &p) { write_file(p, bounce_file("a@b", "1", "", "t")); },
         "a name not of the form"},
        {"d12", [](const string &p) { write_file(p, bounce_file("a@b", "1", "", "t")); },
         "a name not of the form"},
        {"d1.2.3.4", [](const string &p) { write_file(p, bounce_file("a@b", "1", "", "t")); },
         "a name not of the form"},
    };
    fixture f;
    for (const row &r : rows) {
        r.make(f.list.bounce_dir() + "/" + r.name);
    }
    f.put("d2.1", bounce_file("good@example.net", "1", "", report_text("good@example.net", "550")));
    for (const char *cmd : {"list", "take"}) {
        SCOPED_TRACE(cmd);
        const bounces_result res = f.run({cmd, "--json", f.list.path()});
        EXPECT_EQ(res.status, 1) << res.err;
        for (const row &r : rows) {
            const string line = "tolva-bounces: warning: " + f.list.path() + "/bounce/" + r.name +
                                ": not a bounce file, left in place: " + r.why;
            EXPECT_NE(res.err.find(line), string::npos) << line << "\nin\n" << res.err;
        }
        ASSERT_EQ(json_lines(res.out).size(), 1u) << res.out;
        EXPECT_EQ(json_value(json_lines(res.out)[0], "address"), "good@example.net");
    }
    // take removed the good one only.
    EXPECT_EQ(list_names(f.list.bounce_dir()).size(), std::size(rows));
}

// A bounce counts once: stored twice by the delivery program's retries, taken again after a
// run that stopped before its removal, spelt with another case.
TEST(Bounces, TakeCountsOneBounceOnce) {
    fixture f;
    const string text = report_text("joe@example.net", "550 5.1.1 User unknown");
    f.put("d1767225600.1", bounce_file("joe@example.net", "5", "", text));
    f.put("d1767225660.2", bounce_file("joe@example.net", "5", "", text));
    f.put("d1767225700.3", bounce_file("JOE@example.net", "5", "", text));
    // Another message, and another text of the same message, are other bounces.
    f.put("d1767225800.4", bounce_file("joe@example.net", "6", "", text));
    f.put("d1767225900.5",
          bounce_file("joe@example.net", "5", "", report_text("joe@example.net", "552 full")));
    bounces_result r = f.run({"take", f.list.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(list_names(f.list.bounce_dir()).empty());
    f.put("d1767226000.6", bounce_file("joe@example.net", "5", "", text));
    r = f.run({"take", "--json", f.list.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_lines(r.out).size(), 1u) << "a taken file is printed, counted or not";
    r = f.run({"report", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<string> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(json_value(lines[0], "bounces"), "3");
    EXPECT_EQ(json_value(lines[0], "days"), "1");
    EXPECT_EQ(json_value(lines[0], "hard"), "2");
    EXPECT_EQ(json_value(lines[0], "soft"), "1");
    EXPECT_EQ(json_value(lines[0], "first"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(json_value(lines[0], "last"), "2026-01-01T00:05:00Z");
    EXPECT_EQ(json_value(lines[0], "reason"), "mailboxfull") << "the latest bounce's";
}

void set_age(const string &path, int64_t seconds) {
    const timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// Temporary files: a young one is never touched; an old whole one is entered unless its
// bounce is known (a file brought back under its temporary name after it was taken), then
// removed; an old torn one is removed.
TEST(Bounces, TakeDealsWithOldTemporaryFiles) {
    fixture f;
    const string text = report_text("joe@example.net", "550 5.1.1 User unknown");
    f.put("d1767225600.1", bounce_file("joe@example.net", "5", "", text));
    ASSERT_EQ(f.run({"take", f.list.path()}).status, 0);
    const int64_t hours = 3600;
    struct row {
        const char *name;
        string content;
        int64_t age;
        bool stays;
    };
    const row rows[] = {
        {"D1767225600.1", bounce_file("joe@example.net", "5", "", text), 37 * hours, false},
        {"D1767225601.2", bounce_file("ann@example.net", "5", "", text), 37 * hours, false},
        {"D1767225602.3", string("ann@exa", 7), 40 * hours, false},
        {"D1767225603.4", bounce_file("bob@example.net", "5", "", text), 35 * hours, true},
    };
    for (const row &r : rows) {
        f.put(r.name, r.content);
        set_age(f.list.bounce_dir() + "/" + r.name, r.age);
    }
    const bounces_result r = f.run({"take", "--json", f.list.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const row &w : rows) {
        EXPECT_EQ(access((f.list.bounce_dir() + "/" + w.name).c_str(), F_OK) == 0, w.stays)
            << w.name;
    }
    const std::vector<string> rep = json_lines(f.run({"report", "--json"}).out);
    ASSERT_EQ(rep.size(), 2u);
    EXPECT_EQ(json_value(rep[0], "address"), "ann@example.net");
    EXPECT_EQ(json_value(rep[0], "bounces"), "1");
    EXPECT_EQ(json_value(rep[1], "address"), "joe@example.net");
    EXPECT_EQ(json_value(rep[1], "bounces"), "1") << "the bounce that came back counts once";
}

// An old temporary name that is no file (a symbolic link, a FIFO) is named and left, like
// any entry that is no bounce file.
TEST(Bounces, OldTemporaryNamesThatAreNoFilesAreLeft) {
    fixture f;
    const string link = f.list.bounce_dir() + "/D1767225600.1";
    const string fifo = f.list.bounce_dir() + "/D1767225600.2";
    ASSERT_EQ(symlink("/etc/passwd", link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    set_age(link, 40 * 3600);
    set_age(fifo, 40 * 3600);
    const bounces_result r = f.run({"take", f.list.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    const string left = "tolva-bounces: warning: " + f.list.bounce_dir();
    EXPECT_EQ(r.err, left + "/D1767225600.1: not a bounce file, left in place: a symbolic link\n" +
                         left +
                         "/D1767225600.2: not a bounce file, left in place: not a regular file\n");
    EXPECT_EQ(list_names(f.list.bounce_dir()),
              (std::vector<string>{"D1767225600.1", "D1767225600.2"}));
}

// Old temporary files are removed only by the directory's owner: another user (root, here)
// leaves them and says so. The bounces are taken all the same.
TEST(Bounces, OnlyTheOwnerRemovesOldTemporaryFiles) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory away";
    }
    fixture f;
    f.put("D1767225600.1", "torn");
    set_age(f.list.bounce_dir() + "/D1767225600.1", 40 * 3600);
    f.put("d1767225600.2",
          bounce_file("a@example.net", "1", "", report_text("a@example.net", "550")));
    ASSERT_EQ(chown(f.list.bounce_dir().c_str(), 65534, 65534), 0);
    const bounces_result r = f.run({"take", f.list.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tolva-bounces: warning: " + f.list.bounce_dir() +
                         ": not its owner: temporary files left in place\n");
    EXPECT_EQ(list_names(f.list.bounce_dir()), std::vector<string>{"D1767225600.1"});
}

// A symbolic link in place of a bounce directory is not followed.
TEST(Bounces, BounceDirectoryLinksAreNotFollowed) {
    fixture f;
    temp_dir elsewhere;
    ASSERT_EQ(mkdir((elsewhere.path() + "/bounce").c_str(), 0755), 0);
    write_file(elsewhere.path() + "/bounce/d1.1", bounce_file("a@b.example", "1", "", "x"));
    ASSERT_EQ(rmdir(f.list.digest_bounce_dir().c_str()), 0);
    ASSERT_EQ(rmdir((f.list.path() + "/digest").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (f.list.path() + "/digest").c_str()), 0);
    const bounces_result r = f.run({"take", f.list.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unable to open " + f.list.path() + "/digest/bounce: "), string::npos)
        << r.err;
    EXPECT_EQ(list_names(elsewhere.path() + "/bounce").size(), 1u);
}

// The removal score: one count a day by the day's worst bounce, forgotten after the reset
// days, a candidate at the threshold; each flag changes its part of the rule.
TEST(Bounces, ReportScoresByTheRule) {
    fixture f;
    const int64_t day = 86400;
    const int64_t now = time(nullptr);
    const string hard = "550 5.1.1 User unknown";
    const string soft = "552 5.2.2 Mailbox full";
    int pid = 1;
    auto bounce = [&](const string &addr, int64_t days_ago, const string &reply) {
        ++pid;
        f.put(name_at(now - days_ago * day, pid),
              bounce_file(addr, std::to_string(pid), "", report_text(addr, reply)));
    };
    for (int d = 0; d < 5; ++d) {
        bounce("hard5@example.net", d, hard);  // 5 days hard: 5, a candidate
    }
    for (int d = 0; d < 10; ++d) {
        bounce("soft10@example.net", d, soft);   // 10 days soft: 5, a candidate
        bounce("sameday@example.net", 0, soft);  // 10 bounces on one day: 0.5
    }
    for (int d = 8; d < 13; ++d) {
        bounce("stale@example.net", d, hard);  // the last 8 days ago: forgotten
    }
    for (int d : {0, 1, 10, 11, 12, 13}) {
        bounce("gap@example.net", d, hard);  // 4 before a gap of 9 days, then 2: 2
    }
    ASSERT_EQ(f.run({"take", f.list.path()}).status, 0);
    struct row {
        std::vector<string> flags;
        std::map<string, std::pair<string, string>> want;  // address: score, candidate
    };
    const row rows[] = {
        {{},
         {{"hard5@example.net", {"5", "true"}},
          {"soft10@example.net", {"5", "true"}},
          {"sameday@example.net", {"0.5", "false"}},
          {"stale@example.net", {"0", "false"}},
          {"gap@example.net", {"2", "false"}}}},
        {{"--threshold", "2"}, {{"gap@example.net", {"2", "true"}}}},
        {{"--soft-weight=1"}, {{"soft10@example.net", {"10", "true"}}}},
        {{"--hard-weight", "2", "--reset-days", "30"},
         {{"stale@example.net", {"10", "true"}}, {"gap@example.net", {"12", "true"}}}},
    };
    for (const row &r : rows) {
        std::vector<string> args = {"report", "--json", "--list", f.list.path()};
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        const bounces_result res = f.run(args);
        ASSERT_EQ(res.status, 0) << res.err;
        for (const string &l : json_lines(res.out)) {
            const auto w = r.want.find(json_value(l, "address"));
            if (w == r.want.end()) {
                continue;
            }
            EXPECT_EQ(json_value(l, "score"), w->second.first) << l;
            EXPECT_EQ(json_value(l, "candidate"), w->second.second) << l;
        }
    }
    const bounces_result c = f.run({"report", "--candidates"});
    EXPECT_NE(c.out.find("hard5@example.net"), string::npos) << c.out;
    EXPECT_EQ(c.out.find("sameday@example.net"), string::npos) << c.out;
    EXPECT_NE(c.out.find("CANDIDATE"), string::npos) << c.out;
    // Another list's addresses stay out of a report of this one.
    list_dir other;
    EXPECT_EQ(f.run({"report", "--list", other.path()}).out, "");
}

TEST(Bounces, ForgetDropsAnAddressEverywhere) {
    fixture f;
    f.put("d1767225600.1",
          bounce_file("joe@example.net", "5", "", report_text("joe@example.net", "550")));
    f.put("d1767225600.2",
          bounce_file("ann@example.net", "5", "", report_text("ann@example.net", "550")));
    f.put("d1767225600.3",
          bounce_file("joe@example.net", "5", "", report_text("joe@example.net", "550")), true);
    ASSERT_EQ(f.run({"take", f.list.path()}).status, 0);
    const bounces_result r = f.run({"forget", "Joe@Example.NET", "nobody@example.net"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Joe@Example.NET: 2 bounces forgotten\nnobody@example.net: 0 bounces forgotten\n");
    const std::vector<string> rep = json_lines(f.run({"report", "--json"}).out);
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(json_value(rep[0], "address"), "ann@example.net");
}

TEST(Bounces, UsageErrorsEndWithStatus2) {
    fixture f;
    f.put("d1767225600.1",
          bounce_file("a@example.net", "1", "", report_text("a@example.net", "550 5.1.1")));
    const std::vector<std::vector<string>> rows = {
        {},
        {"lsit", f.list.path()},
        {"list"},
        {"list", "--db", "x", f.list.path()},
        {"take", "--jsn", f.list.path()},
        {"take", "--db"},
        // SQLite's names of a database that goes with the run: the records would be lost.
        {"take", "--db=", f.list.path()},
        {"take", "--db", ":memory:", f.list.path()},
        {"report", f.list.path()},
        {"report", "--threshold", "many"},
        {"forget"},
    };
    for (const auto &args : rows) {
        const bounces_result r = f.run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.err.rfind("tolva-bounces: usage: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(list_names(f.list.bounce_dir()), std::vector<string>{"d1767225600.1"});
}

// The database is the file named, whatever SQLite would make of the name: a URI of a
// database in memory is a file's name too, and take keeps the files it cannot enter.
TEST(Bounces, TheDatabaseIsTheFileNamed) {
    fixture f;
    f.put("d1767225600.1",
          bounce_file("a@example.net", "1", "", report_text("a@example.net", "550 5.1.1")));
    const string uri = "file:" + f.data.path() + "/h.db?mode=memory";
    const bounces_result r = run_bounces({"take", f.list.path()}, {{"TOLVA_BOUNCES_DB", uri}});
    EXPECT_EQ(r.status, 111) << r.err;
    EXPECT_EQ(list_names(f.list.bounce_dir()), std::vector<string>{"d1767225600.1"});
}

// Two runs at once over the same files (a timer overlapping a run by hand): every file taken
// once, none left, none counted twice.
TEST(Bounces, TwoTakesAtOnce) {
    fixture f;
    constexpr int files = 600;
    for (int i = 0; i < files; ++i) {
        const string a = "user" + std::to_string(i) + "@example.net";
        f.put(name_at(1767225600 + i, i), bounce_file(a, "1", "", report_text(a, "550 5.1.1")));
    }
    bounces_result a;
    bounces_result b;
    std::thread t1([&] { a = f.run({"take", "--json", f.list.path()}); });
    std::thread t2([&] { b = f.run({"take", "--json", f.list.path()}); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(list_names(f.list.bounce_dir()).empty());
    const std::vector<string> rep = json_lines(f.run({"report", "--json"}).out);
    EXPECT_EQ(rep.size(), static_cast<size_t>(files));
    for (const string &l : rep) {
        EXPECT_EQ(json_value(l, "bounces"), "1") << l;
    }
}

}  // namespace
