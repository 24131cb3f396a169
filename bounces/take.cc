// A file is removed only after its record is committed: a run that stops in between (killed,
// a full disk, a locked database) leaves the file, the next run takes it again, and the
// history's key (list, address, message number, the text's hash) counts it once. Two runs at
// once both read a file and both offer it: one adds it, the other finds it there; the second
// removal finds no file, which is fine. A name is removed only while it still holds the file
// that was read: once one run has removed it, a new bounce may be stored under it (another
// host's delivery with the same second and process id), and that one is the next run's.
//
// A temporary file (D...) younger than walk_temporary_age may still be written by a delivery
// and is never touched. An older one was left by a run that did not finish, whose message
// the transfer agent delivered again, or it is a file that was moved to its final name and
// taken, and that the file system brought back under its temporary name after a power cut
// (btrfs does, when the removal had not reached the disk). Either way its bounce is known or
// will be known by another file: a whole one is entered only when the history holds no bounce
// of the same list, address and message number, and then removed; a torn one is removed. Only
// the owner of the bounce directory removes them: another user (root, say) leaves them and
// says so.
#include "take.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bfile.h"
#include "byte.h"
#include "detail.h"
#include "history.h"
#include "out.h"
#include "str.h"
#include "walk.h"

namespace {

constinit bfile file{};
constinit detail det{};
constinit stralloc pending{};      // names of the batch, each ended by a NUL
constinit stralloc pending_ids{};  // the bfile_id of each, in the same order
constinit uint32_t pending_count = 0;
constinit stralloc printed{};  // the batch's JSON lines, printed once they are committed
constinit table rows{};
constinit stralloc temporaries{};
constinit bool in_transaction = false;

struct run {
    bool json;
    bool take;
    int64_t now;
};

// Reads one bounce file; false when it was not there (gone) or was left (counted in *left).
bool read_one(const walk_dir &d, const char *name, uint64_t *left) {
    const char *why = nullptr;
    switch (bfile_read(d.fd, name, &file, &why)) {
        case bfile_result::ok:
            break;
        case bfile_result::gone:
            return false;
        case bfile_result::malformed:
            walk_left(d, name, why);
            ++*left;
            return false;
        case bfile_result::failed:
            if (errno == ENOMEM) {
                die_out_of_memory();
            }
            warn(&strerr_sys, "unable to read ", d.path, "/", name, ": ");
            ++*left;
            return false;
    }
    if (!stralloc_append(&file.address, "") || !stralloc_append(&file.sender, "")) {
        die_out_of_memory();
    }
    --file.address.len;
    --file.sender.len;
    if (!detail_read(file.address.bytes, file.address.len, file.head.bytes, file.head.len, &det) ||
        !stralloc_append(&det.diagnostic, "")) {
        die_out_of_memory();
    }
    --det.diagnostic.len;
    return true;
}

void print_record(const run &r, const walk_dir &d, const char *name, const bfile_name &n) {
    if (r.json) {
        record_json(&printed, d, name, n, file, det);
    } else {
        record_row(&rows, name, n, file, det);
    }
}

history_bounce to_history(const walk_dir &d, const char *name, const bfile_name &n) {
    return history_bounce{d.list,
                          file.address.bytes,
                          file.message,
                          static_cast<int64_t>(n.time),
                          name,
                          file.sender.bytes,
                          det.kind,
                          det.status.bytes,
                          det.reason,
                          det.klass,
                          det.diagnostic.bytes,
                          file.hash};
}

// The batch's records are committed: now, and only now, its files go. The count of files
// that could not be removed, each named on standard error.
uint64_t finish_batch(const walk_dir &d) {
    uint64_t left = 0;
    if (in_transaction) {
        history_commit();
        in_transaction = false;
        uint32_t k = 0;
        for (uint32_t i = 0; i < pending.len; i += str_len(pending.bytes + i) + 1, ++k) {
            const char *name = pending.bytes + i;
            bfile_id id{};
            byte_copy(reinterpret_cast<char *>(&id), sizeof id, pending_ids.bytes + k * sizeof id);
            if (bfile_remove(d.fd, name, id) == -1) {
                warn(&strerr_sys, "unable to remove ", d.path, "/", name, ": ");
                ++left;
            }
        }
    }
    pending.len = 0;
    pending_ids.len = 0;
    pending_count = 0;
    out_sa(printed);
    printed.len = 0;
    return left;
}

// The directory's table, under its name, when it has a row; the head row stays for the next.
void print_table(const walk_dir &d) {
    if (rows.rows) {
        out_puts(d.path);
        out_puts(":\n");
        table_print(&rows);
    }
    rows.cells.len = 0;
    rows.rows = 0;
    record_table_head(&rows);
}

void add_pending(const char *name) {
    if (!stralloc_cats(&pending, name) || !stralloc_append(&pending, "") ||
        !stralloc_catb(&pending_ids, reinterpret_cast<const char *>(&file.id), sizeof file.id)) {
        die_out_of_memory();
    }
    ++pending_count;
}

void old_temporary(const run &r, const walk_dir &d, const char *name, uint64_t *left) {
    if (d.owner != geteuid()) {
        return;
    }
    const char *why = nullptr;
    const bfile_result got = bfile_read(d.fd, name, &file, &why);
    if (got == bfile_result::gone) {
        return;
    }
    if (got == bfile_result::failed) {
        if (errno == ENOMEM) {
            die_out_of_memory();
        }
        warn(&strerr_sys, "unable to read ", d.path, "/", name, ": ");
        ++*left;
        return;
    }
    if (got == bfile_result::ok) {
        bfile_name n{};
        if (!bfile_name_parse(name, &n) || !stralloc_append(&file.address, "") ||
            !stralloc_append(&file.sender, "")) {
            die_out_of_memory();
        }
        --file.address.len;
        --file.sender.len;
        if (!detail_read(file.address.bytes, file.address.len, file.head.bytes, file.head.len,
                         &det) ||
            !stralloc_append(&det.diagnostic, "")) {
            die_out_of_memory();
        }
        --det.diagnostic.len;
        history_begin();
        if (history_add_once(to_history(d, name, n))) {
            print_record(r, d, name, n);
        }
        history_commit();
        out_sa(printed);
        printed.len = 0;
    }
    if (bfile_remove(d.fd, name, file.id) == -1) {
        warn(&strerr_sys, "unable to remove ", d.path, "/", name, ": ");
        ++*left;
    }
}

uint64_t each_dir(void *ctx, const walk_dir &d) {
    const run &r = *static_cast<const run *>(ctx);
    uint64_t left = 0;
    bool not_owner_said = false;
    if (!r.json) {
        rows.cells.len = 0;
        record_table_head(&rows);
    }
    temporaries.len = 0;
    for (uint32_t i = 0; i < d.count; ++i) {
        const char *name = d.names[i];
        bfile_name n{};
        if (!bfile_name_parse(name, &n)) {
            walk_left(d, name, "a name not of the form dT.P or dT.P.n");
            ++left;
            continue;
        }
        if (n.temporary) {
            struct stat st {};
            if (fstatat(d.fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1) {
                continue;
            }
            const int64_t age = r.now - st.st_mtime;
            if (r.json) {
                temporary_json(&temporaries, d, name, st.st_mtime, age);
            } else {
                temporary_line(&temporaries, d, name, age);
            }
            continue;
        }
        if (!read_one(d, name, &left)) {
            continue;
        }
        if (r.take) {
            // The write lock is taken with the first file, so that a run over empty
            // directories never waits for a busy database.
            if (!in_transaction) {
                history_begin();
                in_transaction = true;
            }
            (void)history_add(to_history(d, name, n));
            add_pending(name);
        }
        print_record(r, d, name, n);
        if (pending_count == take_batch) {
            left += finish_batch(d);
        }
    }
    left += finish_batch(d);
    if (!r.json) {
        print_table(d);
    }
    if (!r.take) {
        if (temporaries.len) {
            if (!r.json) {
                out_puts(d.path);
                out_puts(": temporary files, never read as bounces:\n");
            }
            out_sa(temporaries);
        }
        return left;
    }
    // The old temporary files, after the bounces: a bounce that is still here under its
    // final name is in the history by now, and so is what a temporary file holds if it is
    // that bounce come back.
    for (uint32_t i = 0; i < d.count; ++i) {
        const char *name = d.names[i];
        bfile_name n{};
        if (!bfile_name_parse(name, &n) || !n.temporary) {
            continue;
        }
        struct stat st {};
        if (fstatat(d.fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1) {
            continue;
        }
        if (r.now - st.st_mtime < walk_temporary_age) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            walk_left(d, name, S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file");
            ++left;
            continue;
        }
        if (d.owner != geteuid() && !not_owner_said) {
            warn(nullptr, d.path, ": not its owner: temporary files left in place");
            not_owner_said = true;
            continue;
        }
        old_temporary(r, d, name, &left);
    }
    if (!r.json) {
        print_table(d);
    }
    return left;
}

int store(char *const *dirs, bool json, bool take) {
    run r{json, take, static_cast<int64_t>(time(nullptr))};
    const uint64_t left = walk_lists(dirs, each_dir, &r);
    out_flush();
    return left ? exit_left : exit_ok;
}

}  // namespace

int store_list(char *const *dirs, bool json) {
    return store(dirs, json, false);
}

int store_take(char *const *dirs, bool json) {
    return store(dirs, json, true);
}
