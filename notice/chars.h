// The two kinds of white space the reader knows, one definition for all of it: a blank
// (space or tab) stands within a line, a space byte is a blank or a line end's CR or LF.
#pragma once

[[nodiscard]] inline bool notice_blank(char c) {
    return c == ' ' || c == '\t';
}

[[nodiscard]] inline bool notice_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
