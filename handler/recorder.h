// The delivery recorder: the one place where a receipt or a bounce is reported. subreceipt
// writes one info line (prefix, address, ": receipt " or ": bounce ", number, ": ") and
// returns 1; -1 and -2 are the refusals that the bounce path acts on. closesql is the
// closing hook, called before each successful status-0 end of a handling path.
#pragma once

#include <stdint.h>

#include "stralloc.h"

constexpr int event_receipt = 2, event_bounce = -1;
constexpr int recorder_no_token = -1, recorder_inactive = -2;

int subreceipt(const char *dirname, uint32_t num, const stralloc *token, const char *addr,
               int event, const char *info, const char *fatal);
void closesql();
