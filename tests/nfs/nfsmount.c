/* The NFS test guest's mount: mount(2) with the options as text, which the kernel's NFS
   client parses itself (busybox's mount would try its own NFSv3 code). Static, so that it
   needs nothing in the guest.
   usage: nfsmount SOURCE DIR TYPE OPTIONS */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: nfsmount SOURCE DIR TYPE OPTIONS\n");
        return 2;
    }
    if (mount(argv[1], argv[2], argv[3], 0, argv[4]) == -1) {
        fprintf(stderr, "nfsmount: %s on %s: %s\n", argv[1], argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
