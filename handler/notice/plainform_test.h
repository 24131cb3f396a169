// Test support for the plain-text forms: a table of messages with the addresses and the kind
// the table must find in each, read as given, with LF line ends and with CRLF line ends.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form_test.h"

struct plain_case {
    const char *name;
    std::string msg;
    std::vector<std::string> addrs;
    notice_kind kind;
    // A line of the returned message's body, which no stored text may hold (null: none).
    const char *body = nullptr;
};

// The message without its X-Failed-Recipients field, so that the text alone is read.
inline std::string plain_without_failed_header(const std::string &msg) {
    std::string out;
    size_t i = 0;
    bool in_header = true;
    while (i < msg.size()) {
        size_t e = msg.find('\n', i);
        e = e == std::string::npos ? msg.size() : e + 1;
        const std::string line = msg.substr(i, e - i);
        if (line == "\n" || line == "\r\n") {
            in_header = false;
        }
        std::string low = line.substr(0, 20);
        for (char &c : low) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (!in_header || low != "x-failed-recipients:") {
            out += line;
        }
        i = e;
    }
    return out;
}

inline std::string plain_line_ends(const std::string &msg, bool crlf) {
    std::string out;
    for (size_t i = 0; i < msg.size(); ++i) {
        if (msg[i] == '\r' && i + 1 < msg.size() && msg[i + 1] == '\n') {
            continue;
        }
        if (msg[i] == '\n' && crlf) {
            out += '\r';
        }
        out += msg[i];
    }
    return out;
}

// Each case, as given and with both kinds of line ends.
inline void plain_expect(const std::vector<plain_case> &cases) {
    for (const plain_case &c : cases) {
        for (int form = 0; form < 3; ++form) {
            const std::string msg = form == 0 ? c.msg : plain_line_ends(c.msg, form == 2);
            const notice_findings f = notice_findings_of(msg);
            const char *how = form == 0 ? "" : form == 1 ? " (LF)" : " (CRLF)";
            EXPECT_EQ(f.addrs, c.addrs) << c.name << how;
            EXPECT_EQ(f.kind, c.kind) << c.name << how;
            EXPECT_EQ(f.stored.size(), f.addrs.size()) << c.name << how;
            for (const std::string &s : f.stored) {
                EXPECT_TRUE(c.body == nullptr || s.find(c.body) == std::string::npos)
                    << c.name << how << ": stored the returned message's body";
            }
        }
    }
}
