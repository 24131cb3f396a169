// The authentication token of a message: the rest of its first "X-Tlauth: " line (name in
// any case, the one space included), appended to tag without the line's "\n". token_scan
// reads lines from ss until that line, the end of input (an unterminated last line is not
// looked at) or, for token_extent::header, the first line that is exactly "\n". ln gathers
// the lines that span buffer refills. 1 done, 0 out of memory for tag, -1 read error or out
// of memory while reading (errno set).
#pragma once

#include "stralloc.h"
#include "substdio.h"

enum class token_extent { header, whole_message };

[[nodiscard]] int token_scan(substdio *ss, stralloc *ln, stralloc *tag, token_extent extent);

// The handler's scan: ssin into tagline, line gathering. A read error ends the run through
// die_msgin, no memory for the token through die_nomem.
void token_take(token_extent extent);
