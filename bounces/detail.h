// What a stored bounce says about its recipient. detail_read takes the address of the file
// and its text t[0, n) (all of it or its first bytes) and finds the kind of the file, the
// status (the enhanced status code given for this recipient, else the SMTP reply code, else
// empty), the diagnostic as one bounded line, and the reason and class (reason.h):
// - a failure paragraph of a bounce report ("Hi. This is the" after the header): its lines;
// - otherwise the bounce reader's blocks for this recipient (for another recipient of the
//   same message only when the reader names no other): the status group's Status: and
//   Diagnostic-Code:, else the form's own lines.
// The kind is "report" for the paragraph form and for the reader's extract of a notification
// (its header declares a boundary that its body never uses), else "bounce" (the whole
// message as it came to an addressed return address). 1, or 0 when out of memory.
#pragma once

#include <stdint.h>

#include "stralloc.h"

constexpr uint32_t detail_diagnostic_max = 300;

struct detail {
    const char *kind;
    stralloc status;  // NUL-terminated
    stralloc diagnostic;
    const char *reason;
    const char *klass;
};

[[nodiscard]] int detail_read(const char *addr, uint32_t addr_len, const char *t, uint32_t n,
                              detail *d);
