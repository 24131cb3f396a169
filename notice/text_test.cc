#include "text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using addrs = std::vector<string>;

notice_span span(const string &s) {
    return {s.data(), static_cast<uint32_t>(s.size())};
}

TEST(NoticeText, LoneAddress) {
    const struct {
        const char *line;
        const char *want;  // null: no lone address
    } cases[] = {
        {"a@x.example", "a@x.example"},
        {"\"a@x.example\":", "a@x.example"},
        {"<a@x.example>", "a@x.example"},
        {"a@x.example:", "a@x.example"},
        {"\"a@x.example", nullptr},  // unbalanced
        {"a@x.example b@y.example", nullptr},
        {"Joe <a@x.example>", nullptr},
        {"a.x.example", nullptr},
        {"\"\"", nullptr},
        {":", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const string line = c.line;
        notice_span a{};
        const bool got = text_lone_address(span(line), &a);
        EXPECT_EQ(got, c.want != nullptr) << c.line;
        if (got && c.want) {
            EXPECT_EQ(string(a.p, a.n), c.want) << c.line;
        }
    }
}

TEST(NoticeText, Paragraphs) {
    const string t = "\n \t\none\ntwo \r\n\t\r\n\nthree";
    const text_para p = text_paragraph(span(t), 0);
    EXPECT_EQ(t.substr(p.start, p.end - p.start), "one\ntwo ");
    const text_para q = text_paragraph(span(t), p.next);
    EXPECT_EQ(t.substr(q.start, q.end - q.start), "three");
    EXPECT_EQ(q.next, t.size());
    const text_para none = text_paragraph(span(t), q.next);
    EXPECT_EQ(none.start, t.size());
    EXPECT_EQ(none.end, t.size());
}

// The window of a form's opening words holds the same text with either line end: for every
// size, the CRLF text's window is the LF text's with a "\r" before each of its "\n".
TEST(NoticeText, HeadAlikeWithCrlf) {
    const string lf = "ab\n\ncd\nx\rx\nefgh\n";  // a lone "\r" is a byte like any other
    const auto to_crlf = [](const string &t) {
        string out;
        for (const char c : t) {
            out += c == '\n' ? "\r\n" : string(1, c);
        }
        return out;
    };
    const string crlf = to_crlf(lf);
    for (uint32_t max = 0; max <= lf.size() + 2; ++max) {
        const notice_span a = text_head(span(lf), max);
        const notice_span b = text_head(span(crlf), max);
        EXPECT_EQ(a.n, max < lf.size() ? max : lf.size()) << max;
        EXPECT_EQ(string(b.p, b.n), to_crlf(string(a.p, a.n))) << max;
    }
}

TEST(NoticeText, Forms) {
    // A field counts only at the start of a line of the message's own header.
    EXPECT_EQ(notice_findings_of("X-ZohoMail: x\n\nThis message was created automatically by "
                                 "mail delivery software.\nThis is a permanent error.\n\n"
                                 "a@x.example Invalid Address\n")
                  .addrs,
              addrs{"a@x.example"});
    EXPECT_EQ(notice_findings_of("Subject: see X-ZohoMail: x\n\nThis message was created "
                                 "automatically by mail delivery software.\nThis is a permanent "
                                 "error.\n\na@x.example Invalid Address\n")
                  .addrs,
              addrs{});
}

// A multipart's body is read as text only when its boundary is never used: where there are
// parts but none of them is text, a returned message is never taken for the text.
TEST(NoticeText, MultipartWithoutText) {
    const string text =
        "did not reach the following recipient(s):\n\nreturned@x.example on today\n";
    const string parts =
        "Content-Type: multipart/mixed; boundary=b\n\npreamble\n--b\n"
        "Content-Type: message/rfc822\n\nSubject: hi\n\n" +
        text + "--b--\n";
    EXPECT_EQ(notice_findings_of(parts).addrs, addrs{});
    const string unused = "Content-Type: multipart/mixed; boundary=b\n\n" + text;
    EXPECT_EQ(notice_findings_of(unused).addrs, addrs{"returned@x.example"});
}

// Whatever prefix of a vendor's bounce arrives, the reader ends inside it, reports no more
// recipients than the whole message names, and never runs out of memory.
TEST(NoticeText, EveryPrefix) {
    const char *files[] = {
        "activehunter-01.eml",    "amazonses-10.eml",   "einsundeins-02.eml", "exchange2003-01.eml",
        "exchange2003-05.eml",    "franceptt-04.eml",   "gmx-03.eml",         "imailserver-06.eml",
        "mailfoundry-01.eml",     "mailmarshal-02.eml", "mfilter-03.eml",     "mfilter-05.eml",
        "messagingserver-03.eml", "mimecast-01.eml",    "office365-01.eml",   "zoho-01.eml",
    };
    for (const char *file : files) {
        const string full = notice_fixture(file);
        const size_t want = notice_findings_of(full).addrs.size();
        ASSERT_GT(want, 0u) << file;
        for (size_t n = 0; n <= full.size(); ++n) {
            const notice_findings f = notice_findings_of(full.substr(0, n));
            ASSERT_GE(f.result, 0) << file << " " << n;
            ASSERT_LE(f.addrs.size(), want) << file << " " << n;
        }
    }
}

}  // namespace

// The search the forms' marks rest on, against a plain search that folds every byte: every
// start, both spellings of the first letter, a needle that runs past the end.
TEST(NoticeFind, AgainstAPlainSearch) {
    const auto plain = [](const std::string &hay, const std::string &needle) {
        for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < needle.size() && same; ++k) {
                const auto fold = [](char c) {
                    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                };
                same = fold(hay[i + k]) == fold(needle[k]);
            }
            if (same) {
                return static_cast<uint32_t>(i);
            }
        }
        return static_cast<uint32_t>(hay.size());
    };
    const std::string hays[] = {"",     "a",     "Ab",     "xxaAbAB", "mail delivery MAIL Delivery",
                                "--==", "abcab", "aaaaab", "bA"};
    const std::string needles[] = {"a", "ab", "AB", "delivery", "-=", "==", "b", "aab", "abcabc"};
    for (const std::string &h : hays) {
        for (const std::string &n : needles) {
            const std::vector<char> buf(h.begin(), h.end());
            EXPECT_EQ(notice_find(buf.data(), static_cast<uint32_t>(buf.size()), n.c_str()),
                      plain(h, n))
                << "in '" << h << "' for '" << n << "'";
        }
    }
}
