// The bounce reader: notice_read, the whole table of forms, on any message. The input is the
// message itself. Every reported address is a mailbox by the reader's own rule (and comes
// back unchanged from it), no address is reported twice (ASCII case folded), the result
// counts the calls, the blocks of a failure begin with the message's header and the rest lie
// either inside the message or in a decoded copy of a part (at most the message's size
// each), the kind agrees with the calls and with a read that only asks for the kind, and a
// message without carriage returns reads the same once its line ends are CRLF.
#include <stdint.h>

#include <string>
#include <vector>

#include "form.h"
#include "reference.h"

namespace {

struct findings {
    const char *msg;
    uint32_t len;
    std::vector<std::string> addrs;
    std::vector<std::string> folded;
};

std::string fold(const std::string &s) {
    std::string out = s;
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

constinit stralloc check{};

void collect(void *ctx, const char *addr, uint32_t n, const notice_span *blocks, uint32_t count) {
    auto *f = static_cast<findings *>(ctx);
    const std::string a(addr, n);
    check.len = 0;
    FUZZ_CHECK(notice_mailbox(addr, n, &check) == 1);
    FUZZ_CHECK(std::string(check.bytes, check.len) == a);
    const std::string low = fold(a);
    for (const std::string &seen : f->folded) {
        FUZZ_CHECK(seen != low);
    }
    f->addrs.push_back(a);
    f->folded.push_back(low);

    FUZZ_CHECK(count >= 1 && count <= notice_blocks_max + 1);
    // The header is the message's own, from its first byte or from after the empty lines a
    // message may be stored with before it.
    const char *head = blocks[0].p;
    FUZZ_CHECK(head >= f->msg && head <= f->msg + f->len &&
               blocks[0].n <= static_cast<uint32_t>(f->msg + f->len - head));
    for (const char *q = f->msg; q < head; ++q) {
        FUZZ_CHECK(*q == '\n' || *q == '\r');
    }
    uint64_t inside = 0;
    uint64_t outside = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *p = blocks[i].p;
        const uint32_t m = blocks[i].n;
        FUZZ_CHECK(m > 0);
        if (p >= f->msg && p < f->msg + f->len) {
            FUZZ_CHECK(m <= static_cast<uint32_t>(f->msg + f->len - p));
            inside += m;
        } else {
            FUZZ_CHECK(p + m <= f->msg || p >= f->msg + f->len);
            outside += m;
        }
        // Every byte is readable: the sanitizer checks the copy.
        const std::string bytes(p, m);
        FUZZ_CHECK(bytes.size() == m);
    }
    FUZZ_CHECK(inside <= f->len);
    FUZZ_CHECK(outside <= f->len);
}

// Exactly the message's bytes, so that a read past the end is seen.
findings read_all(const std::string &msg, int *result, notice_kind *kind) {
    std::vector<char> buf(msg.begin(), msg.end());
    findings f{buf.data(), static_cast<uint32_t>(buf.size()), {}, {}};
    *result = notice_read(buf.data(), f.len, collect, &f, kind);
    if (*result == -1) {
        return f;
    }
    FUZZ_CHECK(static_cast<size_t>(*result) == f.addrs.size());
    FUZZ_CHECK((*kind == notice_kind::failure) == (*result > 0));
    notice_kind alone = notice_kind::none;
    const int r = notice_read(buf.data(), f.len, nullptr, nullptr, &alone);
    FUZZ_CHECK(r == 0 || r == -1);
    FUZZ_CHECK(r == -1 || alone == *kind);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string msg(reinterpret_cast<const char *>(data), size);
    int r = 0;
    notice_kind kind = notice_kind::none;
    const findings got = read_all(msg, &r, &kind);
    if (r == -1 || msg.find('\r') != std::string::npos) {
        return 0;
    }
    std::string crlf;
    for (const char c : msg) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    int r2 = 0;
    notice_kind kind2 = notice_kind::none;
    const findings again = read_all(crlf, &r2, &kind2);
    FUZZ_CHECK(r2 == -1 || (again.addrs == got.addrs && kind2 == kind));
    return 0;
}
