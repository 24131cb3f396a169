// The front end's signals, less the crash signals (crash.h). SIGTERM, SIGINT and SIGHUP (an
// agent's time limit, an operator) end the delivery at once with 75 and "interrupted by
// SIG..." unless they are held; a signal the agent started the front end with ignored stays
// ignored. SIGPIPE and SIGXFSZ are ignored, so that a closed reader or the file size limit
// come back as errors of the call.
#pragma once

#include <signal.h>

void signals_setup();
// Holds the three for the rest of the process: from here a signal changes nothing.
void signals_hold();
// Holds them for a while: the mask before is kept in *before for signals_restore.
void signals_hold_saving(sigset_t *before);
void signals_restore(const sigset_t *before);
// From here the status stands: the three are held, and a crash signal that a process sends
// changes nothing (crash_status_decided).
void signals_status_decided();
