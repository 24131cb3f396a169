#include "form_test.h"

namespace {

using k = notice_kind;
using std::string;

string bounce(const string &text, const string &from = "MAILER-DAEMON@mx.example.org",
              const string &subject = "Returned mail") {
    return "From: " + from + "\nTo: list-return-5-@host\nSubject: " + subject + "\n\n" + text;
}

TEST(GeneralReader, FailureStatements) {
    // The list's own address, which a bounce may name where it quotes the post.
    ASSERT_EQ(notice_own_list("list", 4, "host", 4), 1);
    notice_expect(
        {
            {"5xx on the line",
             bounce("Delivery error:\n550 <joe@example.org> no mailbox here\n"),
             {"joe@example.org"},
             k::failure},
            {"status code on the line",
             bounce("joe@example.org: 5.1.1 bad destination mailbox\n"),
             {"joe@example.org"},
             k::failure},
            {"a list under its heading",
             bounce("Delivery to the following recipients failed.\n\n  joe@example.org\n  "
                    "ann@example.org\n"),
             {"joe@example.org", "ann@example.org"},
             k::failure},
            // Only the head of the paragraph it heads: the remote host's answer names another.
            {"the paragraph it heads",
             bounce("<joe@example.org>:\nRemote host said: 550 <bob@example.org> unknown\n"),
             {"joe@example.org"},
             k::failure},
            // The next recipient's head where the blank line is left out.
            {"heads run together",
             bounce("The following address failed:\n\n\"joe@example.org\":\nSMTP error:\n5.2.1 "
                    "<bob@example.org>... unknown\n\"ann@example.org\":\n5.2.2 Mailbox Full\n"),
             {"joe@example.org", "ann@example.org"},
             k::failure},
            // The null sender's notice, marked auto-replied as agents mark their own.
            {"null sender, auto-replied",
             "From: <>\nTo: list-return-5-@host\nAuto-Submitted: auto-replied\n\nYou sent mail "
             "to joe@example.org. That's not a valid user here.\n",
             {"joe@example.org"},
             k::failure},
            {"German",
             bounce("Die Adresse joe@example.org existiert nicht.\n", "postmaster@x.de",
                    "Unzustellbar"),
             {"joe@example.org"},
             k::failure},
            {"French",
             bounce("L'adresse joe@example.org est inconnue.\n", "postmaster@x.fr", "Non remis"),
             {"joe@example.org"},
             k::failure},
            {"Spanish",
             bounce("El destinatario joe@example.org no existe.\n"),
             {"joe@example.org"},
             k::failure},
            {"Italian",
             bounce("L'utente joe@example.org \xc3\xa8 inesistente.\n"),
             {"joe@example.org"},
             k::failure},
            {"Portuguese",
             bounce("O destinat\xc3\xa1rio joe@example.org \xc3\xa9 desconhecido.\n"),
             {"joe@example.org"},
             k::failure},
            {"Dutch",
             bounce("Het adres joe@example.org bestaat niet.\n"),
             {"joe@example.org"},
             k::failure},
            // An HTML notice, its lines ended by tags.
            {"HTML",
             "From: postmaster@example.org\nSubject: Undeliverable: hi\nContent-Type: text/html\n\n"
             "<html><body>Delivery has failed to these recipients:<br><br>"
             "<b>joe@example.org</b><br></body></html>\n",
             {"joe@example.org"},
             k::failure},
        },
        true);
}

TEST(GeneralReader, NeverTaken) {
    ASSERT_EQ(notice_own_list("list", 4, "host", 4), 1);
    notice_expect(
        {
            // No failure statement stands with the address.
            {"no statement", bounce("Hello, joe@example.org says hi.\n"), {}, k::none},
            // Not plainly a bounce: an ordinary sender and subject.
            {"ordinary sender",
             bounce("550 joe@example.org unknown\n", "ann@example.net", "my mail"),
             {},
             k::none},
            {"own header, mail system, list",
             bounce("550 unknown: list-return-5-@host, postmaster@mx.example.org, "
                    "MAILER-DAEMON@mx.example.org, list-owner@host, list@host\n"),
             {},
             k::none},
            {"a warning",
             bounce("Warning: joe@example.org: 550 will retry\n", "MAILER-DAEMON@x",
                    "Delayed Mail"),
             {},
             k::delay},
            {"4xx only", bounce("joe@example.org: 452 4.2.2 mailbox full\n"), {}, k::none},
            // The returned message and quoted lines are not the notice's words.
            {"returned message",
             bounce("Something went wrong.\n\n--- Original message follows.\n\nTo: "
                    "joe@example.org\n\n550 joe@example.org unknown\n"),
             {},
             k::none},
            {"quoted", bounce("> 550 joe@example.org unknown\n"), {}, k::none},
            {"message id", bounce("Message-ID: <5.1.1@example.org> undeliverable\n"), {}, k::none},
            // Cut in the middle of the address: what is left is no address to record.
            {"cut short", bounce("550 unknown joe@exam"), {}, k::none},
        },
        true);
}

}  // namespace
