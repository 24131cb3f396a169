// Line reading over arbitrary read sizes. A fake transfer function serves the data in reads
// whose sizes come from the input (with interrupted reads, which must be invisible, and read
// errors, which must lose nothing that was not handed out); getln, getln2, substdio_get and
// substdio_feed are called in an order the input chooses, and everything they deliver must
// be the next bytes of the data, split at the separator exactly as the reference splits it.
//
// Input: buffer size byte, separator byte, k, k read sizes, m, m operation bytes, data.
#include <errno.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "getln.h"
#include "reference.h"

namespace {

struct fake {
    std::string data;
    size_t pos = 0;              // bytes handed to the stream so far
    std::vector<uint8_t> sizes;  // 0: interrupted, 255: read error, else the most to return
    size_t next = 0;
    bool last_failed = false;  // never two failures in a row, so that reading progresses
};

fake src;

int fake_read(int fd, char *buf, int len) {
    FUZZ_CHECK(fd == 0);
    FUZZ_CHECK(len > 0);  // a read of 0 bytes would look like the end of input
    size_t want = static_cast<size_t>(len);
    if (!src.sizes.empty()) {
        const uint8_t s = src.sizes[src.next++ % src.sizes.size()];
        if ((s == 0 || s == 255) && !src.last_failed) {
            src.last_failed = true;
            errno = s == 0 ? EINTR : EIO;
            return -1;
        }
        if (s != 0 && s != 255 && s < want) {
            want = s;
        }
    }
    src.last_failed = false;
    const size_t left = src.data.size() - src.pos;
    if (want > left) {
        want = left;
    }
    src.data.copy(buf, want, src.pos);
    src.pos += want;
    return static_cast<int>(want);
}

constinit stralloc sa{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t i = 0;
    auto take = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    const uint8_t b0 = take();
    const int bufsize = (b0 & 0x80) ? 1024 : 1 + (b0 & 0x7f);
    const uint8_t b1 = take();
    const int sep = (b1 & 1) ? '\n' : b1;
    src = fake{};
    const size_t k = take() % 32;
    for (size_t j = 0; j < k; ++j) {
        src.sizes.push_back(take());
    }
    const size_t m = take() % 32;
    std::vector<uint8_t> ops;
    for (size_t j = 0; j < m; ++j) {
        ops.push_back(take());
    }
    src.data.assign(reinterpret_cast<const char *>(data) + i, size - i);
    const std::string &d = src.data;

    // The buffer has exactly its size, so that any access outside it is seen.
    std::vector<char> buf(static_cast<size_t>(bufsize));
    substdio s;
    substdio_fdbuf(&s, fake_read, 0, buf.data(), bufsize);

    size_t cursor = 0;  // bytes delivered to the caller so far
    auto line_end = [&](size_t from) {
        const size_t j = d.find(static_cast<char>(sep), from);
        return j == std::string::npos ? d.size() : j + 1;
    };
    // The chosen operations first; then getln alone, which must reach the end of input.
    const size_t chosen = 2 * d.size() + 32;
    for (size_t step = 0; step < 6 * d.size() + 128; ++step) {
        const uint8_t op = ops.empty() || step >= chosen ? 0 : ops[step % ops.size()];
        bool at_end = false;
        switch (op % 4) {
            case 0: {
                int match = -1;
                const int r = getln(&s, &sa, &match, sep);
                const std::string got = ref::bytes(sa.bytes, sa.len);
                if (r == -1) {
                    FUZZ_CHECK(errno == EIO);
                    // What was gathered before the failure is consumed, and holds no separator.
                    FUZZ_CHECK(d.compare(cursor, got.size(), got) == 0);
                    FUZZ_CHECK(got.find(static_cast<char>(sep)) == std::string::npos);
                    cursor += got.size();
                    break;
                }
                FUZZ_CHECK(r == 0);
                const size_t e = line_end(cursor);
                FUZZ_CHECK(got == d.substr(cursor, e - cursor));
                FUZZ_CHECK(match == (e > cursor && d[e - 1] == static_cast<char>(sep) ? 1 : 0));
                at_end = got.empty();
                cursor = e;
                break;
            }
            case 1: {
                char *cont = nullptr;
                int clen = -1;
                const int r = getln2(&s, &sa, &cont, &clen, sep);
                const std::string head = ref::bytes(sa.bytes, sa.len);
                FUZZ_CHECK(head.find(static_cast<char>(sep)) == std::string::npos);
                if (r == -1) {
                    FUZZ_CHECK(errno == EIO);
                    FUZZ_CHECK(d.compare(cursor, head.size(), head) == 0);
                    cursor += head.size();
                    break;
                }
                FUZZ_CHECK(r == 0 && clen >= 0);
                // The last piece lies in the stream's buffer.
                if (clen) {
                    FUZZ_CHECK(cont >= buf.data() && cont + clen <= buf.data() + bufsize);
                    FUZZ_CHECK(cont[clen - 1] == static_cast<char>(sep));
                }
                const std::string got = head + ref::bytes(cont, static_cast<uint32_t>(clen));
                const size_t e = line_end(cursor);
                FUZZ_CHECK(got == d.substr(cursor, e - cursor));
                FUZZ_CHECK((clen > 0) == (e > cursor && d[e - 1] == static_cast<char>(sep)));
                at_end = got.empty();
                cursor = e;
                break;
            }
            case 2: {
                const int count = 1 + (op >> 2) * 37;
                std::vector<char> to(static_cast<size_t>(count));
                const int r = substdio_get(&s, to.data(), count);
                if (r == -1) {
                    FUZZ_CHECK(errno == EIO);
                    break;
                }
                FUZZ_CHECK(r >= 0 && r <= count);
                FUZZ_CHECK(d.compare(cursor, static_cast<size_t>(r), to.data(),
                                     static_cast<size_t>(r)) == 0);
                FUZZ_CHECK(r > 0 || cursor == d.size());
                at_end = r == 0;
                cursor += static_cast<size_t>(r);
                break;
            }
            default: {
                const int r = substdio_feed(&s);
                if (r == -1) {
                    FUZZ_CHECK(errno == EIO);
                    break;
                }
                FUZZ_CHECK(r >= 0 && r == s.pending);
                // Fed bytes are the next ones, at the end of the buffer, and not consumed.
                FUZZ_CHECK(d.compare(cursor, static_cast<size_t>(r), buf.data() + s.size,
                                     static_cast<size_t>(r)) == 0);
                FUZZ_CHECK(r > 0 || cursor == d.size());
                at_end = r == 0;
                break;
            }
        }
        FUZZ_CHECK(s.pending >= 0 && s.size >= 0 && s.size + s.pending == bufsize);
        FUZZ_CHECK(cursor + static_cast<size_t>(s.pending) == src.pos);
        if (at_end) {
            FUZZ_CHECK(cursor == d.size());
            return 0;
        }
    }
    FUZZ_CHECK(false && "no end of input reached");
    return 0;
}
