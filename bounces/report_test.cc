/*
 * Checks the removal score against hand-worked day lists, and the parser of bounce file names
 * against good and malformed names. Both tests loop over rows and label a failure with the row's
 * description or name.
 */
#include "report.h"

#include <vector>

#include <gtest/gtest.h>

#include "bfile.h"

namespace {

TEST(Report, ScoreByDays) {
    struct row {
        const char *what;
        std::vector<history_day> days;
        int64_t today;
        double want;
    };
    // Day 0 is a placeholder that at replaces; the counts after it are hard, soft and unknown.
    const history_day hard{0, 1, 0, 0};
    const history_day soft{0, 0, 3, 0};
    const history_day unknown{0, 0, 0, 1};
    // Takes the day by value, so the templates above stay unchanged.
    auto at = [](history_day d, int64_t day) {
        d.day = day;
        return d;
    };
    // The last rows sit on both sides of the 7-day limit: 89 - 81 is 8 and restarts at 0.5, while
    // 88 - 81 is 7 and gives 1 + 1 + 0.5.
    const row rows[] = {
        {"none", {}, 100, 0},
        {"one hard today", {at(hard, 100)}, 100, 1},
        {"a day's worst counts once", {at({0, 2, 5, 1}, 100)}, 100, 1},
        {"soft and unknown", {at(soft, 98), at(unknown, 99)}, 100, 0.5},
        {"the last 7 days old still counts", {at(hard, 93)}, 100, 1},
        {"8 days old is forgotten", {at(hard, 92)}, 100, 0},
        {"a gap of 8 days starts again", {at(hard, 80), at(hard, 81), at(soft, 89)}, 90, 0.5},
        {"a gap of 7 days goes on", {at(hard, 80), at(hard, 81), at(soft, 88)}, 90, 2.5},
    };
    for (const row &r : rows) {
        EXPECT_DOUBLE_EQ(report_score(r.days.data(), static_cast<uint32_t>(r.days.size()), r.today,
                                      report_defaults),
                         r.want)
            << r.what;
    }
    report_rule rule = report_defaults;
    rule.unknown_weight = 0.25;
    rule.reset_days = 30;
    const history_day mix[] = {at(unknown, 10), at(hard, 30)};
    // The gap of 20 days and the age of exactly 30 both stay within reset_days, so 0.25 + 1
    // remains.
    EXPECT_DOUBLE_EQ(report_score(mix, 2, 60, rule), 1.25);
}

TEST(Report, BounceFileNames) {
    struct row {
        const char *name;
        bool ok;
        bool temporary;
        uint64_t time;
    };
    // A capital D marks a temporary file. The twenty-digit time is refused although it would fit
    // in a uint64_t.
    const row rows[] = {
        {"d1767225600.123", true, false, 1767225600},
        {"d1767225600.123.4", true, false, 1767225600},
        {"D1767225600.123", true, true, 1767225600},
        {"d1767225600", false, false, 0},
        {"d1767225600.", false, false, 0},
        {"d.1", false, false, 0},
        {"d1.2.3.4", false, false, 0},
        {"d1.2x", false, false, 0},
        {"e1.2", false, false, 0},
        {"d12345678901234567890.1", false, false, 0},
        {"", false, false, 0},
    };
    for (const row &r : rows) {
        bfile_name n{};
        EXPECT_EQ(bfile_name_parse(r.name, &n), r.ok) << r.name;
        // The fields are compared only for accepted names; what a refused name leaves in n is not
        // tested.
        if (r.ok) {
            EXPECT_EQ(n.temporary, r.temporary) << r.name;
            EXPECT_EQ(n.time, r.time) << r.name;
        }
    }
}

}  // namespace
