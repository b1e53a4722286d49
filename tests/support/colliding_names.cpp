// SPDX-License-Identifier: BSD-2-Clause
// The collision search of colliding_names.h.
#include "colliding_names.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace orbatest {

namespace {

// One step of the name hash over a byte; lower-case letters and digits are
// single bytes that fold to themselves.
uint32_t hash_byte(uint32_t h, uint8_t b) {
    h += b;
    h += h << 10;
    h ^= h >> 6;
    return h;
}

}  // namespace

std::vector<std::string> colliding_names(unsigned blocks, size_t count) {
    static const char kAlpha[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::pair<std::string, std::string>> pairs;
    uint32_t state = 666;
    for (unsigned b = 0; b < blocks; b++) {
        std::unordered_map<uint32_t, std::string> seen;
        for (uint32_t i = 0;; i++) {
            std::string blk;
            uint32_t h = state;
            for (uint32_t v = i, k = 0; k < 4; k++, v /= 36) {
                blk += kAlpha[v % 36];
                h = hash_byte(h, uint8_t(blk.back()));
            }
            auto [it, fresh] = seen.emplace(h, blk);
            if (!fresh) {
                pairs.emplace_back(it->second, blk);
                state = h;
                break;
            }
        }
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < count && i < (size_t(1) << blocks); i++) {
        std::string n;
        for (unsigned b = 0; b < blocks; b++) n += (i >> b) & 1 ? pairs[b].second : pairs[b].first;
        names.push_back(n);
    }
    return names;
}

}  // namespace orbatest
