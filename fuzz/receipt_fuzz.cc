// Receipt sender decoding: receipt_decode on any sender text against the reference.
#include <stdint.h>

#include <string>
#include <vector>

#include "receipt.h"
#include "reference.h"

namespace {

constinit stralloc addr{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An environment value ends at its first NUL.
    std::string snd(reinterpret_cast<const char *>(data), size);
    snd = snd.substr(0, snd.find('\0'));
    const ref::receipt_result want = ref::receipt(snd);

    // Exactly the text and its NUL, so that a read past the end is seen.
    std::vector<char> buf(snd.begin(), snd.end());
    buf.push_back('\0');
    uint32_t num = 12345;
    const int r = receipt_decode(buf.data(), &addr, &num);
    if (want.badverp) {
        FUZZ_CHECK(r == receipt_badverp);
        return 0;
    }
    FUZZ_CHECK(r == receipt_ok);
    FUZZ_CHECK(num == want.num);
    if (!want.found) {
        FUZZ_CHECK(addr.len == 0);
        return 0;
    }
    FUZZ_CHECK(ref::bytes(addr.bytes, addr.len) == want.addr + std::string(1, '\0'));
    return 0;
}
