// The notification reader: dsn_read on any message. The input is the message itself. Every
// reported address is non-empty and free of NUL bytes, the result counts the calls, and a
// message without carriage returns reads the same once its line ends are CRLF.
#include <stdint.h>

#include <string>
#include <vector>

#include "dsn.h"
#include "reference.h"

namespace {

using addrs = std::vector<std::string>;

void collect(void *ctx, const char *addr, uint32_t n) {
    FUZZ_CHECK(n > 0);
    const std::string a(addr, n);
    FUZZ_CHECK(a.find('\0') == std::string::npos);
    static_cast<addrs *>(ctx)->push_back(a);
}

// Exactly the message's bytes, so that a read past the end is seen.
addrs read_all(const std::string &msg, int *result) {
    std::vector<char> buf(msg.begin(), msg.end());
    addrs got;
    *result = dsn_read(buf.data(), static_cast<uint32_t>(buf.size()), collect, &got);
    FUZZ_CHECK(*result == -1 || static_cast<size_t>(*result) == got.size());
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string msg(reinterpret_cast<const char *>(data), size);
    int r = 0;
    const addrs got = read_all(msg, &r);
    if (msg.find('\r') != std::string::npos) {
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
    FUZZ_CHECK(read_all(crlf, &r2) == got);
    FUZZ_CHECK(r2 == r);
    return 0;
}
