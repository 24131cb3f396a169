// One entry of a bounce directory. bfile_name parses a name: "d" (or "D" for a temporary
// file), the second, ".", the process id, and perhaps "." and a further count, all decimal
// digits. bfile_read opens name in the directory dirfd without following a symbolic link,
// takes a regular file only, and reads it once in 64 KiB pieces: the address up to the first
// NUL, the message number up to the second, the "Return-Path: <sender>\n" line, and the text
// after it, of which the first bfile_head_max bytes are kept; the SHA-256 of everything after
// the second NUL is taken on the way, so that memory stays bounded whatever the file's size.
#pragma once

#include <stdint.h>

#include "sha256.h"
#include "stralloc.h"

struct bfile_name {
    bool temporary;
    uint64_t time;  // the name's second
};
[[nodiscard]] bool bfile_name_parse(const char *name, bfile_name *out);

constexpr uint32_t bfile_head_max = 1024 * 1024;
constexpr uint32_t bfile_field_max = 64 * 1024;

// Which file a name held when it was read: a name freed by another run can be given to a new
// bounce with an inode number used again, but never with the same change time.
struct bfile_id {
    uint64_t dev;
    uint64_t ino;
    int64_t ctime_sec;
    int64_t ctime_nsec;
};

struct bfile {
    stralloc address;
    uint64_t message;
    stralloc sender;  // as the Return-Path line holds it, quoted local part and all
    stralloc head;    // the first bfile_head_max bytes of the text
    uint64_t text_len;
    unsigned char hash[sha256_size];
    int64_t mtime;
    bfile_id id;  // set once the name is opened as a file, whatever its kind
};

enum class bfile_result {
    ok,
    gone,       // no longer there (taken by another run)
    malformed,  // not a bounce file: *why says how
    failed,     // a read error (errno), or out of memory (errno is ENOMEM)
};

[[nodiscard]] bfile_result bfile_read(int dirfd, const char *name, bfile *b, const char **why);

// Removes name from dirfd only while it is still the file id, not following a symbolic link:
// a bounce stored under the name after the read stays for the next run. 0 when it was removed
// or is no longer that file, -1 when the name could not be looked at or removed (errno).
[[nodiscard]] int bfile_remove(int dirfd, const char *name, const bfile_id &id);
