/* The floor of an addressed bounce: only the system calls that storing a message durably
 * cannot do without, and no parsing. Reads standard input whole, lists the bounce
 * directory, creates a temporary file, writes the message, forces it to disk, closes it,
 * moves it to its final name and forces the directory to disk.
 *
 * usage: floor BOUNCEDIR < message
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void fail(const char *what) {
    perror(what);
    _exit(111);
}

int main(int argc, char **argv) {
    if (argc < 2)
        fail("usage: floor BOUNCEDIR");
    const char *dir = argv[1];

    struct stat st;
    if (fstat(0, &st) == -1)
        fail("fstat");
    size_t cap = (size_t)st.st_size + 1, len = 0;
    char *msg = malloc(cap);
    if (!msg)
        fail("malloc");
    for (;;) {
        if (len == cap) {
            cap *= 2;
            msg = realloc(msg, cap);
            if (!msg)
                fail("realloc");
        }
        const ssize_t r = read(0, msg + len, cap - len);
        if (r == -1)
            fail("read");
        if (r == 0)
            break;
        len += (size_t)r;
    }

    DIR *d = opendir(dir);
    if (!d)
        fail("opendir");
    int entries = 0;
    while (readdir(d))
        ++entries;
    closedir(d);

    char tmp[4096], final[4096];
    const unsigned long when = (unsigned long)time(NULL), pid = (unsigned long)getpid();
    snprintf(tmp, sizeof tmp, "%s/D%lu.%lu", dir, when, pid);
    snprintf(final, sizeof final, "%s/d%lu.%lu", dir, when, pid);

    const int fd = open(tmp, O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC, 0644);
    if (fd == -1)
        fail("open");
    for (size_t off = 0; off < len;) {
        const ssize_t w = write(fd, msg + off, len - off);
        if (w <= 0)
            fail("write");
        off += (size_t)w;
    }
    if (fsync(fd) == -1)
        fail("fsync");
    if (close(fd) == -1)
        fail("close");
    if (rename(tmp, final) == -1)
        fail("rename");
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY);
    if (dfd == -1 || fsync(dfd) == -1)
        fail("fsync dir");
    close(dfd);
    _exit(entries < 0);
}
