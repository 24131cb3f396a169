// list and take: the bounce files of the list directories dirs (null-terminated), each read
// and printed (JSON Lines when json). take enters each into the history (history.h, opened
// before) and removes its file once the record is committed, in batches of take_batch files;
// it also deals with temporary files left for walk_temporary_age or longer. Result: the exit
// status (exit_ok, or exit_left when an entry was left in place or a directory unreadable).
#pragma once

#include <stdint.h>

constexpr uint32_t take_batch = 256;

[[nodiscard]] int store_list(char *const *dirs, bool json);
[[nodiscard]] int store_take(char *const *dirs, bool json);
