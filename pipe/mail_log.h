// Lines for the mail log: one record per line to the local syslog socket /dev/log, facility
// mail, tag "tolva-receipt" and the process id: a datagram, or on a stream socket the record
// followed by a NUL byte. The text is shown as shown_byte shows it and cut after
// mail_log_text_max bytes, "..." included. The socket is opened on the first line and never
// blocks: a missing socket, a refused line or a receiver that stays full (waited for at most
// mail_log_wait_ms in all, then lines are dropped) changes nothing for the caller. Only
// async-signal-safe system calls are used, so a signal handler may log.
#pragma once

#include <stdint.h>

constexpr int mail_log_err = 3, mail_log_warning = 4, mail_log_info = 6;
constexpr int mail_log_wait_ms = 1000;
constexpr uint32_t mail_log_text_max = 2048;

void mail_log(int priority, const char *text, uint32_t len);
