// The front end's invocation: "[-d|-D] listdir listname [sender recipient]", the envelope
// from SENDER and RECIPIENT when the last two are not given, and the handler's environment
// derived from it. Every refusal ends the process (own.h): a wrong invocation with the
// usage line and 75, a recipient that is not one of the list's return addresses with 67.
#pragma once

#include "stralloc.h"

struct invocation {
    const char *flag;  // "-d", "-D" or null
    const char *listdir;
    const char *listname;
    const char *sender;     // from the arguments or SENDER
    const char *recipient;  // from the arguments or RECIPIENT
};

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that nothing opened later takes
// their place. 1 when 0 was closed: there is no message then.
[[nodiscard]] int std_fds_open();

// "--help" prints the usage line on standard output, "--version" the name and version;
// both end with 0.
invocation parse_args(int argc, char **argv);

// The handler's environment: SENDER, LOCAL (the recipient before its last "@") and DEFAULT
// (what follows listname-return- or listname-digest-return- in it), then every entry of env
// but earlier SENDER, LOCAL and DEFAULT ones, as they came. Allocated; never freed.
char **handler_env(const invocation &inv, char **env);
