// Feedback reports: seen, never recorded, whatever addresses they name.
#include <string>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;

// The type must carry boundary=fb, since the delimiters are written out as "--fb". The part_type
// may run on past its header line: the delivery status row adds a blank line and its own fields,
// and the Feedback-Type lines then follow as more body.
string arf(const string &type, const string &part_type) {
    return "From: fbl@isp.example\nSubject: Abuse Report\nContent-Type: " + type +
           "\n\n--fb\nContent-Type: text/plain\n\nA complaint.\n--fb\nContent-Type: " + part_type +
           "\n\nFeedback-Type: abuse\nOriginal-Rcpt-To: joe@example.net\n--fb\nContent-Type: "
           "message/rfc822\n\nTo: joe@example.net\nSubject: hello\n\nhello\n--fb--\n";
}

TEST(NoticeFeedback, Fixtures) {
    for (const char *name : {"arf-01.eml", "arf-16.eml", "arf-20.eml", "arf-22.eml"}) {
        const notice_findings f = notice_findings_of(notice_fixture(name));
        EXPECT_TRUE(f.addrs.empty()) << name;
        EXPECT_EQ(f.kind, notice_kind::feedback) << name;
    }
}

TEST(NoticeFeedback, Shapes) {
    const string report = "multipart/report; report-type=feedback-report; boundary=fb";
    struct row {
        const char *name;
        string input;
        notice_kind kind;
    };
    // A report needs both signs: without the feedback part read() finds nothing to report, and
    // with another report-type marks() does not find "feedback-report" in the top Content-Type.
    const row rows[] = {
        {"a feedback report", arf(report, "message/feedback-report"), notice_kind::feedback},
        {"report-type folded and quoted",
         arf("multipart/report;\n\treport-type=\"feedback-report\";\n boundary=\"fb\"",
             "message/feedback-report"),
         notice_kind::feedback},
        {"no feedback part", arf(report, "text/plain"), notice_kind::none},
        {"a feedback part in another report type",
         arf("multipart/report; report-type=delivery-status; boundary=fb",
             "message/feedback-report"),
         notice_kind::none},
        {"a delivery status part beside it is read as ever",
         arf(report,
             "message/delivery-status\n\nReporting-MTA: dns; x\n\n"
             "Final-Recipient: rfc822; ann@example.org\nAction: failed\n"),
         notice_kind::failure},
    };
    for (const row &w : rows) {
        const notice_findings f = notice_findings_of(w.input);
        // Compared as integers, so a mismatch prints plain numbers.
        EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(w.kind)) << w.name;
        // Checks both directions: addresses must be there when a failure is expected and absent
        // otherwise, but not which address it is.
        EXPECT_EQ(f.addrs.empty(), w.kind != notice_kind::failure) << w.name;
    }
}

}  // namespace
