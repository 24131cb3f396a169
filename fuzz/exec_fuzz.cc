// Whole runs of the handler on a fuzzed envelope and message. Each input runs handler_main
// in a child process, set up like the transfer agent does it: a list directory, a fresh
// environment, the message as a seekable file on standard input, standard error captured.
// The parent then checks the run against a reference model of the three paths: the exit
// status (never a signal), every line on standard error, and the exact name and content of
// every file in both bounce directories (no temporary file may remain).
//
// The child's coverage counters are copied back to the parent when it ends
// (exec_coverage.cc), so that the fuzzer is guided by what the child ran.
//
// Input: line 1 is a kind byte, a flag byte and one more byte, then a parameter; line 2 is
// the envelope sender; the rest is the message. Kinds: r receipt (DEFAULT the parameter, or
// "receipt"), a addressed bounce (DEFAULT the parameter), p bounce report (DEFAULT the
// parameter's digits and "-"), t trash (DEFAULT empty), l no DEFAULT (LOCAL the parameter,
// inlocal "list"); any other byte picks one of these by its value. With DEFAULT, LOCAL is
// "list-return-" and DEFAULT, or "list-digest-return-" and DEFAULT for an upper-case kind.
// Flag: d gives -d, D gives -D, "-" gives an invalid flag, anything else none.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry.h"
#include "exec_coverage.h"
#include "reference.h"
#include "state.h"

namespace {

// Set in the child right after the fork, so that cleanup there cannot delete the tree the parent
// still uses.
bool in_child = false;

// Filled once by setup and kept for all inputs; an empty top means that setup has not run yet.
std::string top, list, msg_path, err_path;

// Whether opendir succeeds decides between directory and file. Entries go first, because rmdir
// only removes an empty directory.
void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                remove_tree(path + "/" + name);
            }
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void cleanup() {
    if (!in_child && !top.empty()) {
        remove_tree(top);
    }
}

// O_TRUNC drops what the previous input left in the file. A short write counts as a failure, since
// the model would otherwise be compared with a run on a different message.
void put_file(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FUZZ_CHECK(fd != -1);
    FUZZ_CHECK(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    close(fd);
}

std::string get_file(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd != -1);
    char buf[4096];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        FUZZ_CHECK(r >= 0);
        if (r == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    close(fd);
    return out;
}

// Lists everything except the two dot entries, so a leftover temporary file is counted too.
// Sorting makes the result independent of the order readdir gives.
std::vector<std::string> names(const std::string &path) {
    std::vector<std::string> out;
    DIR *d = opendir(path.c_str());
    FUZZ_CHECK(d);
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            out.push_back(name);
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Does its work on the first input only; later inputs reuse the same tree, which is why each run
// has to leave the bounce directories empty.
void setup() {
    if (!top.empty()) {
        return;
    }
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolva-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path
    // afterwards.
    FUZZ_CHECK(mkdtemp(tmpl.data()));
    top = tmpl;
    atexit(cleanup);
    list = top + "/list";
    msg_path = top + "/message";
    err_path = top + "/stderr";
    FUZZ_CHECK(mkdir(list.c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((list + "/bounce").c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((list + "/digest").c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((list + "/digest/bounce").c_str(), 0755) == 0);
    put_file(list + "/outhost", "host\n");
    put_file(list + "/outlocal", "list\n");
    // expect relies on this value: without DEFAULT it requires LOCAL to start with "list".
    put_file(list + "/inlocal", "list\n");
    // Failing here costs only the guidance by coverage; every check on the runs still applies.
    if (!exec_coverage_init()) {
        fprintf(stderr, "exec_fuzz: the child runs' coverage cannot be shared; fuzzing blind\n");
    }
}

// What a run must do.
struct outcome {
    // The model only ever asks for 0 or 100 here.
    int status = 0;
    std::string err;
    // Selects the directory that must hold the files; the other one must stay empty.
    bool digest = false;
    std::vector<std::string> files;  // contents of the bounce files, in the order of storing
};

const std::string info = "tolva-receipt: info: ";
const std::string fatal = "tolva-receipt: fatal: ";
const std::string badaddr_line =
    fatal +
    "I don't accept messages at this address (inlocal and/or inhost don't match) (#5.1.1)\n";
const std::string trash_line = info + "trash address\n";

std::string bounce_file(const std::string &addr, uint32_t num, const std::string &sender,
                        const std::string &text) {
    // The layout is address, NUL, decimal number, NUL, a Return-Path line with the quoted sender,
    // then the text. The NULs are added as one-character strings because a plain "\0" literal
    // would append nothing.
    return addr + std::string(1, '\0') + ref::decimal(num) + std::string(1, '\0') +
           "Return-Path: <" + ref::quote2(sender) + ">\n" + text;
}

// The report parser over the message's complete lines.
void report(const std::string &msg, uint32_t num, const std::string &sender, outcome *o) {
    // pos only moves forward and is shared by all calls of paragraph, so each call continues where
    // the last one stopped.
    size_t pos = 0;
    // Collects lines up to and including an empty one. It returns false when the message runs out
    // first, and a last line without a newline is never used. "a\nb\n\n" is one paragraph of five
    // bytes, while "a\nb\n" is none.
    auto paragraph = [&](std::string *p) {
        p->clear();
        for (;;) {
            const size_t nl = msg.find('\n', pos);
            if (nl == std::string::npos) {
                return false;
            }
            const std::string l = msg.substr(pos, nl + 1 - pos);
            pos = nl + 1;
            *p += l;
            if (l.size() == 1) {
                return true;
            }
        }
    };
    std::string header, intro, p;
    if (!paragraph(&header)) {
        o->err += trash_line;
        return;
    }
    // After the header, paragraphs that start with "--" are skipped; the first other one must be
    // the greeting tested below. An empty paragraph is just "\n", so it ends the loop and then
    // fails that test.
    do {
        if (!paragraph(&p)) {
            o->err += trash_line;
            return;
        }
    } while (p.compare(0, 2, "--") == 0);
    if (p.compare(0, 15, "Hi. This is the") != 0) {
        o->err += trash_line;
        return;
    }
    intro = p;
    for (;;) {
        // Running out of message here adds the trash line after any bounces already reported, and
        // their files are still expected.
        if (!paragraph(&p)) {
            o->err += trash_line;
            return;
        }
        // A paragraph starting with "-" is the regular end of the list, with no trash line. p[0]
        // exists because a complete paragraph holds at least its newline.
        if (p[0] == '-') {
            return;
        }
        if (p[0] != '<') {
            continue;
        }
        // The first line, less the blanks after its colon.
        size_t i = p.find('\n');
        while (i > 0 && (p[i - 1] == ' ' || p[i - 1] == '\t')) {
            --i;
        }
        // Three bytes are the least that "<", ">" and ":" need. For "<u@h>: \n" the newline is at
        // 7 and i drops to 6, so the address is the three bytes from 1, "u@h". The two bytes
        // before i are cut off by count, without checking that they are ">:".
        if (i < 3) {
            o->err += trash_line;
            return;
        }
        const std::string addr = p.substr(1, i - 3);
        // Such a paragraph leaves neither a line nor a file, and the parser goes on to the next
        // one.
        if (addr.find('\0') != std::string::npos) {
            continue;
        }
        o->err += info + addr + ": bounce " + ref::decimal(num) + ": \n";
        // The bounce line is already written at this point. The 51st address therefore gets its
        // bounce line and then the limit line, but no file, and the report ends there.
        if (o->files.size() >= 50) {
            o->err += info + "max bounces exceeded: bounce will not be saved\n";
            return;
        }
        // Each file repeats the header and the greeting but carries only the paragraph of its own
        // address.
        o->files.push_back(bounce_file(addr, num, sender, header + intro + p));
    }
}

// has_default keeps an unset DEFAULT apart from an empty one, which lead to different paths. args
// leaves out the program name and ends with the list directory.
struct run_input {
    std::vector<std::string> args;
    bool has_default = false;
    std::string dflt, local, sender, message;
};

// Works out the result from the input alone, before the child runs. The tests follow a fixed
// order: option, mode and action, empty action, receipt, then bounce; the first that settles the
// run returns.
outcome expect(const run_input &in) {
    outcome o;
    int mode = mode_decide;
    // Two arguments mean that a flag precedes the directory; with one, the mode stays open and is
    // decided from LOCAL.
    if (in.args.size() == 2) {
        if (in.args[0] == "-d") {
            mode = mode_digest;
        } else if (in.args[0] == "-D") {
            mode = mode_plain;
        } else {
            o.status = 100;
            o.err = "tolva-receipt: usage: tolva-receipt [-dD] dir\n";
            return o;
        }
    }
    std::string act;
    if (in.has_default) {
        act = in.dflt;
        if (mode == mode_decide) {
            const size_t d = in.dflt.size(), l = in.local.size();
            // decode_input makes LOCAL 12 or 19 bytes longer than DEFAULT. 12 is below 14 and
            // gives the plain mode; 19 puts the comparison at 5, where "digest-" stands.
            mode = l >= d + 14 && in.local.compare(l - d - 14, 7, "digest-") == 0 ? mode_digest
                                                                                  : mode_plain;
        }
    } else {
        if (in.local.size() < 4 || !ref::ci_starts(in.local, "list")) {
            o.status = 100;
            o.err = badaddr_line;
            return o;
        }
        std::string rest = in.local.substr(4);
        // "-digest" is only taken off while the mode is still open. With -d or -D,
        // "list-digest-return-7-" keeps it, fails the "-return-" test below and is refused.
        if (mode == mode_decide) {
            if (rest.compare(0, 7, "-digest") == 0) {
                mode = mode_digest;
                rest = rest.substr(7);
            } else {
                mode = mode_plain;
            }
        }
        if (rest.compare(0, 8, "-return-") != 0) {
            o.status = 100;
            o.err = badaddr_line;
            return o;
        }
        act = rest.substr(8);
    }
    o.digest = mode == mode_digest;
    // An empty action is no error: the status stays 0, and only the trash line is expected.
    if (act.empty()) {
        o.err = trash_line;
        return o;
    }
    // This comes before the bounce rules, so the word is never tried as a bounce action.
    if (ref::ci_equal(act, "receipt")) {
        const ref::receipt_result r = ref::receipt(in.sender);
        if (r.badverp) {
            o.status = 100;
            o.err = fatal + "bad VERP format for receipt\n";
            return o;
        }
        o.err = info + r.addr + ": receipt " + ref::decimal(r.num) + ": \n";
        return o;
    }
    uint32_t num = 0;
    size_t rest = 0;
    if (!ref::bounce_action(act, &num, &rest)) {
        o.status = 100;
        o.err = badaddr_line;
        return o;
    }
    // Nothing behind the number, as in "7-", means that the message itself is a report to be
    // parsed. Anything left over is the encoded address of one subscriber.
    if (rest == act.size()) {
        report(in.message, num, in.sender, &o);
        return o;
    }
    const std::string addr = ref::bounce_address(act.substr(rest));
    o.err = info + addr + ": bounce " + ref::decimal(num) + ": \n";
    // The message is stored whole here, including an unfinished last line that the report parser
    // would ignore.
    o.files.push_back(bounce_file(addr, num, in.sender, in.message));
    return o;
}

// Turns any byte string into a valid run; missing parts become empty or get a default, so no input
// is rejected.
run_input decode_input(const uint8_t *data, size_t size) {
    const std::string all(reinterpret_cast<const char *>(data), size);
    // Environment strings end at the first NUL. Cutting there gives the model the same text as the
    // child sees.
    auto upto_nul = [](const std::string &s) { return s.substr(0, s.find('\0')); };
    const size_t nl1 = all.find('\n');
    const std::string line1 = all.substr(0, nl1);
    std::string line2, message;
    if (nl1 != std::string::npos) {
        const size_t nl2 = all.find('\n', nl1 + 1);
        // Without a second newline the rest of the input is the sender and the message stays
        // empty.
        line2 = all.substr(nl1 + 1, nl2 == std::string::npos ? std::string::npos : nl2 - nl1 - 1);
        if (nl2 != std::string::npos) {
            message = all.substr(nl2 + 1);
        }
    }
    run_input in;
    in.sender = upto_nul(line2);
    in.message = message;
    // An empty first line acts as an addressed bounce without a parameter, so DEFAULT is empty and
    // the run ends at the trash line.
    const char kind_byte = line1.empty() ? 'a' : line1[0];
    const char flag = line1.size() > 1 ? line1[1] : '.';
    // The parameter starts at the fourth byte. "pd.7" gives kind p, flag d and parameter "7",
    // hence DEFAULT "7-" and LOCAL "list-return-7-".
    const std::string param = upto_nul(line1.size() > 3 ? line1.substr(3) : std::string());
    if (flag == 'd' || flag == 'D') {
        in.args.push_back(std::string("-") + flag);
    } else if (flag == '-') {
        in.args.push_back("-x");
    }
    in.args.push_back(list);

    static constexpr char kinds[] = "raptl";
    char kind = static_cast<char>(kind_byte | 0x20);
    const bool digest = kind_byte >= 'A' && kind_byte <= 'Z';
    // An unknown byte chooses by its original value, not the folded one: 'b' is 98, which leaves 3
    // and picks t, while 'B' is 66, which leaves 1 and picks a, with the digest form of LOCAL.
    if (!strchr(kinds, kind) || !kind) {
        kind = kinds[static_cast<unsigned char>(kind_byte) % 5];
    }
    in.has_default = kind != 'l';
    switch (kind) {
        case 'r':
            in.dflt = param.empty() ? "receipt" : param;
            break;
        case 'a':
            in.dflt = param;
            break;
        case 'p':
            // Other characters are dropped, so "1x2" becomes "12-", and a parameter without digits
            // leaves just "-".
            for (const char c : param) {
                if (ref::is_digit(c)) {
                    in.dflt += c;
                }
            }
            in.dflt += '-';
            break;
        case 't':
            break;
        default:
            in.local = param;
            break;
    }
    if (in.has_default) {
        in.local = std::string(digest ? "list-digest-return-" : "list-return-") + in.dflt;
    }
    return in;
}

// Backslashes are doubled so that an escaped byte cannot be confused with literal text. Going
// through unsigned char makes byte 0x80 print as \x80 rather than as a sign-extended value.
std::string printable(const std::string &s) {
    std::string out;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 32 && c < 127) {
            out += ch;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

[[noreturn]] void fail(const run_input &in, const outcome &want, int wstatus,
                       const std::string &err, const char *what) {
    fprintf(stderr, "exec_fuzz: %s\n", what);
    for (const std::string &a : in.args) {
        fprintf(stderr, "  arg %s\n", printable(a).c_str());
    }
    if (in.has_default) {
        fprintf(stderr, "  DEFAULT=%s\n", printable(in.dflt).c_str());
    }
    fprintf(stderr, "  LOCAL=%s\n  SENDER=%s\n", printable(in.local).c_str(),
            printable(in.sender).c_str());
    fprintf(stderr, "  wait status %#x; expected exit %d\n", wstatus, want.status);
    fprintf(stderr, "  stderr:   %s\n  expected: %s\n", printable(err).c_str(),
            printable(want.err).c_str());
    // abort makes the fuzzer record the input as a crash. It runs no atexit handlers, so cleanup
    // does not remove the list directory.
    abort();
}

}  // namespace

// One input is one cycle: build the run and its expected outcome, fork the handler, wait, merge
// coverage, compare status, standard error and files, then empty the directory for the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup();
    const run_input in = decode_input(data, size);
    const outcome want = expect(in);

    put_file(msg_path, in.message);
    // Opened anew after writing, so the child starts reading at offset 0.
    const int msg_fd = open(msg_path.c_str(), O_RDONLY);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FUZZ_CHECK(msg_fd != -1 && err_fd != -1);

    // Everything the child needs is built before the fork.
    std::vector<std::string> env_text = {"SENDER=" + in.sender, "LOCAL=" + in.local};
    if (in.has_default) {
        env_text.push_back("DEFAULT=" + in.dflt);
    }
    std::vector<char *> envp;
    // The pointers refer to the strings' own storage, so env_text must not grow or change from
    // here until the child has used them. The same holds for arg_text below.
    for (std::string &e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = {"tolva-receipt"};
    arg_text.insert(arg_text.end(), in.args.begin(), in.args.end());
    std::vector<char *> argv;
    for (std::string &a : arg_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Has to precede the fork: a child killed by a signal copies nothing, and the merge would
    // otherwise take the counts of an earlier run.
    exec_coverage_before_fork();

    const pid_t pid = fork();
    FUZZ_CHECK(pid != -1);
    if (pid == 0) {
        in_child = true;
        exec_coverage_in_child();
        // A forked child inherits signal handlers, so the fuzzer's own SIGALRM handler could catch
        // the alarm instead of letting it end the run.
        signal(SIGALRM, SIG_DFL);
        alarm(10);  // a hanging run ends by a signal, which the parent reports
        dup2(msg_fd, 0);
        dup2(err_fd, 2);
        close(msg_fd);
        close(err_fd);
        // Replaces the whole environment, so nothing from the fuzzer's own variables reaches the
        // handler.
        environ = envp.data();
        // The count leaves out the closing null pointer: name, flag and directory make four
        // entries and an argc of 3. The call is expected to end the process, since a return would
        // carry the child into the parent's code below.
        handler_main(static_cast<int>(argv.size() - 1), argv.data());
    }
    close(msg_fd);
    close(err_fd);
    int wstatus = 0;
    pid_t w;
    do {
        w = waitpid(pid, &wstatus, 0);  // the fuzzer's own timer signals may interrupt it
    } while (w == -1 && errno == EINTR);
    FUZZ_CHECK(w == pid);
    // Merged before any check, once the child can no longer write to the shared copy.
    exec_coverage_merge();

    const std::string err = get_file(err_path);
    // This must come before WEXITSTATUS, which only has a meaning for a process that exited
    // normally.
    if (WIFSIGNALED(wstatus)) {
        fail(in, want, wstatus, err, "the run ended by a signal");
    }
    const int status = WEXITSTATUS(wstatus);
    // 111 passes this test but not the next, because the model never expects it; the two tests
    // differ in the message they give.
    if (status != 0 && status != 100 && status != 111) {
        fail(in, want, wstatus, err, "exit status outside 0, 100, 111");
    }
    if (status != want.status || err != want.err) {
        fail(in, want, wstatus, err, "status or standard error differs from the model");
    }

    // Exactly the expected files, under the final names of this run, in the expected place.
    const std::string plain_dir = list + "/bounce", digest_dir = list + "/digest/bounce";
    const std::vector<std::string> plain = names(plain_dir), dig = names(digest_dir);
    const std::vector<std::string> &got = want.digest ? dig : plain;
    const std::vector<std::string> &other = want.digest ? plain : dig;
    const std::string &dir_path = want.digest ? digest_dir : plain_dir;
    // A temporary file left behind also raises the count and is reported here.
    if (!other.empty() || got.size() != want.files.size()) {
        fail(in, want, wstatus, err, "unexpected number or place of bounce files");
    }
    std::string stem;  // "d" + start time + "." + pid, the same for every file of the run
    for (size_t k = 0; k < want.files.size(); ++k) {
        // The first file has no suffix; the following ones end in ".1", ".2" and so on, in the
        // order of storing.
        const std::string suffix = k ? "." + std::to_string(k) : "";
        std::string name;
        for (const std::string &n : got) {
            // An empty suffix fits every name, so the first file is recognised by having a single
            // dot. For later files the dot in the suffix keeps ".1" from matching a name that ends
            // in ".11".
            if (n.size() > suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                (k || std::count(n.begin(), n.end(), '.') == 1)) {
                name = n;
            }
        }
        if (name.empty()) {
            fail(in, want, wstatus, err, "bounce file name missing");
        }
        const std::string s = name.substr(0, name.size() - suffix.size());
        if (k == 0) {
            stem = s;
            const std::string pid_part = "." + std::to_string(pid);
            // The least is "d", one digit and the pid part. For pid 42 that part is ".42", so
            // "d9.42" with its five bytes is the shortest name accepted. Everything between must
            // be digits.
            if (s.size() < 2 + pid_part.size() || s[0] != 'd' ||
                s.compare(s.size() - pid_part.size(), pid_part.size(), pid_part) != 0 ||
                !std::all_of(s.begin() + 1, s.end() - static_cast<long>(pid_part.size()),
                             ref::is_digit)) {
                fail(in, want, wstatus, err, "bounce file name not d<time>.<pid>");
            }
        } else if (s != stem) {
            fail(in, want, wstatus, err, "bounce file names of one run differ in their stem");
        }
        // Compares whole contents as bytes, so the embedded NULs count as well.
        if (get_file(dir_path + "/" + name) != want.files[k]) {
            fail(in, want, wstatus, err, "bounce file content differs from the model");
        }
    }
    // Only reached when all checks passed. The other directory was found empty, so removing these
    // names leaves both ready for the next input.
    for (const std::string &n : got) {
        unlink((dir_path + "/" + n).c_str());
    }
    return 0;
}
