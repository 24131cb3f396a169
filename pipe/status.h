// The front end's exit statuses: the transfer agents read sysexits codes, 67 fails the
// message for good, 75 defers it.
#pragma once

constexpr int ex_ok = 0, ex_nouser = 67, ex_tempfail = 75;
