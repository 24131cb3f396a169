// The reader on a corpus of real bounces, when it is there: each message of
// bounces/messages/ is read by the table, as it is stored and with its line ends made LF as
// an agent delivers it, and what it records is held against bounces/expected.tsv. Any
// recorded address that is not a failed recipient of that message fails the test; recall is
// printed. The corpus is tests/bounces/ of the repository, or where TOLVA_BOUNCES says.
// TOLVA_CORPUS_VERBOSE=1 lists each miss and each wrong address. Read again only for what the
// message was, as the addressed return address reads it, no message with a failed recipient may
// come out as a plain non-failure.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notice.h"
#include "text_table.h"

namespace {

using std::string;

bool read_file(const string &name, string *out) {
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) {
        return false;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
    }
    fclose(f);
    return true;
}

struct recipient {
    string klass;
    std::set<string> spellings;  // lower case
    string family;
};

struct outcome {
    std::vector<string> addrs;
    notice_kind kind = notice_kind::none;
    int result = 0;
};

void collect(void *ctx, const char *addr, uint32_t n, const notice_span * /*blocks*/,
             uint32_t /*count*/) {
    static_cast<std::vector<string> *>(ctx)->emplace_back(addr, n);
}

outcome read_message(const string &msg) {
    outcome o;
    std::vector<char> buf(msg.begin(), msg.end());
    o.result =
        notice_read(buf.data(), static_cast<uint32_t>(buf.size()), collect, &o.addrs, &o.kind);
    return o;
}

string corpus_dir() {
    const char *env = getenv("TOLVA_BOUNCES");
    return env ? string(env) : string(TOLVA_SOURCE_DIR) + "/tests/bounces";
}

TEST(NoticeCorpus, RealBounces) {
    const string dir = corpus_dir();
    string tsv;
    ASSERT_TRUE(read_file(dir + "/expected.tsv", &tsv)) << "no corpus at " << dir;
    const bool verbose = getenv("TOLVA_CORPUS_VERBOSE") != nullptr;
    std::map<string, std::vector<recipient>> expected;
    for (const string &row : table_split(tsv, '\n')) {
        if (row.empty() || row[0] == '#') {
            continue;
        }
        const std::vector<string> f = table_split(row, '\t');
        ASSERT_GE(f.size(), 3u) << row;
        recipient r{f[1], {table_lower(f[2])}, f.size() > 4 ? f[4] : ""};
        if (f.size() > 3 && !f[3].empty()) {
            for (const string &o : table_split(f[3], ',')) {
                r.spellings.insert(table_lower(o));
            }
        }
        expected[f[0]].push_back(r);
    }
    for (const bool lf : {false, true}) {
        int failed_rows = 0;
        int found = 0;
        int false_addresses = 0;
        int non_failures = 0;
        int messages = 0;
        int plain_non_failures = 0;
        int non_failure_messages = 0;
        for (const auto &[name, rows] : expected) {
            string msg;
            ASSERT_TRUE(read_file(dir + "/messages/" + name, &msg)) << name;
            ++messages;
            if (lf) {
                string t;
                for (size_t i = 0; i < msg.size(); ++i) {
                    if (!(msg[i] == '\r' && i + 1 < msg.size() && msg[i + 1] == '\n')) {
                        t += msg[i];
                    }
                }
                msg = t;
            }
            const outcome o = read_message(msg);
            ASSERT_GE(o.result, 0) << name;
            std::set<string> got;
            for (const string &a : o.addrs) {
                got.insert(table_lower(a));
            }
            bool any_failed = false;
            for (const recipient &r : rows) {
                if (r.klass != "failed") {
                    continue;
                }
                any_failed = true;
                ++failed_rows;
                bool hit = false;
                for (const string &s : r.spellings) {
                    hit = hit || got.count(s) > 0;
                }
                found += hit ? 1 : 0;
                if (!hit && verbose && !lf) {
                    printf("miss\t%s\t%s\t%s\n", name.c_str(), r.spellings.begin()->c_str(),
                           r.family.c_str());
                }
            }
            // Asked only what the message was, as the addressed return address asks: a
            // failure taken for a plain non-failure would drop an addressed bounce.
            notice_kind kind = notice_kind::none;
            std::vector<char> buf(msg.begin(), msg.end());
            ASSERT_GE(
                notice_read(buf.data(), static_cast<uint32_t>(buf.size()), nullptr, nullptr, &kind),
                0)
                << name;
            const bool plain = kind != notice_kind::none && kind != notice_kind::failure;
            if (any_failed) {
                EXPECT_FALSE(plain) << name << (lf ? " (LF)" : "") << ": a failure taken for "
                                    << notice_kind_text(kind);
            } else {
                ++non_failure_messages;
                plain_non_failures += plain ? 1 : 0;
                if (!plain && verbose && !lf) {
                    printf("not told\t%s\n", name.c_str());
                }
            }
            for (const string &a : got) {
                bool ok = false;
                for (const recipient &r : rows) {
                    ok = ok || (r.klass == "failed" && r.spellings.count(a) > 0);
                }
                if (ok) {
                    continue;
                }
                if (any_failed) {
                    ++false_addresses;
                } else {
                    ++non_failures;
                }
                ADD_FAILURE() << name << (lf ? " (LF)" : "") << ": recorded " << a
                              << (any_failed ? ", no failed recipient of it"
                                             : ", which reports no failure");
            }
        }
        printf(
            "corpus%s: messages %d, failed recipients %d, recorded %d (recall %.1f %%), "
            "false addresses %d, non-failures %d; messages of no failure told apart %d of %d\n",
            lf ? " (LF line ends)" : "", messages, failed_rows, found,
            failed_rows ? 100.0 * found / failed_rows : 0.0, false_addresses, non_failures,
            plain_non_failures, non_failure_messages);
    }
}

}  // namespace
