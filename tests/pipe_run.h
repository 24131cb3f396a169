// Runs of the front end tolva-receipt-pipe as a transfer agent runs it, for its black-box
// tests: each run gets a /dev of its own in a private mount namespace (a tmpfs holding
// /dev/null and /dev/log), so that the machine's log is never written; where such a
// namespace cannot be made, the tests skip and say so.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace pipe_run {

using std::string;
using strings = std::vector<string>;
using env_map = std::map<string, string>;

// A receiver bound at dir/log, which the private /dev links as /dev/log: datagrams, or a
// listening stream socket with type SOCK_STREAM.
class log_receiver {
   public:
    explicit log_receiver(const string &dir, int type = SOCK_DGRAM)
        : path_(dir + "/log"), type_(type) {
        open_socket();
    }
    ~log_receiver() {
        close(fd_);
    }
    log_receiver(const log_receiver &) = delete;
    log_receiver &operator=(const log_receiver &) = delete;
    // The datagrams received so far.
    strings take() {
        strings got;
        char buf[70000];
        for (ssize_t r; (r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
            got.emplace_back(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // A stream receiver: everything sent on the connections made so far, which have ended.
    string take_stream() {
        string got;
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        for (int c; (c = accept4(fd_, nullptr, nullptr, 0)) >= 0;) {
            char buf[65536];
            for (ssize_t r; (r = read(c, buf, sizeof buf)) > 0;) {
                got.append(buf, static_cast<size_t>(r));
            }
            close(c);
        }
        return got;
    }
    // As a log daemon restarts: the old socket goes (with what it had not read), a new one
    // is bound at the same path.
    void restart() {
        close(fd_);
        unlink(path_.c_str());
        open_socket();
    }

   private:
    void open_socket() {
        fd_ = socket(AF_UNIX, type_ | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        strncpy(sun.sun_path, path_.c_str(), sizeof sun.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
            ADD_FAILURE() << "bind " << path_ << ": " << strerror(errno);
        }
        if (type_ == SOCK_STREAM && listen(fd_, 8) != 0) {
            ADD_FAILURE() << "listen " << path_ << ": " << strerror(errno);
        }
    }
    string path_;
    int type_;
    int fd_ = -1;
};

// The wrapper that gives a run its own /dev, with /dev/log a link to dir/log. unshare and
// sh both exec, so the front end keeps the process id of the run. The namespace shares the
// machine's /run: no mount records itself in its /run/mount (-n).
inline strings private_dev(const string &dir) {
    return {"unshare",
            "-m",
            "sh",
            "-c",
            "d=$1; shift; touch \"$d/null\" && mount -n --bind /dev/null \"$d/null\" && "
            "mount -n -t tmpfs tolva-test /dev && ln -s \"$d/null\" /dev/null && "
            "ln -s \"$d/log\" /dev/log && exec \"$@\"",
            "sh",
            dir};
}

inline bool private_dev_works() {
    static const bool works = [] {
        temp_dir d;
        run_options opt;
        opt.program = "/bin/true";
        opt.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
        opt.wrapper = private_dev(d.path());
        return run_program(opt).status == 0;
    }();
    return works;
}

// One delivery: a list directory, a directory for the private /dev and TMPDIR.
class delivery {
   public:
    delivery() {
        mkdir(tmp().c_str(), 0755);
    }
    const list_dir &list() const {
        return list_;
    }
    string devdir() const {
        return dev_.path();
    }
    string tmp() const {
        return dev_.path() + "/tmp";
    }
    env_map env(const env_map &more = {}) const {
        env_map e = {{"TMPDIR", tmp()}, {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
        for (const auto &[k, v] : more) {
            e[k] = v;
        }
        return e;
    }
    // The options of a run of program: the message on a pipe, the private /dev first, then
    // wrapper.
    run_options options(const strings &args, const env_map &env, const string &input,
                        const strings &wrapper = {},
                        const string &program = TOLVA_PIPE_PATH) const {
        run_options opt;
        opt.program = program;
        opt.args = args;
        opt.env = env;
        opt.input = input;
        opt.input_pipe = true;
        opt.wrapper = private_dev(devdir());
        opt.wrapper.insert(opt.wrapper.end(), wrapper.begin(), wrapper.end());
        opt.timeout_s = 60;
        return opt;
    }
    run_result run(const strings &args, const env_map &env, const string &input,
                   const strings &wrapper = {}) const {
        return run_program(options(args, env, input, wrapper));
    }
    // The usual arguments: this list, then sender and recipient.
    strings args(const string &sender, const string &rcpt) const {
        return {list_.path(), "list", sender, rcpt};
    }
    // The stored files of a bounce directory, by content.
    strings stored(const string &dir) const {
        strings out;
        for (const auto &n : list_names(dir)) {
            out.push_back(read_file(dir + "/" + n));
        }
        return out;
    }

   private:
    list_dir list_;
    temp_dir dev_;
};

// The text of each record, after "<PRI>tolva-receipt[PID]: ", with its priority in front.
inline strings texts_of(const strings &records) {
    strings out;
    for (const auto &d : records) {
        const size_t at = d.find("]: ");
        out.push_back(d.substr(0, d.find('>') + 1) + (at == string::npos ? d : d.substr(at + 3)));
    }
    return out;
}

// The wrapper that makes strace put in a fault (its -e inject= expression), quietly.
inline strings strace_inject(const string &inject) {
    return {"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + inject};
}

// Polls done every 5 ms for up to 10 s; whether it came true.
inline bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A run whose spool met a full disk: 75 with its line, nothing stored, nothing left in
// TMPDIR.
inline void expect_spool_full(const delivery &d, const run_result &r) {
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "tolva-receipt-pipe: fatal: unable to spool the message: out of disk space\n");
    EXPECT_EQ(list_names(d.list().bounce_dir()), strings{});
    EXPECT_EQ(list_names(d.tmp()), strings{});
}

// After a 75 only temporary files (D...) may be in the bounce directory.
inline void expect_no_bounce_in_place(const string &bounce_dir) {
    for (const auto &n : list_names(bounce_dir)) {
        EXPECT_EQ(n[0], 'D') << "no bounce may be in place after 75";
    }
}

}  // namespace pipe_run

#define NEED_PRIVATE_DEV()                                                              \
    do {                                                                                \
        if (!pipe_run::private_dev_works()) {                                           \
            GTEST_SKIP() << "no private mount namespace here (unshare -m, mount): the " \
                            "front end would write to the machine's log";               \
        }                                                                               \
    } while (0)

#define NEED_STRACE()                                                \
    do {                                                             \
        if (!have_strace()) {                                        \
            GTEST_SKIP() << "strace (with ptrace) is not available"; \
        }                                                            \
    } while (0)
