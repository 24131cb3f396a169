#include "bounce.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "input.h"
#include "test_support.h"

// A regular file is read into one buffer sized from the file: its size plus one read's
// chunk, allocated once, so the message is never copied on growth nor held twice. A pipe has
// no size and grows as it is read. Each case runs in a child, as the call takes descriptor 0.
TEST(SlurpMessage, RegularFileSizedOnce) {
    temp_dir d;
    const std::string text = pattern(300000, 5);
    const std::string path = d.path() + "/message";
    write_file(path, text);
    EXPECT_CHILD_OK({
        const int fd = open(path.c_str(), O_RDONLY);
        child_check(fd != -1 && dup2(fd, 0) == 0, "cannot open the message");
        static stralloc sa{};
        child_check(slurp_message(&sa) == 0, "slurp_message failed");
        child_check(text_of(sa) == text, "content differs");
        child_check(sa.allocated == text.size() + 1024,
                    "allocated " + std::to_string(sa.allocated) + ", want the size plus 1024");
        child_check(fcntl(0, F_GETFD) == -1, "descriptor 0 left open");
    });
    EXPECT_CHILD_OK({
        int p[2];
        child_check(pipe(p) == 0 && dup2(p[0], 0) == 0, "cannot make a pipe");
        child_check(write(p[1], "abc", 3) == 3 && close(p[1]) == 0, "cannot fill the pipe");
        static stralloc sa{};
        child_check(slurp_message(&sa) == 0 && text_of(sa) == "abc", "pipe not read whole");
    });
}
