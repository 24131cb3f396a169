// Test support for the bounce forms: a fixture read from handler/notice/fixtures/, and the
// table's findings on a message (the addresses in order, and what the message was).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The message is copied into a buffer of exactly its size, so that a read past its end is
// seen by the sanitizers.
inline notice_findings notice_findings_of(const std::string &msg) {
    std::vector<char> buf(msg.begin(), msg.end());
    notice_findings f;
    f.result =
        notice_read(buf.data(), static_cast<uint32_t>(buf.size()), notice_collect, &f, &f.kind);
    return f;
}

inline std::string notice_fixture(const std::string &name) {
    const std::string path = std::string(TOLVA_SOURCE_DIR) + "/handler/notice/fixtures/" + name;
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
