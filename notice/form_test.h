// Test support for the bounce forms: a fixture read from notice/fixtures/, the
// table's findings on a message (the addresses in order, and what the message was), and a
// table of messages with the addresses and the kind the table must find in each, read as
// given, with LF line ends and with CRLF line ends.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "form.h"
#include "notice.h"

struct notice_findings {
    std::vector<std::string> addrs;
    std::vector<std::string> stored;  // each failure's bounce text, the blocks joined
    notice_kind kind = notice_kind::none;
    int result = 0;
};

inline void notice_collect(void *ctx, const char *addr, uint32_t n, const notice_span *blocks,
                           uint32_t count) {
    auto *f = static_cast<notice_findings *>(ctx);
    f->addrs.emplace_back(addr, n);
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        text.append(blocks[i].p, blocks[i].n);
    }
    f->stored.push_back(text);
}

// The table less the readers of any bounce's prose (the paragraph form and the general
// reader, last in the table), which take much of what a vendor's form refuses: a form's
// cases show what that form reads, and those readers have cases of their own.
inline const std::vector<const notice_form *> &notice_vendor_forms() {
    static const std::vector<const notice_form *> forms = [] {
        std::vector<const notice_form *> v;
        for (uint32_t i = 0; i < notice_forms_count; ++i) {
            const std::string name = notice_forms[i]->name;
            if (name != "general" && name != "paragraphs") {
                v.push_back(notice_forms[i]);
            }
        }
        return v;
    }();
    return forms;
}

// The message is copied into a buffer of exactly its size, so that a read past its end is
// seen by the sanitizers. all: with the whole table, else with the vendors' forms.
inline notice_findings notice_findings_of(const std::string &msg, bool all = false) {
    std::vector<char> buf(msg.begin(), msg.end());
    notice_findings f;
    const std::vector<const notice_form *> &vendors = notice_vendor_forms();
    f.result =
        all ? notice_read(buf.data(), static_cast<uint32_t>(buf.size()), notice_collect, &f,
                          &f.kind)
            : notice_read_with(vendors.data(), static_cast<uint32_t>(vendors.size()), buf.data(),
                               static_cast<uint32_t>(buf.size()), notice_collect, &f, &f.kind);
    return f;
}

inline std::string notice_fixture(const std::string &name) {
    const std::string path = std::string(TOLVA_SOURCE_DIR) + "/notice/fixtures/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    std::string out;
    if (!f) {
        return out;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    fclose(f);
    return out;
}

struct notice_case {
    const char *name;
    std::string msg;
    std::vector<std::string> addrs;
    notice_kind kind;
    // A line of the returned message's body, which no stored text may hold (null: none).
    const char *body = nullptr;
};

// The message without its X-Failed-Recipients field, so that the text alone is read.
inline std::string notice_without_failed_header(const std::string &msg) {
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

// The message with LF line ends, or with CRLF ones when crlf.
inline std::string notice_line_ends(const std::string &msg, bool crlf) {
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

// Each case, as given and with both kinds of line ends (all: read by the whole table).
inline void notice_expect(const std::vector<notice_case> &cases, bool all = false) {
    for (const notice_case &c : cases) {
        for (int form = 0; form < 3; ++form) {
            const std::string msg = form == 0 ? c.msg : notice_line_ends(c.msg, form == 2);
            const notice_findings f = notice_findings_of(msg, all);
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
