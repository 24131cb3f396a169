// The bounce store. doit writes one bounce for addr (NUL-terminated) as a file in
// workdir/bounce: the address, NUL, the number, NUL, "Return-Path: <quoted sender>\n", then
// the bounce text byte for byte. The file is written under a temporary name that it creates
// exclusively (a taken name moves it to the next second's, a few times), synced, moved to its
// final name without replacing anything, and the directory is synced. It returns only once
// the file is durable; every failure, and the cap of 50 entries, ends the process.
// Besides its arguments it reads two parts of the handler state (state.h), both set by
// handler_main before any path runs: workdir, under which the bounce directory lies, and
// sender, for the Return-Path line. Later calls in one run add .1, .2, ... to the name.
#pragma once

#include <stdint.h>

#include "stralloc.h"

constexpr uint32_t bounce_cap = 50;

void doit(const char *addr, uint32_t num, uint32_t start, const stralloc *text);

// For a signal handler that ends the run while doit may be under way: removes the temporary
// file of a store not yet moved, as a failed store does. Async-signal-safe; errno is kept.
void store_abandon();

// Address quoting for the Return-Path line. quote_need: 1 when the bytes need quoting.
// quote: target = source, quoted when needed. quote2: target = addr with its local part
// (before the last "@") quoted when needed. Both return 1, or 0 when out of memory.
[[nodiscard]] int quote_need(const char *s, uint32_t n);
[[nodiscard]] int quote(stralloc *target, const stralloc *source);
[[nodiscard]] int quote2(stralloc *target, const char *addr);
