// The tables: bounce holds every bounce once (its key is the list, the address folded, the
// message number and the text's hash); day and address hold what report needs, kept up to
// date by each bounce that is added, so that a report reads one row per address and one per
// day it bounced on, never the bounces themselves.
#include "history.h"

#include <stdlib.h>

#include "env.h"
#include "out.h"
#include "str.h"
#include "stralloc.h"

#include <sqlite3.h>

namespace {

// Writes go through one connection and four prepared statements that history_open sets up, so it
// must run first, and with write true before any bounce is added. A writer then brackets its adds
// with history_begin and history_commit; each add folds the address into akey, tries the insert
// into bounce, and only for a new row raises the counters in day and address. Reading walks
// address and day side by side, and forgetting clears an address from the three tables in a
// transaction of its own.
constinit sqlite3 *db = nullptr;
constinit const char *db_path = nullptr;
// The folded address with its NUL. Statements are bound to these very bytes, so fold must not run
// again until the statements bound to them have run.
constinit stralloc akey{};
// The history_day records of the address being read, packed end to end. The buffer is reused for
// the next address.
constinit stralloc days{};

constexpr int default_timeout_ms = 30000;

// SQLite leaves the handle null when it has no memory for one, and then there is no connection to
// ask for a message.
[[noreturn]] void db_die(const char *what) {
    const char *msg = db ? sqlite3_errmsg(db) : "out of memory";
    fatal(nullptr, "database ", db_path, ": ", what, msg);
}

void exec(const char *sql, const char *what) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        db_die(what);
    }
}

// Each table is stored in the order of its primary key, which is the order history_each asks for.
// IF NOT EXISTS lets every writer run this on a database already filled.
constexpr char schema[] =
    "CREATE TABLE IF NOT EXISTS bounce(list TEXT NOT NULL, akey TEXT NOT NULL,"
    " address TEXT NOT NULL, message INTEGER NOT NULL, hash BLOB NOT NULL,"
    " time INTEGER NOT NULL, file TEXT NOT NULL, sender TEXT NOT NULL, kind TEXT NOT NULL,"
    " status TEXT NOT NULL, reason TEXT NOT NULL, class TEXT NOT NULL,"
    " diagnostic TEXT NOT NULL, PRIMARY KEY(list, akey, message, hash)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS day(list TEXT NOT NULL, akey TEXT NOT NULL,"
    " day INTEGER NOT NULL, hard INTEGER NOT NULL, soft INTEGER NOT NULL,"
    " unknown INTEGER NOT NULL, PRIMARY KEY(list, akey, day)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS address(list TEXT NOT NULL, akey TEXT NOT NULL,"
    " address TEXT NOT NULL, bounces INTEGER NOT NULL, hard INTEGER NOT NULL,"
    " soft INTEGER NOT NULL, unknown INTEGER NOT NULL, first INTEGER NOT NULL,"
    " last INTEGER NOT NULL, reason TEXT NOT NULL, class TEXT NOT NULL, status TEXT NOT NULL,"
    " diagnostic TEXT NOT NULL, PRIMARY KEY(list, akey)) WITHOUT ROWID;";

// A bounce already there is passed over; any other failure (a NULL where none may stand)
// is an error, never a row silently left out while its file is removed.
constexpr char insert_sql[] =
    "INSERT INTO bounce VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
    " ON CONFLICT(list, akey, message, hash) DO NOTHING";
// Bare names are the stored row, excluded is the one offered: a day at hard 1, soft 0 that meets a
// soft bounce becomes hard 1, soft 1.
constexpr char day_sql[] =
    "INSERT INTO day VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(list, akey, day) DO UPDATE SET"
    " hard = hard + excluded.hard, soft = soft + excluded.soft,"
    " unknown = unknown + excluded.unknown";
// The latest bounce (by its name's second; a tie goes to the later one taken) gives the
// spelling, the reason, the status and the diagnostic.
constexpr char address_sql[] =
    "INSERT INTO address VALUES(?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT(list, akey) DO UPDATE SET bounces = bounces + 1,"
    " hard = hard + excluded.hard, soft = soft + excluded.soft,"
    " unknown = unknown + excluded.unknown, first = min(first, excluded.first),"
    " last = max(last, excluded.last),"
    " address = iif(excluded.last >= last, excluded.address, address),"
    " reason = iif(excluded.last >= last, excluded.reason, reason),"
    " class = iif(excluded.last >= last, excluded.class, class),"
    " status = iif(excluded.last >= last, excluded.status, status),"
    " diagnostic = iif(excluded.last >= last, excluded.diagnostic, diagnostic)";
// The hash is left out on purpose: the same message to the same address counts as seen whatever
// its text.
constexpr char seen_sql[] = "SELECT 1 FROM bounce WHERE list = ?1 AND akey = ?2 AND message = ?3";

// These four stay null when the history is opened for reading.
constinit sqlite3_stmt *insert_st = nullptr;
constinit sqlite3_stmt *day_st = nullptr;
constinit sqlite3_stmt *address_st = nullptr;
constinit sqlite3_stmt *seen_st = nullptr;

// The caller owns the statement: history_each and history_forget finalize theirs, the four above
// are kept for reuse.
sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        db_die("");
    }
    return st;
}

// SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so s must stay unchanged until
// the statement has been stepped.
void text(sqlite3_stmt *st, int i, const char *s) {
    if (sqlite3_bind_text(st, i, s, static_cast<int>(str_len(s)), SQLITE_STATIC) != SQLITE_OK) {
        db_die("");
    }
}

void integer(sqlite3_stmt *st, int i, int64_t v) {
    if (sqlite3_bind_int64(st, i, v) != SQLITE_OK) {
        db_die("");
    }
}

// Steps a statement that returns no row, and resets it.
void run(sqlite3_stmt *st, const char *what) {
    if (sqlite3_step(st) != SQLITE_DONE) {
        db_die(what);
    }
    // Without the reset the next bind on this statement would be refused. The old bindings stay,
    // so each use must bind every parameter anew.
    sqlite3_reset(st);
}

// Only A to Z change ('J', 74, becomes 'j', 106); other bytes, UTF-8 included, stay as they are.
void fold(const char *address) {
    if (!stralloc_copys(&akey, address)) {
        die_out_of_memory();
    }
    for (uint32_t i = 0; i < akey.len; ++i) {
        if (akey.bytes[i] >= 'A' && akey.bytes[i] <= 'Z') {
            akey.bytes[i] = static_cast<char>(akey.bytes[i] + 32);
        }
    }
    if (!stralloc_append(&akey, "")) {
        die_out_of_memory();
    }
}

// Rounds down, also before the epoch: 86399 gives day 0, and -1 gives (-1 - 86399) / 86400 = -1,
// where a plain division would put it in day 0 too.
int64_t day_of(int64_t t) {
    return t >= 0 ? t / 86400 : (t - 86399) / 86400;
}

}  // namespace

// The path is kept by pointer for error messages, so it must outlive every later call here.
void history_open(const char *path, bool write) {
    db_path = path;
    // A relative name goes with "./", so that SQLite opens it as the file it names, never as
    // a URI ("file:...?mode=memory") of a database that goes with the run.
    constinit static stralloc file{};
    if (!stralloc_copys(&file, path[0] == '/' ? "" : "./") || !stralloc_cats(&file, path) ||
        !stralloc_append(&file, "")) {
        die_out_of_memory();
    }
    const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // A reader does not create the file, so a missing history is an error and not an empty report.
    // NOFOLLOW refuses a path that is a symbolic link.
    if (sqlite3_open_v2(file.bytes, &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        db_die("unable to open: ");
    }
    int timeout = default_timeout_ms;
    // A value of 0 or less turns waiting off, and atoi also gives 0 for text that does not start
    // with a number.
    if (const char *t = env_get("TOLVA_BOUNCES_TIMEOUT")) {
        timeout = atoi(t);
    }
    // Set before the first statement, so that creating the tables also waits for a lock held by
    // another run.
    sqlite3_busy_timeout(db, timeout);
    // Every commit reaches the disk before the files it covers are removed.
    exec("PRAGMA synchronous = FULL", "");
    if (write) {
        exec(schema, "");
        // SQLite looks up table names while preparing, so the schema has to be in place first.
        insert_st = prepare(insert_sql);
        day_st = prepare(day_sql);
        address_st = prepare(address_sql);
        seen_st = prepare(seen_sql);
    } else {
        // SQLite puts off reading the file until a statement needs it. This query forces the read,
        // so a file that is no database fails here and not halfway through a report.
        exec("SELECT count(*) FROM sqlite_schema", "");
    }
}

// Transactions do not nest: history_forget begins its own and must not be called before this one
// is committed.
void history_begin() {
    // The write lock now, so that a busy database is found before anything is read into it.
    exec("BEGIN IMMEDIATE", "unable to begin: ");
}

// The three writes rely on the caller's transaction to stand or fall together; without it a
// failure between them would leave a bounce that the counters miss.
int history_add(const history_bounce &b) {
    fold(b.address);
    text(insert_st, 1, b.list);
    text(insert_st, 2, akey.bytes);
    text(insert_st, 3, b.address);
    // Numbers above the signed 64-bit range are stored as negative ones. history_add_once casts
    // the same way, so its lookup still matches.
    integer(insert_st, 4, static_cast<int64_t>(b.message));
    if (sqlite3_bind_blob(insert_st, 5, b.hash, sha256_size, SQLITE_STATIC) != SQLITE_OK) {
        db_die("");
    }
    integer(insert_st, 6, b.time);
    text(insert_st, 7, b.file);
    text(insert_st, 8, b.sender);
    text(insert_st, 9, b.kind);
    text(insert_st, 10, b.status);
    text(insert_st, 11, b.reason);
    text(insert_st, 12, b.klass);
    text(insert_st, 13, b.diagnostic);
    run(insert_st, "unable to add a bounce: ");
    // Zero changes means the conflict clause passed the row over. Returning here, before another
    // statement overwrites the count, keeps a repeated bounce out of the counters.
    if (sqlite3_changes(db) == 0) {
        return 0;
    }
    // Exactly one of the three counters gets 1: any class other than these two counts as unknown.
    const bool hard = !str_diff(b.klass, "hard");
    const bool soft = !str_diff(b.klass, "soft");
    text(day_st, 1, b.list);
    text(day_st, 2, akey.bytes);
    integer(day_st, 3, day_of(b.time));
    integer(day_st, 4, hard);
    integer(day_st, 5, soft);
    integer(day_st, 6, !hard && !soft);
    run(day_st, "unable to add a bounce: ");
    // The time is bound once and fills both first and last. The update compares with the last
    // stored before it: if last is 200 and a bounce of time 100 comes in, first may drop to 100,
    // but last, the spelling, the reason and the diagnostic stay.
    text(address_st, 1, b.list);
    text(address_st, 2, akey.bytes);
    text(address_st, 3, b.address);
    integer(address_st, 4, hard);
    integer(address_st, 5, soft);
    integer(address_st, 6, !hard && !soft);
    integer(address_st, 7, b.time);
    text(address_st, 8, b.reason);
    text(address_st, 9, b.klass);
    text(address_st, 10, b.status);
    text(address_st, 11, b.diagnostic);
    run(address_st, "unable to add a bounce: ");
    return 1;
}

// Call it between history_begin and history_commit: the write lock keeps another run from adding
// the same bounce between the lookup and the insert.
int history_add_once(const history_bounce &b) {
    fold(b.address);
    text(seen_st, 1, b.list);
    text(seen_st, 2, akey.bytes);
    integer(seen_st, 3, static_cast<int64_t>(b.message));
    const int r = sqlite3_step(seen_st);
    // One row settles the question, so the statement is reset without reading on; the result is
    // already in r.
    sqlite3_reset(seen_st);
    if (r == SQLITE_ROW) {
        return 0;
    }
    if (r != SQLITE_DONE) {
        db_die("unable to read: ");
    }
    return history_add(b);
}

void history_commit() {
    exec("COMMIT", "unable to commit: ");
}

namespace {

// A NULL column reads as an empty string. The pointer holds only until the statement is stepped
// again or finalized.
const char *column(sqlite3_stmt *st, int i) {
    const auto *s = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return s ? s : "";
}

}  // namespace

// Merges two sorted queries in one pass. The strings and days passed to fn belong to the
// statements and the shared buffer, so fn must copy what it wants to keep after it returns.
void history_each(const char *list, history_address_fn fn, void *ctx) {
    sqlite3_stmt *a = prepare(
        list ? "SELECT list, akey, address, bounces, hard, soft, unknown, first, last, reason,"
               " class, status, diagnostic FROM address WHERE list = ?1 ORDER BY list, akey"
             : "SELECT list, akey, address, bounces, hard, soft, unknown, first, last, reason,"
               " class, status, diagnostic FROM address ORDER BY list, akey");
    sqlite3_stmt *d =
        prepare(list ? "SELECT list, akey, day, hard, soft, unknown FROM day WHERE list = ?1"
                       " ORDER BY list, akey, day"
                     : "SELECT list, akey, day, hard, soft, unknown FROM day"
                       " ORDER BY list, akey, day");
    if (list) {
        text(a, 1, list);
        text(d, 1, list);
    }
    // Both walk the same order: the days of an address follow each other in d.
    int dr = sqlite3_step(d);
    for (;;) {
        const int ar = sqlite3_step(a);
        if (ar == SQLITE_DONE) {
            break;
        }
        if (ar != SQLITE_ROW) {
            db_die("unable to read: ");
        }
        const char *alist = column(a, 0);
        const char *key = column(a, 1);
        days.len = 0;
        // Takes the day rows up to this address and leaves d on the first row beyond it. With days
        // a/1, a/2, b/5, address a collects two and stops at b/5, which waits for address b. Day
        // rows that sort before the address are skipped. This needs str_diff to order strings as
        // SQLite does, byte by byte.
        while (dr == SQLITE_ROW) {
            const int c = str_diff(column(d, 0), alist);
            const int k = c ? c : str_diff(column(d, 1), key);
            if (k > 0) {
                break;
            }
            if (k == 0) {
                const history_day hd{sqlite3_column_int64(d, 2),
                                     static_cast<uint32_t>(sqlite3_column_int64(d, 3)),
                                     static_cast<uint32_t>(sqlite3_column_int64(d, 4)),
                                     static_cast<uint32_t>(sqlite3_column_int64(d, 5))};
                if (!stralloc_catb(&days, reinterpret_cast<const char *>(&hd), sizeof hd)) {
                    die_out_of_memory();
                }
            }
            dr = sqlite3_step(d);
        }
        // A failed read also ends the loop above; unchecked, it would pass for an address with
        // fewer days.
        if (dr != SQLITE_ROW && dr != SQLITE_DONE) {
            db_die("unable to read: ");
        }
        history_address h{};
        h.list = alist;
        h.address = column(a, 2);
        h.bounces = static_cast<uint64_t>(sqlite3_column_int64(a, 3));
        h.hard = static_cast<uint64_t>(sqlite3_column_int64(a, 4));
        h.soft = static_cast<uint64_t>(sqlite3_column_int64(a, 5));
        h.unknown = static_cast<uint64_t>(sqlite3_column_int64(a, 6));
        h.first = sqlite3_column_int64(a, 7);
        h.last = sqlite3_column_int64(a, 8);
        h.reason = column(a, 9);
        h.klass = column(a, 10);
        h.status = column(a, 11);
        h.diagnostic = column(a, 12);
        h.days = reinterpret_cast<const history_day *>(days.bytes);
        // The length is in bytes, so it is divided by the record size. With no days the count is 0
        // and the pointer means nothing.
        h.day_count = static_cast<uint32_t>(days.len / sizeof(history_day));
        fn(ctx, h);
    }
    sqlite3_finalize(a);
    sqlite3_finalize(d);
}

// One transaction covers the three tables, so no counters are left behind for bounces that are
// gone.
uint64_t history_forget(const char *address) {
    fold(address);
    uint64_t dropped = 0;
    exec("BEGIN IMMEDIATE", "unable to begin: ");
    constexpr const char *drops[] = {"DELETE FROM bounce WHERE akey = ?1",
                                     "DELETE FROM day WHERE akey = ?1",
                                     "DELETE FROM address WHERE akey = ?1"};
    for (const char *sql : drops) {
        sqlite3_stmt *st = prepare(sql);
        text(st, 1, akey.bytes);
        run(st, "unable to forget: ");
        // Only the rows of bounce are counted, read before the next delete replaces the number:
        // three bounces on two days of one list give 3, not 3 + 2 + 1.
        if (sql == drops[0]) {
            dropped = static_cast<uint64_t>(sqlite3_changes(db));
        }
        sqlite3_finalize(st);
    }
    history_commit();
    return dropped;
}
