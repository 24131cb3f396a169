// Runs the built tolva-receipt the way the transfer agent does: a list directory, an
// environment built from scratch, the message as a seekable file (or a pipe) on standard
// input, standard error captured, and the exit status.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct run_result {
    int status = -1;      // exit status, 128 + signal when killed, -2 past the time limit
    std::string err;      // everything written to standard error
    long max_rss_kb = 0;  // with measure_rss: the program's peak resident set, in KiB
    int pid = -1;         // the process id of the run (the wrapper's, when there is one)
};

// How standard input reaches the program.
enum class input_kind {
    file,          // a regular file holding the input (seekable)
    pipe,          // a pipe, closed after the input
    held_pipe,     // a pipe kept open after the input until the program ends: one more read
                   // would wait for ever (the run then fails by its time limit)
    reset_socket,  // a stream socket whose other end is reset after the input: the next read
                   // after the input fails with ECONNRESET
};

struct run_options {
    std::string program;                     // what to run; empty: the built tolva-receipt
    std::vector<std::string> args;           // after argv[0]
    std::map<std::string, std::string> env;  // the whole environment
    std::string input;                       // the message
    bool input_pipe = false;                 // standard input as a pipe (input_kind::pipe)
    input_kind input_as = input_kind::file;  // when input_pipe is not set
    unsigned long long input_size = 0;       // file input: extended with a hole to this size
    std::string input_path;                  // file input: this existing file, not input
    std::vector<std::string> wrapper;        // e.g. {"strace", "-f", ...} before the program
    std::string cwd;                         // where to start; empty: the current directory
    bool measure_rss = false;                // fill max_rss_kb (through a launcher process)
    int timeout_s = 120;                     // then the run is killed and status is -2
    unsigned long long address_space = 0;    // when not 0: the run's RLIMIT_AS, in bytes
    // Runs in the child right before exec (after the descriptors are set up); a false result
    // ends the child with status 126.
    std::function<bool()> before_exec;
};

run_result run_program(const run_options &opt);

// strace is on PATH and may trace here (some containers forbid ptrace): tests that need it
// skip otherwise.
bool have_strace();
// The wrapper that runs a program under strace, its children too, with these -e expressions
// (inject=... for a fault) and the trace discarded.
std::vector<std::string> strace_wrapper(const std::vector<std::string> &exprs);

// The bytes of a stored bounce, built without the store's code: the address, NUL, the
// number, NUL, the Return-Path line, the text.
std::string bounce_file(const std::string &addr, const std::string &num,
                        const std::string &return_path, const std::string &text);
// The bounces of one run in a directory, in store order: dT.P first, then dT.P.1, dT.P.2 ...
// (by suffix number: .10 sorts before .2 by name). A missing one is a test failure.
std::vector<std::string> stored_in_order(const std::string &dir);
// d, digits, a full stop, digits: a first bounce under its final name.
bool final_name(const std::string &name);

// A fresh temporary directory, removed with everything in it when the object goes.
class temp_dir {
   public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const {
        return path_;
    }

   private:
    std::string path_;
};

// A list directory: outhost, outlocal and inlocal ("host", "list", "list"), and the
// directories bounce/ and digest/bounce/.
class list_dir : public temp_dir {
   public:
    list_dir();
    std::string bounce_dir() const {
        return path() + "/bounce";
    }
    std::string digest_bounce_dir() const {
        return path() + "/digest/bounce";
    }
};

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_names(const std::string &dir);
std::string program_path();

// Shows NULs and control bytes, so that a failing row says which byte differs.
std::string visible(const std::string &s);

// The content of a counted string (anything with bytes and len), empty when unallocated.
template <class counted>
std::string text_of(const counted &sa) {
    return sa.len ? std::string(sa.bytes, sa.len) : std::string();
}
std::string source_dir();
// The executable was built with the address sanitizer (TOLVA_SANITIZED set and not "0", or
// the sanitizer's runtime named in the executable): its allocator keeps freed memory in
// quarantine and aborts when its mappings fail.
bool program_sanitized();
