// The bounce directories of the list directories named on the command line: DIR/bounce and
// DIR/digest/bounce (absent when the list has no digest). walk_lists calls fn once for each
// directory that is there, with a descriptor of it (opened without following a symbolic link)
// and its entries' names, sorted, "." and ".." left out. The list of a directory is the list
// directory's real path, with "/digest" added for the digest's bounces. A list directory or
// bounce directory that cannot be opened is named on standard error and counts as left.
// Result: the number of entries and directories left (for the exit status).
#pragma once

#include <stdint.h>

#include "bfile.h"
#include "detail.h"
#include "stralloc.h"

struct walk_dir {
    const char *list;  // the list, as the history keys it
    const char *path;  // the bounce directory as named (DIR/bounce), for messages
    int fd;
    uint32_t owner;
    const char *const *names;
    uint32_t count;
};

using walk_fn = uint64_t (*)(void *ctx, const walk_dir &d);
[[nodiscard]] uint64_t walk_lists(char *const *dirs, walk_fn fn, void *ctx);

// A temporary file is left alone while a delivery may still be writing it.
constexpr int64_t walk_temporary_age = 36 * 3600;

// A record of a bounce file, as list and take print it: a JSON line with the keys list,
// file, time, address, message, sender, kind, status, reason, class, diagnostic, or a row of
// a table (record_table_head first, record_table_print at the end of a directory).
void record_json(stralloc *out, const walk_dir &d, const char *name, const bfile_name &n,
                 const bfile &b, const detail &det);
struct table;
void record_table_head(table *t);
void record_row(table *t, const char *name, const bfile_name &n, const bfile &b, const detail &det);
// A temporary file, listed apart: the same keys with the kind "temporary" and its age in
// seconds ("age"), or a line of the human listing.
void temporary_json(stralloc *out, const walk_dir &d, const char *name, int64_t mtime, int64_t age);
void temporary_line(stralloc *out, const walk_dir &d, const char *name, int64_t age);

// Says on standard error that an entry is no bounce file and is left in place.
void walk_left(const walk_dir &d, const char *name, const char *why);
