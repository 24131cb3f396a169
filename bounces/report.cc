/*
 * Scores the bounce history of each address and prints it, or drops addresses from it. report_run
 * fills one context and has history_each call each_address for each address; that callback scores
 * it, may filter it out, and then writes a JSON line at once or adds a row to the current list's
 * table. A table is printed when the next list begins or when the run ends. The helpers build
 * their text in the context's shared line buffer, and a failed append ends the program.
 */
#include "report.h"

#include <time.h>

#include "out.h"
#include "str.h"

// Needs days in ascending order with one entry a day, numbered like today. With reset_days 7 and
// weights 1 and 0.5, hard bounces on days 80 and 81 make 2; a soft one on day 89 comes 8 days
// later, so the score drops to 0 and ends at 0.5.
double report_score(const history_day *days, uint32_t n, int64_t today, const report_rule &rule) {
    double score = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The comparison is strict, so a gap of exactly reset_days keeps the score. The reset
        // comes before the day's weight is added, so the day after the gap still counts.
        if (i > 0 && days[i].day - days[i - 1].day > rule.reset_days) {
            score = 0;
        }
        // The counts are only tested for being nonzero: a day with 2 hard, 5 soft and 1 unknown
        // adds hard_weight once.
        score += days[i].hard      ? rule.hard_weight
                 : days[i].soft    ? rule.soft_weight
                 : days[i].unknown ? rule.unknown_weight
                                   : 0;
    }
    // The check of n also keeps n - 1 from wrapping around when there are no days.
    if (n && today - days[n - 1].day > rule.reset_days) {
        score = 0;
    }
    return score;
}

namespace {

// Handed through history_each as a void pointer and cast back in each_address.
struct report_ctx {
    bool json;
    const report_rule *rule;
    // In days since the Unix epoch, not seconds.
    int64_t today;
    // Scratch space: each user sets its length to 0 first, so its content lasts only until the
    // next cell or record.
    stralloc line;
    stralloc list;  // the list whose table is being filled
    // Its rows count includes the heading row, so 0 means that no table has been started.
    table rows;
};

// Starts with a comma, so a member must already stand in the object. The key is written unescaped
// and must need no escaping; the same holds for text and time_text.
void number(stralloc *out, const char *k, uint64_t v) {
    if (!stralloc_cats(out, ",\"") || !stralloc_cats(out, k) || !stralloc_cats(out, "\":") ||
        !cat_u64(out, v)) {
        die_out_of_memory();
    }
}

void text(stralloc *out, const char *k, const char *v) {
    if (!stralloc_cats(out, ",\"") || !stralloc_cats(out, k) || !stralloc_cats(out, "\":") ||
        !cat_json(out, v, str_len(v))) {
        die_out_of_memory();
    }
}

// Puts the quotes around the time itself, whereas text leaves them to cat_json.
void time_text(stralloc *out, const char *k, int64_t t) {
    if (!stralloc_cats(out, ",\"") || !stralloc_cats(out, k) || !stralloc_cats(out, "\":\"") ||
        !cat_time(out, t) || !stralloc_append(out, "\"")) {
        die_out_of_memory();
    }
}

// An empty value becomes "-", so that the column is never blank.
void cell(report_ctx *c, const char *s) {
    c->line.len = 0;
    if (!cat_visible(&c->line, s, str_len(s)) ||
        !table_cell(&c->rows, c->line.len ? c->line.bytes : "-", c->line.len ? c->line.len : 1)) {
        die_out_of_memory();
    }
}

void cell_u64(report_ctx *c, uint64_t v) {
    c->line.len = 0;
    if (!cat_u64(&c->line, v) || !table_cell(&c->rows, c->line.bytes, c->line.len)) {
        die_out_of_memory();
    }
}

void cell_time(report_ctx *c, int64_t t) {
    c->line.len = 0;
    if (!cat_time(&c->line, t) || !table_cell(&c->rows, c->line.bytes, c->line.len)) {
        die_out_of_memory();
    }
}

// Prints the table of the previous list, if there is one, before the new list's name goes out.
void head(report_ctx *c, const char *list) {
    if (c->rows.rows) {
        table_print(&c->rows);
        out_puts("\n");
    }
    out_puts(list);
    out_puts(":\n");
    // Must equal the number of names below and of cells that each_address adds for a row;
    // otherwise values slide under the wrong headings.
    c->rows.columns = 13;
    constexpr const char *names[] = {"ADDRESS", "BOUNCES", "DAYS",      "FIRST",     "LAST",
                                     "HARD",    "SOFT",    "SCORE",     "CANDIDATE", "REASON",
                                     "CLASS",   "STATUS",  "DIAGNOSTIC"};
    for (const char *n : names) {
        if (!table_cells(&c->rows, n)) {
            die_out_of_memory();
        }
    }
    c->rows.rows = 1;
}

// Called once for each address. Filtering comes before any output, so with candidates_only a list
// without candidates gets no heading either.
void each_address(void *ctx, const history_address &a) {
    auto *c = static_cast<report_ctx *>(ctx);
    const double score = report_score(a.days, a.day_count, c->today, *c->rule);
    // Reaching the threshold is enough: by the default rule, five days with hard bounces and no
    // reset between them.
    const bool candidate = score >= c->rule->threshold;
    if (c->rule->candidates_only && !candidate) {
        return;
    }
    if (c->json) {
        stralloc &o = c->line;
        o.len = 0;
        // The list opens the object without a comma, which lets every later member begin with one.
        if (!stralloc_cats(&o, "{\"list\":") || !cat_json(&o, a.list, str_len(a.list))) {
            die_out_of_memory();
        }
        text(&o, "address", a.address);
        number(&o, "bounces", a.bounces);
        number(&o, "days", a.day_count);
        time_text(&o, "first", a.first);
        time_text(&o, "last", a.last);
        number(&o, "hard", a.hard);
        number(&o, "soft", a.soft);
        number(&o, "unknown", a.unknown);
        if (!stralloc_cats(&o, ",\"score\":") || !cat_score(&o, score) ||
            !stralloc_cats(&o, candidate ? ",\"candidate\":true" : ",\"candidate\":false")) {
            die_out_of_memory();
        }
        text(&o, "reason", a.reason);
        text(&o, "class", a.klass);
        text(&o, "status", a.status);
        text(&o, "diagnostic", a.diagnostic);
        if (!stralloc_cats(&o, "}\n")) {
            die_out_of_memory();
        }
        out_sa(o);
        return;
    }
    // The row count is tested first because list holds nothing to compare before the first table.
    // Addresses of one list must arrive together, or its heading would be printed again.
    if (!c->rows.rows || str_diff(c->list.bytes, a.list)) {
        if (!stralloc_copys(&c->list, a.list) || !stralloc_append(&c->list, "")) {
            die_out_of_memory();
        }
        head(c, a.list);
    }
    // The cells follow the order of the names in head.
    cell(c, a.address);
    cell_u64(c, a.bounces);
    cell_u64(c, a.day_count);
    cell_time(c, a.first);
    cell_time(c, a.last);
    cell_u64(c, a.hard);
    cell_u64(c, a.soft);
    c->line.len = 0;
    if (!cat_score(&c->line, score) || !table_cell(&c->rows, c->line.bytes, c->line.len)) {
        die_out_of_memory();
    }
    cell(c, candidate ? "yes" : "no");
    cell(c, a.reason);
    cell(c, a.klass);
    cell(c, a.status);
    cell(c, a.diagnostic);
    ++c->rows.rows;
}

}  // namespace

int report_run(const char *list, bool json, const report_rule &rule) {
    // Static, so it starts zeroed, with empty buffers and no table begun.
    constinit static report_ctx c{};
    c.json = json;
    c.rule = &rule;
    c.today = static_cast<int64_t>(time(nullptr)) / 86400;
    history_each(list, each_address, &c);
    // The last table has no following list to print it. In JSON mode, or when no address was
    // reported, the count is still 0.
    if (c.rows.rows) {
        table_print(&c.rows);
    }
    out_flush();
    return exit_ok;
}

// The array ends with a null pointer, as argv does. An address is reported with its count even
// when that is 0.
int forget_run(char *const *addresses) {
    for (; *addresses; ++addresses) {
        const uint64_t n = history_forget(*addresses);
        stralloc line{};
        if (!cat_visible(&line, *addresses, str_len(*addresses)) || !stralloc_cats(&line, ": ") ||
            !cat_u64(&line, n) ||
            !stralloc_cats(&line, n == 1 ? " bounce forgotten\n" : " bounces forgotten\n")) {
            die_out_of_memory();
        }
        out_sa(line);
    }
    out_flush();
    return exit_ok;
}
