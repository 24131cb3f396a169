// Address quoting: quote_need against the reference predicate; quote of any bytes gives
// either the bytes unchanged or one balanced quoted string that unquotes to them; quote2 of
// an address quotes only its local part.
#include <stdint.h>

#include <string>
#include <vector>

#include "reference.h"
#include "store.h"

namespace {

constinit stralloc source{};
constinit stralloc target{};

// Undoes the quoting; false when the text is not one balanced quoted string.
bool unquote(const std::string &q, std::string *out) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
        return false;
    }
    out->clear();
    for (size_t i = 1; i + 1 < q.size(); ++i) {
        const char c = q[i];
        if (c == '\\') {
            if (i + 2 >= q.size()) {
                return false;  // the closing quote would be escaped
            }
            const char e = q[++i];
            if (e != '\r' && e != '\n' && e != '"' && e != '\\') {
                return false;  // only these four are escaped
            }
            *out += e;
            continue;
        }
        if (c == '"' || c == '\r' || c == '\n') {
            return false;  // these must never stand bare inside the quotes
        }
        *out += c;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    const bool need = ref::needs_quoting(in);

    // Exactly the bytes, so that a read past the end is seen.
    const std::vector<char> exact(in.begin(), in.end());
    FUZZ_CHECK(quote_need(exact.data(), static_cast<uint32_t>(exact.size())) == (need ? 1 : 0));

    FUZZ_CHECK(stralloc_copyb(&source, in.data(), static_cast<uint32_t>(in.size())));
    FUZZ_CHECK(quote(&target, &source));
    const std::string q = ref::bytes(target.bytes, target.len);
    if (!need) {
        FUZZ_CHECK(q == in);
    } else {
        std::string back;
        FUZZ_CHECK(unquote(q, &back));
        FUZZ_CHECK(back == in);
        FUZZ_CHECK(q == ref::quoted(in));
    }

    // quote2 takes a NUL-terminated address.
    const std::string address = in.substr(0, in.find('\0'));
    std::vector<char> z(address.begin(), address.end());
    z.push_back('\0');
    FUZZ_CHECK(quote2(&target, z.data()));
    FUZZ_CHECK(ref::bytes(target.bytes, target.len) == ref::quote2(address));
    return 0;
}
