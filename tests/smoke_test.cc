#include <gtest/gtest.h>

#include "harness.h"

// The main path end to end: an addressed bounce is recorded and stored byte for byte.
TEST(Smoke, AddressedBounceStored) {
    list_dir list;
    const std::string msg = "From: x\nX-Tlauth: tok\n\nbody\n";
    run_options opt;
    opt.args = {list.path()};
    opt.env = {
        {"SENDER", "joe@x"}, {"LOCAL", "list-return-123-joe=host"}, {"DEFAULT", "123-joe=host"}};
    opt.input = msg;
    const run_result r = run_program(opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tolva-receipt: info: joe@host: bounce 123: \n");
    const auto names = list_names(list.bounce_dir());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(list.bounce_dir() + "/" + names[0]),
              std::string("joe@host") + '\0' + "123" + '\0' + "Return-Path: <joe@x>\n" + msg);
}
