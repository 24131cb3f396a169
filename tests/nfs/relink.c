/* Preloaded into the NFS test's deliveries. Over NFS a link whose reply is lost is sent
   again and then fails with EEXIST although the first one made the name; the store's
   same-file rule must then count the move as done. The server's restart makes that happen
   now and then; this library makes it happen for one link in three: the link is made, then
   made again, and the second answer (EEXIST) is what the program sees. Every such link,
   and every link that fails with EEXIST by itself, is recorded in TOLVA_RELINK_LOG (default
   /tmp/relink.log) as "injected" or "natural" and the new name. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void note(const char *what, const char *name) {
    const char *log = getenv("TOLVA_RELINK_LOG");
    const int fd = open(log && *log ? log : "/tmp/relink.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd == -1) {
        return;
    }
    char line[4200];
    const size_t a = strlen(what), b = strnlen(name, 4096);
    memcpy(line, what, a);
    line[a] = ' ';
    memcpy(line + a + 1, name, b);
    line[a + 1 + b] = '\n';
    (void)!write(fd, line, a + b + 2);
    (void)close(fd);
}

int link(const char *from, const char *to) {
    unsigned char r = 0;
    if ((int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0) == -1) {
        const int e = errno;
        if (e == EEXIST) {
            note("natural", to);
        }
        errno = e;
        return -1;
    }
    if (syscall(SYS_getrandom, &r, 1, 0) == 1 && r % 3 == 0) {
        if ((int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0) == -1 && errno == EEXIST) {
            note("injected", to);
            errno = EEXIST;
            return -1;
        }
    }
    return 0;
}
