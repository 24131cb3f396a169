// The front end's signals. SIGTERM, SIGINT and SIGHUP (an agent's time limit, an operator)
// end the delivery at once with 75 and "interrupted by SIG..." unless they are held; a
// signal the agent started the front end with ignored stays ignored. SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT end it with 75 and a line that names the signal, written from
// an alternate stack with async-signal-safe calls only; they are never blocked. SIGPIPE and SIGXFSZ
// are ignored, so that a closed reader or the file size limit come back as errors of the call.
#pragma once

#include <signal.h>

void signals_setup();
// Holds the three for the rest of the process: from here a signal changes nothing.
void signals_hold();
// Holds them for a while: the mask before is kept in *before for signals_restore.
void signals_hold_saving(sigset_t *before);
void signals_restore(const sigset_t *before);
// From here a crash is the handler's.
void signals_handler_started();
// From here the status stands: the three are held, and a crash signal that a process sends
// changes nothing (a fault still ends the delivery with 75).
void signals_status_decided();
