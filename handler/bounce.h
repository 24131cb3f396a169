// Decoding of a bounce action: the message number, "-", then the failed subscriber with "="
// for its last "@" (an addressed bounce) or nothing (a bounce report). bounce_action sets
// *num and *rest and returns 1, or 0 when no "-" follows the digits. bounce_address sets
// addr to the subscriber address plus one NUL: 1, or 0 when out of memory.
#pragma once

#include <stdint.h>

#include "stralloc.h"

[[nodiscard]] int bounce_action(const char *act, uint32_t *num, const char **rest);
[[nodiscard]] int bounce_address(stralloc *addr, const char *rest);

// The bounce path. On arrival: action, sender, workdir and when are set, and ssin reads
// descriptor 0, a seekable file, from its start (handler_main). Takes the number from the
// action and the token from the whole message, rewinds descriptor 0 and attaches ssin to it
// afresh; then hands a report to report_main, or records and stores the addressed bounce and
// ends with exit_ok, or ends through an exit routine. With the control file dsn, an addressed
// bounce that the notification reader finds to be no failure (a delay warning, a delivery,
// feedback or auto-reply report) ends with exit_ok and an info line, neither recorded nor
// stored.
[[noreturn]] void bounce_main();
