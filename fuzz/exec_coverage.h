// Coverage of exec_fuzz's child runs, merged into the parent's counters (exec_coverage.cc).
#pragma once

bool exec_coverage_init();         // false when the counters cannot be shared
void exec_coverage_before_fork();  // clears the shared copy
void exec_coverage_in_child();     // the child's _exit copies its counters out
void exec_coverage_merge();        // after the child has ended
