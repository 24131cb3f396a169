// Signal dispositions: sig_catch installs f for sig with an empty mask and no flags;
// sig_pipeignore ignores SIGPIPE, so a closed reader shows up as a write error instead.
#pragma once

void sig_catch(int sig, void (*f)(int));
void sig_pipeignore();
