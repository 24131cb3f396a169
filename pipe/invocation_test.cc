/*
 * Checks, table by table, how the front end turns an envelope into what the handler sees. One
 * table runs handler_env on a sample environment and compares the whole resulting list, order
 * included. A second asks recipient_local and recipient_action directly about recipients that must
 * not match, and the third compares the text sender_unquoted hands back. Rows share nothing but
 * the static buffers behind the tested functions, which the next call refills, so results are
 * copied or compared within their own row.
 */
#include "invocation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "recipient.h"

namespace {

using std::string;
using strings = std::vector<string>;

// Copies a null-terminated environment into strings, so the result no longer depends on the static
// buffers that hold SENDER, LOCAL and DEFAULT.
strings entries(char **env) {
    strings out;
    for (char **e = env; *e; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

// LOCAL and DEFAULT from the recipient and the list name (the name in any ASCII case, the
// markers exact); the derived three come first, the agent's own SENDER, LOCAL and DEFAULT
// go, every other entry stays as it came.
TEST(HandlerEnv, DerivedFromTheRecipient) {
    // Long enough that LOCAL and DEFAULT must grow far past any small buffer without being cut.
    const string long_box(100000, 'b');
    // In the first row "list-return-" is 12 bytes and the local part 24, so DEFAULT is the last 12
    // bytes, "123-joe=host". The split is at the last "@", hence "c" stays in LOCAL for "b@c@d";
    // with no "@" the whole recipient is local.
    const struct {
        string listname, rcpt, local, dflt;
    } cases[] = {
        {"list", "list-return-123-joe=host@lists.example.org", "list-return-123-joe=host",
         "123-joe=host"},
        {"list", "LIST-return-receipt@lists.example.org", "LIST-return-receipt", "receipt"},
        {"List", "list-return-7-Joe.Smith=Example.NET@h", "list-return-7-Joe.Smith=Example.NET",
         "7-Joe.Smith=Example.NET"},
        {"list", "list-digest-return-5-@lists.example.org", "list-digest-return-5-", "5-"},
        {"LiSt", "lIsT-digest-return-6-a=b@h", "lIsT-digest-return-6-a=b", "6-a=b"},
        {"my-list", "my-list-return-9-a=b@h", "my-list-return-9-a=b", "9-a=b"},
        {"list", "list-return-@h", "list-return-", ""},
        {"list", "list-return-1-a=b@c@d", "list-return-1-a=b@c", "1-a=b@c"},
        {"list", "list-return-2-", "list-return-2-", "2-"},
        {"list", "list-return-3-j\xe9=h\xc3\xa9@x", "list-return-3-j\xe9=h\xc3\xa9",
         "3-j\xe9=h\xc3\xa9"},
        {"list", "list-return-4-it's$`x`=h@x", "list-return-4-it's$`x`=h", "4-it's$`x`=h"},
        {"list", "list-return-8-" + long_box + "=h@x", "list-return-8-" + long_box + "=h",
         "8-" + long_box + "=h"},
    };
    for (const auto &c : cases) {
        // Cut to 60 bytes, or a failure in the long row would print 100000 of them.
        SCOPED_TRACE(visible(c.listname + " " + c.rcpt.substr(0, 60)));
        // SENDERX shares a prefix with SENDER and must survive, since the names are matched
        // together with their "=". The strings own the bytes that agent only points to.
        string s0 = "SENDER=old", s1 = "KEEP=other \xff bytes=pass", s2 = "LOCAL=old",
               s3 = "DEFAULT=old", s4 = "RECIPIENT=" + c.rcpt, s5 = "SENDERX=kept";
        char *agent[] = {s0.data(), s1.data(), s2.data(), s3.data(), s4.data(), s5.data(), nullptr};
        const invocation inv = {nullptr, "/l", c.listname.c_str(), "s@x", c.rcpt.c_str()};
        // The exact list is compared, so a leftover old entry, a lost one or a changed order
        // fails.
        EXPECT_EQ(entries(handler_env(inv, agent)),
                  (strings{"SENDER=s@x", "LOCAL=" + c.local, "DEFAULT=" + c.dflt, s1, s4, s5}));
    }
}

// Asks the matcher itself, because handler_env ends the process on a mismatch and would take the
// test run with it.
TEST(HandlerEnv, OtherRecipientsAreNotTheList) {
    const struct {
        string listname, rcpt;
    } cases[] = {
        {"list", "other-return-1-@h"},
        {"list", "listx-return-1-@h"},
        {"list", "list-RETURN-1-@h"},
        {"list", "list-Digest-return-1-@h"},
        {"list", "list-digest-Return-1-@h"},
        {"list", "list-return@h"},
        {"list", "list@h"},
        {"list", "li@h"},
        {"list", "list--return-1-@h"},
        {"list", "@list-return-1-"},
        {"list", "@"},
        {"list", ""},
        {"list\xe9", "list\xc9-return-1-@h"},  // only ASCII letters fold
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(visible(c.listname + " " + c.rcpt));
        const uint32_t n = static_cast<uint32_t>(c.rcpt.size());
        uint32_t offset = 0;
        // Same pairing as in handler_env: the length from recipient_local bounds what
        // recipient_action looks at. The offset means nothing on a 0 and is not checked.
        EXPECT_EQ(recipient_action(c.rcpt.c_str(), recipient_local(c.rcpt.c_str(), n),
                                   c.listname.c_str(), &offset),
                  0);
    }
}

// A local part that is a sequence of atoms and quoted strings joined by dots loses its
// quotes and escapes, as Postfix gives the sender; anything else stays as it came.
TEST(SenderUnquoted, WordsOfTheLocalPart) {
    // For a."b c".d@x the words a, b c and d are gathered with their dots, the scan stops at "@",
    // and "@x" is appended as it stands. An empty quoted word is accepted, an empty atom is not.
    // In "joe\"@x the escaped quote closes nothing, so the end of the string is reached and the
    // input comes back.
    const struct {
        string given, handed;
    } cases[] = {
        {R"("joe"@example.net)", "joe@example.net"},
        {R"("joe smith"@example.net)", "joe smith@example.net"},
        {R"("joe.smith"@Example.NET)", "joe.smith@Example.NET"},
        {R"("a@b"@example.net)", "a@b@example.net"},
        {R"("jo\"e"@x)", R"(jo"e@x)"},
        {R"("a\\b"@x)", R"(a\b@x)"},
        {R"("a\\"@x)", R"(a\@x)"},
        {R"("\x"@x)", "x@x"},
        {R"("joe")", "joe"},
        {R"(""@example.net)", "@example.net"},
        {"\"caf\xc3\xa9 \x01\"@x", "caf\xc3\xa9 \x01@x"},
        {R"("a"@"b")", R"(a@"b")"},
        // Atoms and quoted strings in every mix.
        {R"(joe."smith"@example.net)", "joe.smith@example.net"},
        {R"("a".b@x)", "a.b@x"},
        {R"(a."b c".d@x)", "a.b c.d@x"},
        {R"("a"."b"@x)", "a.b@x"},
        {R"(a.b."c\"d".e@x)", R"(a.b.c"d.e@x)"},
        {R"("a.".b@x)", "a..b@x"},
        {R"(o'k."x"@h)", "o'k.x@h"},
        {"caf\xc3\xa9.\"x\"@h", "caf\xc3\xa9.x@h"},
        {R"(a."b"@c@d)", "a.b@c@d"},
        {R"(a."b")", "a.b"},
        // Kept: no quoted string, or not a sequence of such words.
        {"joe@example.net", "joe@example.net"},
        {"", ""},
        {"joe smith@example.net", "joe smith@example.net"},
        {R"(j..o@x)", R"(j..o@x)"},
        {R"("joe"x@y)", R"("joe"x@y)"},
        {R"(x"joe"@y)", R"(x"joe"@y)"},
        {R"(a.."b"@x)", R"(a.."b"@x)"},
        {R"(."a"@x)", R"(."a"@x)"},
        {R"("a".@x)", R"("a".@x)"},
        {R"("a"."b)", R"("a"."b)"},
        {R"(a b."c"@x)", R"(a b."c"@x)"},
        {R"(a(b)."c"@x)", R"(a(b)."c"@x)"},
        {R"("a" "b"@x)", R"("a" "b"@x)"},
        {R"("joe@x)", R"("joe@x)"},
        {R"("joe\")", R"("joe\")"},
        {R"("joe\"@x)", R"("joe\"@x)"},
        {R"(")", R"(")"},
        {R"("\)", R"("\)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(visible(c.given));
        // Compares text, not pointers: the result is either the argument itself or a static
        // buffer.
        EXPECT_EQ(string(sender_unquoted(c.given.c_str())), c.handed);
    }
}

}  // namespace
