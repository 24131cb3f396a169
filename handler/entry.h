// The start of a run: invocation, control files, address decoding and the hand-over to one
// of the handling paths.
#pragma once

#include <stdint.h>

#include "stralloc.h"

// The whole run: sets the handler state (state.h) in its order and hands over; every end,
// the usage line for a missing or unknown argument included, leaves the process.
[[noreturn]] void handler_main(int argc, char **argv);

// Control files. getconf_parse applies the line rules to text (which ends in "\n"): each
// line loses its trailing spaces and tabs, blank lines and lines starting with "#" are
// dropped, the others go to target each followed by one NUL. 1, or 0 when out of memory.
[[nodiscard]] int getconf_parse(stralloc *target, const char *text, uint32_t len);
// getconf reads fn (relative to the current directory) into sa by those rules: 1, or 0 when
// the file is missing and not required. A missing required file ends the run with 100, a
// read error with 111 and no memory with 111, each line starting with prefix and naming
// dirname/fn. getconf_line keeps only the first line, without its NUL.
int getconf(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
            const char *dirname);
int getconf_line(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
                 const char *dirname);

// Address decoding. Both return 1 and set *act (and *md, from mode_decide to mode_digest or
// mode_plain unless forced) or 0 when the address is not one of the list's.
[[nodiscard]] int decode_default(const char *dflt, const char *local, int *md, const char **act);
[[nodiscard]] int decode_local(const char *local, const stralloc *inl, int *md, const char **act);
