// Start-up of the executable: arguments, environment, control files, the two address forms
// and the hand-over, seen from outside. Each row runs in a fresh list directory (started in
// it); "$D" in arguments and expected lines stands for the list directory's path.
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::string_literals;

namespace {

using env_map = std::map<std::string, std::string>;

// A change to the list directory before the run: write a file, make a directory, or
// remove a file or an empty directory.
struct file_op {
    // The enumerators live inside file_op, so file_op::put and file_op::gone don't clash with the
    // helper functions put and gone below.
    enum kind_t { put, mkdir, gone } kind;
    // Relative to the list directory; check joins the two with a slash, so "digest/bounce" reaches
    // a nested entry.
    std::string name;
    // Used by put alone; the other two helpers leave it empty. It may hold NUL bytes, which the
    // control file rows depend on.
    std::string content;
};

// Content is written as given, with no newline added, so a row can test a last line that has none.
file_op put(const std::string &name, const std::string &content) {
    return {file_op::put, name, content};
}
// Whatever stands under the name is removed first, so this can turn a control file into a
// directory that opens but can't be read as a file.
file_op as_dir(const std::string &name) {
    return {file_op::mkdir, name, ""};
}
// The entry must exist when the row runs: check treats a failed removal as an error, so a
// misspelled name can't pass unnoticed.
file_op gone(const std::string &name) {
    return {file_op::gone, name, ""};
}

// Names the one bounce directory that must hold the message after the run. With none both must be
// empty, which is what receipts, trash and failed runs expect.
enum class stored { none, plain, digest };

// One run of the program and its expected outcome. The last two members have defaults, so a row
// that stores nothing and reads ordinary input can stop after err.
struct row {
    // Shown by SCOPED_TRACE when a check fails, so it should tell the row apart from its
    // neighbours.
    const char *what;
    std::vector<std::string> args;
    env_map env;
    // Applied in the order listed, on top of the directory that list_dir sets up.
    std::vector<file_op> files;
    // The tables use three values: 0 for success; 100 for bad usage, a missing control file or an
    // address that doesn't match; 111 for a failed directory change, an absent variable, an
    // unreadable control file or a missing bounce directory.
    int status;
    // Compared with the whole of standard error, so an extra, missing or reordered line fails the
    // row. "$D" is replaced by the list directory's path first.
    std::string err;
    stored where = stored::none;
    bool stdin_dir = false;  // standard input is a directory: any read fails
};

// Given as input to all the runs here. stored_bounce ends with the same bytes, so a change here
// carries over to the expected file without further edits.
const std::string message = "From: x\nX-Tlauth: tok\n\nbody\n";

// Expected texts, written out by hand.
const std::string usage_line = "tolva-receipt: usage: tolva-receipt [-dD] dir\n";
// The rows pair this text with status 100.
const std::string badaddr_line =
    "tolva-receipt: fatal: I don't accept messages at this address (inlocal and/or inhost "
    "don't match) (#5.1.1)\n";
// Nothing follows this line even when standard input can't be read, which shows that the program
// decides on trash before reading.
const std::string trash_line = "tolva-receipt: info: trash address\n";
// The address and number come from SENDER: "main-return-42-@h" gives main@h and 42. The text after
// the last colon is empty.
const std::string receipt_line = "tolva-receipt: info: main@h: receipt 42: \n";
// Here the address and number come from the action and not from SENDER: "123-joe=host" gives
// message 123 and joe@host, with the "=" turned into "@".
const std::string bounce_line = "tolva-receipt: info: joe@host: bounce 123: \n";
// The stored file is the address, a NUL, the message number, a NUL, a Return-Path line made from
// SENDER, then the input unchanged. The s suffix keeps the text beyond the first NUL, which a
// plain literal would lose on conversion. The literals are split on purpose: written together,
// "\0123" would be read as the octal escape \012 followed by a 3. message must be defined above
// this, since both are initialised in order of definition.
const std::string stored_bounce =
    "joe@host\0"s
    "123\0"s
    "Return-Path: <joe@x>\n" +
    message;

// A receipt for main@h number 42, delivered to LOCAL, with DEFAULT when given.
env_map receipt_env(const std::string &local, std::optional<std::string> dflt = {}) {
    // SENDER carries the list name, the number and the host that receipt_line expects, so the two
    // must change together.
    env_map e = {{"SENDER", "main-return-42-@h"}, {"LOCAL", local}};
    // An absent DEFAULT and an empty one are different cases: without a value the key is left out
    // and the program has to work from LOCAL, while "" sets the variable to an empty string.
    if (dflt) {
        e["DEFAULT"] = *dflt;
    }
    return e;
}

// An addressed bounce for joe@host, message 123.
env_map bounce_env(const std::string &local, std::optional<std::string> dflt = "123-joe=host") {
    // joe@x appears only in the stored Return-Path line. It differs from joe@host so that a mix-up
    // of the sender and the bounced address would show.
    env_map e = {{"SENDER", "joe@x"}, {"LOCAL", local}};
    // Leaving the argument out gives DEFAULT "123-joe=host"; passing {} gives an empty optional
    // and so no DEFAULT at all. The rows that test the LOCAL form depend on that {}.
    if (dflt) {
        e["DEFAULT"] = *dflt;
    }
    return e;
}

// Replaces each "$D" in s with d. With d "/t/x", "$D/nope" becomes "/t/x/nope" and the search goes
// on at offset 4, just past the inserted path. Without that step, a path that itself contained
// "$D" would be expanded again without end.
std::string subst(std::string s, const std::string &d) {
    for (size_t at = 0; (at = s.find("$D", at)) != std::string::npos; at += d.size()) {
        s.replace(at, 2, d);
    }
    return s;
}

// Runs the program with standard input opened on a directory, through /bin/sh (whose own
// PWD is dropped so that the environment stays the row's).
std::vector<std::string> stdin_from_dir(const std::string &d) {
    // With sh -c, the words after the script become $0 and "$@", so the program and its arguments
    // must follow these three. Quoting "$@" keeps an empty argument and one with blanks intact.
    // exec replaces the shell, so the exit status seen is the program's own.
    return {"/bin/sh", "-c", "unset PWD; exec \"$0\" \"$@\" < \"" + d + "\""};
}

// Checks one bounce directory: empty when want is false, otherwise exactly one entry, with a name
// final_name accepts and the bytes of stored_bounce.
void expect_stored(const std::string &bdir, bool want) {
    const auto names = list_names(bdir);
    if (!want) {
        EXPECT_TRUE(names.empty()) << bdir << " holds " << names.size() << " entries, want 0";
        return;
    }
    // This has to be a fatal assertion, since names[0] is read next and an empty list would make
    // that access invalid. It returns from this function only; the caller goes on.
    ASSERT_EQ(names.size(), 1u) << bdir;
    EXPECT_TRUE(final_name(names[0])) << names[0];
    EXPECT_EQ(read_file(bdir + "/" + names[0]), stored_bounce);
}

// Runs one row from start to end: builds a list directory, applies the row's changes, runs the
// program, then compares status, standard error and both bounce directories. A fatal assertion
// here leaves only this call, so the loops in the tests go on with the next row.
void check(const row &r) {
    // Stays in force until the function returns, so failures inside expect_stored name the row as
    // well.
    SCOPED_TRACE(r.what);
    list_dir list;
    const std::string &d = list.path();
    for (const file_op &f : r.files) {
        const std::string p = d + "/" + f.name;
        switch (f.kind) {
            case file_op::put:
                write_file(p, f.content);
                break;
            // The name may be a file, an empty directory or absent, as "-D" is, so the result of
            // the removal is ignored. If something was left in the way, mkdir fails and the next
            // assertion reports it.
            case file_op::mkdir:
                (void)remove(p.c_str());
                ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
                break;
            case file_op::gone:
                ASSERT_EQ(remove(p.c_str()), 0) << p;
                break;
        }
    }
    run_options opt;
    for (const auto &a : r.args) {
        // Done here and not in the table, because the path is known only once list exists.
        opt.args.push_back(subst(a, d));
    }
    opt.env = r.env;
    opt.input = message;
    // Relative arguments are resolved from here: "-D" taken as a directory is the one that
    // as_dir("-D") made in the list directory.
    opt.cwd = d;
    if (r.stdin_dir) {
        opt.wrapper = stdin_from_dir(d);
    }
    const run_result res = run_program(opt);
    const std::string want_err = subst(r.err, d);
    // Not fatal, so that a wrong status still lets the message and the stored files be reported,
    // which usually explain it.
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, want_err);
    struct stat st {};
    // A row may have removed the directory, as the one with gone("digest/bounce") does, and then
    // there is nothing to list.
    if (stat(list.bounce_dir().c_str(), &st) == 0) {
        expect_stored(list.bounce_dir(), r.where == stored::plain);
    }
    // Both directories are checked whichever one the row names, so a bounce stored in the wrong
    // place fails twice: once as missing and once as unexpected.
    if (stat(list.digest_bounce_dir().c_str(), &st) == 0) {
        expect_stored(list.digest_bounce_dir(), r.where == stored::digest);
    }
}

// The action "123-joe=host" is 12 bytes. With 14 more for "digest-return-", a digest LOCAL needs
// at least 26, and this one has 24, so it counts as plain.
const std::string plain_local = "list-return-123-joe=host";
// This one has 31 bytes: less 12 for the action and 14 for the marker, that leaves offset 5, right
// after "list-", where "digest-" stands.
const std::string digest_local = "list-digest-return-123-joe=host";

}  // namespace

// Arguments: only the first is looked at for a flag, a flag takes the next argument as the
// directory whatever it looks like, and the directory change comes before anything else.
TEST(Invocation, Table) {
    // clang-format off
    const row rows[] = {
        {"no arguments", {}, bounce_env(plain_local), {}, 100, usage_line},
        {"-d alone", {"-d"}, bounce_env(plain_local), {}, 100, usage_line},
        {"-D alone", {"-D"}, bounce_env(plain_local), {}, 100, usage_line},
        {"-x", {"-x", "$D"}, bounce_env(plain_local), {}, 100, usage_line},
        {"- alone as flag", {"-", "$D"}, bounce_env(plain_local), {}, 100, usage_line},
        {"--", {"--", "$D"}, bounce_env(plain_local), {}, 100, usage_line},
        {"bad flag, no dir", {"-x"}, {}, {}, 100, usage_line},
        {"-dfoo is -d", {"-dfoo", "$D"}, bounce_env(plain_local), {}, 0, bounce_line,
         stored::digest},
        {"-Dfoo is -D", {"-Dfoo", "$D"}, bounce_env(digest_local), {}, 0, bounce_line,
         stored::plain},
        {"-d forces digest", {"-d", "$D"}, bounce_env(plain_local), {}, 0, bounce_line,
         stored::digest},
        {"-D forces plain", {"-D", "$D"}, bounce_env(digest_local), {}, 0, bounce_line,
         stored::plain},
        {"a flag after the directory is ignored", {"$D", "-d"}, bounce_env(plain_local), {}, 0,
         bounce_line, stored::plain},
        {"further arguments ignored", {"-d", "$D", "x", "y"}, bounce_env(plain_local), {}, 0,
         bounce_line, stored::digest},
        {"the flag takes -D as directory", {"-d", "-D"}, bounce_env(plain_local), {}, 111,
         "tolva-receipt: fatal: unable to switch to -D: file does not exist\n"},
        {"the flag takes -D as directory (it exists)", {"-d", "-D"}, bounce_env(plain_local),
         {as_dir("-D")}, 100, "tolva-receipt: fatal: -D/outhost does not exist\n"},
        {"missing directory", {"$D/nope"}, bounce_env(plain_local), {}, 111,
         "tolva-receipt: fatal: unable to switch to $D/nope: file does not exist\n"},
        {"directory is a file", {"$D/outhost"}, bounce_env(plain_local), {}, 111,
         "tolva-receipt: fatal: unable to switch to $D/outhost: not a directory\n"},
        {"empty directory argument", {""}, bounce_env(plain_local), {}, 111,
         "tolva-receipt: fatal: unable to switch to : file does not exist\n"},
        {"directory change before SENDER", {"$D/nope"}, {}, {}, 111,
         "tolva-receipt: fatal: unable to switch to $D/nope: file does not exist\n"},
    };
    // clang-format on
    for (const row &r : rows) {
        // Rows that name no storage place still have both bounce directories checked for being
        // empty, so the usage and directory errors also prove that nothing was stored.
        check(r);
    }
}

// SENDER and LOCAL absent end the run (SENDER first, after the directory change and before
// the control files); present but empty they are ordinary values.
TEST(Environment, Table) {
    // clang-format off
    const row rows[] = {
        {"empty environment", {"$D"}, {}, {}, 111, "tolva-receipt: fatal: SENDER not set\n"},
        {"SENDER absent", {"$D"}, {{"LOCAL", "list-return-receipt"}, {"DEFAULT", "receipt"}}, {},
         111, "tolva-receipt: fatal: SENDER not set\n"},
        {"only a longer name", {"$D"},
         {{"SENDERX", "a"}, {"LOCAL", "list-return-receipt"}, {"DEFAULT", "receipt"}}, {}, 111,
         "tolva-receipt: fatal: SENDER not set\n"},
        {"LOCAL absent", {"$D"}, {{"SENDER", "main-return-42-@h"}, {"DEFAULT", "receipt"}}, {}, 111,
         "tolva-receipt: fatal: LOCAL not set\n"},
        {"SENDER empty, LOCAL absent", {"$D"}, {{"SENDER", ""}}, {}, 111,
         "tolva-receipt: fatal: LOCAL not set\n"},
        {"LOCALS is not LOCAL", {"$D"},
         {{"SENDER", "main-return-42-@h"}, {"LOCALS", "list-return-receipt"}}, {}, 111,
         "tolva-receipt: fatal: LOCAL not set\n"},
        {"SENDER checked before the control files", {"$D"}, {}, {gone("outhost")}, 111,
         "tolva-receipt: fatal: SENDER not set\n"},
        {"empty SENDER is a receipt without address", {"$D"},
         {{"SENDER", ""}, {"LOCAL", "list-return-receipt"}}, {}, 0,
         "tolva-receipt: info: : receipt 0: \n"},
        {"empty LOCAL without DEFAULT", {"$D"}, {{"SENDER", "s"}, {"LOCAL", ""}}, {}, 100,
         badaddr_line},
        {"empty LOCAL with DEFAULT", {"$D"}, receipt_env("", "receipt"), {}, 0, receipt_line},
    };
    // clang-format on
    for (const row &r : rows) {
        // Order is proved by rows with two faults at once: with SENDER unset and outhost gone,
        // only the SENDER message may appear, as the whole of standard error is compared.
        check(r);
    }
}

// Control files: required ones missing or unreadable, the line rules (seen through inlocal,
// the one value that matters), and inlocal read only when DEFAULT is absent.
TEST(ControlFiles, Table) {
    // DEFAULT is left out, so LOCAL "list-return-receipt" must begin with the value read from
    // inlocal. The outcome then shows how the file was parsed: a value of "list" gives
    // receipt_line, while "  list" or "list\r" gives badaddr_line.
    const env_map via_inlocal = receipt_env("list-return-receipt");
    // clang-format off
    const row rows[] = {
        {"outhost missing", {"$D"}, via_inlocal, {gone("outhost")}, 100,
         "tolva-receipt: fatal: $D/outhost does not exist\n"},
        {"outlocal missing", {"$D"}, via_inlocal, {gone("outlocal")}, 100,
         "tolva-receipt: fatal: $D/outlocal does not exist\n"},
        {"outhost before outlocal", {"$D"}, via_inlocal, {gone("outhost"), gone("outlocal")}, 100,
         "tolva-receipt: fatal: $D/outhost does not exist\n"},
        {"outhost before inlocal", {"$D"}, via_inlocal, {gone("outhost"), gone("inlocal")}, 100,
         "tolva-receipt: fatal: $D/outhost does not exist\n"},
        {"outhost a directory", {"$D"}, via_inlocal, {as_dir("outhost")}, 111,
         "tolva-receipt: fatal: unable to read $D/outhost: is a directory\n"},
        {"outlocal a directory", {"$D"}, via_inlocal, {as_dir("outlocal")}, 111,
         "tolva-receipt: fatal: unable to read $D/outlocal: is a directory\n"},
        {"outhost and outlocal only comments", {"$D"}, via_inlocal,
         {put("outhost", "# c\n\n \t\n#\n"), put("outlocal", "")}, 0, receipt_line},
        {"inlocal missing, DEFAULT absent", {"$D"}, via_inlocal, {gone("inlocal")}, 100,
         "tolva-receipt: fatal: $D/inlocal does not exist\n"},
        {"inlocal a directory, DEFAULT absent", {"$D"}, via_inlocal, {as_dir("inlocal")}, 111,
         "tolva-receipt: fatal: unable to read $D/inlocal: is a directory\n"},
        {"inlocal missing, DEFAULT present", {"$D"}, receipt_env("x", "receipt"), {gone("inlocal")},
         0, receipt_line},
        {"inlocal a directory, DEFAULT present", {"$D"}, receipt_env("x", "receipt"),
         {as_dir("inlocal")}, 0, receipt_line},
        {"DEFAULT present: LOCAL not held against inlocal", {"$D"},
         bounce_env("other-return-123-joe=host"), {}, 0, bounce_line, stored::plain},

        // Line rules.
        {"comments and blank lines before the value", {"$D"}, via_inlocal,
         {put("inlocal", "# c\n\n   \n\t\n#list2\nlist\nother\n")}, 0, receipt_line},
        {"trailing spaces and tabs trimmed", {"$D"}, via_inlocal, {put("inlocal", "list \t \t\n")},
         0, receipt_line},
        {"no final newline", {"$D"}, via_inlocal, {put("inlocal", "list")}, 0, receipt_line},
        {"leading blanks kept (plain LOCAL refused)", {"$D"}, via_inlocal,
         {put("inlocal", "  list\n")}, 100, badaddr_line},
        {"leading blanks kept (blank LOCAL accepted)", {"$D"}, receipt_env("  list-return-receipt"),
         {put("inlocal", "  list\n")}, 0, receipt_line},
        {"blanks then # is content", {"$D"}, receipt_env("  #x-return-receipt"),
         {put("inlocal", "  #x\n")}, 0, receipt_line},
        {"carriage return kept (plain LOCAL refused)", {"$D"}, via_inlocal,
         {put("inlocal", "list\r\n")}, 100, badaddr_line},
        {"carriage return kept (LOCAL with it accepted)", {"$D"},
         receipt_env("list\r-return-receipt"), {put("inlocal", "list\r\n")}, 0, receipt_line},
        {"only the first line counts", {"$D"}, receipt_env("second-return-receipt"),
         {put("inlocal", "first\nsecond\n")}, 100, badaddr_line},
        {"a NUL ends the value", {"$D"}, receipt_env("li-return-receipt"),
         {put("inlocal", "li\0st\n"s)}, 0, receipt_line},
        {"a NUL ends the value (full text refused)", {"$D"}, via_inlocal,
         {put("inlocal", "li\0st\n"s)}, 100, badaddr_line},
        {"a line of one NUL is an empty value", {"$D"}, receipt_env("-return-receipt"),
         {put("inlocal", "\0\nlist\n"s)}, 0, receipt_line},
        {"empty inlocal file", {"$D"}, receipt_env("-return-receipt"), {put("inlocal", "")}, 0,
         receipt_line},
        {"inlocal prefix folds case", {"$D"}, receipt_env("lIsT-return-receipt"),
         {put("inlocal", "LiSt\n")}, 0, receipt_line},
    };
    // clang-format on
    for (const row &r : rows) {
        // Rules that keep odd bytes are mostly tested in pairs: the plain LOCAL is refused and a
        // LOCAL with the same bytes is accepted. The refusal alone would not show which value was
        // read.
        check(r);
    }
}

// The two address forms, the trash address and the hand-over, with the digest/plain choice
// seen through where an addressed bounce is stored.
TEST(Addresses, Table) {
    // clang-format off
    const row rows[] = {
        // DEFAULT present: digest when "digest-" stands 14 bytes before the action.
        {"DEFAULT, plain LOCAL", {"$D"}, bounce_env(plain_local), {}, 0, bounce_line,
         stored::plain},
        {"DEFAULT, digest LOCAL", {"$D"}, bounce_env(digest_local), {}, 0, bounce_line,
         stored::digest},
        {"DEFAULT, LOCAL exactly DEFAULT + 14", {"$D"}, bounce_env("digest-return-123-joe=host"),
         {}, 0, bounce_line, stored::digest},
        {"DEFAULT, LOCAL one byte short", {"$D"}, bounce_env("igest-return-123-joe=host"), {}, 0,
         bounce_line, stored::plain},
        {"DEFAULT, LOCAL far shorter than DEFAULT", {"$D"}, bounce_env("x"), {}, 0, bounce_line,
         stored::plain},
        {"DEFAULT, digest marker case matters", {"$D"},
         bounce_env("list-DIGEST-return-123-joe=host"), {}, 0, bounce_line, stored::plain},
        {"DEFAULT, only digest- is compared", {"$D"}, bounce_env("list-digest-RETURN-123-joe=host"),
         {}, 0, bounce_line, stored::digest},
        {"DEFAULT, digest dir missing", {"$D"}, bounce_env(digest_local), {gone("digest/bounce")},
         111, bounce_line + "tolva-receipt: fatal: $D/digest/bounce does not exist\n"},

        // DEFAULT absent: inlocal, then -digest, then -return-.
        {"LOCAL, plain", {"$D"}, bounce_env(plain_local, {}), {}, 0, bounce_line, stored::plain},
        {"LOCAL, prefix folds case", {"$D"}, bounce_env("LIST-return-123-joe=host", {}), {}, 0,
         bounce_line, stored::plain},
        {"LOCAL, digest", {"$D"}, bounce_env(digest_local, {}), {}, 0, bounce_line, stored::digest},
        {"LOCAL, LIST-return-receipt", {"$D"}, receipt_env("LIST-return-receipt"), {}, 0,
         receipt_line},
        {"LOCAL, return marker is exact", {"$D"}, receipt_env("list-RETURN-receipt"), {}, 100,
         badaddr_line},
        {"LOCAL, digest marker is exact", {"$D"}, bounce_env("list-DIGEST-return-5-", {}), {}, 100,
         badaddr_line},
        {"LOCAL, -d and a digest address", {"-d", "$D"}, bounce_env("list-digest-return-5-", {}),
         {}, 100, badaddr_line},
        {"LOCAL, -D and a digest address", {"-D", "$D"}, bounce_env("list-digest-return-5-", {}),
         {}, 100, badaddr_line},
        {"LOCAL, -d and a plain address", {"-d", "$D"}, bounce_env(plain_local, {}), {}, 0,
         bounce_line, stored::digest},
        {"LOCAL shorter than inlocal", {"$D"}, receipt_env("lis"), {}, 100, badaddr_line},
        {"LOCAL equal to inlocal", {"$D"}, receipt_env("list"), {}, 100, badaddr_line},
        {"LOCAL other list", {"$D"}, receipt_env("listx-return-receipt"), {}, 100, badaddr_line},
        {"LOCAL, marker cut short", {"$D"}, receipt_env("list-return"), {}, 100, badaddr_line},

        // Trash: an empty action is dropped before the input is read.
        {"DEFAULT empty", {"$D"}, bounce_env(plain_local, ""), {}, 0, trash_line},
        {"DEFAULT empty, digest", {"$D"}, bounce_env(digest_local, ""), {}, 0, trash_line},
        {"LOCAL list-return-", {"$D"}, bounce_env("list-return-", {}), {}, 0, trash_line},
        {"LOCAL list-digest-return-", {"$D"}, bounce_env("list-digest-return-", {}), {}, 0,
         trash_line},
        {"trash with unreadable input", {"$D"}, bounce_env(plain_local, ""), {}, 0, trash_line,
         stored::none, true},

        // Hand-over: "receipt" in any case is a receipt, anything longer is a bounce action.
        {"RECEIPT", {"$D"}, receipt_env("x", "RECEIPT"), {}, 0, receipt_line},
        {"ReCeIpT in LOCAL", {"$D"}, receipt_env("list-return-ReCeIpT"), {}, 0, receipt_line},
        {"receipts is no receipt", {"$D"}, receipt_env("x", "receipts"), {}, 100, badaddr_line},
        {"digest receipt stores nothing", {"$D"}, receipt_env("list-digest-return-receipt"), {}, 0,
         receipt_line},
    };
    // clang-format on
    for (const row &r : rows) {
        // The 14-byte rule is tested at its edge: "digest-return-123-joe=host" is 26 bytes and
        // goes to the digest directory, while the same text without its first letter is 25 and
        // goes to the plain one.
        check(r);
    }
}

// A relative directory argument: control files are read from the list directory, and the
// storage paths are built from the argument unchanged after the change of directory, so they
// resolve below the list directory itself.
TEST(RelativeDirectory, PathsBelowTheListDirectory) {
    // Kept apart from row because the program starts in the parent of the list directory here, and
    // the bounce may land in a directory that list_dir doesn't describe.
    struct rel_row {
        const char *what;
        std::vector<std::string> args;
        env_map env;
        bool nested;  // L/bounce and L/digest/bounce made inside the list directory
        // When false, inlocal is not written, which brings out an error message that must show the
        // path as "L/inlocal", built from the argument and not from the full path.
        bool inlocal;
        int status;
        // Compared as it stands, with no "$D" replaced, since the messages contain the relative
        // argument.
        std::string err;
        std::string stored_in;  // below the temp directory; empty: nothing stored
    };
    // clang-format off
    const rel_row rows[] = {
        {"receipt", {"L"}, receipt_env("list-return-receipt"), false, true, 0, receipt_line, ""},
        {"messages name the argument", {"L"}, receipt_env("list-return-receipt"), false, false, 100,
         "tolva-receipt: fatal: L/inlocal does not exist\n", ""},
        {"bounce without nested directory", {"L"}, bounce_env(plain_local), false, true, 111,
         bounce_line + "tolva-receipt: fatal: L/bounce does not exist\n", ""},
        {"digest bounce without nested directory", {"L"}, bounce_env(digest_local), false, true,
         111, bounce_line + "tolva-receipt: fatal: L/digest/bounce does not exist\n", ""},
        {"bounce lands in L/L/bounce", {"L"}, bounce_env(plain_local), true, true, 0, bounce_line,
         "L/L/bounce"},
        {"digest bounce lands in L/L/digest/bounce", {"-d", "L"}, bounce_env(plain_local), true,
         true, 0, bounce_line, "L/L/digest/bounce"},
    };
    // clang-format on
    for (const rel_row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new one for each row, so files stored by an earlier row can't be counted in a later
        // one.
        temp_dir top;
        const std::string l = top.path() + "/L";
        ASSERT_EQ(mkdir(l.c_str(), 0755), 0);
        write_file(l + "/outhost", "host\n");
        write_file(l + "/outlocal", "list\n");
        // The rows that reach storage have DEFAULT set, so inlocal matters only to the two receipt
        // rows.
        if (r.inlocal) {
            write_file(l + "/inlocal", "list\n");
        }
        // mkdir makes one level at a time, so "/digest" must come before "/digest/bounce". These
        // directories exist in all rows; an error that L/bounce doesn't exist therefore shows that
        // the path was looked up from inside L.
        for (const char *sub : {"/bounce", "/digest", "/digest/bounce"}) {
            ASSERT_EQ(mkdir((l + sub).c_str(), 0755), 0);
        }
        if (r.nested) {
            // Parents first here too. After the change into L, the path "L/bounce" means
            // L/L/bounce seen from the temp directory, and this creates it.
            for (const char *sub : {"/L", "/L/bounce", "/L/digest", "/L/digest/bounce"}) {
                ASSERT_EQ(mkdir((l + sub).c_str(), 0755), 0);
            }
        }
        run_options opt;
        opt.args = r.args;
        opt.env = r.env;
        opt.input = message;
        // The argument "L" is found only from here; the program then moves into it by itself.
        opt.cwd = top.path();
        const run_result res = run_program(opt);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
        // The list's own bounce directories stay empty whatever happens.
        EXPECT_TRUE(list_names(l + "/bounce").empty());
        // Together with the check above, this fails if the program resolved the storage path from
        // its starting directory, where L/bounce is the list's own.
        EXPECT_TRUE(list_names(l + "/digest/bounce").empty());
        // Without nested these directories were never made, and the expected error message already
        // covers the outcome.
        if (r.nested) {
            for (const char *sub : {"L/L/bounce", "L/L/digest/bounce"}) {
                const std::string p = top.path() + "/" + sub;
                // stored_in must match one of these two strings exactly, because any other text
                // would make both directories be expected empty. The directory that doesn't match
                // is checked for being empty.
                expect_stored(p, r.stored_in == sub);
            }
        }
    }
}
