// SPDX-License-Identifier: BSD-2-Clause
// The chunks of the members being tested or extracted, read ahead: the
// records are fetched in archive order on the calling thread (the only one
// that touches the archive handle), unpacked and CRC-checked on the ordered
// pool's threads (and on the calling thread while it waits), and handed back
// in the same order. A bounded number of chunks is in flight, so memory
// does not grow with the members.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orba/orbavfs.h"
#include "ordered_pool.h"

namespace tester {

class ChunkPipeline {
public:
    // members: the members whose chunks will be asked for, in that order.
    // workers: threads that unpack, 1..256 (the ordered pool's rule when
    // fewer start). Throws when the buffers cannot be had.
    ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers);

    struct Chunk {
        orba_fidx fidx;
        orba_uint k;          // chunk number within the member
        bool ok;              // fetched, unpacked and (unless the archive skips them) CRC-checked
        const uint8_t *data;  // the unpacked bytes when ok
        uint32_t size;
        uint32_t crc;         // their CRC-32 when ok
    };
    // The next chunk of member fidx; the chunks of members before it that
    // are still in flight (members the reader gave up on) are dropped.
    // False when there is none. Its data stays valid until the next call.
    bool next(orba_fidx fidx, Chunk &c);
    // The reader gives up on member fidx: no more of its chunks are fetched.
    void skip_member(orba_fidx fidx);

private:
    struct Job {
        orba_fidx fidx = 0;
        orba_uint k = 0;
        orba_chunk_ref ref{};
        bool fetched = false;
        int32_t result = 0;
        orba_uint crc = 0;
        std::unique_ptr<uint8_t[]> rec{new uint8_t[ORBA_CHUNK_RECORD_MAX]};
        std::unique_ptr<uint8_t[]> out{new uint8_t[ORBA_CHUNK_DATA_MAX]};
    };

    void top_up();

    orba_handle wad_;
    std::vector<orba_fidx> members_;
    size_t member_ = 0;       // fetch cursor: member position and chunk number
    orba_uint chunk_ = 0;
    bool holding_ = false;    // the oldest job was handed out
    orba_cli::OrderedPool<Job> pool_;
};

}  // namespace tester
