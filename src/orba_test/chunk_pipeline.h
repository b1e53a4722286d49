// SPDX-License-Identifier: BSD-2-Clause
// The chunks of the members being tested or extracted, read ahead: the
// records are fetched in archive order on the calling thread (the only one
// that touches the archive handle), unpacked and CRC-checked on the ordered
// pool's threads (and on the calling thread while it waits), and handed back
// in the same order. A bounded number of chunks is in flight, so memory
// does not grow with the members.
//
// When extracting into a folder, a member of at most one chunk whose target
// the output folder could prepare is one file job instead: the worker that
// unpacks it also checks it, writes and times it and puts it in place
// (linked at once as an unnamed file, which a run that stops earlier takes
// back; with -F renamed in member order, rename_order.h), and the loop only
// reports it. A file job that fails in any way leaves nothing behind and is
// done again by the loop, serially, so its messages are the serial run's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "orba/orbavfs.h"
#include "ordered_pool.h"
#include "output_dir.h"
#include "rename_order.h"

namespace tester {

class ChunkPipeline {
public:
    // members: the members whose chunks will be asked for, in that order.
    // workers: threads that unpack, 1..256 (the ordered pool's rule when
    // fewer start). Throws when the buffers cannot be had.
    ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers);

    // File jobs (see above): plan(pos, fidx, target) prepares member pos's
    // target through dir (OutputDir::plan) and fills in its time and mode.
    using Planner = std::function<OutputDir::Plan(size_t, orba_fidx, FileTarget &)>;
    ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers, const OutputDir &dir,
                  Planner plan);

    // A file job's outcome, for the loop.
    struct FileResult {
        bool written;              // false: nothing was left; the loop does the member
        OutputDir::Result renamed; // when written, after wait()
        const std::string *key;
    };
    // The file job of the member at position pos (the loop's member now),
    // or false when that member is not one. The loop then waits for its
    // rename (wait_renamed) or does it itself and passes it (pass).
    bool file_job(size_t pos, FileResult &r);
    void wait_renamed(size_t pos, FileResult &r);
    void pass(size_t pos) { if (order_) order_->pass(pos); }
    // Before a run ends at the member at pos: stops the workers and takes
    // back the links made for the members after it.
    void stop_after(size_t pos);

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
        size_t pos = 0;  // the member's position in members
        orba_fidx fidx = 0;
        orba_uint k = 0;
        orba_chunk_ref ref{};
        bool fetched = false;
        int32_t result = 0;
        orba_uint crc = 0;
        std::unique_ptr<uint8_t[]> rec{new uint8_t[ORBA_CHUNK_RECORD_MAX]};
        std::unique_ptr<uint8_t[]> out{new uint8_t[ORBA_CHUNK_DATA_MAX]};
        // A file job: the member whole (no chunk or one).
        bool file = false;
        bool has_chunk = false;
        FileTarget target;
        int32_t size = 0;
        orba_uint stored_crc = 0;
        bool written = false;
        OutputDir::Result renamed = OutputDir::Result::ok;
    };

    ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers, bool files);
    void top_up();
    void unpack(Job &j) const;
    void run_file(Job &j);
    bool plan_member(size_t pos, orba_fidx f, int32_t count);

    orba_handle wad_;
    std::vector<orba_fidx> members_;
    size_t ring_;             // the pool's jobs (its ring's size)
    size_t member_ = 0;       // fetch cursor: member position and chunk number
    orba_uint chunk_ = 0;
    bool holding_ = false;    // the oldest job was handed out
    const OutputDir *dir_ = nullptr;
    Planner plan_;
    size_t planned_ = SIZE_MAX;  // the member whose target was planned
    uint64_t submitted_ = 0;     // jobs, for their temporary-file places
    std::unique_ptr<RenameOrder> order_;
    std::vector<Job *> by_pos_;  // a file job's job by member, for the renames
    orba_cli::OrderedPool<Job> pool_;
};

}  // namespace tester
