// What tolva-bounces reads out of real bounces, through the path they take: each message of
// the corpus (tests/bounces/, or where TOLVA_BOUNCES says) is delivered by the built
// tolva-receipt to a list with the dsn file, at the report address and, for a message with
// one failed recipient, at that recipient's addressed return address; then
// `tolva-bounces list --json` reads the stored files. The reason and class of each failed
// recipient are held against expected.tsv, whose reason and hard columns are the peer parser
// Sisimai's reading: the figures are printed, with each disagreement when
// TOLVA_CORPUS_VERBOSE=1. The floors catch a reader that got worse; where the two disagree,
// the message decides, and the peer is not always right.
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounces_run.h"
#include "harness.h"
#include "text_table.h"

namespace {

using std::string;

constexpr double floor_class = 91;
constexpr double floor_reason = 81;

struct want {
    string message;
    std::vector<string> spellings;  // the recipient first
    string reason;
    string klass;
};

string corpus_dir() {
    const char *e = getenv("TOLVA_BOUNCES");
    return e && *e ? string(e) : source_dir() + "/tests/bounces";
}

// The message as an agent delivers it: LF line ends.
string delivered(const string &raw) {
    string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            continue;
        }
        out += raw[i];
    }
    return out;
}

// The records tolva-bounces lists after one delivery at action (after "list-return-").
std::vector<string> records_after(const string &message, const string &action) {
    list_dir list;
    write_file(list.path() + "/dsn", "");
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", ""}, {"LOCAL", "list-return-" + action}, {"DEFAULT", action}};
    opt.input = message;
    const run_result d = run_program(opt);
    EXPECT_EQ(d.status, 0) << action << ": " << d.err;
    const bounces_result r = run_bounces({"list", "--json", list.path()}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
}

struct tally {
    int rows = 0;
    int stored = 0;
    int klass = 0;
    int reason = 0;
    int mute = 0;  // stored with nothing but the header and the address: no reason to read
};

void held_against(const want &w, const std::vector<string> &records, const char *path, tally *t,
                  bool verbose) {
    ++t->rows;
    for (const string &rec : records) {
        const string addr = table_lower(json_value(rec, "address"));
        bool same = false;
        for (const string &s : w.spellings) {
            same = same || table_lower(s) == addr;
        }
        if (!same) {
            continue;
        }
        ++t->stored;
        const string reason = json_value(rec, "reason");
        const string klass = json_value(rec, "class");
        t->mute += json_value(rec, "diagnostic").empty() && reason == "undefined";
        t->klass += klass == w.klass;
        t->reason += reason == w.reason;
        if (verbose && (klass != w.klass || reason != w.reason)) {
            printf("  %s %s %s: got %s/%s status %s, want %s/%s: %s\n", path, w.message.c_str(),
                   w.spellings[0].c_str(), reason.c_str(), klass.c_str(),
                   json_value(rec, "status").c_str(), w.reason.c_str(), w.klass.c_str(),
                   json_value(rec, "diagnostic").substr(0, 160).c_str());
        }
        return;
    }
}

TEST(BouncesCorpus, ReasonAndClassAgreeWithThePeer) {
    const string dir = corpus_dir();
    FILE *f = fopen((dir + "/expected.tsv").c_str(), "r");
    if (!f) {
        GTEST_SKIP() << "no corpus at " << dir;
    }
    std::map<string, std::vector<want>> by_message;
    char buf[8192];
    while (fgets(buf, sizeof buf, f)) {
        string line(buf);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<string> col = table_split(line, '\t');
        if (col.size() < 8 || col[1] != "failed") {
            continue;
        }
        want w{col[0], {col[2]}, col[5], ""};
        for (const string &s : table_split(col[3], ',')) {
            if (!s.empty()) {
                w.spellings.push_back(s);
            }
        }
        w.klass = col[6] == "1"                                                   ? "hard"
                  : col[6] == "0" && !w.reason.empty() && w.reason != "undefined" ? "soft"
                                                                                  : "unknown";
        by_message[col[0]].push_back(w);
    }
    fclose(f);
    const char *v = getenv("TOLVA_CORPUS_VERBOSE");
    const bool verbose = v && *v && string(v) != "0";
    tally report;
    tally addressed;
    for (const auto &[name, wants] : by_message) {
        const string message = delivered(read_file(dir + "/messages/" + name));
        const std::vector<string> at_report = records_after(message, "1-");
        for (const want &w : wants) {
            held_against(w, at_report, "report", &report, verbose);
        }
        if (wants.size() == 1) {
            const string &r = wants[0].spellings[0];
            const size_t at = r.rfind('@');
            const string action = "1-" + r.substr(0, at) + "=" + r.substr(at + 1);
            held_against(wants[0], records_after(message, action), "addressed", &addressed,
                         verbose);
        }
    }
    for (const auto &[what, t] : {std::pair<const char *, tally>{"report address", report},
                                  {"addressed return address", addressed}}) {
        printf(
            "%s: %d failed recipients, %d stored; class agrees on %d (%.1f %%), reason on %d "
            "(%.1f %%); %d stored without a word on the failure\n",
            what, t.rows, t.stored, t.klass, t.stored ? 100.0 * t.klass / t.stored : 0.0, t.reason,
            t.stored ? 100.0 * t.reason / t.stored : 0.0, t.mute);
    }
    ASSERT_GT(report.stored, 0);
    ASSERT_GT(addressed.stored, 0);
    // Floors under the figures reached, so that a change that reads worse fails here.
    EXPECT_GE(100.0 * report.klass / report.stored, floor_class);
    EXPECT_GE(100.0 * report.reason / report.stored, floor_reason);
    EXPECT_GE(100.0 * addressed.klass / addressed.stored, floor_class);
    EXPECT_GE(100.0 * addressed.reason / addressed.stored, floor_reason);
}

}  // namespace
