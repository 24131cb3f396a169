// report and forget over the history (history.h, opened before). report prints one record
// per address of one list (list: its key, a list directory's real path) or of every list
// (null), with its removal score by the rule below; forget drops addresses. Each returns
// the exit status.
//
// The removal score of an address: each day it bounced on counts once, with the weight of
// its worst bounce that day (hard_weight for a hard one, else soft_weight for a soft one, else
// unknown_weight); the score starts again from 0 after reset_days days without a bounce, and
// is 0 when the last bounce is more than reset_days days old. The address is a removal
// candidate when its score reaches threshold.
#pragma once

#include <stdint.h>

#include "history.h"

struct report_rule {
    double threshold;
    double hard_weight;
    double soft_weight;
    double unknown_weight;
    int64_t reset_days;
    bool candidates_only;
};

constexpr report_rule report_defaults{5, 1, 0.5, 0, 7, false};

[[nodiscard]] double report_score(const history_day *days, uint32_t n, int64_t today,
                                  const report_rule &rule);

[[nodiscard]] int report_run(const char *list, bool json, const report_rule &rule);
[[nodiscard]] int forget_run(char *const *addresses);
