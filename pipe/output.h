// The handler's lines, taken as it writes them and cut into lines at "\n". Each non-empty
// line goes to the mail log at once (without a leading "tolva-receipt: ", at a priority
// chosen from its text); the last one is kept for standard error, its bytes as shown_byte
// shows them. A kept line longer than output_line_max bytes keeps its first output_line_max
// bytes followed by "...". Nothing here allocates or fails.
#pragma once

#include <stdint.h>

constexpr uint32_t output_line_max = 65536;

void output_take(const char *p, uint32_t n);
// Ends an unterminated last line.
void output_end();
// The last non-empty line, without its "\n"; *len is 0 when the handler printed none.
const char *output_last(uint32_t *len);
// The mail log priority of a handler line (mail_log_err, _warning or _info).
[[nodiscard]] int output_priority(const char *text, uint32_t len);
