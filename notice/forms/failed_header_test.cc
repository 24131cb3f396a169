// The failure header: its addresses, and only a field of that name at a line's start.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

namespace {

using std::string;
using std::vector;

// Each field passed in must bring its own line end, because the "\n" added after them is the blank
// line that closes the header. The body names no address, so one that is found came from the row's
// own text.
string bounce(const string &fields) {
    return "From: Mail Delivery System <Mailer-Daemon@mx.example>\nSubject: failed\n" + fields +
           "\nThe message could not be delivered.\n";
}

TEST(NoticeFailedHeader, Table) {
    struct row {
        const char *name;
        string input;
        vector<string> addrs;
    };
    // In the folded row the first comma separates two addresses, while the one inside "b,c" is
    // quoted and does not, so two are expected and not three.
    const row rows[] = {
        {"one address", bounce("X-Failed-Recipients: ann@example.org\n"), {"ann@example.org"}},
        {"a list, folded, in any case",
         bounce("x-failed-recipients: ann@example.org,\n \"b,c\"@example.org\n"),
         {"ann@example.org", "\"b,c\"@example.org"}},
        {"the name inside another field is none",
         bounce("X-Note: X-Failed-Recipients: ann@example.org\n"),
         {}},
        {"a longer name is none", bounce("X-Failed-Recipients-Count: ann@example.org\n"), {}},
        {"in the body only", bounce("") + "X-Failed-Recipients: ann@example.org\n", {}},
        {"below a large header",
         bounce(string(20000, 'x').insert(0, "X-Long: ") +
                "\nX-Failed-Recipients: ann@example.org\n"),
         {"ann@example.org"}},
    };
    for (const row &w : rows) {
        EXPECT_EQ(notice_findings_of(w.input).addrs, w.addrs) << w.name;
    }
}

}  // namespace
