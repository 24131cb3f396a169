/*
 * Reports a receipt or bounce as one warning line; the closing hook does nothing.
 */
#include "recorder.h"

#include "fmt.h"
#include "strerr.h"

int subreceipt(const char *, uint32_t num, const stralloc *, const char *addr, int event,
               const char *info, const char *) {
    char numbuf[fmt_ulong_max + 1];
    // The length fmt_ulong returns places the NUL after the digits.
    numbuf[fmt_ulong(numbuf, num)] = 0;
    (void)strerr_warns(nullptr, info, addr, event == event_receipt ? ": receipt " : ": bounce ",
                       numbuf, ": ");
    return 1;
}

void closesql() {
}
