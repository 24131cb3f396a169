// tolva-receipt-pipe: one message of a transfer agent's pipe delivery for one list. It takes
// the list directory, the list name and the envelope (as arguments, or from SENDER and
// RECIPIENT), derives the handler's SENDER, LOCAL and DEFAULT, makes standard input
// rewindable, and runs the return-address handler in the front end's own process, with no
// second program: one program start per message. Every line goes to the mail log; standard error
// gets the decisive one, and the status is a sysexits code.
#include <unistd.h>

#include "crash.h"
#include "handler_run.h"
#include "invocation.h"
#include "signals.h"
#include "spool.h"

int main(int argc, char **argv) {
    const int stdin_closed = std_fds_open();
    stderr_take_over();
    crash_setup();
    signals_setup();
    const invocation inv = parse_args(argc, argv);
    environ = handler_env(inv, environ);
    spool_input(stdin_closed);
    run_handler(inv);
}
