// The front end's whole run: its status, or it ends the process itself. Called by main, or
// by the process entry of the system-call layer where the front end is linked without the
// C library.
#pragma once

int frontend_main(int argc, char **argv);
