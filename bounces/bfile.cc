/*
 * Turns the name and the contents of a stored bounce into fields, and removes the entry again if
 * it is still the one that was read. bfile_read opens the entry, notes its identity and hands each
 * piece it reads to feed, a state machine whose place is kept in reader, so a field may be split
 * between two pieces at any byte. What feed gathers goes straight into the caller's bfile; the
 * hash is finished only if the file ends inside the text. The id noted on the way is what
 * bfile_remove later compares with the directory entry.
 */
#include "bfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte.h"
#include "str.h"

bool bfile_name_parse(const char *name, bfile_name *out) {
    if (name[0] != 'd' && name[0] != 'D') {
        return false;
    }
    out->temporary = name[0] == 'D';
    const char *p = name + 1;
    uint64_t t = 0;
    // The second, the process id, then perhaps a count: one to three runs of digits.
    for (int part = 0;; ++part) {
        uint32_t digits = 0;
        uint64_t v = 0;
        while (p[digits] >= '0' && p[digits] <= '9') {
            // Nineteen digits are at most 9999999999999999999, which fits in 64 bits; a twentieth
            // could overflow v.
            if (digits == 19) {
                return false;
            }
            v = v * 10 + static_cast<uint64_t>(p[digits] - '0');
            ++digits;
        }
        if (!digits) {
            return false;
        }
        if (part == 0) {
            t = v;
        }
        p += digits;
        if (!*p) {
            if (part == 0) {
                return false;
            }
            out->time = t;
            return true;
        }
        if (*p != '.' || part == 2) {
            return false;
        }
        ++p;
    }
}

namespace {

constexpr char return_path[] = "Return-Path: <";
constexpr uint32_t return_path_len = sizeof return_path - 1;

// Where the reading of a file stands: the next byte belongs to this field.
enum class field { address, number, rp_name, sender, quoted, escape, rp_end, text };

// Everything that must survive from one piece to the next. count serves two fields in turn, the
// digits of the number and then the matched bytes of return_path, so it has to go back to 0
// between them.
struct reader {
    bfile *b;
    field at;
    uint32_t count;  // bytes of the current field so far
    const char *why;
};

// Feeds p[0, n) through the fields, the SHA-256 of all after the second NUL included; false
// when the file is not a bounce file (why set) or out of memory (why null).
bool feed(reader *r, sha256 *h, const char *p, uint32_t n) {
    bfile *b = r->b;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = p[i];
        switch (r->at) {
            case field::address: {
                // k is the distance to the NUL, or all that is left of the piece when there is
                // none; in that case the state stays at address and the next piece goes on adding
                // to it.
                const uint32_t k = byte_chr(p + i, n - i, 0);
                if (b->address.len + k > bfile_field_max) {
                    r->why = "the address is too long";
                    return false;
                }
                if (!stralloc_catb(&b->address, p + i, k)) {
                    return false;
                }
                i += k;
                if (i < n) {
                    r->at = field::number;
                }
                continue;
            }
            case field::number:
                if (c == 0) {
                    if (r->count == 0) {
                        r->why = "no message number";
                        return false;
                    }
                    r->at = field::rp_name;
                    r->count = 0;
                    // Only the rest of this piece is hashed here, since bfile_read had to decide
                    // about the piece before the second NUL was found; it hashes the later pieces
                    // whole.
                    sha256_update(h, p + i + 1, n - i - 1);
                    break;
                }
                // A lone "0" passes, but "07" is refused at the 7, so each number has one
                // spelling. The limit of 19 digits keeps message within 64 bits.
                if (c < '0' || c > '9' || r->count == 19 || (r->count == 1 && b->message == 0)) {
                    r->why = "a bad message number";
                    return false;
                }
                b->message = b->message * 10 + static_cast<uint64_t>(c - '0');
                ++r->count;
                continue;
            case field::rp_name:
                if (c != return_path[r->count]) {
                    r->why = "no Return-Path line";
                    return false;
                }
                if (++r->count == return_path_len) {
                    r->at = field::sender;
                }
                continue;
            case field::sender:
            case field::quoted:
            case field::escape:
                // Tested before the closing '>' is looked at, so a sender of 65535 bytes is the
                // longest that can be finished.
                if (b->sender.len == bfile_field_max) {
                    r->why = "the Return-Path line is too long";
                    return false;
                }
                if (r->at == field::sender && c == '>') {
                    r->at = field::rp_end;
                    continue;
                }
                if (r->at == field::sender && c == '\n') {
                    r->why = "no Return-Path line";
                    return false;
                }
                // A quoted local part may hold "\>" and an escaped line end: it ends only at
                // its closing double quote.
                if (r->at == field::escape) {
                    r->at = field::quoted;
                } else if (c == '\\' && r->at == field::quoted) {
                    r->at = field::escape;
                } else if (c == '"') {
                    r->at = r->at == field::quoted ? field::sender : field::quoted;
                }
                // Quotes and backslashes are stored too, and a backslash escapes only between
                // quotes. In "a>b"@x> with its quotes, the first '>' is kept and the second ends
                // the sender.
                if (!stralloc_append(&b->sender, &p[i])) {
                    return false;
                }
                continue;
            case field::rp_end:
                if (c != '\n') {
                    r->why = "no Return-Path line";
                    return false;
                }
                r->at = field::text;
                continue;
            case field::text: {
                const uint32_t rest = n - i;
                // text_len counts the whole text, even what no longer fits in head, so a text_len
                // above head.len tells that head was cut short.
                b->text_len += rest;
                if (b->head.len < bfile_head_max) {
                    const uint32_t room = bfile_head_max - b->head.len;
                    if (!stralloc_catb(&b->head, p + i, rest < room ? rest : room)) {
                        return false;
                    }
                }
                return true;
            }
        }
    }
    return true;
}

// Shared by all calls, so two reads must not overlap; what has to outlast a piece is copied into
// the bfile.
constinit char buf[64 * 1024];

bfile_id id_of(const struct stat &st) {
    return bfile_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_ctim.tv_sec),
                    static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

}  // namespace

int bfile_remove(int dirfd, const char *name, const bfile_id &id) {
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == -1) {
        return errno == ENOENT ? 0 : -1;
    }
    const bfile_id now = id_of(st);
    if (now.dev != id.dev || now.ino != id.ino || now.ctime_sec != id.ctime_sec ||
        now.ctime_nsec != id.ctime_nsec) {
        return 0;
    }
    // An entry that vanishes between the two calls counts as success, because the name is gone
    // either way.
    if (unlinkat(dirfd, name, 0) == -1 && errno != ENOENT) {
        return -1;
    }
    return 0;
}

bfile_result bfile_read(int dirfd, const char *name, bfile *b, const char **why) {
    // Lengths are reset so that one bfile can serve many reads. hash is not cleared and is written
    // only on ok, so after any other result it may belong to an earlier file.
    b->address.len = 0;
    b->sender.len = 0;
    b->head.len = 0;
    b->message = 0;
    b->text_len = 0;
    b->id = bfile_id{};
    *why = nullptr;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which could otherwise
    // stall before the file type is checked. O_NOFOLLOW makes a symbolic link fail with ELOOP.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) {
        if (errno == ENOENT) {
            return bfile_result::gone;
        }
        if (errno == ELOOP) {
            *why = "a symbolic link";
            return bfile_result::malformed;
        }
        return bfile_result::failed;
    }
    struct stat st {};
    if (fstat(fd, &st) == -1) {
        // close may change errno, and the caller is to see the error of fstat.
        const int e = errno;
        (void)close(fd);
        errno = e;
        return bfile_result::failed;
    }
    b->id = id_of(st);
    if (!S_ISREG(st.st_mode)) {
        (void)close(fd);
        *why = "not a regular file";
        return bfile_result::malformed;
    }
    b->mtime = st.st_mtime;
    reader r{b, field::address, 0, nullptr};
    sha256 h{};
    sha256_init(&h);
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got == -1 && errno == EINTR) {
            continue;
        }
        if (got == -1) {
            const int e = errno;
            (void)close(fd);
            errno = e;
            return bfile_result::failed;
        }
        if (got == 0) {
            break;
        }
        // This must come before feed, which moves r.at: asked afterwards, the piece holding the
        // second NUL would be hashed twice. The comparison relies on the order of the enumerators
        // in field.
        if (r.at > field::number) {
            sha256_update(&h, buf, static_cast<uint32_t>(got));
        }
        if (!feed(&r, &h, buf, static_cast<uint32_t>(got))) {
            (void)close(fd);
            // feed leaves why null only when memory ran out, so errno is set here for the caller.
            if (r.why) {
                *why = r.why;
                return bfile_result::malformed;
            }
            errno = ENOMEM;
            return bfile_result::failed;
        }
    }
    (void)close(fd);
    // The state at end of file shows what was missing. A file that stops right after the
    // Return-Path line is already at text and is accepted with text_len 0.
    switch (r.at) {
        case field::address:
        case field::number:
            *why = st.st_size == 0          ? "empty"
                   : r.at == field::address ? "no NUL byte"
                                            : "only one NUL byte";
            return bfile_result::malformed;
        case field::text:
            break;
        default:
            *why = "no whole Return-Path line";
            return bfile_result::malformed;
    }
    sha256_final(&h, b->hash);
    return bfile_result::ok;
}
