#include "receipt.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "receipt_senders.h"
#include "token.h"

using namespace std::string_literals;

// Sender decoding. Each row gives the sender buffer as it must look afterwards (split in
// place at the last "@" and, when a marker was found, at the marker's first hyphen), the list
// address without its NUL, and the number.
TEST(ReceiptDecode, Table) {
    for (const receipt_sender_case &r : receipt_sender_cases()) {
        std::vector<char> buf(r.sender.begin(), r.sender.end());
        buf.push_back(0);
        static stralloc addr{};  // static: still reachable at exit, as in the program
        // Earlier content must not survive a sender without a marker.
        ASSERT_TRUE(stralloc_copys(&addr, "stale"));
        uint32_t num = 77;
        const int res = receipt_decode(buf.data(), &addr, &num);
        EXPECT_EQ(res, r.badverp ? receipt_badverp : receipt_ok) << "sender \"" << r.sender << "\"";
        EXPECT_EQ(std::string(buf.data(), r.sender.size()), r.buffer)
            << "sender \"" << r.sender << "\": got \""
            << visible(std::string(buf.data(), r.sender.size())) << "\", want \""
            << visible(r.buffer) << "\"";
        EXPECT_EQ(buf[r.sender.size()], 0) << "sender \"" << r.sender << "\"";
        if (res == receipt_badverp) {
            continue;  // the run ends here; addr and num are not used
        }
        EXPECT_EQ(num, r.num) << "sender \"" << r.sender << "\"";
        const std::string want_addr = r.addr.empty() ? "" : r.addr + '\0';
        EXPECT_EQ(text_of(addr), want_addr)
            << "sender \"" << r.sender << "\": got \"" << visible(text_of(addr)) << "\"";
    }
}

namespace {

// A fake input: hands out the text `step` bytes per read, then 0; or -1 with EIO once the
// text is used up when `fail` is set.
struct fake_input {
    std::string text;
    size_t off = 0;
    size_t step = 0;
    bool fail = false;
};

fake_input *source = nullptr;

int fake_read(int, char *buf, int len) {
    fake_input &in = *source;
    if (in.off == in.text.size()) {
        if (in.fail) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    size_t n = std::min(in.text.size() - in.off, static_cast<size_t>(len));
    if (in.step && n > in.step) {
        n = in.step;
    }
    in.text.copy(buf, n, in.off);
    in.off += n;
    return static_cast<int>(n);
}

}  // namespace

// The token scan, which the recorder of this program never prints, so only here can it be
// seen. Every row is read once in one piece and once a byte per read: first the header scan
// of a receipt, then the whole-message scan of a bounce.
TEST(TokenScan, Table) {
    const std::string long_line = "X-Long: " + std::string(3000, 'x') + "\n";
    const std::string long_token(2000, 't');
    struct row {
        std::string message;
        std::string tag;
    };
    const std::vector<row> rows = {
        {"", ""},
        {"X-Tlauth: tok\n\nbody\n", "tok"},
        {"From: a\nx-tlauth: tok\n\n", "tok"},
        {"X-TLAUTH: tok\n", "tok"},
        {"X-Tlauth: tok\r\n", "tok\r"},
        {"X-Tlauth: \n", ""},
        {"X-Tlauth:  two spaces\n", " two spaces"},
        {"X-Tlauth: a\0b\n"s, "a\0b"s},
        // Only the first header counts.
        {"X-Tlauth: one\nX-Tlauth: two\n", "one"},
        // Not the header: no space, a tab instead, a leading blank, a longer name.
        {"X-Tlauth:tok\n\n", ""},
        {"X-Tlauth:\ttok\n\n", ""},
        {" X-Tlauth: tok\n\n", ""},
        {"X-Tlauthx: tok\n\n", ""},
        // The first line that is only "\n" ends the header; "\r\n" does not.
        {"From: a\n\nX-Tlauth: tok\n", ""},
        {"\nX-Tlauth: tok\n", ""},
        {"\r\nX-Tlauth: tok\n", "tok"},
        // An unterminated last line is end of input, not a line.
        {"X-Tlauth: tok", ""},
        // Lines longer than the stream's buffer.
        {long_line + "X-Tlauth: tok\n", "tok"},
        {"X-Tlauth: " + long_token + "\n", long_token},
    };
    // A bounce is searched whole: the blank line ends nothing.
    const std::vector<row> whole_rows = {
        {"From: a\n\nX-Tlauth: tok\n", "tok"},
        {"\nX-Tlauth: tok\n", "tok"},
        {"From: a\n\nbody\n\n\nX-Tlauth: deep\nX-Tlauth: later\n", "deep"},
        {long_line + "\n" + long_line + "X-Tlauth: tok\n", "tok"},
        {"body\n\nX-Tlauth: tok", ""},
    };
    const std::pair<const std::vector<row> *, token_extent> scans[] = {
        {&rows, token_extent::header}, {&whole_rows, token_extent::whole_message}};
    for (const auto &[table, extent] : scans) {
        for (const size_t step : {size_t{0}, size_t{1}}) {
            for (const row &r : *table) {
                fake_input in{r.message, 0, step, false};
                source = &in;
                char buf[1024];
                substdio ss{};
                substdio_fdbuf(&ss, fake_read, 0, buf, sizeof buf);
                static stralloc ln{};
                static stralloc tag{};
                tag.len = 0;
                EXPECT_EQ(token_scan(&ss, &ln, &tag, extent), 1);
                EXPECT_EQ(text_of(tag), r.tag)
                    << "message \"" << visible(r.message.substr(0, 60)) << "\" header only "
                    << (extent == token_extent::header) << " step " << step << ": got \""
                    << visible(text_of(tag).substr(0, 60)) << "\"";
            }
        }
    }
    source = nullptr;
}

// The token is appended; a read error is reported as -1 with errno kept, no memory for the
// token as 0.
TEST(TokenScan, AppendsAndReadError) {
    fake_input in{"X-Tlauth: tok\n", 0, 0, false};
    source = &in;
    char buf[1024];
    substdio ss{};
    substdio_fdbuf(&ss, fake_read, 0, buf, sizeof buf);
    static stralloc ln{};
    static stralloc tag{};
    ASSERT_TRUE(stralloc_copys(&tag, "pre-"));
    EXPECT_EQ(token_scan(&ss, &ln, &tag, token_extent::header), 1);
    EXPECT_EQ(text_of(tag), "pre-tok");

    fake_input bad{"From: a\nSubject: b\n", 0, 0, true};
    source = &bad;
    substdio_fdbuf(&ss, fake_read, 0, buf, sizeof buf);
    tag.len = 0;
    errno = 0;
    EXPECT_EQ(token_scan(&ss, &ln, &tag, token_extent::header), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(tag.len, 0u);

    // No room for the token is 0, not the read error's -1: the caller reports "out of
    // memory" then, not a failed read. The tag claims a size that cannot grow; nothing is
    // written to it.
    fake_input tok{"X-Tlauth: tok\n", 0, 0, false};
    source = &tok;
    substdio_fdbuf(&ss, fake_read, 0, buf, sizeof buf);
    char one = 'q';
    stralloc full{&one, UINT32_MAX - 4, UINT32_MAX - 4};
    errno = 0;
    EXPECT_EQ(token_scan(&ss, &ln, &full, token_extent::whole_message), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(full.len, UINT32_MAX - 4);
    source = nullptr;
}
