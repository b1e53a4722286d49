// SPDX-License-Identifier: BSD-2-Clause
// The chunks of the members being tested or extracted, read ahead: the
// records are fetched in archive order on the calling thread (the only one
// that touches the archive handle), unpacked and CRC-checked by worker
// threads (and by the calling thread while it waits), and handed back in
// the same order. A bounded number of chunks is
// in flight, so memory does not grow with the members.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orba/orbavfs.h"

namespace tester {

class ChunkPipeline {
public:
    // members: the members whose chunks will be asked for, in that order.
    // workers: threads that unpack, 1..256. Throws when the buffers or the
    // threads cannot be had (no thread is left running then).
    ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers);
    // Stops and joins the workers.
    ~ChunkPipeline();
    ChunkPipeline(const ChunkPipeline &) = delete;
    ChunkPipeline &operator=(const ChunkPipeline &) = delete;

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
    struct Slot {
        orba_fidx fidx = 0;
        orba_uint k = 0;
        orba_chunk_ref ref{};
        bool fetched = false;
        int32_t result = 0;
        orba_uint crc = 0;
        std::atomic<bool> done{false};   // set under the lock; read without it while spinning
        std::unique_ptr<uint8_t[]> rec, out;
    };

    void stop_workers();
    void top_up();
    void work();
    void run_next(std::unique_lock<std::mutex> &lock);

    orba_handle wad_;
    std::vector<orba_fidx> members_;
    size_t member_ = 0;       // fetch cursor: member position and chunk number
    orba_uint chunk_ = 0;
    bool holding_ = false;    // the slot at head_ was handed out

    std::vector<Slot> slots_;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    uint64_t head_ = 0;       // oldest slot in flight (sequence number)
    uint64_t fill_ = 0;       // next slot to fill
    uint64_t taken_ = 0;      // next slot a worker takes
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tester
