// The environment. env_get returns the value of the first entry that starts with name
// followed by "=", or null. now returns the current time in whole seconds.
#pragma once

#include <stdint.h>

[[nodiscard]] char *env_get(const char *name);
[[nodiscard]] uint32_t now();
