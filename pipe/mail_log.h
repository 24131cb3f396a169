// Lines for the mail log: one datagram per line to the local syslog socket, facility mail,
// tag "tolva-receipt" and the pid of the process the line is about. The socket is opened on
// the first line, non-blocking; a missing socket, a refused line or a receiver that stays
// full (waited for at most mail_log_wait_ms in all, then lines are dropped) changes nothing
// for the caller. Only system calls and the caller's bytes are used, so a signal handler
// may log while the interrupted code is not logging itself.
#pragma once

#include <stdint.h>

constexpr int mail_log_err = 3, mail_log_warning = 4, mail_log_info = 6;
constexpr int mail_log_wait_ms = 1000;

void mail_log(int priority, uint32_t pid, const char *text, uint32_t len);
