// Action and address decoding: bounce_action, bounce_address, decode_default and
// decode_local against the reference rules. The input is a mode byte, then the action (or
// DEFAULT), LOCAL and inlocal, separated by NUL bytes.
#include <stdint.h>

#include <string>
#include <vector>

#include "bounce.h"
#include "entry.h"
#include "reference.h"
#include "state.h"

namespace {

// Both buffers outlive a single input, so each call also meets storage that earlier inputs have
// filled and sized.
constinit stralloc addr{};
constinit stralloc inl{};

// Exactly the text and its NUL, so that a read past the end is seen.
std::vector<char> c_text(const std::string &s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

// num starts at 7 and want_num at 0, and they are compared even after a refusal, so a
// bounce_action that leaves num untouched shows up unless the reference yields 7.
void check_action(const std::string &act) {
    const std::vector<char> buf = c_text(act);
    uint32_t num = 7, want_num = 0;
    const char *rest = nullptr;
    size_t want_rest = 0;
    const bool want_ok = ref::bounce_action(act, &want_num, &want_rest);
    const int ok = bounce_action(buf.data(), &num, &rest);
    FUZZ_CHECK(ok == (want_ok ? 1 : 0));
    FUZZ_CHECK(num == want_num);
    // A refused action is passed on whole, so address decoding is tested on every input.
    const std::string subscriber = want_ok ? act.substr(want_rest) : act;
    if (want_ok) {
        FUZZ_CHECK(rest == buf.data() + want_rest);
    }
    const std::vector<char> sbuf = c_text(subscriber);
    FUZZ_CHECK(bounce_address(&addr, sbuf.data()));
    // The stored length counts the closing NUL, hence the extra byte.
    FUZZ_CHECK(ref::bytes(addr.bytes, addr.len) ==
               ref::bounce_address(subscriber) + std::string(1, '\0'));
}

void check_default(const std::string &dflt, const std::string &local, int md0) {
    const std::vector<char> d = c_text(dflt), l = c_text(local);
    int md = md0;
    const char *act = nullptr;
    FUZZ_CHECK(decode_default(d.data(), l.data(), &md, &act) == 1);
    FUZZ_CHECK(act == d.data());
    int want = md0;
    // 14 is the length of "digest-" plus "return-". With "7-" and "list-digest-return-7-" the
    // sizes are 2 and 21, so "digest-" is looked for at 5. The size test comes first because the
    // unsigned subtraction would wrap.
    if (md0 == mode_decide) {
        const size_t dl = dflt.size(), ll = local.size();
        want = (ll >= dl + 14 && local.compare(ll - dl - 14, 7, "digest-") == 0) ? mode_digest
                                                                                 : mode_plain;
    }
    FUZZ_CHECK(md == want);
}

void check_local(const std::string &local, const std::string &inlocal, int md0) {
    const std::vector<char> l = c_text(local);
    FUZZ_CHECK(stralloc_copyb(&inl, inlocal.data(), static_cast<uint32_t>(inlocal.size())));
    int md = md0;
    const char *act = nullptr;
    const int ok = decode_local(l.data(), &inl, &md, &act);

    bool want_ok = false;
    int want_md = md0;
    size_t want_act = 0;
    if (inlocal.size() <= local.size() && ref::ci_starts(local, inlocal)) {
        // pos never passes the end of local, so compare cannot throw. For "list-digest-return-7-x"
        // and "list" it goes from 4 to 11, and the action starts at 19. A mode fixed beforehand
        // does not skip "-digest".
        size_t pos = inlocal.size();
        if (md0 == mode_decide) {
            if (local.compare(pos, 7, "-digest") == 0) {
                want_md = mode_digest;
                pos += 7;
            } else {
                want_md = mode_plain;
            }
        }
        if (local.compare(pos, 8, "-return-") == 0) {
            want_ok = true;
            want_act = pos + 8;
        }
    }
    FUZZ_CHECK(ok == (want_ok ? 1 : 0));
    // After a refusal the mode and the action pointer are not compared.
    if (want_ok) {
        FUZZ_CHECK(md == want_md);
        FUZZ_CHECK(act == l.data() + want_act);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) {
        return 0;
    }
    const int md0 = data[0] % 3 == 0 ? mode_decide : (data[0] % 3 == 1 ? mode_digest : mode_plain);
    const std::string all(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string field[3];
    size_t start = 0;
    // "7-x", NUL, "list" gives those two fields and an empty third. Without a further NUL, start
    // moves past the end and stops the loop.
    for (int i = 0; i < 3 && start <= all.size(); ++i) {
        const size_t nul = all.find('\0', start);
        field[i] = all.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        start = nul == std::string::npos ? all.size() + 1 : nul + 1;
    }
    check_action(field[0]);
    check_default(field[0], field[1], md0);
    check_local(field[1], field[2], md0);
    return 0;
}
