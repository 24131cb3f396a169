/*
 * Feeds Office 365 and Exchange non-delivery notices to notice_findings_of and checks the
 * addresses it reports as failed. One notice is a stored fixture; the others are built in memory
 * by ndr, details and translated, which each write one shape of the text around the wording a case
 * supplies. The table in Rules compares addresses only, so an empty list there means that no
 * recipient may be reported, whatever the reason. The kind of a delay and the choice between a
 * text part and a status part are checked apart from the table.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

string ndr(const string &people, const string &diag) {
    return "From: postmaster@example.com\nSubject: Undeliverable: hi\nContent-Type: "
           "text/plain\n\n" +
           people +
           "\n\nDiagnostic information for administrators:\n\nGenerating server: "
           "mx.example.com\n\n" +
           diag +
           "\nOriginal message headers:\n\nFrom: someone@example.org\nTo: other@example.org\n\n"
           "other@example.org\n";
}

// \x92 is the Windows-1252 apostrophe, a lone byte that is not valid UTF-8; another row writes the
// same mark as the UTF-8 bytes e2 80 99. The escape ends at the "t" only because that is no hex
// digit: a letter from a to f there would be taken into it.
const string failed =
    "Delivery has failed to these recipients or groups:\n\na@x.example<mailto:a@x.example>\n"
    "The email address wasn\x92t found at the destination domain.";
// The delay rows use this same permanent 550 reply, so only the wording above the diagnostics can
// keep their address out.
const string one = "a@x.example\nRemote Server returned '550 5.1.10 RecipientNotFound'\n";

// The newer shape: the details of the returned message instead of a diagnostic part.
string details(const string &people) {
    return "From: postmaster@example.com\nSubject: Undeliverable: hi\nContent-Type: "
           "text/plain\n\n" +
           people +
           "\n\nOriginal Message Details\nCreated Date:   4/29/2017 11:23:34 PM\nSender Address: "
           "c@z.example\nRecipient Address:      a@x.example\nSubject:        hi\n\n\nError "
           "Details\nReported error: 550 5.1.10 RESOLVER.ADR.RecipientNotFound\n\nMessage Hops\n"
           "\nRecipient Address: d@z.example\n";
}

// A notice in another language, told by its header.
string translated(const string &entry, bool ndr = true) {
    return "From: postmaster@example.com\n" +
           string(ndr ? "X-MS-Exchange-Message-Is-Ndr: \n" : "") +
           "Content-Type: text/plain\n\nIl recapito non \xe8 riuscito per i seguenti destinatari o "
           "gruppi:\n\n"
           "a@x.example<mailto:a@x.example>\n\nInformazioni di diagnostica per gli "
           "amministratori:\n\nServer di generazione: mx.example.com\n\n" +
           entry + "\nIntestazioni originali del messaggio:\n\nTo: <c@z.example>\n";
}

TEST(Office365, Corpus) {
    const notice_findings f = notice_findings_of(notice_fixture("office365-01.eml"));
    EXPECT_EQ(f.addrs, addrs{"kijitora@example.com"});
    // ASSERT ends the test here on a wrong count, before stored[0] is indexed below.
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_NE(f.stored[0].find("RecipientNotFound"), string::npos);
    // The stored text must hold the diagnosis but not this From line.
    EXPECT_EQ(f.stored[0].find("From: \"Shironeko"), string::npos);
}

TEST(Office365, Rules) {
    const struct {
        const char *name;
        string msg;
        addrs want;
    } cases[] = {
        {"one recipient", ndr(failed, one), {"a@x.example"}},
        {"Exchange 2007's heading, two recipients",
         ndr("Delivery has failed to these recipients or distribution lists:\n\nA<mailto:a@x>",
             "a@x.example\n#550 5.1.1 RESOLVER.ADR.RecipNotFound; not found ##\n\n"
             "b@y.example\n#550 5.2.3 RESOLVER.RST.RecipSizeLimit ##\n"),
         {"a@x.example", "b@y.example"}},
        {"a remote server's rejection",
         ndr("mx.example.org rejected your message to the following email addresses:\n\nA", one),
         {"a@x.example"}},
        {"your message to ... couldn't be delivered",
         ndr("Your message to a@x.example couldn\xe2\x80\x99t be delivered.", one),
         {"a@x.example"}},
        {"a delay is no failure",
         ndr("Delivery is delayed to these recipients or groups:\n\na@x.example", one),
         {}},
        {"\"hasn't been delivered yet\" is no failure",
         ndr(failed + "\nThis message hasn't been delivered yet.", one),
         {}},
        {"no heading that says it failed", ndr("Something happened.", one), {}},
        {"only a paragraph's first line, and only an address alone",
         ndr(failed, "a@x.example\nb@y.example\n\nsee c@z.example\n"),
         {"a@x.example"}},
        {"the details' recipient",
         details("Your message to a@x.example couldn\x92t be delivered.\n\na wasn\x92t found."),
         {"a@x.example"}},
        {"the details of a delay",
         details("Delivery is delayed to these recipients or groups:\n\na@x.example"),
         {}},
        {"another language: an address with a permanent reply below it",
         translated("a@x.example\nRemote Server returned '550 5.1.1 RecipNotFound'\n\n"
                    "b@y.example\nmx.y.example\n#550 5.1.1 RESOLVER.ADR.RecipNotFound ##\n"),
         {"a@x.example", "b@y.example"}},
        {"another language: a temporary reply is none",
         translated("a@x.example\nRemote Server returned '451 4.4.0 try later'\n"),
         {}},
        {"another language without the header: not this form",
         translated("a@x.example\n#550 5.1.1 not found ##\n", false),
         {}},
        {"never from the returned message",
         ndr(failed, "") + "\nGenerating server: x\n\nd@x.example\n",
         {}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto &c : cases) {
        EXPECT_EQ(notice_findings_of(c.msg).addrs, c.want) << c.name;
    }
    // An empty address list would also come from a notice that was not recognized at all, so the
    // delay is checked by its kind too.
    EXPECT_EQ(
        notice_findings_of(ndr("Delivery is delayed to these recipients or groups:", one)).kind,
        notice_kind::delay);
}

// With a status part beside the text, the status part speaks: it names the address the
// sender gave, where the text names the one the server resolved it to.
TEST(Office365, StatusPartSpeaks) {
    const string msg =
        "From: postmaster@example.com\nContent-Type: multipart/report; "
        "report-type=delivery-status; boundary=b\n\n--b\nContent-Type: text/plain\n\n" +
        failed +
        "\n\nDiagnostic information for administrators:\n\nGenerating server: mx\n\n"
        "resolved@x.example\n#550 5.1.1 RESOLVER.ADR.RecipNotFound ##\n\n--b\n"
        "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx\n\n"
        "Original-Recipient: rfc822; a@x.example\nFinal-Recipient: rfc822; resolved@x.example\n"
        "Action: failed\nStatus: 5.1.1\n--b--\n";
    EXPECT_EQ(notice_findings_of(msg).addrs, addrs{"a@x.example"});
}

}  // namespace
