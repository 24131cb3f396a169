// Whole-file reading, appending to sa (never emptied here). slurpclose reads fd to its end in
// reads of chunk bytes straight into sa and closes fd on every path: 0, or -1 with errno.
// slurp opens name first: 1 read, 0 the file does not exist, -1 any other failure.
#pragma once

#include "stralloc.h"

[[nodiscard]] int slurpclose(int fd, stralloc *sa, int chunk);
[[nodiscard]] int slurp(const char *name, stralloc *sa, int chunk);
