/*
 * Opens the bounce directories under each list directory, gathers and sorts their entry names, and
 * hands each directory to a callback that returns how many entries it left. The callback gets
 * borrowed pointers into buffers shared by the whole walk, so they hold only until it returns. The
 * second half turns what the callback read into text: JSON lines appended to a buffer, or cells of
 * a table. Failed allocations end the run, while directory errors are reported, counted, and the
 * walk goes on.
 */
#include "walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "out.h"
#include "str.h"

namespace {

// Names lie end to end, each closed by a NUL. Appending may move the buffer, so positions are kept
// as offsets until the last name is in.
constinit stralloc names{};
constinit stralloc offsets{};  // uint32_t offsets into names
constinit stralloc list_key{};
constinit stralloc path{};
// Scratch for one path component in walk_one and for a printable name in walk_left. The callback
// may call walk_left because walk_one no longer needs it by then.
constinit stralloc line{};

// qsort passes pointers to the array's elements, which are pointers themselves, hence the double
// indirection.
int by_name(const void *a, const void *b) {
    return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// One bounce directory: its names read whole before any is taken, so that what the walk
// does to them (removing them) cannot disturb the reading.
uint64_t walk_one(const char *dir, int listfd, const char *real, const char *sub, bool optional,
                  walk_fn fn, void *ctx) {
    // This path serves messages only; the opening below goes step by step from listfd.
    if (!stralloc_copys(&path, dir) || !stralloc_append(&path, "/") || !stralloc_cats(&path, sub) ||
        !stralloc_append(&path, "")) {
        die_out_of_memory();
    }
    // Each step without following a symbolic link: digest, then bounce.
    int fd = -1;
    int parent = listfd;
    const char *rest = sub;
    // For "digest/bounce" the first pass opens "digest" under listfd and moves rest on by 7; the
    // second opens "bounce" under that descriptor and stops, since rest[slash] is then the closing
    // NUL.
    for (;;) {
        const uint32_t slash = str_chr(rest, '/');
        if (!stralloc_copyb(&line, rest, slash) || !stralloc_append(&line, "")) {
            die_out_of_memory();
        }
        // O_NOFOLLOW guards only the last component of a path, so each component needs its own
        // openat.
        fd = openat(parent, line.bytes, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Intermediate descriptors are closed here, but listfd belongs to the caller, who uses it
        // again. errno is kept across close because the test for ENOENT and the warning below read
        // it.
        if (parent != listfd) {
            const int e = errno;
            (void)close(parent);
            errno = e;
        }
        if (fd == -1 || !rest[slash]) {
            break;
        }
        parent = fd;
        rest += slash + 1;
    }
    if (fd == -1) {
        // A missing "digest" and a missing "bounce" inside it both end here, without a message;
        // any other error is reported and counted even for the optional directory.
        if (optional && errno == ENOENT) {
            return 0;
        }
        warn(&strerr_sys, "unable to open ", path.bytes, ": ");
        return 1;
    }
    struct stat st {};
    if (fstat(fd, &st) == -1) {
        warn(&strerr_sys, "unable to read ", path.bytes, ": ");
        (void)close(fd);
        return 1;
    }
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and fd
    // stays open for the callback.
    const int dupfd = dup(fd);
    DIR *dh = dupfd == -1 ? nullptr : fdopendir(dupfd);
    if (!dh) {
        warn(&strerr_sys, "unable to read ", path.bytes, ": ");
        if (dupfd != -1) {
            (void)close(dupfd);
        }
        (void)close(fd);
        return 1;
    }
    names.len = 0;
    offsets.len = 0;
    uint64_t left = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent *e = readdir(dh);
        if (!e) {
            // A directory removed while it is read ends like one that is read to its end.
            if (errno && errno != ENOENT) {
                // The names read so far are still handed to the callback; the directory itself
                // adds one to the count.
                warn(&strerr_sys, "unable to read ", path.bytes, ": ");
                left = 1;
            }
            break;
        }
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) {
            continue;
        }
        const uint32_t at = names.len;
        if (!stralloc_cats(&names, e->d_name) || !stralloc_append(&names, "") ||
            !stralloc_catb(&offsets, reinterpret_cast<const char *>(&at), sizeof at)) {
            die_out_of_memory();
        }
    }
    closedir(dh);
    const uint32_t count = offsets.len / static_cast<uint32_t>(sizeof(uint32_t));
    // The extra element keeps the size above zero: for an empty directory malloc(0) may return
    // null, which would pass for lack of memory.
    auto *ptrs = static_cast<const char **>(malloc((count + 1) * sizeof(const char *)));
    if (!ptrs) {
        die_out_of_memory();
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        memcpy(&at, offsets.bytes + i * sizeof at, sizeof at);
        ptrs[i] = names.bytes + at;
    }
    qsort(ptrs, count, sizeof *ptrs, by_name);
    // The optional directory is the digest's, so its bounces get a key of their own: "/lists/a"
    // becomes "/lists/a/digest".
    if (!stralloc_copys(&list_key, real) || !stralloc_cats(&list_key, optional ? "/digest" : "") ||
        !stralloc_append(&list_key, "")) {
        die_out_of_memory();
    }
    const walk_dir d{list_key.bytes, path.bytes, fd, static_cast<uint32_t>(st.st_uid), ptrs, count};
    left += fn(ctx, d);
    free(ptrs);
    (void)close(fd);
    return left;
}

}  // namespace

uint64_t walk_lists(char *const *dirs, walk_fn fn, void *ctx) {
    uint64_t left = 0;
    for (; *dirs; ++dirs) {
        const char *dir = *dirs;
        // Symbolic links in the list directory's own path are resolved here, so a list has the
        // same key however it is named.
        char *real = realpath(dir, nullptr);
        const int listfd = real ? open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        // When realpath failed, open was not tried and errno is still realpath's; free accepts the
        // null.
        if (listfd == -1) {
            warn(&strerr_sys, "unable to open ", dir, ": ");
            free(real);
            ++left;
            continue;
        }
        left += walk_one(dir, listfd, real, "bounce", false, fn, ctx);
        left += walk_one(dir, listfd, real, "digest/bounce", true, fn, ctx);
        (void)close(listfd);
        free(real);
    }
    return left;
}

void walk_left(const walk_dir &d, const char *name, const char *why) {
    line.len = 0;
    if (!cat_visible(&line, name, str_len(name)) || !stralloc_append(&line, "")) {
        die_out_of_memory();
    }
    warn(nullptr, d.path, "/", line.bytes, ": not a bounce file, left in place: ", why);
}

namespace {

// Keys are written unescaped, so they must be plain literals. The first one opens the object, the
// others start with a comma.
void key(stralloc *out, const char *k, bool first = false) {
    if (!stralloc_cats(out, first ? "{\"" : ",\"") || !stralloc_cats(out, k) ||
        !stralloc_cats(out, "\":")) {
        die_out_of_memory();
    }
}

void json_text(stralloc *out, const char *k, const char *p, uint32_t n) {
    key(out, k);
    if (!cat_json(out, p, n)) {
        die_out_of_memory();
    }
}

void json_time(stralloc *out, int64_t t) {
    key(out, "time");
    if (!stralloc_append(out, "\"") || !cat_time(out, t) || !stralloc_append(out, "\"")) {
        die_out_of_memory();
    }
}

constinit stralloc cell{};

void visible_cell(table *t, const char *p, uint32_t n) {
    cell.len = 0;
    if (!cat_visible(&cell, p, n) || !table_cell(t, cell.bytes, cell.len)) {
        die_out_of_memory();
    }
}

}  // namespace

void record_json(stralloc *out, const walk_dir &d, const char *name, const bfile_name &n,
                 const bfile &b, const detail &det) {
    key(out, "list", true);
    if (!cat_json(out, d.list, str_len(d.list))) {
        die_out_of_memory();
    }
    json_text(out, "file", name, str_len(name));
    json_time(out, static_cast<int64_t>(n.time));
    json_text(out, "address", b.address.bytes, b.address.len);
    key(out, "message");
    if (!cat_u64(out, b.message)) {
        die_out_of_memory();
    }
    json_text(out, "sender", b.sender.bytes, b.sender.len);
    json_text(out, "kind", det.kind, str_len(det.kind));
    json_text(out, "status", det.status.bytes, det.status.len);
    json_text(out, "reason", det.reason, str_len(det.reason));
    json_text(out, "class", det.klass, str_len(det.klass));
    json_text(out, "diagnostic", det.diagnostic.bytes, det.diagnostic.len);
    if (!stralloc_cats(out, "}\n")) {
        die_out_of_memory();
    }
}

// The order here must match the cells record_row adds. The head is not counted in rows, so zero
// rows means there is nothing to print.
void record_table_head(table *t) {
    t->columns = 10;
    constexpr const char *head[] = {"TIME",   "FILE",   "MESSAGE", "ADDRESS", "KIND",
                                    "STATUS", "REASON", "CLASS",   "SENDER",  "DIAGNOSTIC"};
    for (const char *h : head) {
        if (!table_cells(t, h)) {
            die_out_of_memory();
        }
    }
}

void record_row(table *t, const char *name, const bfile_name &n, const bfile &b,
                const detail &det) {
    cell.len = 0;
    if (!cat_time(&cell, static_cast<int64_t>(n.time)) || !table_cell(t, cell.bytes, cell.len)) {
        die_out_of_memory();
    }
    visible_cell(t, name, str_len(name));
    cell.len = 0;
    if (!cat_u64(&cell, b.message) || !table_cell(t, cell.bytes, cell.len)) {
        die_out_of_memory();
    }
    visible_cell(t, b.address.bytes, b.address.len);
    visible_cell(t, det.kind, str_len(det.kind));
    // An empty status shows as "-" and an empty sender as "<>", while record_json keeps both as
    // empty strings.
    visible_cell(t, det.status.len ? det.status.bytes : "-", det.status.len ? det.status.len : 1);
    visible_cell(t, det.reason, str_len(det.reason));
    visible_cell(t, det.klass, str_len(det.klass));
    visible_cell(t, b.sender.len ? b.sender.bytes : "<>", b.sender.len ? b.sender.len : 2);
    visible_cell(t, det.diagnostic.bytes, det.diagnostic.len);
    ++t->rows;
}

void temporary_json(stralloc *out, const walk_dir &d, const char *name, int64_t mtime,
                    int64_t age) {
    key(out, "list", true);
    if (!cat_json(out, d.list, str_len(d.list))) {
        die_out_of_memory();
    }
    json_text(out, "file", name, str_len(name));
    json_time(out, mtime);
    // A modification time in the future gives a negative age, which the unsigned cast would turn
    // into a huge number, so it is written as 0.
    if (!stralloc_cats(out,
                       ",\"address\":\"\",\"message\":null,\"sender\":\"\","
                       "\"kind\":\"temporary\",\"status\":\"\",\"reason\":\"\","
                       "\"class\":\"\",\"diagnostic\":\"\",\"age\":") ||
        !cat_u64(out, static_cast<uint64_t>(age < 0 ? 0 : age)) || !stralloc_cats(out, "}\n")) {
        die_out_of_memory();
    }
}

void temporary_line(stralloc *out, const walk_dir &d, const char *name, int64_t age) {
    if (age < 0) {
        age = 0;
    }
    const auto a = static_cast<uint64_t>(age);
    // An age of 130000 seconds prints as "36h6m" and, being past 129600, carries the note about an
    // unfinished run.
    if (!stralloc_cats(out, "  ") || !stralloc_cats(out, d.path) || !stralloc_append(out, "/") ||
        !cat_visible(out, name, str_len(name)) || !stralloc_cats(out, "  age ") ||
        !cat_u64(out, a / 3600) || !stralloc_append(out, "h") || !cat_u64(out, a / 60 % 60) ||
        !stralloc_cats(
            out, a >= walk_temporary_age ? "m (left by a run that did not finish)\n" : "m\n")) {
        die_out_of_memory();
    }
}
