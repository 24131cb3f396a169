// Standard output and the diagnostics of tolva-bounces. out_* buffer bytes for descriptor 1
// (8 KiB) and end the process with status 111 when a write fails; out_flush must be called
// before the process ends. warn/fatal write one line to standard error with the program's
// prefix. The text helpers append to a stralloc and return 1, or 0 when out of memory.
#pragma once

#include <stdint.h>

#include "stralloc.h"
#include "strerr.h"

constexpr int exit_ok = 0;
constexpr int exit_left = 1;  // done, but some entries were left in place (named on stderr)
constexpr int exit_usage = 2;
constexpr int exit_fatal = 111;  // the run stopped; nothing uncommitted was removed

void out_put(const char *p, uint32_t n);
void out_puts(const char *s);
void out_sa(const stralloc &sa);
void out_u64(uint64_t u);
void out_flush();

// One diagnostic line: "tolva-bounces: warning: " or "tolva-bounces: fatal: " and the texts.
template <typename... texts>
void warn(const strerr *se, texts... t) {
    strerr_warns(se, "tolva-bounces: warning: ", t...);
}
[[noreturn]] void die_out_of_memory();
template <typename... texts>
[[noreturn]] void fatal(const strerr *se, texts... t) {
    out_flush();
    strerr_dies(exit_fatal, se, "tolva-bounces: fatal: ", t...);
}

// Decimal digits of u.
[[nodiscard]] int cat_u64(stralloc *sa, uint64_t u);
// A fixed-point number with one or two decimals as needed (2.5, 0.25, 5).
[[nodiscard]] int cat_score(stralloc *sa, double d);
// The time t (seconds since the epoch) in UTC, ISO 8601: 2026-12-31T23:59:59Z.
[[nodiscard]] int cat_time(stralloc *sa, int64_t t);
// p[0, n) with every control byte (below 0x20, 0x7f) and every byte that is not part of a
// well-formed UTF-8 sequence written as \xHH, and a backslash as \\: never a raw control byte.
[[nodiscard]] int cat_visible(stralloc *sa, const char *p, uint32_t n);
// p[0, n) as a JSON string, quotes included: valid UTF-8 passes, control bytes are \u00HH,
// a byte outside well-formed UTF-8 is U+FFFD.
[[nodiscard]] int cat_json(stralloc *sa, const char *p, uint32_t n);
// One line of at most max bytes from text p[0, n): line ends and runs of blanks become one
// space, leading and trailing blanks go, a cut keeps whole UTF-8 sequences and ends in "...".
// Control bytes stay (cat_visible or cat_json shows them escaped).
[[nodiscard]] int cat_one_line(stralloc *sa, const char *p, uint32_t n, uint32_t max);

// Columns aligned by the widest cell (UTF-8 sequences count as one column), the last column
// unpadded. Rows are held until table_print, which empties the table.
struct table {
    stralloc cells;  // every cell, each ended by a NUL
    uint32_t columns;
    uint32_t rows;
};
[[nodiscard]] int table_cell(table *t, const char *p, uint32_t n);
[[nodiscard]] int table_cells(table *t, const char *s);
void table_print(table *t);
