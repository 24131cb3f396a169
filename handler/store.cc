#include "store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errtext.h"
#include "fmt.h"
#include "open.h"
#include "state.h"
#include "str.h"
#include "strerr.h"
#include "substdio.h"

namespace {

constinit stralloc fndir{};
constinit stralloc fndate{};
constinit stralloc fndatenew{};
constinit stralloc quoted{};
constinit uint32_t addrno = 0;
constinit substdio ssout{};
constexpr int outbuf_size = 256;
constinit char outbuf[outbuf_size] = {};

// The temporary file from its exclusive creation until its move: temp_open while this run
// writes it (out_fd), temp_closed once it is closed and the move is under way. A signal
// handler reads it (store_abandon), as it reads the file's identity below: volatile, so that
// every change is made in the order written, where the handler can see it.
enum temp_state : sig_atomic_t { temp_none, temp_open, temp_closed };
constinit volatile sig_atomic_t temp = temp_none;
constinit int out_fd = -1;

// The file this run wrote, from its descriptor: the same-file rule compares a name with it,
// never with the temporary name, which another host's run may reuse once this run has given
// it up.
constinit volatile dev_t written_dev = 0;
constinit volatile ino_t written_ino = 0;

bool is_written(const struct stat &st) {
    return st.st_dev == written_dev && st.st_ino == written_ino;
}

// Whether the temporary name is this run's file to remove: until the move it is (the run made
// it exclusively); after a move that failed, only while it is still the file this run wrote.
// 1 yes, 0 no (gone, or another file), -1 when that cannot be told.
int temp_ours() {
    if (temp == temp_open) {
        return 1;
    }
    struct stat st {};
    if (stat(fndatenew.bytes, &st) == 0) {
        return is_written(st) ? 1 : 0;
    }
    return errno == error_noent ? 0 : -1;
}

// A run that cannot store removes its temporary file before its fatal line: left behind, it
// would count against the cap until someone removes it, and retries that fail alike would
// fill the directory until a bounce is dropped. A removal that fails, or a name that cannot
// be told to be this run's, gets a warning line of its own, written before the fatal line,
// which stays the run's last. errno is kept for that fatal line.
void drop_temp() {
    if (temp == temp_none) {
        return;
    }
    const int e = errno;
    if (temp == temp_open) {
        (void)close(out_fd);
    }
    const int ours = temp_ours();
    temp = temp_none;
    if (ours && unlink(fndatenew.bytes) == -1 && errno != error_noent) {
        (void)strerr_warns(&strerr_sys, warning_prefix, "unable to remove ", fndatenew.bytes, ": ");
    }
    errno = e;
}

[[noreturn]] void die_datenew() {
    drop_temp();
    fatal(exit_temporary, &strerr_sys, "unable to write ", fndatenew.bytes, ": ");
}

void put(const char *p, uint32_t n) {
    // Pieces stay within the stream's int counts whatever the size of the bounce.
    constexpr uint32_t piece = 1u << 30;
    while (n) {
        const uint32_t k = n < piece ? n : piece;
        if (substdio_put(&ssout, p, static_cast<int>(k)) == -1) {
            die_datenew();
        }
        p += k;
        n -= k;
    }
}

void cat_number(stralloc *sa, uint32_t u) {
    char buf[fmt_ulong_max];
    if (!stralloc_catb(sa, buf, fmt_ulong(buf, u))) {
        die_nomem();
    }
}

// Over NFS a link whose reply was lost is sent again and then fails with EEXIST although the
// first one made the name: the final name is then the file this run wrote. errno is kept
// for the caller.
bool is_written_file(const char *name) {
    const int e = errno;
    struct stat st {};
    const bool same = stat(name, &st) == 0 && is_written(st);
    errno = e;
    return same;
}

// Moves the temporary file to its final name, never over an existing file: names are unique
// only by start time and process id, which repeat across hosts and after pid reuse.
int move_noreplace(const char *from, const char *to) {
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // The file system cannot rename without replacing: a hard link refuses an existing name.
    if (link(from, to) == -1 && !(errno == error_exist && is_written_file(to))) {
        return -1;
    }
    (void)unlink(from);
    return 0;
}

// A name already taken is tried again with the next second's name, this many names in all.
constexpr uint32_t name_tries = 8;

// fndate = workdir/bounce/d<t>.<pid>[.<addrno>], fndatenew the same with D.
void set_names(uint32_t t) {
    if (!stralloc_copys(&fndate, workdir) || !stralloc_cats(&fndate, "/bounce/d")) {
        die_nomem();
    }
    const uint32_t dpos = fndate.len - 1;
    cat_number(&fndate, t);
    if (!stralloc_append(&fndate, ".")) {
        die_nomem();
    }
    cat_number(&fndate, static_cast<uint32_t>(getpid()));
    if (addrno) {
        if (!stralloc_append(&fndate, ".")) {
            die_nomem();
        }
        cat_number(&fndate, addrno);
    }
    if (!stralloc_append(&fndate, "") || !stralloc_copy(&fndatenew, &fndate)) {
        die_nomem();
    }
    fndatenew.bytes[dpos] = 'D';
}

}  // namespace

void doit(const char *addr, uint32_t num, uint32_t start, const stralloc *text) {
    if (!stralloc_copys(&fndir, workdir) || !stralloc_cats(&fndir, "/bounce") ||
        !stralloc_append(&fndir, "")) {
        die_nomem();
    }

    DIR *d = opendir(fndir.bytes);
    if (!d) {
        if (errno == error_noent) {
            fatal(exit_temporary, nullptr, fndir.bytes, " does not exist");
        }
        fatal(exit_temporary, &strerr_sys, "unable to open ", fndir.bytes, ": ");
    }
    // Every entry counts, temporary files included; counting stops once the cap is reached.
    uint32_t left = bounce_cap;
    while (left) {
        const dirent *e = readdir(d);
        if (!e) {
            break;
        }
        if (str_diff(e->d_name, ".") && str_diff(e->d_name, "..")) {
            --left;
        }
    }
    (void)closedir(d);
    if (!left) {
        info("max bounces exceeded: bounce will not be saved");
    }

    // Quoted before the temporary file exists, so that running out of memory leaves none.
    if (!quote2(&quoted, sender)) {
        die_nomem();
    }

    // Names are unique only by time and process id, and hosts or containers with pid
    // namespaces of their own that share the directory repeat both. The temporary file is
    // therefore created exclusively, and a name that is taken (its temporary file exists, or
    // its final name) makes the run try the next second's name. Once the temporary file is
    // ours, nobody else can make that final name, so a final name found free then stays free.
    int fd = -1;
    for (uint32_t t = 0; fd == -1; ++t) {
        set_names(start + t);
        fd = open_excl(fndatenew.bytes);
        if (fd == -1) {
            if (errno != error_exist || t + 1 == name_tries) {
                die_datenew();
            }
            continue;
        }
        // This run's from its creation on, so that a signal from here removes it.
        out_fd = fd;
        temp = temp_open;
        struct stat st {};
        if (lstat(fndate.bytes, &st) == 0) {
            // Given up before it is removed: once removed, the name may be another run's.
            temp = temp_none;
            (void)close(fd);
            (void)unlink(fndatenew.bytes);
            if (t + 1 == name_tries) {
                errno = error_exist;
                die_datenew();
            }
            fd = -1;
        }
    }
    ++addrno;
    substdio_fdbuf(&ssout, substdio_write, fd, outbuf, outbuf_size);
    put(addr, str_len(addr));
    put("", 1);
    char numbuf[fmt_ulong_max];
    put(numbuf, fmt_ulong(numbuf, num));
    put("", 1);
    constexpr char return_path[] = "Return-Path: <";
    put(return_path, sizeof return_path - 1);
    put(quoted.bytes, quoted.len);
    put(">\n", 2);
    put(text->bytes, text->len);
    if (substdio_flush(&ssout) == -1) {
        die_datenew();
    }
    if (fsync(fd) == -1) {
        die_datenew();
    }
    struct stat written {};
    if (fstat(fd, &written) == -1) {
        die_datenew();
    }
    written_dev = written.st_dev;
    written_ino = written.st_ino;
    // Closed or not, the descriptor is not closed again: from here the name is checked.
    temp = temp_closed;
    if (close(fd) == -1) {
        die_datenew();
    }

    if (move_noreplace(fndatenew.bytes, fndate.bytes) == -1) {
        drop_temp();
        fatal(exit_temporary, &strerr_sys, "unable to move ", fndatenew.bytes, " to ", fndate.bytes,
              ": ");
    }
    temp = temp_none;

    // The new name is durable only once the directory itself is on disk.
    const int dfd = open(fndir.bytes, O_RDONLY | O_DIRECTORY);
    if (dfd == -1 || fsync(dfd) == -1) {
        fatal(exit_temporary, &strerr_sys, "unable to sync ", fndir.bytes, ": ");
    }
    (void)close(dfd);
}

void store_abandon() {
    if (temp == temp_none) {
        return;
    }
    const int e = errno;
    if (temp_ours() == 1) {
        (void)unlink(fndatenew.bytes);
    }
    errno = e;
}
