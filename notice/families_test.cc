// How the reader fares on a form nobody wrote a recognizer for: the corpus of real bounces
// is read once per family of its agents and providers (the family column of expected.tsv)
// with that family's own recognizers switched off, the forms that alone record one of the
// family's failed recipients (the readers every bounce shares stay on: the status part, the
// failure header, the paragraph form, the general reader). The table of what the rest still
// records is printed; any address it records that is no failed recipient of its message
// fails the check. Ordinary mail that is no bounce is read by the whole table and by every
// such table: it must record nothing and never count as a failure. TOLVA_CORPUS_VERBOSE=1
// lists each failed recipient a run no longer records.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"
#include "harness.h"
#include "text_table.h"

namespace {

using std::string;

struct message {
    string name;
    string text;  // LF line ends, as an agent delivers it
    string family;
    std::vector<std::set<string>> failed;  // each failed recipient's spellings, lower case
};

string read_text(const string &path) {
    return notice_line_ends(read_file(path), false);
}

std::vector<message> corpus() {
    const char *env = getenv("TOLVA_BOUNCES");
    const string dir = env ? string(env) : string(TOLVA_SOURCE_DIR) + "/tests/bounces";
    std::map<string, message> by_name;
    for (const string &row : table_split(read_text(dir + "/expected.tsv"), '\n')) {
        const std::vector<string> f = table_split(row, '\t');
        if (row.empty() || row[0] == '#' || f.size() < 5) {
            continue;
        }
        message &m = by_name[f[0]];
        m.name = f[0];
        m.family = f[4].empty() ? m.family : f[4];
        if (f[1] == "failed") {
            std::set<string> s{table_lower(f[2])};
            for (const string &o : table_split(f[3], ',')) {
                if (!o.empty()) {
                    s.insert(table_lower(o));
                }
            }
            m.failed.push_back(s);
        }
    }
    std::vector<message> out;
    for (auto &[name, m] : by_name) {
        m.text = read_text(dir + "/messages/" + name);
        out.push_back(m);
    }
    return out;
}

std::vector<string> read_with(const std::vector<const notice_form *> &forms, const string &msg,
                              notice_kind *kind) {
    std::vector<char> buf(msg.begin(), msg.end());
    notice_findings f;
    EXPECT_GE(notice_read_with(forms.data(), static_cast<uint32_t>(forms.size()), buf.data(),
                               static_cast<uint32_t>(buf.size()), notice_collect, &f, &f.kind),
              0);
    *kind = f.kind;
    std::vector<string> out;
    for (const string &a : f.addrs) {
        out.push_back(table_lower(a));
    }
    return out;
}

bool shared(const string &name) {
    return name == "status" || name == "failed-header" || name == "paragraphs" ||
           name == "general" || name == "feedback" || name == "autoreply";
}

std::vector<const notice_form *> all_forms() {
    return std::vector<const notice_form *>(notice_forms, notice_forms + notice_forms_count);
}

// The family's own recognizers: each form not shared that, alone, records a failed
// recipient of one of the family's messages.
std::set<string> recognizers(const std::vector<message> &msgs, const string &family) {
    std::set<string> out;
    for (uint32_t i = 0; i < notice_forms_count; ++i) {
        const notice_form *f = notice_forms[i];
        if (shared(f->name)) {
            continue;
        }
        for (const message &m : msgs) {
            if (m.family != family || out.count(f->name) > 0) {
                continue;
            }
            notice_kind kind = notice_kind::none;
            for (const string &a : read_with({f}, m.text, &kind)) {
                for (const std::set<string> &r : m.failed) {
                    if (r.count(a) > 0) {
                        out.insert(f->name);
                    }
                }
            }
        }
    }
    return out;
}

const char *const ordinary[] = {
    "ordinary-reply.eml",      "ordinary-post-quoting-bounce.eml", "ordinary-autoreply.eml",
    "ordinary-newsletter.eml", "ordinary-forwarded-status.eml",    "ordinary-5xx-body.eml",
};

TEST(NoticeFamilies, EachRecognizerOff) {
    const std::vector<message> msgs = corpus();
    const bool verbose = getenv("TOLVA_CORPUS_VERBOSE") != nullptr;
    ASSERT_FALSE(msgs.empty()) << "no corpus";
    std::map<string, int> failed_of;
    for (const message &m : msgs) {
        failed_of[m.family] += static_cast<int>(m.failed.size());
    }
    printf("%-18s %6s %8s %6s %5s  %s\n", "family", "failed", "recorded", "%", "false",
           "recognizers off");
    int all_failed = 0;
    int all_found = 0;
    int all_false = 0;
    for (const auto &[family, count] : failed_of) {
        if (count == 0) {
            continue;
        }
        const std::set<string> off = recognizers(msgs, family);
        std::vector<const notice_form *> forms;
        for (const notice_form *f : all_forms()) {
            if (off.count(f->name) == 0) {
                forms.push_back(f);
            }
        }
        int found = 0;
        int wrong = 0;
        for (const message &m : msgs) {
            notice_kind kind = notice_kind::none;
            const std::vector<string> got = read_with(forms, m.text, &kind);
            for (const string &a : got) {
                bool ok = false;
                for (const std::set<string> &r : m.failed) {
                    ok = ok || r.count(a) > 0;
                }
                if (!ok) {
                    ++wrong;
                    ADD_FAILURE() << family << " off: " << m.name << " recorded " << a;
                }
            }
            if (m.family != family) {
                continue;
            }
            for (const std::set<string> &r : m.failed) {
                bool hit = false;
                for (const string &a : got) {
                    hit = hit || r.count(a) > 0;
                }
                found += hit ? 1 : 0;
                if (!hit && verbose) {
                    printf("miss\t%s\t%s\t%s\n", family.c_str(), m.name.c_str(),
                           r.begin()->c_str());
                }
            }
        }
        string names;
        for (const string &n : off) {
            names += (names.empty() ? "" : " ") + n;
        }
        printf("%-18s %6d %8d %5.1f %5d  %s\n", family.c_str(), count, found, 100.0 * found / count,
               wrong, names.empty() ? "(none of its own)" : names.c_str());
        all_failed += count;
        all_found += found;
        all_false += wrong;
        for (const char *name : ordinary) {
            notice_kind kind = notice_kind::none;
            EXPECT_EQ(read_with(forms, notice_fixture(name), &kind), std::vector<string>{})
                << name << " with " << family << " off";
        }
    }
    printf(
        "each family's recognizers off: failed recipients %d, recorded %d (%.1f %%), false "
        "addresses %d\n",
        all_failed, all_found, 100.0 * all_found / all_failed, all_false);
}

TEST(NoticeFamilies, OrdinaryMail) {
    for (const char *name : ordinary) {
        for (const bool crlf : {false, true}) {
            const notice_findings f =
                notice_findings_of(notice_line_ends(notice_fixture(name), crlf), true);
            EXPECT_EQ(f.addrs, std::vector<string>{}) << name << (crlf ? " (CRLF)" : "");
            EXPECT_NE(f.kind, notice_kind::failure) << name << (crlf ? " (CRLF)" : "");
        }
    }
}

}  // namespace
