#include "entry.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "state.h"

using namespace std::string_literals;

// The line rules of the control files. Expected values are written out by hand: every kept
// line is followed by one NUL, nothing else is added.
TEST(GetconfParse, LineRules) {
    struct row {
        std::string text;  // as getconf hands it over: the file plus one "\n"
        std::string want;
    };
    const std::vector<row> rows = {
        {"\n", ""},
        {"list\n", "list\0"s},
        {"list\n\n", "list\0"s},
        {"list   \n", "list\0"s},
        {"list \t\t \n", "list\0"s},
        {" \t \n", ""},
        {"\t\n", ""},
        // Comments: only a "#" as the very first byte makes one.
        {"#x\n", ""},
        {"#\n", ""},
        {"#   \n", ""},
        {"  #x\n", "  #x\0"s},
        {"\t#\n", "\t#\0"s},
        {"list#x\n", "list#x\0"s},
        // Leading blanks are content; only trailing spaces and tabs go.
        {"  list  \n", "  list\0"s},
        {"a b\n", "a b\0"s},
        // A carriage return stops the trimming and stays.
        {"list\r\n", "list\r\0"s},
        {"list \r\n", "list \r\0"s},
        {"list\r \n", "list\r\0"s},
        // Several lines, with blank and comment lines between them.
        {"# c\n\nfirst\n  \n#x\nsecond \n", "first\0second\0"s},
        // NUL bytes are ordinary content.
        {"li\0st\n"s, "li\0st\0"s},
        {"\0\n"s, "\0\0"s},
        {"a\0 \n"s, "a\0\0"s},
        // Bytes after the last "\n" are no line (getconf always ends the text with one).
        {"a\nb", "a\0"s},
        {"tail", ""},
        {"", ""},
    };
    for (const row &r : rows) {
        static stralloc sa{};  // static: still reachable at exit, as in the program
        // Earlier content of the target must be replaced, not appended to.
        ASSERT_TRUE(stralloc_copys(&sa, "old"));
        ASSERT_EQ(getconf_parse(&sa, r.text.data(), static_cast<uint32_t>(r.text.size())), 1);
        EXPECT_EQ(text_of(sa), r.want)
            << "text \"" << visible(r.text) << "\": got \"" << visible(text_of(sa)) << "\", want \""
            << visible(r.want) << "\"";
    }
}

// getconf against real files: a missing optional file is 0 and leaves the target alone; a
// present one is read whole, with a last line that has no newline; getconf_line keeps the
// first line only, cut at its NUL.
TEST(Getconf, FilesAndFirstLine) {
    temp_dir tmp;
    const std::string missing = tmp.path() + "/missing";
    static stralloc sa{};
    ASSERT_TRUE(stralloc_copys(&sa, "keep"));
    EXPECT_EQ(getconf(&sa, missing.c_str(), 0, "p: ", "d"), 0);
    EXPECT_EQ(text_of(sa), "keep");
    EXPECT_EQ(getconf_line(&sa, missing.c_str(), 0, "p: ", "d"), 0);
    EXPECT_EQ(text_of(sa), "keep");

    const std::string file = tmp.path() + "/f";
    write_file(file, "# c\n\n one \ntwo\t\nthree");
    EXPECT_EQ(getconf(&sa, file.c_str(), 1, "p: ", "d"), 1);
    EXPECT_EQ(text_of(sa), " one\0two\0three\0"s);
    EXPECT_EQ(getconf_line(&sa, file.c_str(), 1, "p: ", "d"), 1);
    EXPECT_EQ(text_of(sa), " one");

    write_file(file, "# only\n\n  \n");
    EXPECT_EQ(getconf_line(&sa, file.c_str(), 1, "p: ", "d"), 1);
    EXPECT_EQ(text_of(sa), "");

    write_file(file, "ab\0cd\nef\n"s);
    EXPECT_EQ(getconf_line(&sa, file.c_str(), 1, "p: ", "d"), 1);
    EXPECT_EQ(text_of(sa), "ab");

    // A first line that starts with NUL is content, and its value is empty.
    write_file(file, "\0x\nsecond\n"s);
    EXPECT_EQ(getconf_line(&sa, file.c_str(), 1, "p: ", "d"), 1);
    EXPECT_EQ(text_of(sa), "");
}

// The failure texts name the file by the directory argument, not by the path opened.
TEST(GetconfDeathTest, Failures) {
    temp_dir tmp;
    const std::string &d = tmp.path();
    EXPECT_EXIT(
        {
            if (chdir(d.c_str()) == 0) {
                stralloc sa{};
                (void)getconf(&sa, "outhost", 1, "p: ", "somedir");
            }
            _exit(1);
        },
        ::testing::ExitedWithCode(100), "^p: somedir/outhost does not exist\n$");
    EXPECT_EXIT(
        {
            if (chdir(d.c_str()) == 0) {
                stralloc sa{};
                (void)getconf(&sa, ".", 0, "p: ", "somedir");
            }
            _exit(1);
        },
        ::testing::ExitedWithCode(111), "^p: unable to read somedir/\\.: is a directory\n$");
}

// Digest detection from LOCAL when DEFAULT holds the action: "digest-" (exact case) must
// stand 14 bytes before the action; a LOCAL too short for that is plain without a look.
TEST(DecodeDefault, Table) {
    struct row {
        const char *dflt;
        const char *local;
        int mode_in;
        int mode_out;
    };
    const row rows[] = {
        {"123-joe=host", "list-return-123-joe=host", mode_decide, mode_plain},
        {"123-joe=host", "list-digest-return-123-joe=host", mode_decide, mode_digest},
        // Exactly d + 14 bytes: the comparison starts at offset 0.
        {"123-joe=host", "digest-return-123-joe=host", mode_decide, mode_digest},
        // d + 13 bytes: too short, plain.
        {"123-joe=host", "igest-return-123-joe=host", mode_decide, mode_plain},
        {"123-joe=host", "", mode_decide, mode_plain},
        {"123-joe=host", "x", mode_decide, mode_plain},
        {"", "", mode_decide, mode_plain},
        {"", "digest-return-", mode_decide, mode_digest},
        {"", "digest-return", mode_decide, mode_plain},
        {"receipt", "list-DIGEST-return-receipt", mode_decide, mode_plain},
        // Only the seven bytes "digest-" are compared; what follows them is not looked at.
        {"receipt", "list-digest-RETURN-receipt", mode_decide, mode_digest},
        {"receipt", "list-digest-xxxxxxxreceipt", mode_decide, mode_digest},
        {"receipt", "digest-list-return-receipt", mode_decide, mode_plain},
        // A flag wins over the address.
        {"123-joe=host", "list-digest-return-123-joe=host", mode_plain, mode_plain},
        {"123-joe=host", "list-return-123-joe=host", mode_digest, mode_digest},
        {"123-joe=host", "x", mode_digest, mode_digest},
    };
    for (const row &r : rows) {
        int md = r.mode_in;
        const char *act = nullptr;
        ASSERT_EQ(decode_default(r.dflt, r.local, &md, &act), 1);
        EXPECT_EQ(md, r.mode_out) << "DEFAULT \"" << r.dflt << "\" LOCAL \"" << r.local
                                  << "\" mode " << r.mode_in;
        EXPECT_EQ(act, r.dflt) << "the action is DEFAULT itself";
    }
}

// LOCAL against inlocal when DEFAULT is absent: the prefix folds case, "-digest" and
// "-return-" do not, and a forced mode skips the digest test altogether.
TEST(DecodeLocal, Table) {
    struct row {
        const char *local;
        const char *inl;
        int mode_in;
        int ok;
        int mode_out;     // checked when ok
        const char *act;  // checked when ok
    };
    const row rows[] = {
        {"list-return-receipt", "list", mode_decide, 1, mode_plain, "receipt"},
        {"LIST-return-receipt", "list", mode_decide, 1, mode_plain, "receipt"},
        {"list-return-receipt", "LiSt", mode_decide, 1, mode_plain, "receipt"},
        {"list-RETURN-receipt", "list", mode_decide, 0, 0, nullptr},
        {"list-return-123-joe=host", "list", mode_decide, 1, mode_plain, "123-joe=host"},
        {"list-digest-return-5-", "list", mode_decide, 1, mode_digest, "5-"},
        {"LIST-digest-return-5-", "list", mode_decide, 1, mode_digest, "5-"},
        {"list-DIGEST-return-5-", "list", mode_decide, 0, 0, nullptr},
        {"list-digest-RETURN-5-", "list", mode_decide, 0, 0, nullptr},
        {"list-digestreturn-5-", "list", mode_decide, 0, 0, nullptr},
        {"list-return-", "list", mode_decide, 1, mode_plain, ""},
        {"list-digest-return-", "list", mode_decide, 1, mode_digest, ""},
        {"list-return", "list", mode_decide, 0, 0, nullptr},
        {"listx-return-receipt", "list", mode_decide, 0, 0, nullptr},
        {"lis", "list", mode_decide, 0, 0, nullptr},
        {"", "list", mode_decide, 0, 0, nullptr},
        {"list", "list", mode_decide, 0, 0, nullptr},
        {"-return-x", "", mode_decide, 1, mode_plain, "x"},
        {"", "", mode_decide, 0, 0, nullptr},
        // Forced modes expect the return marker right after inlocal.
        {"list-digest-return-5-", "list", mode_digest, 0, 0, nullptr},
        {"list-digest-return-5-", "list", mode_plain, 0, 0, nullptr},
        {"list-return-5-joe=host", "list", mode_digest, 1, mode_digest, "5-joe=host"},
        {"list-return-5-joe=host", "list", mode_plain, 1, mode_plain, "5-joe=host"},
        // inlocal that itself ends in -digest is an ordinary prefix.
        {"list-digest-return-5-", "list-digest", mode_decide, 1, mode_plain, "5-"},
    };
    for (const row &r : rows) {
        static stralloc inl{};
        ASSERT_TRUE(stralloc_copys(&inl, r.inl));
        int md = r.mode_in;
        const char *act = nullptr;
        const int ok = decode_local(r.local, &inl, &md, &act);
        EXPECT_EQ(ok, r.ok) << "LOCAL \"" << r.local << "\" inlocal \"" << r.inl << "\" mode "
                            << r.mode_in;
        if (ok && r.ok) {
            EXPECT_EQ(md, r.mode_out) << "LOCAL \"" << r.local << "\"";
            EXPECT_STREQ(act, r.act) << "LOCAL \"" << r.local << "\"";
            // The action points into LOCAL; nothing is copied.
            EXPECT_GE(act, r.local);
            EXPECT_LE(act, r.local + std::string(r.local).size());
        }
    }
}

namespace {

// Standard error becomes a pipe whose reader is gone; then a run without arguments.
[[noreturn]] void usage_into_broken_pipe() {
    int p[2];
    if (pipe(p) == 0) {
        (void)close(p[0]);
        (void)dup2(p[1], 2);
    }
    char prog[] = "tolva-receipt";
    char *argv[] = {prog, nullptr};
    handler_main(1, argv);
}

}  // namespace

// Broken-pipe signals are ignored before the arguments are even looked at: the usage line
// written into a pipe nobody reads fails quietly and the status stays 100.
TEST(HandlerMainDeathTest, BrokenPipeOnStandardErrorIsNoSignal) {
    EXPECT_EXIT(usage_into_broken_pipe(), ::testing::ExitedWithCode(100), "");
}
