// SPDX-License-Identifier: BSD-2-Clause
// A message reader over bytes in memory for the signing tests: records every
// call and can fail the size call or the k-th read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/sign.h"

namespace orbatest {

struct MemMsgReader {
    std::vector<uint8_t> msg;
    bool fail_size = false;
    int fail_read_at = 0;     // 1-based; 0 never
    int32_t fail_code = -1;   // what the failing read returns
    int size_calls = 0;
    std::vector<std::pair<int32_t, int32_t>> reads;  // (offset, count)
    orba_msg_reader r{};

    explicit MemMsgReader(std::vector<uint8_t> bytes = {}) : msg(std::move(bytes)) {
        r.size = [](void *u) -> int32_t {
            auto *self = static_cast<MemMsgReader *>(u);
            self->size_calls++;
            return self->fail_size ? -1 : (int32_t)self->msg.size();
        };
        r.read = [](void *u, int32_t off, void *buf, int32_t n) -> int32_t {
            auto *self = static_cast<MemMsgReader *>(u);
            self->reads.emplace_back(off, n);
            if ((int)self->reads.size() == self->fail_read_at) return self->fail_code;
            if (off < 0 || n < 0 || (size_t)off + (size_t)n > self->msg.size()) return -1;
            if (n) std::memcpy(buf, self->msg.data() + off, (size_t)n);
            return 0;
        };
        r.udata = this;
    }
    MemMsgReader(const MemMsgReader &) = delete;
    MemMsgReader &operator=(const MemMsgReader &) = delete;
    const orba_msg_reader *get() { return &r; }
};

inline std::vector<uint8_t> from_hex(const std::string &h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace orbatest
