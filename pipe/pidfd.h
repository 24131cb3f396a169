// pidfd_open(2): a descriptor (close-on-exec) for process pid that becomes readable once
// the process has ended; -1 with errno on failure. Declared here because the C library's
// <sys/pidfd.h> declares it without C linkage when included from C++.
#pragma once

#include <sys/types.h>

extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept;
