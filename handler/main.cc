/*
 * Hands the arguments over; handler_main leaves the process and never returns.
 */
#include "entry.h"

int main(int argc, char **argv) {
    handler_main(argc, argv);
}
