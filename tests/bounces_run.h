// Runs the built tolva-bounces as an administrator or a timer does: arguments, an
// environment built from scratch (TOLVA_BOUNCES_DB pointing into the test's directory unless
// given), standard output and standard error captured, the exit status, and the program's
// peak resident set. Shared by the black-box tests of tolva-bounces.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

struct bounces_result {
    int status = -1;  // exit status, 128 + signal when killed
    std::string out;
    std::string err;
    long max_rss_kb = 0;
};

inline bounces_result run_bounces(const std::vector<std::string> &args,
                                  const std::map<std::string, std::string> &env,
                                  const std::vector<std::string> &wrapper = {}) {
    std::vector<std::string> argv_s = wrapper;
    argv_s.push_back(TOLVA_BOUNCES_PATH);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_s = {"PATH=/usr/bin:/bin"};
    // A sanitized build runs under the options the suite runs under (no leak check under
    // strace, which the leak checker cannot work beside).
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char *v = getenv(name)) {
            env_s.push_back(std::string(name) + "=" + v);
        }
    }
    for (const auto &[k, v] : env) {
        env_s.push_back(k + "=" + v);
    }
    std::vector<char *> envp;
    for (auto &e : env_s) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int outp[2];
    int errp[2];
    bounces_result r;
    if (pipe2(outp, O_CLOEXEC) == -1 || pipe2(errp, O_CLOEXEC) == -1) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        if (null == -1 || dup2(null, 0) == -1 || dup2(outp[1], 1) == -1 || dup2(errp[1], 2) == -1) {
            _exit(126);
        }
        if (wrapper.empty()) {
            execve(argv[0], argv.data(), envp.data());
        } else {
            execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    std::string *to[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds) {
        if (poll(fds, 2, 120000) <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "tolva-bounces ran past 120 s";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd == -1 || !fds[i].revents) {
                continue;
            }
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                to[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd &f : fds) {
        if (f.fd != -1) {
            close(f.fd);
        }
    }
    int ws = 0;
    rusage ru{};
    if (wait4(pid, &ws, 0, &ru) == pid) {
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        r.max_rss_kb = ru.ru_maxrss;
    }
    return r;
}

// The value of key in one JSON line as the program writes it: a string (with its escapes
// undone, \u00HH as one byte), a number, true, false or null as its text.
inline std::string json_value(const std::string &line, const std::string &key) {
    const std::string k = "\"" + key + "\":";
    size_t i = line.find(k);
    if (i == std::string::npos) {
        return "<absent>";
    }
    i += k.size();
    std::string v;
    if (line[i] != '"') {
        while (i < line.size() && line[i] != ',' && line[i] != '}') {
            v += line[i++];
        }
        return v;
    }
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') {
            ++i;
            if (line[i] == 'u') {
                v += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else {
                v += line[i] == 'n' ? '\n' : line[i];
            }
        } else {
            v += line[i];
        }
    }
    return v;
}

inline std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        const size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    return out;
}
