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

// The envelope sender of SENDER, as the agents that set it give it (quoted strings in the
// local part kept with their quotes: "joe smith"@example.net, joe."smith"@example.net), in
// the form the handler takes, which is the one the sender argument has (the local part
// unquoted: joe smith@example.net, joe.smith@example.net; the handler quotes what needs it).
// A local part that is a sequence of words separated by single '.', each word an atom (letters,
// digits, !#$%&'*+-/=?^_`{|}~ and bytes from 0x80 on) or a quoted string ('"' to the next '"' that
// no '\' escapes), ending the sender or followed by an '@', loses its quotes: each '\' gives way to
// the byte after it, the dots and atoms stay, and so does everything from the '@' on. Any other
// sender, and one without a '"', is returned as it is.
const char *sender_unquoted(const char *sender);

// The handler's environment: SENDER, LOCAL (the recipient before its last "@") and DEFAULT
// (what follows listname-return- or listname-digest-return- in it), then every entry of env
// but earlier SENDER, LOCAL and DEFAULT ones, as they came. Allocated; never freed.
char **handler_env(const invocation &inv, char **env);
