// SPDX-License-Identifier: BSD-2-Clause
#include "chunk_pipeline.h"

namespace tester {

namespace {

// Chunks fetched ahead per worker: enough that none waits while the
// calling thread writes out a chunk, few enough to keep memory small.
constexpr size_t kChunksPerWorker = 3;

}  // namespace

ChunkPipeline::ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers)
    : wad_(wad), members_(std::move(members)), pool_(workers, kChunksPerWorker, [](Job &j) {
          j.result = j.fetched ? orba_unpack_chunk_record(&j.ref, j.rec.get(), j.ref.stored_size,
                                                          j.out.get(), ORBA_CHUNK_DATA_MAX, &j.crc)
                               : ORBA_CHUNK_BAD_CALL;
      }) {}

// Fetches records into the free jobs and hands them to the pool.
void ChunkPipeline::top_up() {
    while (!pool_.full() && member_ < members_.size()) {
        const orba_fidx f = members_[member_];
        const int32_t count = orba_get_file_chunk_count(wad_, f);
        if (chunk_ >= orba_uint(count < 0 ? 0 : count)) {
            member_++;
            chunk_ = 0;
            continue;
        }
        Job &j = pool_.next();
        j.fidx = f;
        j.k = chunk_++;
        j.fetched = orba_fetch_chunk_record(wad_, f, j.k, &j.ref, j.rec.get(), ORBA_CHUNK_RECORD_MAX) == 0;
        pool_.submit();
    }
}

bool ChunkPipeline::next(orba_fidx fidx, Chunk &c) {
    for (;;) {
        if (holding_) {
            pool_.release();
            holding_ = false;
        }
        top_up();
        if (pool_.empty()) return false;
        const Job &j = *pool_.oldest(true);
        holding_ = true;
        // Members are asked for in fetch order: a chunk of another member
        // is one the reader gave up on.
        if (j.fidx != fidx) continue;
        c.fidx = j.fidx;
        c.k = j.k;
        c.ok = j.result == int32_t(j.ref.unpacked_size);
        c.data = j.out.get();
        c.size = c.ok ? j.ref.unpacked_size : 0;
        c.crc = j.crc;
        return true;
    }
}

void ChunkPipeline::skip_member(orba_fidx fidx) {
    if (member_ < members_.size() && members_[member_] == fidx) {
        member_++;
        chunk_ = 0;
    }
}

}  // namespace tester
