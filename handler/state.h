// Process-wide state of one run and the fixed exit routines. Every record has static
// storage and lives until the process ends; nothing is freed. The run is single-threaded and
// in one order: handler_main sets up everything below up to ssin, then hands over to exactly
// one path (receipt_main, or bounce_main and perhaps report_main after it). Each path ends
// the process itself: through an exit routine with one diagnostic line, or with
// strerr_exit(exit_ok) after the recorder's closing hook.
#pragma once

#include <stdint.h>

#include "stralloc.h"
#include "strerr.h"
#include "substdio.h"

constexpr int exit_ok = 0, exit_permanent = 100, exit_temporary = 111;

constexpr const char *info_prefix = "tolva-receipt: info: ";
constexpr const char *fatal_prefix = "tolva-receipt: fatal: ";
// A line that does not end the run: something it could not clean up after itself.
constexpr const char *warning_prefix = "tolva-receipt: warning: ";

constexpr int inbuf_size = 1024;

// Handler mode: decided from the address, forced digest (-d), forced plain (-D).
constexpr int mode_decide = 1, mode_digest = 2, mode_plain = 0;

// Set by handler_main from the command line, before the chdir into it; read only there
// (messages about the control files, the digest directory).
extern const char *dir;
// Set by handler_main once the control files are read: dir, or ddir in digest mode. Read by
// every recorder call and by doit, whose bounce directory lies under it.
extern const char *workdir;
// Set by handler_main in digest mode only: dir + "/digest" plus a NUL, for workdir.
extern stralloc ddir;
// Set by handler_main from SENDER, never null afterwards. receipt_main splits it in place;
// doit reads it whole for the Return-Path line (a receipt never stores, so never both).
extern char *sender;
// Set by handler_main (from DEFAULT or from LOCAL past the return marker), never null
// afterwards; read by handler_main to pick the path, then by bounce_main.
extern const char *action;
// mode_decide until handler_main applies the flag, then the address (mode_plain or
// mode_digest); read there and by dsn_wanted (for report_main and bounce_main), for the
// control file that turns on the notification reader.
extern int mode;
// Set first thing by handler_main: the start time, read by the paths for doit's file names.
extern uint32_t when;
// Set by receipt_main or bounce_main from the sender or the action; read by the recorder
// calls and doit that follow, report_main's included.
extern uint32_t msgnum;
// Read by handler_main from the control files of the same names; nothing reads them later:
// the files must exist, their first lines are kept for a recorder that needs them.
extern stralloc outhost;
extern stralloc outlocal;
// Read by handler_main when DEFAULT is absent, for decode_local; not used later.
extern stralloc inlocal;
// Standard input through inbuf: attached by handler_main before the hand-over; read by the
// token scan; bounce_main rewinds descriptor 0 and attaches it afresh for report_main.
extern substdio ssin;
extern char inbuf[inbuf_size];
// The token scan's gathering string (receipt_main, bounce_main), then report_main's line.
extern stralloc line;
// The token: appended by the token scan, read by every recorder call after it.
extern stralloc tagline;
// The address handed to the recorder and doit, NUL-terminated: the list address
// (receipt_main), the subscriber (bounce_main) or each failed recipient (report_main).
extern stralloc listaddr;
// The text doit stores: the whole message (bounce_main) or one combined failure (report_main).
extern stralloc bounce;

[[noreturn]] void die_usage();
[[noreturn]] void die_nomem();
[[noreturn]] void die_badaddr();
[[noreturn]] void die_trash();
[[noreturn]] void die_msgin();
[[noreturn]] void nomem(const char *prefix);

// The other ends: fatal writes the fatal prefix, the texts (at most five) and the error
// record's texts (se may be null) as one line and ends with status; info writes the info
// prefix and text and ends with exit_ok.
template <typename... texts>
[[noreturn]] void fatal(int status, const strerr *se, texts... t) {
    strerr_dies(status, se, fatal_prefix, t...);
}

[[noreturn]] inline void info(const char *text) {
    strerr_dies(exit_ok, nullptr, info_prefix, text);
}
