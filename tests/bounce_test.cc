// Addressed bounces through the executable: decoding of the action, the hand-over of "N-"
// to the report parser, the rewind after the token scan, and the stored text byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using std::string;

const string message = "From: mailer\nSubject: failure\n\nreturned text\n";

run_options bounce_opts(const list_dir &list, const string &action, const string &input) {
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", "mailer@x"}, {"LOCAL", "list-return-" + action}, {"DEFAULT", action}};
    opt.input = input;
    return opt;
}

// Expects exactly one stored bounce with these bytes.
void expect_stored(const list_dir &list, const string &want) {
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0][0], 'd');
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]), want);
}

TEST(Bounce, ActionDecoding) {
    struct row {
        string action;
        string addr;  // recorded and stored
        string num;
    };
    const row rows[] = {
        {"123-joe=host", "joe@host", "123"},
        {"123-a=b=c", "a=b@c", "123"},  // the last "=" is the at sign
        {"123-joe", "joe", "123"},
        {"0-joe=host", "joe@host", "0"},
        {"-joe=host", "joe@host", "0"},  // no digits: number 0
        {"007-joe=host", "joe@host", "7"},
        {"4294967295-joe=host", "joe@host", "4294967295"},
        {"123-joe=", "joe@", "123"},
        {"123-=host", "@host", "123"},
        {"123-=", "@", "123"},
        {"123--joe=host", "-joe@host", "123"},
        {"123-joe@x=host", "joe@x@host", "123"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("action " + c.action);
        list_dir list;
        const run_result r = run_program(bounce_opts(list, c.action, message));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: " + c.addr + ": bounce " + c.num + ": \n");
        expect_stored(list, bounce_file(c.addr, c.num, "mailer@x", message));
    }
}

// Anything but a hyphen right after the digits is not one of the list's addresses.
TEST(Bounce, MalformedNumberRefused) {
    for (const string action : {"12x-joe=host", "123", "x-joe", "123=joe=host", "1 2-joe"}) {
        SCOPED_TRACE("action " + action);
        list_dir list;
        const run_result r = run_program(bounce_opts(list, action, message));
        EXPECT_EQ(r.status, 100);
        EXPECT_EQ(r.err,
                  "tolva-receipt: fatal: I don't accept messages at this address (inlocal "
                  "and/or inhost don't match) (#5.1.1)\n");
        EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    }
}

// "N-" is a report, not an addressed bounce with an empty address: a message that is no
// report is trash and nothing is stored; a report's failure is recorded.
TEST(Bounce, NumberAndHyphenGoToReportParser) {
    {
        list_dir list;
        const run_result r = run_program(bounce_opts(list, "123-", message));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: trash address\n");
        EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    }
    {
        list_dir list;
        const string header = "From: mailer\n\n";
        const string intro = "Hi. This is the mailer.\n\n";
        const string failure = "<joe@host>:\nunknown\n\n";
        const run_result r =
            run_program(bounce_opts(list, "123-", header + intro + failure + "--- end\n\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
        expect_stored(list, bounce_file("joe@host", "123", "mailer@x", header + intro + failure));
    }
}

// The token scan reads past the header and may stop anywhere; the rewind must bring back
// the whole message, not what was left in the input buffer.
TEST(Bounce, TokenScanDoesNotDisturbStoredText) {
    const string filler(5000, 'f');
    const string inputs[] = {
        "X-Tlauth: tok\nFrom: x\n\nbody\n",
        "x-tlauth: tok\n\nbody\n",
        "From: x\n\n" + filler + "\n--- returned message\nX-Tlauth: tok\n\nmore " + filler + "\n",
        "From: x\n\nbody\nX-Tlauth: tok-without-newline",
        "From: x\n\nX-Tlauth:no-space\nX-TLAUTH: tok\n\n",
        // The header name alone, with and without its line end: an empty token, no
        // underflow of the length.
        "From: x\n\nX-Tlauth: \n",
        "From: x\n\nX-Tlauth: ",
        // Token lines that span buffer refills, before and after a long plain line.
        string(1000, 'a') + "\nX-Tlauth: " + filler + "\n\nbody\n",
        "Subject: " + filler + "\nX-Tlauth: " + filler + filler + "\n",
    };
    for (const string &in : inputs) {
        SCOPED_TRACE("input starting " + in.substr(0, 30));
        list_dir list;
        const run_result r = run_program(bounce_opts(list, "123-joe=host", in));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
        expect_stored(list, bounce_file("joe@host", "123", "mailer@x", in));
    }
    // Same for a report: the parser starts again at the first byte after the scan.
    list_dir list;
    const string header = "From: mailer\n\n";
    const string intro = "Hi. This is the mailer.\n\n";
    const string failure = "<joe@host>:\nunknown\n\n";
    const string rest = "--- copy\n\n" + filler + "\nX-Tlauth: tok\n\nbody\n";
    const run_result r = run_program(bounce_opts(list, "9-", header + intro + failure + rest));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 9: \n");
    expect_stored(list, bounce_file("joe@host", "9", "mailer@x", header + intro + failure));
}

// A pipe cannot be rewound: status 111 before anything is recorded or stored, whether
// the action is an addressed bounce or a report, and whatever the pipe's size.
TEST(Bounce, UnseekableInput) {
    for (const string action : {"123-joe=host", "123-"}) {
        for (const string &in : {message, string(200000, 'x') + "\n", string()}) {
            SCOPED_TRACE("action " + action + ", input size " + std::to_string(in.size()));
            list_dir list;
            run_options opt = bounce_opts(list, action, in);
            opt.input_pipe = true;
            const run_result r = run_program(opt);
            EXPECT_EQ(r.status, 111);
            EXPECT_EQ(r.err, "tolva-receipt: fatal: unable to seek input: unseekable descriptor\n");
            EXPECT_TRUE(list_names(list.bounce_dir()).empty());
        }
    }
}

// The stored text is the message byte for byte, whatever it holds.
TEST(Bounce, HostileBodiesStoredExactly) {
    string all_bytes;
    for (int c = 0; c < 256; ++c) {
        all_bytes += static_cast<char>(c);
    }
    string big;
    big.reserve(3u << 20);
    for (unsigned i = 0; big.size() < (3u << 20); ++i) {
        big += "line " + std::to_string(i) + " of a large returned message\n";
    }
    struct row {
        const char *name;
        string in;
    };
    const row rows[] = {
        {"empty", ""},
        {"NUL bytes", string("From: x\n\n\0\0body\0\n", 16)},
        {"every byte value", "From: x\n\n" + all_bytes + all_bytes},
        {"CR and CRLF", "From: x\r\n\r\nbody\rmore\r\n"},
        {"no final newline", "From: x\n\nlast line"},
        {"only newlines", string(3000, '\n')},
        {"one long line", string(300000, 'L')},
        {"long header line", "Subject: " + string(70000, 's') + "\n\nbody\n"},
        {"1023 bytes", string(1022, 'a') + "\n"},
        {"1024 bytes", string(1023, 'a') + "\n"},
        {"1025 bytes", string(1024, 'a') + "\n"},
        {"2048 bytes", string(2048, 'b')},
        {"3 MB", big},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        list_dir list;
        const run_result r = run_program(bounce_opts(list, "123-joe=host", c.in));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
        expect_stored(list, bounce_file("joe@host", "123", "mailer@x", c.in));
    }
}

}  // namespace
