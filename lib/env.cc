/*
 * Looks up names in the process's environment and reads the clock.
 */
#include "env.h"

#include <time.h>
#include <unistd.h>

#include "str.h"

char *env_get(const char *name) {
    const uint32_t len = str_len(name);
    for (char **e = environ; e && *e; ++e) {
        // Testing for '=' keeps the name AB from matching an entry ABC=1.
        if (str_start(*e, name) && (*e)[len] == '=') {
            return *e + len + 1;
        }
    }
    return nullptr;
}

uint32_t now() {
    return static_cast<uint32_t>(time(nullptr));
}
