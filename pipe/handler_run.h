// Runs the return-address handler (handler/entry.h) inside this process, with the flag and
// the list directory of the invocation and the environment already in place. Its lines go
// to output.h instead of standard error; its end, through the diagnostics layer's exit
// hook, holds the signals, so that from then on its status stands, and maps it: 0 to 0, 100
// to 67, 111 and anything else to 75. Standard error then gets one line: the handler's last,
// which decided the outcome, or the front end's own when it printed none.
#pragma once

#include "invocation.h"

[[noreturn]] void run_handler(const invocation &inv);
