// Receipts seen from outside: the list address and number decoded from the sender, the
// recorder's line, where the header scan ends, and the read error. Nothing is ever stored.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "receipt_senders.h"

namespace {

struct outcome {
    int status;
    std::string err;
};

// Runs one receipt (DEFAULT absent, LOCAL list-return-receipt), with the options changed by
// adjust, and checks that no bounce file appeared in either bounce directory.
outcome run_receipt(const std::string &sender, const std::string &input,
                    const std::function<void(run_options &)> &adjust = {}) {
    list_dir list;
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", "list-return-receipt"}};
    opt.input = input;
    if (adjust) {
        adjust(opt);
    }
    const run_result r = run_program(opt);
    EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    EXPECT_TRUE(list_names(list.digest_bounce_dir()).empty());
    return {r.status, r.err};
}

// The recorder's line, built from its parts by hand.
std::string info(const std::string &addr, const std::string &num) {
    return "tolva-receipt: info: " + addr + ": receipt " + num + ": \n";
}

// Sets how standard input arrives.
std::function<void(run_options &)> input_as(input_kind kind) {
    return [kind](run_options &o) { o.input_as = kind; };
}

const std::string badverp = "tolva-receipt: fatal: bad VERP format for receipt\n";

}  // namespace

// The decoder's own table, through the executable: a refused sender ends with 100, any other
// with the recorder's line for the address and number decoded (none and 0 without a marker).
TEST(ReceiptSender, Table) {
    for (const receipt_sender_case &r : receipt_sender_cases()) {
        const outcome o = run_receipt(r.sender, "From: a\n\nbody\n");
        EXPECT_EQ(o.status, r.badverp ? 100 : 0) << "sender \"" << r.sender << "\"";
        EXPECT_EQ(o.err, r.badverp ? badverp : info(r.addr, std::to_string(r.num)))
            << "sender \"" << r.sender << "\"";
    }
}

// Where the header scan ends, seen through an input whose next read after the message fails
// (a reset socket): a scan that ends inside the message leaves the run at 0 with its one line,
// one that reads on fails the read. The scan ends at its first "X-Tlauth: " line (name in any
// case) or at the first line that is exactly "\n"; it reads on over "\r\n", over near misses
// of the name and over a last line without "\n". From a regular file every message ends at 0.
TEST(ReceiptMessage, HeaderScanEnds) {
    const std::string reset = "tolva-receipt: fatal: unable to read input: connection reset\n";
    struct row {
        std::string message;
        bool ends;  // the scan ends inside the message
    };
    const std::vector<row> rows = {
        {"", false},
        {"\n", true},
        {"X-Tlauth: tok\n", true},
        {"x-TLAUTH: tok\n", true},
        {"From: a\nX-Tlauth: tok\n", true},
        {"From: a\n\n", true},
        {"From: a\n\nX-Tlauth: tok\n", true},
        {"From: a\r\n\r\n", false},
        {"X-Tlauth:tok\n", false},
        {"X-Tlauthx: tok\n", false},
        {" X-Tlauth: tok\n", false},
        {"X-Tlauth: tok", false},
        {"From: a\n", false},
        {"X-Long: " + std::string(5000, 'x') + "\n", false},
        {"X-Long: " + std::string(5000, 'x') + "\nX-Tlauth: tok\n", true},
        {"X-Tlauth: " + std::string(5000, 't') + "\n", true},
        {std::string("X-Tlauth: a\0b\n", 14), true},
        {std::string("From: \0\n\n\0\0", 11), true},
        {"no newline at all", false},
    };
    for (const row &r : rows) {
        const std::string shown = visible(r.message.substr(0, 40));
        const outcome f = run_receipt("main-return-42-@h", r.message);
        EXPECT_EQ(f.status, 0) << "message \"" << shown << "\" from a file";
        EXPECT_EQ(f.err, info("main@h", "42")) << "message \"" << shown << "\" from a file";
        const outcome s =
            run_receipt("main-return-42-@h", r.message, input_as(input_kind::reset_socket));
        EXPECT_EQ(s.status, r.ends ? 0 : 111) << "message \"" << shown << "\"";
        EXPECT_EQ(s.err, r.ends ? info("main@h", "42") : reset) << "message \"" << shown << "\"";
    }
}

// A receipt ends at the end of its header whatever follows: an input that stays open (one
// more read would wait for ever), one whose next read fails, and a body far larger than
// memory (a hole of 64 GiB without a newline, read under a limit of 256 MiB so that a scan
// that reads on fails at once) all end at once with the one line.
TEST(ReceiptInput, EndsAtEndOfHeader) {
    const std::string header = "From: a\nSubject: b\n\n";
    const std::function<void(run_options &)> inputs[] = {
        [](run_options &o) {
            o.input_as = input_kind::held_pipe;
            o.timeout_s = 20;
        },
        input_as(input_kind::reset_socket),
        [&](run_options &o) {
            o.input_size = header.size() + (64ull << 30);
            o.timeout_s = 20;
            if (!program_sanitized()) {
                o.address_space = 256ull << 20;
            }
        },
    };
    for (size_t i = 0; i < std::size(inputs); ++i) {
        const outcome o = run_receipt("main-return-42-@h", header, inputs[i]);
        EXPECT_EQ(o.status, 0) << "input " << i;
        EXPECT_EQ(o.err, info("main@h", "42")) << "input " << i;
    }
}

// Standard input: a receipt never seeks, so a pipe does; a directory fails the first read,
// which comes after the sender is decoded.
TEST(ReceiptInput, PipeAndReadError) {
    const outcome piped =
        run_receipt("main-return-42-@h", "X-Tlauth: tok\n\nbody\n", input_as(input_kind::pipe));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, info("main@h", "42"));

    temp_dir d;
    const auto from_dir = [&](run_options &o) {
        o.wrapper = {"/bin/sh", "-c", "unset PWD; exec \"$0\" \"$@\" < \"" + d.path() + "\""};
    };
    const std::string read_error = "tolva-receipt: fatal: unable to read input: is a directory\n";
    for (const char *sender : {"main-return-42-@h", "", "joe@host"}) {
        const outcome o = run_receipt(sender, "", from_dir);
        EXPECT_EQ(o.status, 111) << "sender \"" << sender << "\"";
        EXPECT_EQ(o.err, read_error) << "sender \"" << sender << "\"";
    }
    const outcome bad = run_receipt("main-return-x-@h", "", from_dir);
    EXPECT_EQ(bad.status, 100);
    EXPECT_EQ(bad.err, badverp);
}
