/*
 * Installs signal dispositions through sigaction; without SA_RESTART, a caught signal can
 * interrupt a blocking call.
 */
#include "sig.h"

#include <signal.h>

void sig_catch(int sig, void (*f)(int)) {
    struct sigaction sa {};
    sa.sa_handler = f;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(sig, &sa, nullptr);
}

void sig_pipeignore() {
    sig_catch(SIGPIPE, SIG_IGN);
}
