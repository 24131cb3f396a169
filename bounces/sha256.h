// SHA-256 (FIPS 180-4) over a stream of bytes: sha256_init, sha256_update any number of
// times, sha256_final writes the 32-byte digest. Nothing allocates or fails.
#pragma once

#include <stdint.h>

constexpr uint32_t sha256_size = 32;

struct sha256 {
    uint32_t h[8];
    uint64_t bytes;
    unsigned char block[64];
    uint32_t used;
};

void sha256_init(sha256 *s);
void sha256_update(sha256 *s, const char *p, uint32_t n);
void sha256_final(sha256 *s, unsigned char *digest);
