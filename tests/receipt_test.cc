// Receipts seen from outside: the list address and number decoded from the sender, the
// recorder's line, the header scan and the read error. Nothing is ever stored.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

struct outcome {
    int status;
    std::string err;
};

// Runs one receipt (DEFAULT absent, LOCAL list-return-receipt) and checks that no bounce
// file appeared in either bounce directory.
outcome run_receipt(const std::string &sender, const std::string &input,
                    std::vector<std::string> wrapper = {}, bool pipe = false) {
    list_dir list;
    run_options opt;
    opt.args = {list.path()};
    opt.env = {{"SENDER", sender}, {"LOCAL", "list-return-receipt"}};
    opt.input = input;
    opt.input_pipe = pipe;
    opt.wrapper = std::move(wrapper);
    const run_result r = run_program(opt);
    EXPECT_TRUE(list_names(list.bounce_dir()).empty());
    EXPECT_TRUE(list_names(list.digest_bounce_dir()).empty());
    return {r.status, r.err};
}

// The recorder's line, built from its parts by hand.
std::string info(const std::string &addr, const std::string &num) {
    return "tolva-receipt: info: " + addr + ": receipt " + num + ": \n";
}

const std::string badverp = "tolva-receipt: fatal: bad VERP format for receipt\n";

}  // namespace

TEST(ReceiptSender, Table) {
    struct row {
        std::string sender;
        int status;
        std::string err;
    };
    const std::vector<row> rows = {
        {"main-return-42-@h", 0, info("main@h", "42")},
        {"main-RETURN-42-@h", 0, info("main@h", "42")},
        {"main-return-x-@h", 100, badverp},
        {"main-return--@h", 100, badverp},
        {"main-return-", 100, badverp},
        {"main-list-return-7-@h", 0, info("main-list@h", "7")},
        {"a-return-5-", 0, info("a@", "5")},
        {"main-return-7@h", 0, info("main@h", "7")},
        {"main-return-007-@h", 0, info("main@h", "7")},
        {"main-return-4294967295-@h", 0, info("main@h", "4294967295")},
        {"main-return-9-@x@y", 0, info("main@y", "9")},
        {"m-return-1-return-2-@h", 0, info("m@h", "1")},
        // No address, number 0: empty sender, empty local part, no marker.
        {"", 0, info("", "0")},
        {"@h", 0, info("", "0")},
        {"joe@host", 0, info("", "0")},
        {"main-returnx-7-@h", 0, info("", "0")},
        // The marker search starts at the second byte of the local part.
        {"-return-5-@h", 0, info("", "0")},
        {"x-return-5-@h", 0, info("x@h", "5")},
        {"--return-5-@h", 0, info("-@h", "5")},
    };
    for (const row &r : rows) {
        const outcome o = run_receipt(r.sender, "From: a\n\nbody\n");
        EXPECT_EQ(o.status, r.status) << "sender \"" << r.sender << "\"";
        EXPECT_EQ(o.err, r.err) << "sender \"" << r.sender << "\"";
    }
}

// Whatever the message holds, the run ends 0 with the one recorder line (the token is not
// printed by this recorder; its decoding is covered beside the code).
TEST(ReceiptMessage, HeaderVariants) {
    const std::vector<std::string> messages = {
        "",
        "\n",
        "X-Tlauth: tok\n\nbody\n",
        "x-TLAUTH: tok\n\nbody\n",
        "From: a\n\nX-Tlauth: tok\n",
        "X-Tlauth: tok",
        "X-Tlauth: " + std::string(5000, 't') + "\n\n",
        "X-Long: " + std::string(5000, 'x') + "\nX-Tlauth: tok\n\n",
        std::string("X-Tlauth: a\0b\n\n\0\0", 17),
        "no newline at all",
    };
    for (const std::string &m : messages) {
        const outcome o = run_receipt("main-return-42-@h", m);
        EXPECT_EQ(o.status, 0) << "message \"" << m.substr(0, 40) << "\"";
        EXPECT_EQ(o.err, info("main@h", "42")) << "message \"" << m.substr(0, 40) << "\"";
    }
}

// Standard input: a receipt never seeks, so a pipe does; a directory fails the first read,
// which comes after the sender is decoded.
TEST(ReceiptInput, PipeAndReadError) {
    const outcome piped = run_receipt("main-return-42-@h", "X-Tlauth: tok\n\nbody\n", {}, true);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, info("main@h", "42"));

    temp_dir d;
    const std::vector<std::string> from_dir = {
        "/bin/sh", "-c", "unset PWD; exec \"$0\" \"$@\" < \"" + d.path() + "\""};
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
