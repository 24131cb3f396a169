#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Peak memory of the program alone. A child forked from the test process starts out with the
// test's whole resident set, and the kernel carries that high-water mark across exec, so
// wait4 on such a child reports the size of the test. With measure_rss the child therefore
// execs this test executable again as a launcher (picked by its argv[0], before main runs):
// from its own fresh and small image it forks and execs the program, waits for it, writes
// the program's ru_maxrss to the descriptor named in argv[1] and ends with its status.
constexpr const char *launcher_name = "tolva-harness-launcher";

__attribute__((constructor)) void launcher_main(int argc, char **argv, char **envp) {
    if (argc < 3 || strcmp(argv[0], launcher_name) != 0) {
        return;
    }
    const int report = atoi(argv[1]);
    fcntl(report, F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid == -1) {
        _exit(127);
    }
    if (pid == 0) {
        if (strchr(argv[2], '/')) {
            execve(argv[2], argv + 2, envp);
        } else {
            execvpe(argv[2], argv + 2, envp);
        }
        _exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) == -1 && errno == EINTR) {
    }
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "%ld", usage.ru_maxrss);
    (void)!write(report, buf, static_cast<size_t>(n));
    // The harness maps a killed program to 128 + signal; the launcher's exit says the same.
    _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
}

void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string sub = path + "/" + name;
            struct stat st {};
            if (lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chmod(sub.c_str(), 0700);
                remove_tree(sub);
            } else {
                unlink(sub.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

std::string program_path() {
    return TOLVA_RECEIPT_PATH;
}

std::string visible(const std::string &s) {
    std::string out;
    for (const unsigned char c : s) {
        if (c == 0) {
            out += "\\0";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string source_dir() {
    return TOLVA_SOURCE_DIR;
}

bool program_sanitized() {
    static const bool sanitized = [] {
        const char *e = getenv("TOLVA_SANITIZED");
        if (e && *e && strcmp(e, "0") != 0) {
            return true;
        }
        return read_file(program_path()).find("__asan_init") != std::string::npos;
    }();
    return sanitized;
}

temp_dir::temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tolva-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

temp_dir::~temp_dir() {
    remove_tree(path_);
}

list_dir::list_dir() {
    write_file(path() + "/outhost", "host\n");
    write_file(path() + "/outlocal", "list\n");
    write_file(path() + "/inlocal", "list\n");
    mkdir((path() + "/bounce").c_str(), 0755);
    mkdir((path() + "/digest").c_str(), 0755);
    mkdir((path() + "/digest/bounce").c_str(), 0755);
}

void write_file(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1) {
        throw std::runtime_error("cannot create " + path);
    }
    size_t off = 0;
    while (off < content.size()) {
        const ssize_t w = write(fd, content.data() + off, content.size() - off);
        if (w <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        off += static_cast<size_t>(w);
    }
    close(fd);
}

std::string read_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd == -1) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    close(fd);
    return out;
}

std::vector<std::string> list_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Writes to a pipe or socket whose reader is gone without a broken-pipe signal: the signal is
// blocked for this thread only (tests run programs from several threads at once), and one
// that the write raised is taken before the mask is restored.
ssize_t write_quietly(int fd, const char *p, size_t n) {
    sigset_t pipe_set;
    sigset_t old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t w = write(fd, p, n);
    const int e = errno;
    // A pipe raises the signal also when the reader goes away in the middle of a write that
    // then reports the bytes it did move.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        const timespec none = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &none) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

void kill_run(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

}  // namespace

bool have_strace() {
    static const bool ok = system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return ok;
}

std::vector<std::string> strace_wrapper(const std::vector<std::string> &exprs) {
    std::vector<std::string> w = {"strace", "-f", "-qq", "-o", "/dev/null"};
    for (const auto &e : exprs) {
        w.push_back("-e");
        w.push_back(e);
    }
    return w;
}

std::string bounce_file(const std::string &addr, const std::string &num,
                        const std::string &return_path, const std::string &text) {
    return addr + '\0' + num + '\0' + "Return-Path: <" + return_path + ">\n" + text;
}

std::vector<std::string> stored_in_order(const std::string &dir) {
    std::vector<std::string> names = list_names(dir);
    std::vector<std::string> out;
    if (names.empty()) {
        return out;
    }
    const std::string base = names[0];
    EXPECT_EQ(base[0], 'd');
    out.push_back(read_file(dir + "/" + base));
    for (size_t i = 1; i < names.size(); ++i) {
        const std::string name = base + "." + std::to_string(i);
        struct stat st {};
        if (stat((dir + "/" + name).c_str(), &st) != 0) {
            ADD_FAILURE() << "missing " << name;
            break;
        }
        out.push_back(read_file(dir + "/" + name));
    }
    return out;
}

bool final_name(const std::string &name) {
    const size_t dot = name.find('.');
    const auto digits = [](const std::string &t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    return name.size() > 1 && name[0] == 'd' && dot != std::string::npos &&
           digits(name.substr(1, dot - 1)) && digits(name.substr(dot + 1));
}

run_result run_program(const run_options &opt) {
    const input_kind kind = opt.input_pipe ? input_kind::pipe : opt.input_as;
    temp_dir scratch;
    const std::string in_path = opt.input_path.empty() ? scratch.path() + "/input" : opt.input_path;
    if (kind == input_kind::file && opt.input_path.empty()) {
        write_file(in_path, opt.input);
        if (opt.input_size > opt.input.size() &&
            truncate(in_path.c_str(), static_cast<off_t>(opt.input_size)) == -1) {
            throw std::runtime_error("cannot extend the input");
        }
    }
    int errpipe[2];
    int inpipe[2] = {-1, -1};  // [0] the program's standard input, [1] the harness's end
    if (pipe2(errpipe, O_CLOEXEC) == -1) {
        throw std::runtime_error("pipe failed");
    }
    if (kind == input_kind::pipe || kind == input_kind::held_pipe) {
        if (pipe2(inpipe, O_CLOEXEC) == -1) {
            throw std::runtime_error("pipe failed");
        }
    } else if (kind == input_kind::reset_socket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inpipe) == -1) {
            throw std::runtime_error("socketpair failed");
        }
        // A byte left unread at the harness's end makes its close a reset for the program's.
        if (write_quietly(inpipe[0], "x", 1) != 1) {
            throw std::runtime_error("socket write failed");
        }
    }

    std::vector<std::string> argv_s = opt.wrapper;
    argv_s.push_back(opt.program.empty() ? program_path() : opt.program);
    argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto &[k, v] : opt.env) {
        env_s.push_back(k + "=" + v);
    }
    std::vector<char *> envp;
    for (auto &e : env_s) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int rsspipe[2] = {-1, -1};
    std::vector<std::string> launch_s;
    std::vector<char *> launch;
    if (opt.measure_rss) {
        if (pipe2(rsspipe, O_CLOEXEC) == -1) {
            throw std::runtime_error("pipe failed");
        }
        launch_s = {launcher_name, std::to_string(rsspipe[1])};
        launch_s.insert(launch_s.end(), argv_s.begin(), argv_s.end());
        for (auto &a : launch_s) {
            launch.push_back(a.data());
        }
        launch.push_back(nullptr);
    }

    const pid_t pid = fork();
    if (pid == -1) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so that a hung run can be killed whole
        const int in = kind == input_kind::file ? open(in_path.c_str(), O_RDONLY) : inpipe[0];
        if (in == -1 || dup2(in, 0) == -1 || dup2(errpipe[1], 2) == -1) {
            _exit(127);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (null != -1) {
            dup2(null, 1);
        }
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) == -1) {
            _exit(127);
        }
        if (opt.address_space) {
            const rlimit rl = {static_cast<rlim_t>(opt.address_space),
                               static_cast<rlim_t>(opt.address_space)};
            if (setrlimit(RLIMIT_AS, &rl) == -1) {
                _exit(126);
            }
        }
        if (opt.before_exec && !opt.before_exec()) {
            _exit(126);
        }
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opt.measure_rss) {
            fcntl(rsspipe[1], F_SETFD, 0);
            execve("/proc/self/exe", launch.data(), envp.data());
            _exit(127);
        }
        const std::string &file = argv_s[0];
        if (file.find('/') == std::string::npos) {
            // Wrappers such as strace are found on PATH of the test process.
            execvpe(file.c_str(), argv.data(), envp.data());
        } else {
            execve(file.c_str(), argv.data(), envp.data());
        }
        _exit(127);
    }
    close(errpipe[1]);
    if (opt.measure_rss) {
        close(rsspipe[1]);
    }
    if (inpipe[0] != -1) {
        close(inpipe[0]);
    }

    // Feed a streamed input and drain standard error at the same time, so neither side
    // blocks. A held pipe stays open, once written, until standard error closes.
    run_result res;
    res.pid = pid;
    size_t off = 0;
    int infd = inpipe[1];
    int held = -1;
    const auto input_done = [&] {
        if (kind == input_kind::held_pipe) {
            held = infd;
        } else {
            close(infd);
        }
        infd = -1;
    };
    if (infd != -1 && opt.input.empty()) {
        input_done();
    }
    int errfd = errpipe[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_s);
    const auto left_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
            .count();
    };
    bool timed_out = false;
    while (errfd != -1 || infd != -1) {
        pollfd fds[2];
        int n = 0;
        if (errfd != -1) {
            fds[n++] = {errfd, POLLIN, 0};
        }
        if (infd != -1) {
            fds[n++] = {infd, POLLOUT, 0};
        }
        // A run that hangs is killed with its whole group and shows as a failed status,
        // so a fault that loops forever fails its test instead of stalling the suite.
        const long long left = left_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000))) ==
            -1) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].fd == errfd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                const ssize_t r = read(errfd, buf, sizeof buf);
                if (r > 0) {
                    res.err.append(buf, static_cast<size_t>(r));
                } else {
                    close(errfd);
                    errfd = -1;
                }
            } else if (fds[i].fd == infd && fds[i].revents) {
                const ssize_t w =
                    write_quietly(infd, opt.input.data() + off, opt.input.size() - off);
                if (w > 0) {
                    off += static_cast<size_t>(w);
                }
                if (w <= 0 || off == opt.input.size()) {
                    input_done();
                }
            }
        }
    }
    if (errfd != -1) {
        close(errfd);
    }
    if (infd != -1) {
        close(infd);
    }
    // Standard error may close before the program ends (or be handed on): the wait has the
    // same deadline as the reading.
    int wstatus = 0;
    for (;;) {
        const pid_t w = timed_out ? 0 : waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) {
            break;
        }
        if (w == -1 && errno != EINTR) {
            break;
        }
        if (timed_out || left_ms() <= 0) {
            kill_run(pid);
            res.err += "[harness: killed after the time limit]\n";
            timed_out = true;
            while (waitpid(pid, &wstatus, 0) == -1 && errno == EINTR) {
            }
            break;
        }
        if (w == 0) {
            usleep(2000);
        }
    }
    if (held != -1) {
        close(held);
    }
    if (opt.measure_rss) {
        std::string peak;
        char buf[64];
        for (ssize_t r; (r = read(rsspipe[0], buf, sizeof buf)) != 0;) {
            if (r > 0) {
                peak.append(buf, static_cast<size_t>(r));
            } else if (errno != EINTR) {
                break;
            }
        }
        close(rsspipe[0]);
        res.max_rss_kb = peak.empty() ? -1 : std::stol(peak);
    }
    if (timed_out) {
        res.status = -2;
    } else if (WIFEXITED(wstatus)) {
        res.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        res.status = 128 + WTERMSIG(wstatus);
    }
    return res;
}
