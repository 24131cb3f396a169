// Many deliveries at once into one list, and big or hostile input on every path: every run
// ends as specified, every stored bounce holds exactly its message, nothing is left half
// written, and the peak memory of a run stays within a small multiple of its input (a
// memory-safety bound, not a speed figure).
#include <stdint.h>

#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;
using namespace std::string_literals;

constexpr size_t mib = 1 << 20;

const string cap_line = "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n";

string rec_line(const string &addr, uint32_t num) {
    return "tolva-receipt: info: " + addr + ": bounce " + std::to_string(num) + ": \n";
}

// A stored bounce with a numeric message number.
string bounce_file(const string &addr, uint32_t num, const string &sender, const string &text) {
    return ::bounce_file(addr, std::to_string(num), sender, text);
}

run_options opts(const list_dir &list, const string &sender, const string &action,
                 const string &input, bool measure = false) {
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", "list-return-" + action}, {"DEFAULT", action}};
    opt.input = input;
    opt.measure_rss = measure;
    return opt;
}

// Deterministic bytes of every value, NUL and newline included.
string random_bytes(size_t n, uint64_t seed) {
    string out(n, '\0');
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 56);
    }
    return out;
}

// All runs started together: each thread waits until every one is ready to fork.
std::vector<run_result> run_at_once(const std::vector<run_options> &runs) {
    std::vector<run_result> results(runs.size());
    std::latch start(static_cast<std::ptrdiff_t>(runs.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = run_program(runs[i]);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    return results;
}

// The message number of a stored bounce: the field after the first NUL.
uint32_t stored_number(const string &file) {
    const size_t a = file.find('\0');
    const size_t b = file.find('\0', a + 1);
    if (a == string::npos || b == string::npos) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(std::stoul(file.substr(a + 1, b - a - 1)));
}

string numbered_message(uint32_t num) {
    // Lengths differ from message to message and span several write pieces, so a store
    // that mixed up or cut short two concurrent files would show.
    string m = "From: mailer@x\nSubject: failure " + std::to_string(num) + "\n\n";
    const size_t size = 9000 + 700 * (num % 29);
    while (m.size() < size) {
        m += "message " + std::to_string(num) + " returned line\n";
    }
    return m;
}

void print_rss(const char *what, const run_result &r) {
    std::printf("[ rss      ] %s: peak %ld KiB\n", what, r.max_rss_kb);
}

// Not under the sanitizer: its quarantine keeps every outgrown buffer of a growing string.
void expect_rss_bound(const run_result &r, size_t input_size) {
    if (program_sanitized()) {
        return;
    }
    const long bound_kb = static_cast<long>((4 * input_size + 16 * mib) / 1024);
    EXPECT_GT(r.max_rss_kb, 0);
    EXPECT_LT(r.max_rss_kb, bound_kb) << "input of " << input_size << " bytes";
}

// Forty bounces for one list at the same moment: forty files under distinct names, each
// holding its own message whole.
TEST(Stress, FortyAtOnceAllStored) {
    list_dir list;
    std::vector<run_options> runs;
    for (uint32_t n = 1; n <= 40; ++n) {
        runs.push_back(opts(list, "joe@x", std::to_string(n) + "-joe=host", numbered_message(n)));
    }
    const std::vector<run_result> res = run_at_once(runs);
    for (uint32_t n = 1; n <= 40; ++n) {
        EXPECT_EQ(res[n - 1].status, 0) << "message " << n << ": " << res[n - 1].err;
        EXPECT_EQ(res[n - 1].err, rec_line("joe@host", n)) << "message " << n;
    }
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 40u);
    std::map<uint32_t, string> by_number;
    for (const string &name : names) {
        EXPECT_EQ(name[0], 'd') << name;
        const string file = read_file(list.bounce_dir() + "/" + name);
        const uint32_t n = stored_number(file);
        EXPECT_TRUE(by_number.emplace(n, name).second) << "message " << n << " stored twice";
        EXPECT_EQ(file, bounce_file("joe@host", n, "joe@x", numbered_message(n))) << name;
    }
    EXPECT_EQ(by_number.size(), 40u);
}

// Two hundred at once with 30 entries already there: the count takes no lock, so the cap
// may be passed, but every run ends with 0, either stored whole or dropped with the cap's
// line, and no temporary file is left.
TEST(Stress, TwoHundredNearTheCap) {
    list_dir list;
    for (int i = 0; i < 30; ++i) {
        write_file(list.bounce_dir() + "/old" + std::to_string(i), "x");
    }
    std::vector<run_options> runs;
    for (uint32_t n = 1; n <= 200; ++n) {
        runs.push_back(opts(list, "joe@x", std::to_string(n) + "-joe=host", numbered_message(n)));
    }
    const std::vector<run_result> res = run_at_once(runs);
    std::map<uint32_t, bool> want_stored;
    for (uint32_t n = 1; n <= 200; ++n) {
        const run_result &r = res[n - 1];
        EXPECT_EQ(r.status, 0) << "message " << n << ": " << r.err;
        if (r.err == rec_line("joe@host", n)) {
            want_stored[n] = true;
        } else {
            EXPECT_EQ(r.err, rec_line("joe@host", n) + cap_line) << "message " << n;
        }
    }
    std::map<uint32_t, bool> stored;
    for (const string &name : list_names(list.bounce_dir())) {
        if (name.compare(0, 3, "old") == 0) {
            continue;
        }
        ASSERT_EQ(name[0], 'd') << "left behind: " << name;
        const string file = read_file(list.bounce_dir() + "/" + name);
        const uint32_t n = stored_number(file);
        EXPECT_TRUE(stored.emplace(n, true).second) << "message " << n << " stored twice";
        EXPECT_EQ(file, bounce_file("joe@host", n, "joe@x", numbered_message(n))) << name;
    }
    EXPECT_EQ(stored, want_stored);
    // A run sees the cap only once 20 others have created their files.
    EXPECT_GE(stored.size(), 20u);
    std::printf("[ stress   ] 200 at once over 30 entries: %zu stored\n", stored.size());
}

// The cap is counted before the store and takes no lock, so runs at once pass it together:
// a run that counted 49 entries stores even if every other run in flight stores too. The
// entries can therefore exceed the cap, but by no more than the number of runs at once,
// however many runs there are in all. Here 50 workers each deliver 4 bounces one after the
// other (200 runs, never more than 50 at once) into a directory of 45 entries: without the
// cap 245 entries, with it at most 49 + 50. Every run ends with 0, stored whole or dropped
// with the cap's line. Where strace runs, every open waits 0.1 s first, so that runs overlap
// between their count and their new file, as slow disks and NFS make them.
TEST(Stress, CapOvershootBoundedByRunsAtOnce) {
    constexpr uint32_t workers = 50;
    constexpr uint32_t each = 4;
    constexpr size_t present = 45;
    const bool slow = have_strace();
    list_dir list;
    for (size_t i = 0; i < present; ++i) {
        write_file(list.bounce_dir() + "/old" + std::to_string(i), "x");
    }
    std::vector<run_result> res(workers * each);
    std::latch start(workers);
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            for (uint32_t k = 0; k < each; ++k) {
                const uint32_t n = 1 + w * each + k;
                run_options opt =
                    opts(list, "joe@x", std::to_string(n) + "-joe=host", numbered_message(n));
                if (slow) {
                    opt.wrapper = strace_wrapper({"inject=openat:delay_enter=100000"});
                }
                res[n - 1] = run_program(opt);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    size_t dropped = 0;
    for (uint32_t n = 1; n <= workers * each; ++n) {
        const run_result &r = res[n - 1];
        EXPECT_EQ(r.status, 0) << "message " << n << ": " << r.err;
        if (r.err != rec_line("joe@host", n)) {
            EXPECT_EQ(r.err, rec_line("joe@host", n) + cap_line) << "message " << n;
            ++dropped;
        }
    }
    const auto names = list_names(list.bounce_dir());
    size_t stored = 0;
    for (const string &name : names) {
        if (name.compare(0, 3, "old") == 0) {
            continue;
        }
        ASSERT_EQ(name[0], 'd') << "left behind: " << name;
        const string file = read_file(list.bounce_dir() + "/" + name);
        EXPECT_EQ(file, bounce_file("joe@host", stored_number(file), "joe@x",
                                    numbered_message(stored_number(file))))
            << name;
        ++stored;
    }
    EXPECT_EQ(stored + dropped, size_t{workers * each});
    EXPECT_GE(names.size(), 50u) << "the cap was never reached";
    EXPECT_LE(names.size(), 49u + workers) << "more over the cap than runs at once";
    std::printf("[ stress   ] %u workers, %u runs each, over %zu entries%s: %zu entries after\n",
                workers, each, present, slow ? " (opens delayed)" : "", names.size());
}

// Big addressed bounces of random bytes (NULs and long lines among them) are stored byte
// for byte, and a run holds about one copy of the message.
TEST(Stress, BigAddressedBounce) {
    for (const size_t size : {1 * mib, 8 * mib, 64 * mib}) {
        SCOPED_TRACE(size);
        list_dir list;
        const string msg = random_bytes(size, 0x9e3779b97f4a7c15ull + size);
        const run_result r = run_program(opts(list, "joe@x", "123-joe=host", msg, true));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, rec_line("joe@host", 123));
        const auto names = list_names(list.bounce_dir());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(read_file(list.bounce_dir() + "/" + names[0]) ==
                    bounce_file("joe@host", 123, "joe@x", msg))
            << "stored bytes differ";
        const string what = "addressed bounce " + std::to_string(size / mib) + " MiB";
        print_rss(what.c_str(), r);
        expect_rss_bound(r, size);
    }
}

// Hostile input on each path: one 8 MiB line without a newline, random bytes with NULs, an
// 8 MiB failure address, NULs inside a report.
TEST(Stress, HostileInput) {
    const string line8(8 * mib, 'a');
    const string noise = random_bytes(mib, 12345);
    string noise_line = noise;  // no newline: one paragraph line, NULs kept
    for (char &c : noise_line) {
        c = c == '\n' ? '\0' : c;
    }
    const string header = "From: MAILER-DAEMON@x\nSubject: failure\n\n";
    const string intro = "Hi. This is the mail system at x.\n\n";
    const string close = "--- Below this line is a copy of the message.\n\n";
    const string long_addr(8 * mib, 'b');
    const string nul_failure = "<c@y>:\n" + noise_line + "\n\n";
    const string receipt_line = "tolva-receipt: info: list@host: receipt 42: \n";
    const string trash = "tolva-receipt: info: trash address\n";
    struct row {
        const char *label;
        const char *sender;
        const char *action;
        string input;
        string err;
        string stored;  // the one bounce file wanted, or empty for none
    };
    const row rows[] = {
        {"receipt: 8 MiB line", "list-return-42@host", "receipt", line8, receipt_line, ""},
        {"bounce: 8 MiB line", "joe@x", "123-joe=host", line8, rec_line("joe@host", 123),
         bounce_file("joe@host", 123, "joe@x", line8)},
        {"report: 8 MiB line", "joe@x", "123-", line8, trash, ""},
        {"receipt: random bytes", "list-return-42@host", "receipt", noise, receipt_line, ""},
        {"bounce: random bytes", "joe@x", "123-joe=host", noise, rec_line("joe@host", 123),
         bounce_file("joe@host", 123, "joe@x", noise)},
        {"report: random bytes", "joe@x", "123-", noise, trash, ""},
        // The recorder line and the file carry the whole address, however long.
        {"report: 8 MiB address", "joe@x", "123-",
         header + intro + "<" + long_addr + ">:\n\n" + close, rec_line(long_addr, 123),
         bounce_file(long_addr, 123, "joe@x", header + intro + "<" + long_addr + ">:\n\n")},
        // An address with a NUL is skipped; NULs elsewhere are stored as they are.
        {"report: NULs", "joe@x", "123-",
         header + intro + "<a\0b@y>:\nx\n\n"s + nul_failure + close, rec_line("c@y", 123),
         bounce_file("c@y", 123, "joe@x", header + intro + nul_failure)},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.label);
        list_dir list;
        const run_result r = run_program(opts(list, c.sender, c.action, c.input, true));
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
        EXPECT_TRUE(r.err == c.err)
            << "stderr of " << r.err.size() << " bytes: " << r.err.substr(0, 200);
        const auto names = list_names(list.bounce_dir());
        if (c.stored.empty()) {
            EXPECT_TRUE(names.empty());
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(read_file(list.bounce_dir() + "/" + names[0]) == c.stored)
                << "stored bytes differ";
        }
        print_rss(c.label, r);
        expect_rss_bound(r, c.input.size());
    }
}

// A report listing 10,000 failures: the first 50 are stored, each with its own paragraph,
// under the plain name and then .1 to .49; the 51st is recorded and then the cap ends the
// run.
TEST(Stress, ReportOfTenThousandFailures) {
    const string header = "From: MAILER-DAEMON@x\nSubject: failure\n\n";
    const string intro = "Hi. This is the mail system at x.\n\n";
    string report = header + intro;
    auto failure = [](int i) {
        return "<u" + std::to_string(i) + "@y>:\nmailbox " + std::to_string(i) + " full\n\n";
    };
    for (int i = 0; i < 10000; ++i) {
        report += failure(i);
    }
    report += "--- Below this line is a copy of the message.\n\nbody\n";
    list_dir list;
    const run_result r = run_program(opts(list, "joe@x", "123-", report, true));
    EXPECT_EQ(r.status, 0);
    string want;
    for (int i = 0; i <= 50; ++i) {
        want += rec_line("u" + std::to_string(i) + "@y", 123);
    }
    EXPECT_EQ(r.err, want + cap_line);
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 50u);
    std::map<string, int> by_name;
    for (const string &n : names) {
        const size_t dot = n.find('.');
        const size_t dot2 = n.find('.', dot + 1);
        by_name[n] = dot2 == string::npos ? 0 : std::stoi(n.substr(dot2 + 1));
    }
    for (const auto &[name, k] : by_name) {
        EXPECT_EQ(
            read_file(list.bounce_dir() + "/" + name),
            bounce_file("u" + std::to_string(k) + "@y", 123, "joe@x", header + intro + failure(k)))
            << name;
    }
    std::map<int, int> seen;
    for (const auto &[name, k] : by_name) {
        ++seen[k];
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(seen.begin()->first, 0);
    EXPECT_EQ(seen.rbegin()->first, 49);
    print_rss("report of 10,000 failures", r);
    expect_rss_bound(r, report.size());
}

}  // namespace

// A big report header followed by many failure paragraphs that are skipped (a NUL in the
// address): each skipped paragraph must cost its own size, not the header's, or such a
// report keeps the process busy for hours and the harness kills it.
TEST(Stress, SkippedFailuresAfterABigHeader) {
    // Copying the header once per paragraph would move 16 TB here: hours, not a second.
    const string header = "Subject: " + string(16u << 20, 'x') + "\n\n";
    const string intro = "Hi. This is the mail system.\n\n";
    string report = header + intro;
    for (int i = 0; i < 1000000; ++i) {
        report += string("<u\0v>:\n\n", 8);
    }
    report += "<last@y>:\nno\n\n--- end\n\n";
    list_dir list;
    run_options o = opts(list, "joe@x", "123-", report, false);
    o.timeout_s = 60;
    const run_result r = run_program(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, rec_line("last@y", 123));
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]),
              bounce_file("last@y", 123, "joe@x", header + intro + "<last@y>:\nno\n\n"));
}
