// The process entry and the C library functions that the static front end and the parts of
// the support library it uses call, made directly as Linux x86-64 system calls. Linked
// instead of the C library (-nostdlib): the C library's start-up (processor feature probes,
// tunables, thread and locale set-up) costs more than all the rest of the front end, and
// the front end is started once per message. Each function keeps the C library's contract:
// -1 with errno on failure. errno is a plain global (one thread); memory is never returned.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "frontend.h"
#include "pidfd.h"
#include "sys_bytes.h"

namespace {

int errno_value = 0;

long sys6(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    long ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return ret;
}

// Kernel results from -4095 to -1 are errors.
long result(long r) {
    if (r < 0 && r > -4096) {
        errno_value = static_cast<int>(-r);
        return -1;
    }
    return r;
}

// System call arguments are machine words: integers as they are, pointers as addresses.
long word(long v) {
    return v;
}

template <typename T>
long word(T *p) {
    return reinterpret_cast<long>(p);
}

template <typename... T>
long call(long n, T... args) {
    return result(sys6(n, word(args)...));
}

// The kernel's sigaction record; the signal mask is one 64-bit word.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr unsigned long sa_restorer_flag = 0x04000000;

unsigned long mask_word(const sigset_t *set) {
    unsigned long w = 0;
    static_assert(sizeof(set->__val[0]) == sizeof w);
    w = set->__val[0];
    return w;
}

// Heap: blocks carved from anonymous mappings, never given back.
constexpr size_t arena_size = 1 << 20;
char *arena = nullptr;
size_t arena_left = 0;

}  // namespace

extern "C" {

// The return path of a signal handler.
void tolva_sigreturn();
asm(".text\n"
    ".globl tolva_sigreturn\n"
    ".type tolva_sigreturn,@function\n"
    "tolva_sigreturn:\n"
    "    mov $15, %eax\n"
    "    syscall\n");

// vfork: the child runs on the parent's stack until it execs or exits, so the return address
// must not stay on the stack across the call (the child's own return would overwrite it).
// It is kept in a register, which each process has for itself, and pushed back after.
asm(".text\n"
    ".globl vfork\n"
    ".type vfork,@function\n"
    "vfork:\n"
    "    pop %rdx\n"
    "    mov $58, %eax\n"
    "    syscall\n"
    "    push %rdx\n"
    "    cmp $-4095, %rax\n"
    "    jae 1f\n"
    "    ret\n"
    "1:  neg %eax\n"
    "    mov %eax, %edi\n"
    "    jmp tolva_set_errno\n");

long tolva_set_errno(int e) {
    errno_value = e;
    return -1;
}

// Entry: the stack holds argc, the argument pointers, a null, the environment, a null.
char **environ = nullptr;

[[noreturn]] void tolva_start_c(long *sp) {
    const int argc = static_cast<int>(sp[0]);
    char **argv = reinterpret_cast<char **>(sp + 1);
    environ = argv + argc + 1;
    _exit(frontend_main(argc, argv));
}

asm(".text\n"
    ".globl _start\n"
    ".type _start,@function\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call tolva_start_c\n"
    "    hlt\n");

int *__errno_location() noexcept {
    return &errno_value;
}

void _exit(int status) {
    for (;;) {
        (void)sys6(SYS_exit_group, status);
    }
}

ssize_t read(int fd, void *buf, size_t n) {
    return call(SYS_read, fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n) {
    return call(SYS_write, fd, buf, n);
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
        va_end(ap);
    }
    return static_cast<int>(call(SYS_open, path, flags, mode));
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return static_cast<int>(call(SYS_ioctl, fd, static_cast<long>(request), arg));
}

int close(int fd) {
    return static_cast<int>(call(SYS_close, fd));
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const long arg = va_arg(ap, long);
    va_end(ap);
    return static_cast<int>(call(SYS_fcntl, fd, cmd, arg));
}

int fstat(int fd, struct stat *st) noexcept {
    return static_cast<int>(call(SYS_fstat, fd, st));
}

off_t lseek(int fd, off_t off, int whence) noexcept {
    return call(SYS_lseek, fd, off, whence);
}

ssize_t readlink(const char *path, char *buf, size_t n) noexcept {
    return call(SYS_readlink, path, buf, n);
}

int memfd_create(const char *name, unsigned int flags) noexcept {
    return static_cast<int>(call(SYS_memfd_create, name, flags));
}

int pidfd_open(pid_t pid, unsigned int flags) noexcept {
    return static_cast<int>(call(SYS_pidfd_open, pid, flags));
}

int pipe2(int fds[2], int flags) noexcept {
    return static_cast<int>(call(SYS_pipe2, fds, flags));
}

int dup2(int from, int to) noexcept {
    return static_cast<int>(call(SYS_dup2, from, to));
}

int execve(const char *path, char *const argv[], char *const envp[]) noexcept {
    return static_cast<int>(call(SYS_execve, path, argv, envp));
}

pid_t waitpid(pid_t pid, int *status, int options) {
    return static_cast<pid_t>(call(SYS_wait4, pid, status, options, 0));
}

int waitid(idtype_t type, id_t id, siginfo_t *info, int options) {
    return static_cast<int>(
        call(SYS_waitid, static_cast<long>(type), static_cast<long>(id), info, options, 0));
}

int kill(pid_t pid, int sig) noexcept {
    return static_cast<int>(call(SYS_kill, pid, sig));
}

pid_t getpid() noexcept {
    return static_cast<pid_t>(sys6(SYS_getpid));
}

int socket(int domain, int type, int protocol) noexcept {
    return static_cast<int>(call(SYS_socket, domain, type, protocol));
}

int connect(int fd, const struct sockaddr *addr, socklen_t len) {
    return static_cast<int>(call(SYS_connect, fd, addr, len));
}

ssize_t sendmsg(int fd, const struct msghdr *m, int flags) {
    return call(SYS_sendmsg, fd, m, flags);
}

int poll(struct pollfd *fds, nfds_t n, int timeout) {
    return static_cast<int>(call(SYS_poll, fds, n, timeout));
}

int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout, const sigset_t *mask) {
    // The kernel writes the time left into its argument; the caller's stays as it is.
    timespec left{};
    if (timeout) {
        left = *timeout;
    }
    unsigned long w = mask ? mask_word(mask) : 0;
    return static_cast<int>(
        call(SYS_ppoll, fds, n, timeout ? &left : nullptr, mask ? &w : nullptr, 8));
}

int clock_gettime(clockid_t clock, struct timespec *ts) noexcept {
    return static_cast<int>(call(SYS_clock_gettime, clock, ts));
}

time_t time(time_t *t) noexcept {
    return call(SYS_time, t);
}

int sigemptyset(sigset_t *set) noexcept {
    memset(set, 0, sizeof *set);
    return 0;
}

int sigaddset(sigset_t *set, int sig) noexcept {
    set->__val[0] |= 1UL << (sig - 1);
    return 0;
}

int sigorset(sigset_t *dest, const sigset_t *a, const sigset_t *b) noexcept {
    dest->__val[0] = a->__val[0] | b->__val[0];
    return 0;
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept {
    unsigned long w = set ? mask_word(set) : 0;
    unsigned long was = 0;
    const long r = call(SYS_rt_sigprocmask, how, set ? &w : nullptr, old ? &was : nullptr, 8);
    if (r == 0 && old) {
        memset(old, 0, sizeof *old);
        old->__val[0] = was;
    }
    return static_cast<int>(r);
}

int sigaction(int sig, const struct sigaction *sa, struct sigaction *old) noexcept {
    kernel_sigaction k{};
    if (sa) {
        k.handler = sa->sa_handler;
        k.flags = static_cast<unsigned long>(sa->sa_flags) | sa_restorer_flag;
        k.restorer = tolva_sigreturn;
        k.mask = mask_word(&sa->sa_mask);
    }
    kernel_sigaction was{};
    const long r = call(SYS_rt_sigaction, sig, sa ? &k : nullptr, old ? &was : nullptr, 8);
    if (r == 0 && old) {
        memset(old, 0, sizeof *old);
        old->sa_handler = was.handler;
        old->sa_flags = static_cast<int>(was.flags & ~sa_restorer_flag);
        old->sa_mask.__val[0] = was.mask;
    }
    return static_cast<int>(r);
}

void *malloc(size_t n) noexcept {
    n = (n + 15) & ~static_cast<size_t>(15);
    if (n > arena_left) {
        const size_t size = n > arena_size ? n : arena_size;
        const long p =
            call(SYS_mmap, 0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == -1) {
            errno_value = ENOMEM;
            return nullptr;
        }
        arena = reinterpret_cast<char *>(p);  // NOLINT(performance-no-int-to-ptr): the address
        arena_left = size;
    }
    char *block = arena;
    arena += n;
    arena_left -= n;
    return block;
}

void free(void *) noexcept {
}

// The byte primitives, which the compiler may also call on its own; written with string
// instructions so that it cannot turn them into calls of themselves.
void *memcpy(void *to, const void *from, size_t n) noexcept {
    void *d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
    return to;
}

void *memmove(void *to, const void *from, size_t n) noexcept {
    if (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) >= n) {
        return memcpy(to, from, n);
    }
    // The destination overlaps the end of the source: copy from the last byte down.
    char *d = static_cast<char *>(to) + n - 1;
    const char *s = static_cast<const char *>(from) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return to;
}

void *memset(void *to, int c, size_t n) noexcept {
    void *d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return to;
}

void *memchr(const void *p, int c, size_t n) noexcept {
    if (!n) {
        return nullptr;
    }
    const auto *d = static_cast<const unsigned char *>(p);
    bool found = false;
    asm("repne scasb" : "+D"(d), "+c"(n), "=@ccz"(found) : "a"(c) : "cc", "memory");
    return found ? const_cast<unsigned char *>(d - 1) : nullptr;
}

size_t strlen(const char *s) noexcept {
    const char *d = s;
    size_t n = ~static_cast<size_t>(0);
    asm("repne scasb" : "+D"(d), "+c"(n) : "a"(0) : "cc", "memory");
    return ~n - 1;
}

}  // extern "C"
