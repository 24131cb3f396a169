// The message on standard input, made rewindable for the handler, which reads it from
// offset 0 and may read it twice. A regular file at offset 0 is used as it is; anything
// else (a pipe, a socket, a file the agent has read from already) is copied from where it
// stands into a file that has no name at any moment (O_TMPFILE with O_EXCL in $TMPDIR, else
// /tmp; or a memory file), which then becomes descriptor 0. Whatever ends the process,
// SIGKILL included, nothing is left behind. Failures end the process with 75 (own.h).
#pragma once

void spool_input(int stdin_closed);
