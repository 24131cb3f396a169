// The message on descriptor 0, read whole.
#pragma once

#include "stralloc.h"

// Reads the rest of descriptor 0 into sa, sized once from the file so that the buffer is
// not copied on growth. 0, or -1 with errno (the descriptor is closed either way).
[[nodiscard]] int slurp_message(stralloc *sa);
