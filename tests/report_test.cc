// Bounce reports through the executable: the paragraph parser, its trash ends, and the
// store of each recorded failure (header + intro + failure paragraph) under dT.P, dT.P.1, ...

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

// Runs the program on whole bounce reports and compares its exit status, its standard error and
// its stored files with exact expected text. The constants and small builders produce report
// paragraphs, each closed by an empty line, and also the log lines and file contents expected for
// them. Tests either fill a report_case and pass it to check, which starts with a fresh list
// directory, or set up a directory themselves when the cap of 50 entries matters. The texts are
// compared byte for byte, so a change to a builder shifts input and expectation together.
const string trash = "tolva-receipt: info: trash address\n";
const string cap_line = "tolva-receipt: info: max bounces exceeded: bounce will not be saved\n";

const string header = "Return-Path: <>\nFrom: MAILER-DAEMON@host\nSubject: failure notice\n\n";
// The parser must see a paragraph beginning with the 15 bytes "Hi. This is the" before it looks
// for failures. The cases below cut the text to 14 bytes, or lower the case of one letter, and
// then expect trash.
const string intro =
    "Hi. This is the mailer program at host.\nI'm afraid I wasn't able to deliver your "
    "message\nto the following addresses.\n\n";
const string closing = "--- Below this line is a copy of the message.\n\n";
// Stands after the closing paragraph, where the run has already ended, so it must add nothing to
// the log or the store.
const string copy = "Return-Path: <list-return-5-@host>\nSubject: hello\n\nhello\n";

// The blank before the newline belongs to the expected line. An empty addr is legal and leaves
// nothing between the two colons.
string rec(const string &addr) {
    return "tolva-receipt: info: " + addr + ": bounce 5: \n";
}

// The address is the first line without its first byte and its last two: "<joe@host>:" has 11
// bytes, which leaves the 8 of "joe@host".
string failure(const string &addr) {
    return "<" + addr + ">:\nSorry, no mailbox here by that name.\n\n";
}

// A report's bounce: number 5, the empty sender.
string report_bounce(const string &addr, const string &text) {
    return bounce_file(addr, "5", "", text);
}

// DEFAULT is "5-", with no address after the hyphen, so the addresses have to come from the report
// itself. The 5 must agree with the number in rec and report_bounce.
run_result run_report(const list_dir &list, const string &input) {
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", ""}, {"LOCAL", "list-return-5-"}, {"DEFAULT", "5-"}};
    opt.input = input;
    return run_program(opt);
}

// stored and addrs run in parallel: check reads addrs[i] for every stored file, so both need the
// same length.
struct report_case {
    const char *name;
    string input;
    string err;
    std::vector<string> stored;  // bounce texts in store order; address from the file
    std::vector<string> addrs;
};

void check(const report_case &c) {
    SCOPED_TRACE(c.name);
    list_dir list;
    const run_result r = run_report(list, c.input);
    // Trash and cap endings also exit with 0; what tells them apart is the text in err.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const std::vector<string> got = stored_in_order(list.bounce_dir());
    // A wrong count returns from check here, before the loop could index past the expected lists.
    // The calling test carries on.
    ASSERT_EQ(got.size(), c.stored.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], report_bounce(c.addrs[i], c.stored[i])) << "store " << i;
    }
}

TEST(Report, Shapes) {
    const string f1 = failure("joe@host");
    const string f2 = failure("ann@other.example");
    // Skipped between two failures, and also absent from the stored text: the second file holds
    // header, intro and f2 alone.
    const string other = "This paragraph is neither a failure nor the end.\n\n";
    const string mime = "--boundary\nContent-Type: text/plain\n\n";
    // Blanks at the end of a failure's first line are dropped before it is measured: "<a   "
    // shrinks to two bytes and ends the run as trash, while the three bytes of "<ab" give an empty
    // address. "<joe@host>: extra" has 17 bytes and yields the 14 of "joe@host>: ext". The input
    // with a NUL passes its length, 16, because a string built from the bare literal would stop at
    // the NUL.
    const report_case cases[] = {
        {"two failures then the closing paragraph",
         header + intro + f1 + other + f2 + closing + copy,
         rec("joe@host") + rec("ann@other.example"),
         {header + intro + f1, header + intro + f2},
         {"joe@host", "ann@other.example"}},
        {"MIME paragraphs before the intro are skipped",
         header + mime + mime + intro + f1 + closing + copy,
         rec("joe@host"),
         {header + intro + f1},
         {"joe@host"}},
        {"a single hyphen before the intro is no MIME paragraph",
         header + "-x\n\n" + intro + f1 + closing,
         trash,
         {},
         {}},
        {"lower-case intro", header + "Hi. this is the mailer.\n\n" + f1 + closing, trash, {}, {}},
        {"intro one byte short", header + "Hi. This is th\n\n" + f1 + closing, trash, {}, {}},
        {"intro of nothing but the prefix",
         header + "Hi. This is the\n\n" + f1 + closing,
         rec("joe@host"),
         {header + "Hi. This is the\n\n" + f1},
         {"joe@host"}},
        {"empty address between brackets",
         header + intro + "<>:\nno address\n\n" + closing,
         rec(""),
         {header + intro + "<>:\nno address\n\n"},
         {""}},
        {"brackets are not checked",
         header + intro + "<a:\nx\n\n" + closing,
         rec(""),
         {header + intro + "<a:\nx\n\n"},
         {""}},
        {"shortest first line",
         header + intro + "<ab\n\n" + closing,
         rec(""),
         {header + intro + "<ab\n\n"},
         {""}},
        {"the line less its first byte and its last two is the address, whatever they are",
         header + intro + "<joe@host>: extra\n\n" + closing,
         rec("joe@host>: ext"),
         {header + intro + "<joe@host>: extra\n\n"},
         {"joe@host>: ext"}},
        {"blanks after the colon are not part of the address",
         header + intro + "<joe@host>: \t \nx\n\n" + "<ann@host>:\t\nx\n\n" + closing,
         rec("joe@host") + rec("ann@host"),
         {header + intro + "<joe@host>: \t \nx\n\n", header + intro + "<ann@host>:\t\nx\n\n"},
         {"joe@host", "ann@host"}},
        {"a line of blanks after the bracket is too short once they are gone",
         header + intro + f1 + "<a   \nx\n\n" + closing,
         rec("joe@host") + trash,
         {header + intro + f1},
         {"joe@host"}},
        {"no closing paragraph: recorded and stored, then trash",
         header + intro + f1 + f2,
         rec("joe@host") + rec("ann@other.example") + trash,
         {header + intro + f1, header + intro + f2},
         {"joe@host", "ann@other.example"}},
        {"the last failure without its empty line is not read: the whole one stored, then trash",
         header + intro + f1 + "<ann@other.example>:\nno such user\n",
         rec("joe@host") + trash,
         {header + intro + f1},
         {"joe@host"}},
        {"blank-line paragraph before the intro",
         header + "\n" + intro + f1 + closing,
         trash,
         {},
         {}},
        {"blank-line paragraphs after the intro are skipped",
         header + intro + "\n\n" + f1 + "\n" + f2 + "\n\n\n" + closing,
         rec("joe@host") + rec("ann@other.example"),
         {header + intro + f1, header + intro + f2},
         {"joe@host", "ann@other.example"}},
        {"NUL in an address skips that paragraph",
         header + intro + string("<jo\0e@host>:\nx\n\n", 16) + f2 + closing,
         rec("ann@other.example"),
         {header + intro + f2},
         {"ann@other.example"}},
        {"short failure line after handled failures: those stay stored, then trash",
         header + intro + f1 + f2 + "<\n\n" + failure("never@seen") + closing,
         rec("joe@host") + rec("ann@other.example") + trash,
         {header + intro + f1, header + intro + f2},
         {"joe@host", "ann@other.example"}},
        {"first line of two bytes is short too",
         header + intro + "<a\n\n" + f1 + closing,
         trash,
         {},
         {}},
        {"CRLF report never leaves its first paragraph",
         "From: x\r\n\r\nHi. This is the mailer.\r\n\r\n<joe@host>:\r\nx\r\n\r\n--- end\r\n\r\n",
         trash,
         {},
         {}},
        {"8-bit bytes and CR in a failure are kept",
         header + intro + "<j\xe9\r@host>:\n\xff\r\n\n" + closing,
         rec("j\xe9\r@host"),
         {header + intro + "<j\xe9\r@host>:\n\xff\r\n\n"},
         {"j\xe9\r@host"}},
        {"header only", header, trash, {}, {}},
        {"empty input", "", trash, {}, {}},
        {"header may itself begin like an intro or a failure",
         "<x@y>:\n\n" + intro + f1 + closing,
         rec("joe@host"),
         {"<x@y>:\n\n" + intro + f1},
         {"joe@host"}},
    };
    for (const report_case &c : cases) {
        check(c);
    }
}

// A report cut off after any byte: the failures whose paragraphs ended before the cut are
// recorded and stored, and the run ends as trash unless the closing paragraph is whole.
TEST(Report, CutOffAnywhere) {
    const string f1 = failure("joe@host");
    const string f2 = failure("ann@h");
    // Nothing follows the closing paragraph, so the full length is the one cut at which it is
    // whole.
    const string full = header + intro + f1 + f2 + closing;
    const size_t end1 = header.size() + intro.size() + f1.size();
    const size_t end2 = end1 + f2.size();
    // The upper bound is included, so the uncut report is run as well, and n = 0 gives empty
    // input.
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        report_case c{"cut", full.substr(0, n), "", {}, {}};
        // end1 lies just past the empty line that ends f1. A cut at end1 - 1 lacks that last
        // newline, so the failure is not yet recorded.
        if (n >= end1) {
            c.err += rec("joe@host");
            c.stored.push_back(header + intro + f1);
            c.addrs.push_back("joe@host");
        }
        if (n >= end2) {
            c.err += rec("ann@h");
            c.stored.push_back(header + intro + f2);
            c.addrs.push_back("ann@h");
        }
        // Comes after the failure lines because the program reports trash when it runs out of
        // input.
        if (n < full.size()) {
            c.err += trash;
        }
        check(c);
        if (HasFailure()) {
            break;  // one broken prefix is enough to show
        }
    }
}

// The cap is checked before each store: with 48 entries present, two failures are stored,
// the third is recorded and then ends the run with the cap line.
TEST(Report, CapReachedMidReport) {
    list_dir list;
    // These names start with 'o', which lets the filter on 'd' below pick out the files of this
    // run.
    for (int i = 0; i < 48; ++i) {
        write_file(list.bounce_dir() + "/old" + std::to_string(i), "x");
    }
    // The count goes from 48 to 49 with a@1 and to 50 with b@2, so c@3 meets the cap and d@4 must
    // leave no line at all.
    const run_result r = run_report(list, header + intro + failure("a@1") + failure("b@2") +
                                              failure("c@3") + failure("d@4") + closing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, rec("a@1") + rec("b@2") + rec("c@3") + cap_line);
    std::vector<string> names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 50u);
    std::vector<string> fresh;
    for (const string &n : names) {
        if (n[0] == 'd') {
            fresh.push_back(n);
        }
    }
    ASSERT_EQ(fresh.size(), 2u);
    // Needs the bare name listed ahead of the one with ".1", as in sorted order, where a prefix
    // comes first.
    EXPECT_EQ(fresh[1], fresh[0] + ".1");
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + fresh[0]),
              report_bounce("a@1", header + intro + failure("a@1")));
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + fresh[1]),
              report_bounce("b@2", header + intro + failure("b@2")));
}

// Many failures in one report: every file up to the cap, numbered without gaps, each with
// its own failure; paragraph reading copes with a megabyte paragraph among them.
TEST(Report, ManyFailuresAndLargeParagraph) {
    list_dir list;
    // The long line is 1048576 bytes. The paragraph does not begin with '<', so it is skipped and
    // must not appear in the stored files.
    const string big = "This paragraph is large.\n" + string(1u << 20, 'p') + "\n\n";
    string input = header + intro + big;
    string err;
    std::vector<string> stored, addrs;
    for (int i = 0; i < 60; ++i) {
        const string addr = "u" + std::to_string(i) + "@h";
        input += failure(addr);
        err += rec(addr);
        if (i < 50) {
            stored.push_back(header + intro + failure(addr));
            addrs.push_back(addr);
        }
        // u0 to u49 fill the 50 places. u50 has its own line added above, then the cap line, and
        // the loop stops since the program reads no further. The closing paragraph added later is
        // therefore not reached.
        if (i == 50) {
            err += cap_line;
            break;
        }
    }
    input += closing;
    const run_result r = run_report(list, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err);
    // The order must follow the numeric suffix, because got[i] is compared with failure i; sorted
    // as plain text, ".10" would come before ".2".
    const std::vector<string> got = stored_in_order(list.bounce_dir());
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], report_bounce(addrs[i], stored[i])) << "store " << i;
    }
}

}  // namespace
