// The history of taken bounces, one SQLite database file. history_open opens (and creates)
// it, with a busy timeout, and ends the process with a clear line when it is no database, is
// read-only for a writer, or cannot be opened. A writer adds bounces inside a transaction
// (history_begin, history_add..., history_commit): nothing counts until the commit returns,
// and every failure on the way ends the process with status 111 before anything is removed.
// One bounce is counted once: the same list, address (ASCII case folded), message number and
// text (its SHA-256) is added once however often it is offered.
#pragma once

#include <stdint.h>

#include "sha256.h"

struct history_bounce {
    const char *list;  // NUL-terminated, all of them
    const char *address;
    uint64_t message;
    int64_t time;
    const char *file;
    const char *sender;
    const char *kind;
    const char *status;
    const char *reason;
    const char *klass;
    const char *diagnostic;
    const unsigned char *hash;  // sha256_size bytes
};

// The database's file: --db, else $TOLVA_BOUNCES_DB, else history_default_path.
constexpr char history_default_path[] = "/var/lib/tolva/bounces/history.db";

void history_open(const char *path, bool write);
void history_begin();
// 1 when the bounce was added, 0 when it was there already.
int history_add(const history_bounce &b);
// Like history_add, for a bounce that may already be in the history under another text (a
// left-over temporary file): added only when no bounce of the same list, address and
// message number is there.
int history_add_once(const history_bounce &b);
void history_commit();

struct history_day {
    int64_t day;  // days since the epoch
    uint32_t hard;
    uint32_t soft;
    uint32_t unknown;
};
struct history_address {
    const char *list;
    const char *address;  // the latest spelling
    uint64_t bounces;
    uint64_t hard;
    uint64_t soft;
    uint64_t unknown;
    int64_t first;
    int64_t last;
    const char *reason;  // of the latest bounce
    const char *klass;
    const char *status;
    const char *diagnostic;
    const history_day *days;  // in order, one per day it bounced on
    uint32_t day_count;
};
// Calls fn for each address of list (null: every list), lists and addresses in order.
using history_address_fn = void (*)(void *ctx, const history_address &a);
void history_each(const char *list, history_address_fn fn, void *ctx);

// Drops every bounce of address (ASCII case folded) on every list; the count dropped.
uint64_t history_forget(const char *address);
