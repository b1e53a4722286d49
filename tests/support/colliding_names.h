// SPDX-License-Identifier: BSD-2-Clause
// Names that all share one 32-bit name hash (orba_name_hash), for tests and
// benchmarks of the duplicate checks of the reader and the writer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orbatest {

// Up to count names (at most 2^blocks) of `blocks` blocks of 4 lower-case
// letters and digits: for each block position two different blocks take the
// hash's running state to the same next state, so every choice of one block
// per position collides. Callers check the result against orba_name_hash.
std::vector<std::string> colliding_names(unsigned blocks, size_t count);

}  // namespace orbatest
