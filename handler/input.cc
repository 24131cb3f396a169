// The message read whole, for the paths that store it or read it as a notification.
#include "input.h"

#include <stdint.h>
#include <sys/stat.h>

#include "slurp.h"

int slurp_message(stralloc *sa) {
    constexpr int chunk = 1024;
    struct stat st {};
    // Reading grows the string by a chunk before each read; a buffer with room for the whole
    // file plus one chunk never grows, so a large message is neither copied nor held twice.
    if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= UINT32_MAX - 2 * chunk - sa->len) {
        if (!stralloc_readyplus(sa, static_cast<uint32_t>(st.st_size) + chunk)) {
            return -1;
        }
    }
    return slurpclose(0, sa, chunk);
}
