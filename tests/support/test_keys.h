// SPDX-License-Identifier: BSD-2-Clause
// The private keys the tests, the fuzzers and the benchmarks sign with.
#pragma once

#include <array>
#include <cstdint>

namespace orbatest {

using Key32 = std::array<uint8_t, 32>;

// The private key of the first Ed25519 test vector of RFC 8032; tester
// knows its public key as a signer.
inline constexpr Key32 kRfc8032Key = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

// A private key the writer accepts (no run or placeholder pattern):
// byte i is 0x40 + 7i.
inline constexpr Key32 kTestKey = [] {
    Key32 k{};
    for (size_t i = 0; i < k.size(); i++) k[i] = uint8_t(0x40 + 7 * i);
    return k;
}();

}  // namespace orbatest
