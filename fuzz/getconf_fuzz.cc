// Control-file line rules: getconf_parse against a reference split, and the whole reader
// (getconf_line over a real file, read in 128-byte chunks) against the reference's first line.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entry.h"
#include "reference.h"
#include "state.h"

namespace {

// Lines before each "\n", trailing blanks and tabs dropped, blank and "#" lines skipped.
std::vector<std::string> reference_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            break;
        }
        std::string l = text.substr(start, nl - start);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) {
            l.pop_back();
        }
        if (!l.empty() && l[0] != '#') {
            out.push_back(l);
        }
        start = nl + 1;
    }
    return out;
}

constinit stralloc parsed{};
constinit stralloc first{};
std::string conf_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string text = raw + "\n";
    const std::vector<std::string> want = reference_lines(text);

    FUZZ_CHECK(getconf_parse(&parsed, text.data(), static_cast<uint32_t>(text.size())));
    std::string expect;
    for (const std::string &l : want) {
        expect += l;
        expect += '\0';
    }
    FUZZ_CHECK(ref::bytes(parsed.bytes, parsed.len) == expect);

    // Structural invariants, readable directly when no line holds a NUL of its own.
    if (raw.find('\0') == std::string::npos) {
        FUZZ_CHECK(parsed.len == 0 || parsed.bytes[parsed.len - 1] == '\0');
        uint32_t start = 0;
        for (uint32_t i = 0; i < parsed.len; ++i) {
            if (parsed.bytes[i] != '\0') {
                FUZZ_CHECK(parsed.bytes[i] != '\n');
                continue;
            }
            FUZZ_CHECK(i > start);
            FUZZ_CHECK(parsed.bytes[start] != '#');
            FUZZ_CHECK(parsed.bytes[i - 1] != ' ' && parsed.bytes[i - 1] != '\t');
            start = i + 1;
        }
    }

    // The reader proper: slurp of the file, the appended "\n", the cut to the first line.
    if (conf_path.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolva-fuzz-conf-XXXXXX";
        const int fd = mkstemp(tmpl.data());
        FUZZ_CHECK(fd != -1);
        close(fd);
        conf_path = tmpl;
        atexit([] { unlink(conf_path.c_str()); });
    }
    const int fd = open(conf_path.c_str(), O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd != -1);
    FUZZ_CHECK(write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()));
    close(fd);
    FUZZ_CHECK(getconf_line(&first, conf_path.c_str(), 1, "fuzz: ", "dir") == 1);
    const std::string first_want = want.empty() ? "" : want[0].substr(0, want[0].find('\0'));
    FUZZ_CHECK(ref::bytes(first.bytes, first.len) == first_want);
    return 0;
}
