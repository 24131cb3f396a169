// Process-wide state of one run and the fixed exit routines. Every record has static
// storage and lives until the process ends; nothing is freed. Each handling path ends the
// process itself: through a die_ routine or strerr_die with one diagnostic line, or with
// _exit(exit_ok) after the recorder's closing hook.
#pragma once

#include <stdint.h>

#include "stralloc.h"
#include "substdio.h"

constexpr int exit_ok = 0, exit_permanent = 100, exit_temporary = 111;

constexpr const char *info_prefix = "tolva-receipt: info: ";
constexpr const char *fatal_prefix = "tolva-receipt: fatal: ";

constexpr int inbuf_size = 1024;

// Handler mode: decided from the address, forced digest (-d), forced plain (-D).
constexpr int mode_decide = 1, mode_digest = 2, mode_plain = 0;

extern const char *dir;
extern const char *workdir;
extern stralloc ddir;
extern char *sender;
extern const char *action;
extern int mode;
extern uint32_t when;
extern uint32_t msgnum;
extern stralloc outhost;
extern stralloc outlocal;
extern stralloc inlocal;
extern substdio ssin;
extern char inbuf[inbuf_size];
extern stralloc line;
extern stralloc tagline;
extern stralloc listaddr;
extern stralloc bounce;

[[noreturn]] void die_usage();
[[noreturn]] void die_nomem();
[[noreturn]] void die_badaddr();
[[noreturn]] void die_trash();
[[noreturn]] void die_msgin();
[[noreturn]] void nomem(const char *prefix);

// Entry: the whole run; never returns.
[[noreturn]] void handler_main(int argc, char **argv);

// Control files. getconf_parse applies the line rules to text (which ends in "\n"): each
// line loses its trailing spaces and tabs, blank lines and lines starting with "#" are
// dropped, the others go to target each followed by one NUL. 1, or 0 when out of memory.
[[nodiscard]] int getconf_parse(stralloc *target, const char *text, uint32_t len);
int getconf(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
            const char *dirname);
int getconf_line(stralloc *sa, const char *fn, int flagrequired, const char *prefix,
                 const char *dirname);

// Address decoding. Both return 1 and set *act (and *md, from mode_decide to mode_digest or
// mode_plain unless forced) or 0 when the address is not one of the list's.
[[nodiscard]] int decode_default(const char *dflt, const char *local, int *md,
                                 const char **act);
[[nodiscard]] int decode_local(const char *local, const stralloc *inl, int *md,
                               const char **act);

// The three handling paths.
[[noreturn]] void receipt_main();
[[noreturn]] void bounce_main();
[[noreturn]] void report_main();
