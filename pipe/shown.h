// What the front end writes to the mail log and to standard error shows every byte below
// 0x20 other than TAB, and 0x7f, as "?": a line can then neither end early, nor return the
// cursor, nor carry a terminal's escape sequences, whatever the sender put into it.
#pragma once

constexpr char shown_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f ? '?' : c;
}
