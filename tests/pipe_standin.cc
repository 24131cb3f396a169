// A stand-in for tolva-receipt behind the front end in tests. It records what it was given
// and then behaves as its environment tells it:
//   STANDIN_DIR     where to record: args (argv, each entry NUL-terminated), env (the
//                   environment, likewise), stdin (the input from its offset on), info
//                   ("key=value" lines: pid, offset, regular, links, the dispositions and
//                   the blocked state of the signals the front end handles, tmpdir (the
//                   names in $TMPDIR, comma-separated), fd0 (what /proc/self/fd/0 names));
//                   nothing is recorded without it
//   STANDIN_STDERR  bytes written to standard error; STANDIN_STDOUT likewise to standard output
//   STANDIN_SLEEP   seconds to sleep after recording (DIR/started marks the start of the
//                   sleep); with STANDIN_TRAP_TERM set, SIGTERM writes DIR/got-term and
//                   ends the sleep; with STANDIN_IGNORE_TERM set, SIGTERM is ignored
//   STANDIN_LINGER  seconds for which a child that it leaves behind holds its standard output
//                   and error open (the child's pid goes to DIR/linger)
//   STANDIN_SIGNAL  a signal number sent to itself at the end
//   STANDIN_STATUS  the exit status (default 0)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string dir;
volatile sig_atomic_t got_term = 0;

void put_file(const std::string &name, const std::string &content) {
    const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1) {
        _exit(120);
    }
    size_t off = 0;
    while (off < content.size()) {
        const ssize_t w = write(fd, content.data() + off, content.size() - off);
        if (w <= 0) {
            _exit(121);
        }
        off += static_cast<size_t>(w);
    }
    close(fd);
}

void write_all(int fd, const char *s) {
    size_t n = strlen(s);
    while (n) {
        const ssize_t w = write(fd, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

std::string disposition(int sig) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler == SIG_IGN ? "ignored" : sa.sa_handler == SIG_DFL ? "default" : "caught";
}

std::string tmpdir_names() {
    const char *t = getenv("TMPDIR");
    std::vector<std::string> names;
    if (DIR *d = opendir(t && *t ? t : "/tmp")) {
        while (dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names) {
        out += (out.empty() ? "" : ",") + n;
    }
    return out;
}

void record(int argc, char **argv) {
    std::string args;
    for (int i = 0; i < argc; ++i) {
        args += argv[i];
        args += '\0';
    }
    put_file("args", args);
    std::string env;
    for (char **e = environ; *e; ++e) {
        env += *e;
        env += '\0';
    }
    put_file("env", env);

    struct stat st {};
    const bool have = fstat(0, &st) == 0;
    const off_t offset = lseek(0, 0, SEEK_CUR);
    std::string in;
    char buf[65536];
    for (ssize_t r; (r = read(0, buf, sizeof buf)) > 0;) {
        in.append(buf, static_cast<size_t>(r));
    }
    put_file("stdin", in);

    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string info = "pid=" + std::to_string(getpid()) + "\n";
    info += "offset=" + std::to_string(offset) + "\n";
    info += std::string("regular=") + (have && S_ISREG(st.st_mode) ? "1" : "0") + "\n";
    info += "links=" + std::to_string(have ? st.st_nlink : 0) + "\n";
    const std::pair<const char *, int> sigs[] = {{"TERM", SIGTERM}, {"INT", SIGINT},
                                                 {"HUP", SIGHUP},   {"PIPE", SIGPIPE},
                                                 {"XFSZ", SIGXFSZ}, {"CHLD", SIGCHLD}};
    for (const auto &[name, sig] : sigs) {
        info += std::string("SIG") + name + "=" + disposition(sig) +
                (sigismember(&mask, sig) ? ",blocked" : "") + "\n";
    }
    info += "tmpdir=" + tmpdir_names() + "\n";
    char link[4096];
    const ssize_t n = readlink("/proc/self/fd/0", link, sizeof link);
    info += "fd0=" + std::string(link, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    put_file("info", info);
}

void on_term(int) {
    got_term = 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *d = getenv("STANDIN_DIR")) {
        dir = d;
        record(argc, argv);
    }
    if (const char *s = getenv("STANDIN_STDERR")) {
        write_all(2, s);
    }
    if (const char *s = getenv("STANDIN_STDOUT")) {
        write_all(1, s);
    }
    if (const char *s = getenv("STANDIN_LINGER")) {
        const pid_t pid = fork();
        if (pid == 0) {
            const timespec ts{atoi(s), 0};
            nanosleep(&ts, nullptr);
            _exit(0);
        }
        if (!dir.empty()) {
            put_file("linger", std::to_string(pid));
        }
    }
    if (const char *s = getenv("STANDIN_SLEEP")) {
        if (getenv("STANDIN_TRAP_TERM")) {
            signal(SIGTERM, on_term);
        }
        if (getenv("STANDIN_IGNORE_TERM")) {
            signal(SIGTERM, SIG_IGN);
        }
        if (!dir.empty()) {
            put_file("started", "");
        }
        const timespec ts{atoi(s), 0};
        nanosleep(&ts, nullptr);
        if (got_term && !dir.empty()) {
            put_file("got-term", "");
        }
    }
    if (const char *s = getenv("STANDIN_SIGNAL")) {
        signal(atoi(s), SIG_DFL);
        kill(getpid(), atoi(s));
    }
    const char *st = getenv("STANDIN_STATUS");
    return st ? atoi(st) : 0;
}
