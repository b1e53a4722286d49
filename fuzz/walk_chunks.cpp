// SPDX-License-Identifier: BSD-2-Clause
// The chunk layout that a directory implies, worked out independently of the
// reader so that a target can lay down matching records.
#include <algorithm>

#include "fuzz_support.h"

namespace orbafuzz {

// Lists the chunks a directory implies, in file order, with their index, owning file, unpacked
// size and packed size. The two leading counts place the tables; the optional successor table is
// decoded first, then each file's chain is followed. At the first inconsistency, or once max_bytes
// is exceeded, the walk ends and returns the slots gathered so far.
std::vector<ChunkSlot> walk_chunks(const Bytes &dir, bool fat, size_t max_bytes) {
    std::vector<ChunkSlot> out;
    if (dir.size() < 8) return out;
    const uint64_t cc = orba_load_le32(dir.data());
    uint64_t fc = orba_load_le32(dir.data() + 4);
    const uint64_t files_at = 8 + 8 * cc;
    if (files_at > dir.size()) return out;
    fc = std::min<uint64_t>(fc, (dir.size() - files_at) / 40);
    const uint64_t fat_at = files_at + 40 * fc;
    std::vector<uint32_t> succ;
    if (fat) {
        if (fat_at + 4 * cc > dir.size()) return out;
        uint32_t base = 0;
        for (uint64_t i = 0; i < cc; i++) {
            // Nonzero entries are steps added to a running sum; zero ends a chain and resets the
            // sum. Entries 1, 1, 0 give successors 1, 2 and the end mark.
            uint32_t v = orba_load_le32(dir.data() + fat_at + 4 * i);
            if (v == 0) {
                succ.push_back(0xFFFFFFFFu);
                base = 0;
            } else {
                base += v;
                succ.push_back(base);
            }
        }
    }
    std::vector<bool> used(cc, false);
    uint64_t running = 0;
    size_t bytes = 0;
    for (uint32_t f = 0; f < fc; f++) {
        const uint8_t *e = dir.data() + files_at + 40 * uint64_t(f);
        uint64_t left = orba_load_le32(e + 28);
        const uint32_t count = orba_load_le32(e + 32);
        uint64_t idx = fat ? orba_load_le32(e) : running;
        for (uint32_t k = 0; k < count; k++) {
            // The end mark 0xFFFFFFFF also fails the idx test, so it never indexes a table; used
            // stops loops and chunks shared between files.
            if (left == 0 || idx >= cc || used[idx]) return out;
            used[idx] = true;
            const uint32_t upk = uint32_t(std::min<uint64_t>(left, 65536));
            left -= upk;
            const uint32_t packed = orba_load_le16(dir.data() + 8 + 8 * idx + 6);
            bytes += 4 + (packed ? packed : upk);
            if (bytes > max_bytes) return out;
            out.push_back({uint32_t(idx), f, upk, packed});
            idx = fat ? succ[idx] : idx + 1;
        }
        if (!fat) running += count;
    }
    return out;
}

}  // namespace orbafuzz
