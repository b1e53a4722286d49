// SPDX-License-Identifier: BSD-2-Clause
// The writer's test of a private key before it is used for signing: keys
// that are mostly zero or one bytes, or that repeat one byte value five times
// or more, look like placeholders or broken generators and are refused.
#include "orba/orbawrite.h"

extern "C" int32_t orbawr_is_good_privkey(const uint8_t key[32]) {
    if (!key) return 0;
    int zeros = 0, ones = 0;
    for (int i = 0; i < 32; i++) {
        zeros += key[i] == 0;
        ones += key[i] == 1;
    }
    if (zeros > 2 || ones > 2) return 0;
    for (int p = 0; p < 31; p++) {
        int same = 0;
        for (int q = p + 1; q < 32; q++) same += key[q] == key[p];
        if (same > 3) return 0;
    }
    return 1;
}
