// Line reading from an input stream. getln empties sa and fills it with the next line, the
// separator included when one ended it (*match = 1) or the unterminated rest of the input
// (*match = 0, possibly empty). getln2 leaves the line's last piece in the stream's buffer
// at *cont, *clen bytes long (0 at end of input). Both return 0, or -1 on a read error or
// lack of memory; bytes already moved into sa stay consumed.
#pragma once

#include "stralloc.h"
#include "substdio.h"

[[nodiscard]] int getln(substdio *s, stralloc *sa, int *match, int sep);
[[nodiscard]] int getln2(substdio *s, stralloc *sa, char **cont, int *clen, int sep);
