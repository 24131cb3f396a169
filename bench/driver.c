/* Runs several commands many times, alternating them round by round, and reports for each
 * the median wall time of fork + exec + wait, the median CPU time (user + system, from the
 * child's own rusage) and the median peak resident set size, with ratios to the first
 * command. Alternating makes slow drift of the machine (frequency, cache, other load) fall
 * on every command alike; the starting command rotates from round to round so that no
 * command always follows the same one.
 *
 * usage: driver [-n ROUNDS] [-w WARMUP] [-t TITLE] COMMAND [:: COMMAND]...
 * COMMAND: -p NAME [-i STDIN] [-c DIR] [-f FILES] [-x STATUS] [-e K=V]... -- ARGV...
 *   -i  file given as standard input (reopened for every run)
 *   -I  file given as standard input on a pipe (at most 64 KiB: written into the pipe
 *       before the run, untimed, so no feeding process takes part)
 *   -c  directory emptied before every run (not timed), e.g. a bounce directory
 *   -f  number of entries expected in the -c directory after every run (checked untimed)
 *   -x  expected exit status (default 0)
 *   -s SRC -o DST  copy SRC to DST before every run (not timed), for a program that
 *       consumes its input file
 *   -e  environment variable; the child gets only these
 * Output: a table, then one machine-readable line per command:
 *   RESULT <title> <name> <wall_us> <cpu_us> <maxrss_kib> <rounds> <bad_runs>
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROGS 16
#define MAX_ENV 16

struct prog {
    const char *name;
    const char *input;
    const char *pipe_input;
    const char *clean;
    const char *copy_from, *copy_to;
    int files;
    int status;
    char *env[MAX_ENV + 1];
    int nenv;
    char **argv;
    double *wall, *cpu, *rss;
    int bad;
};

static struct prog progs[MAX_PROGS];
static int nprogs;

static void die(const char *what) {
    fprintf(stderr, "driver: %s: %s\n", what, strerror(errno));
    exit(2);
}

static void usage(void) {
    fprintf(stderr, "driver: usage: driver [-n ROUNDS] [-w WARMUP] [-t TITLE] "
                    "-p NAME [-i IN | -I IN] [-c DIR] [-f N] [-x ST] [-e K=V]... -- ARGV... [:: ...]\n");
    exit(2);
}

static int count_and_clean(const char *dirname, int remove) {
    DIR *d = opendir(dirname);
    if (!d) die(dirname);
    int fd = dirfd(d);
    int n = 0;
    struct dirent *e;
    while ((e = readdir(d))) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        ++n;
        if (remove && unlinkat(fd, e->d_name, 0) == -1) die(e->d_name);
    }
    closedir(d);
    return n;
}

static double now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static double tv_us(struct timeval tv) {
    return (double)tv.tv_sec * 1e6 + (double)tv.tv_usec;
}

static int devnull = -1;

static void copy_file(const char *from, const char *to) {
    static char buf[1 << 16];
    const int in = open(from, O_RDONLY);
    if (in == -1) die(from);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out == -1) die(to);
    for (;;) {
        const ssize_t r = read(in, buf, sizeof buf);
        if (r == -1) die(from);
        if (r == 0) break;
        if (write(out, buf, (size_t)r) != r) die(to);
    }
    close(in);
    close(out);
}

/* A pipe holding the whole of the file, its write end closed; the read end is returned. */
static int preloaded_pipe(const char *file) {
    static char buf[1 << 16];
    const int f = open(file, O_RDONLY);
    if (f == -1) die(file);
    const ssize_t n = read(f, buf, sizeof buf);
    if (n == -1) die(file);
    close(f);
    int fds[2];
    if (pipe(fds) == -1) die("pipe");
    if (write(fds[1], buf, (size_t)n) != n) die("pipe write");
    close(fds[1]);
    return fds[0];
}

static void run_once(struct prog *p, int record, int slot) {
    if (p->clean) count_and_clean(p->clean, 1);
    if (p->copy_from) copy_file(p->copy_from, p->copy_to);
    int in = -1;
    if (p->input) {
        in = open(p->input, O_RDONLY);
        if (in == -1) die(p->input);
    } else if (p->pipe_input) {
        in = preloaded_pipe(p->pipe_input);
    }
    const double t0 = now_us();
    const pid_t pid = fork();
    if (pid == -1) die("fork");
    if (pid == 0) {
        if (in != -1) {
            dup2(in, 0);
            close(in);
        } else {
            dup2(devnull, 0);
        }
        dup2(devnull, 1);
        dup2(devnull, 2);
        execve(p->argv[0], p->argv, p->env);
        _exit(127);
    }
    int st = 0;
    struct rusage ru;
    while (wait4(pid, &st, 0, &ru) == -1) {
        if (errno != EINTR) die("wait4");
    }
    const double t1 = now_us();
    if (in != -1) close(in);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != p->status) ++p->bad;
    if (p->clean && p->files >= 0 && count_and_clean(p->clean, 0) != p->files) ++p->bad;
    if (record) {
        p->wall[slot] = t1 - t0;
        p->cpu[slot] = tv_us(ru.ru_utime) + tv_us(ru.ru_stime);
        p->rss[slot] = (double)ru.ru_maxrss;
    }
}

static int cmp_double(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *v, int n) {
    qsort(v, (size_t)n, sizeof *v, cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
    int rounds = 200, warmup = 10;
    const char *title = "run";
    int i = 1;
    for (; i < argc && strcmp(argv[i], "-p"); ++i) {
        if (i + 1 >= argc) usage();
        if (!strcmp(argv[i], "-n")) rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-w")) warmup = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-t")) title = argv[++i];
        else usage();
    }
    while (i < argc) {
        if (nprogs == MAX_PROGS) usage();
        struct prog *p = &progs[nprogs++];
        p->files = -1;
        for (; i < argc && strcmp(argv[i], "--"); ++i) {
            if (i + 1 >= argc) usage();
            const char *o = argv[i];
            const char *v = argv[++i];
            if (!strcmp(o, "-p")) p->name = v;
            else if (!strcmp(o, "-i")) p->input = v;
            else if (!strcmp(o, "-I")) p->pipe_input = v;
            else if (!strcmp(o, "-c")) p->clean = v;
            else if (!strcmp(o, "-f")) p->files = atoi(v);
            else if (!strcmp(o, "-s")) p->copy_from = v;
            else if (!strcmp(o, "-o")) p->copy_to = v;
            else if (!strcmp(o, "-x")) p->status = atoi(v);
            else if (!strcmp(o, "-e") && p->nenv < MAX_ENV) p->env[p->nenv++] = (char *)v;
            else usage();
        }
        if (i >= argc || !p->name || !p->copy_from != !p->copy_to) usage();
        ++i;
        p->argv = argv + i;
        for (; i < argc && strcmp(argv[i], "::"); ++i) {
        }
        if (argv + i == p->argv) usage();
        if (i < argc) argv[i++] = NULL;
    }
    if (!nprogs || rounds < 1) usage();

    devnull = open("/dev/null", O_RDWR);
    if (devnull == -1) die("/dev/null");
    for (int k = 0; k < nprogs; ++k) {
        progs[k].wall = calloc((size_t)rounds, sizeof(double));
        progs[k].cpu = calloc((size_t)rounds, sizeof(double));
        progs[k].rss = calloc((size_t)rounds, sizeof(double));
        if (!progs[k].wall || !progs[k].cpu || !progs[k].rss) die("calloc");
    }
    for (int r = 0; r < warmup + rounds; ++r) {
        for (int k = 0; k < nprogs; ++k) {
            struct prog *p = &progs[(r + k) % nprogs];
            run_once(p, r >= warmup, r - warmup);
        }
    }

    double wall[MAX_PROGS], cpu[MAX_PROGS], rss[MAX_PROGS];
    for (int k = 0; k < nprogs; ++k) {
        wall[k] = median(progs[k].wall, rounds);
        cpu[k] = median(progs[k].cpu, rounds);
        rss[k] = median(progs[k].rss, rounds);
    }
    printf("  %-22s %10s %10s %10s %9s %9s\n", title, "wall us", "cpu us", "rss KiB",
           "wall/ref", "cpu/ref");
    for (int k = 0; k < nprogs; ++k) {
        printf("  %-22s %10.1f %10.1f %10.0f %9.3f %9.3f%s\n", progs[k].name, wall[k], cpu[k],
               rss[k], wall[k] / wall[0], cpu[0] > 0 ? cpu[k] / cpu[0] : 0.0,
               progs[k].bad ? "  (UNEXPECTED STATUS OR FILES)" : "");
    }
    for (int k = 0; k < nprogs; ++k) {
        printf("RESULT %s %s %.1f %.1f %.0f %d %d\n", title, progs[k].name, wall[k], cpu[k],
               rss[k], rounds, progs[k].bad);
    }
    for (int k = 0; k < nprogs; ++k) {
        if (progs[k].bad) {
            fprintf(stderr, "driver: %s: %d runs with an unexpected status or file count\n",
                    progs[k].name, progs[k].bad);
        }
    }
    return 0;
}
