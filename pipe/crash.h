// Crashes and the agent's standard error. stderr_take_over keeps the agent's descriptor 2
// apart (on a descriptor above 2) for the one line of end_with_line, and gives descriptor 2
// a pipe of its own: what the C library writes there (a failed heap or stack check, before
// it aborts) is then logged with the crash line instead of reaching the agent as a second
// line. Sanitizer builds keep descriptor 2, so their reports are seen.
//
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT end the process with 75 and a line that names
// the signal, written from an alternate stack (a stack overflow still gets its line) with
// async-signal-safe calls only; they are never blocked. A fault inside that handler ends
// the process by the signal itself.
#pragma once

#include <stdint.h>

void stderr_take_over();
void crash_setup();
// Writes len bytes of text and "\n" on the agent's standard error and ends with status; the
// text must be shown already (shown_byte). System calls only: a signal handler may call it.
[[noreturn]] void end_with_line(int status, const char *text, uint32_t len);
// From here a crash is the handler's.
void crash_handler_started();
// From here the status stands: any number of crash signals that another process sends
// change nothing; a fault, or an abort of this process, still ends the delivery with 75.
void crash_status_decided();
