/* Preloaded into a dynamically linked front end: its fsync frees a pointer that no block
   starts at, the way a fault in the handler could corrupt the heap, so that the C library
   reports it on descriptor 2 and aborts. */
#include <stdlib.h>
#include <string.h>

int fsync(int fd) {
    char *block = malloc(64);
    (void)fd;
    if (block) {
        /* Through a volatile, so that the compiler does not see the fault coming. */
        char *volatile inside = block + 8;
        memset(block, 0, 64);
        free(inside);
    }
    return 0;
}
