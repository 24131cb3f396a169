// Receipt senders and what decoding makes of them, written out by hand. One table for both
// the decoder's unit test (the split buffer, the address, the number) and the black-box test
// of the receipt path (the status and the recorder's line that follow from them).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct receipt_sender_case {
    std::string sender;
    bool badverp;        // refused: "bad VERP format for receipt", status 100
    std::string buffer;  // the sender's bytes after decoding (split in place)
    std::string addr;    // the list address; empty: none
    uint32_t num;
};

inline const std::vector<receipt_sender_case> &receipt_sender_cases() {
    using namespace std::string_literals;
    static const std::vector<receipt_sender_case> rows = {
        {"main-return-42-@h", false, "main\0return-42-\0h"s, "main@h", 42},
        {"main-RETURN-42-@h", false, "main\0RETURN-42-\0h"s, "main@h", 42},
        {"main-ReTuRn-42-@h", false, "main\0ReTuRn-42-\0h"s, "main@h", 42},
        {"main-list-return-7-@h", false, "main-list\0return-7-\0h"s, "main-list@h", 7},
        {"a-return-5-", false, "a\0return-5-"s, "a@", 5},
        {"main-return-7@h", false, "main\0return-7\0h"s, "main@h", 7},
        {"main-return-042-@h", false, "main\0return-042-\0h"s, "main@h", 42},
        {"main-return-4294967295-@h", false, "main\0return-4294967295-\0h"s, "main@h", 4294967295u},
        // The last at sign splits; the earlier one belongs to the local part.
        {"main-return-9-@x@y", false, "main\0return-9-@x\0y"s, "main@y", 9},
        // The first marker wins.
        {"m-return-1-return-2-@h", false, "m\0return-1-return-2-\0h"s, "m@h", 1},
        // The search starts at the second byte: a marker there is found, one at the very
        // first byte is not.
        {"x-return-5-@h", false, "x\0return-5-\0h"s, "x@h", 5},
        {"--return-5-@h", false, "-\0return-5-\0h"s, "-@h", 5},
        {"-return-5-@h", false, "-return-5-\0h"s, "", 0},
        // No marker, or nothing to search: no address, number 0.
        {"", false, "", "", 0},
        {"@h", false, "\0h"s, "", 0},
        {"joe@host", false, "joe\0host"s, "", 0},
        {"joe", false, "joe", "", 0},
        {"main-returnx-7-@h", false, "main-returnx-7-\0h"s, "", 0},
        {"main-return@h", false, "main-return\0h"s, "", 0},
        {"main-", false, "main-", "", 0},
        // A marker without digits after it is refused before anything is cut at it.
        {"main-return-x-@h", true, "main-return-x-\0h"s, "", 0},
        {"main-return--@h", true, "main-return--\0h"s, "", 0},
        {"main-return-", true, "main-return-", "", 0},
    };
    return rows;
}
