// SPDX-License-Identifier: BSD-2-Clause
// The process-wide random generator of arcmake: a variant of ISAAC, seeded
// once from the operating system's random source, or from the process id
// and the clock when that source fails (then prng_is_seed_strong() is 0).
#pragma once

#include <cstddef>
#include <cstdint>

// Fills buf with the next n random bytes; nothing for a null buf or n = 0.
// Seeds the generator first when needed. Safe to call from several threads.
void prng_fill(void *buf, size_t n);
// 1 when the seed came from the system source, 0 for the fallback seed.
// Seeds the generator first when needed.
int prng_is_seed_strong();

// Test hooks. A system source fills n bytes and says whether it succeeded;
// nullptr restores the real one. Reset returns the generator to its
// unseeded state so that the next call seeds again.
void prng_set_system_source_for_testing(bool (*source)(void *buf, size_t n));
void prng_reset_for_testing();
// The pass counter K, which every generation pass increments.
uint32_t prng_pass_counter_for_testing();

