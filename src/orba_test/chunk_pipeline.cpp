// SPDX-License-Identifier: BSD-2-Clause
#include "chunk_pipeline.h"

#include <algorithm>
#include <cstdint>

namespace tester {

namespace {

// Chunks fetched ahead per worker: enough that none waits while the
// calling thread writes out a chunk, few enough to keep memory small.
constexpr size_t kChunksPerWorker = 3;
// With file jobs the loop does little per member, so more are kept in
// flight to keep the workers busy (within kFileJobsMax in all, 128 KiB
// each).
constexpr size_t kFileJobsPerWorker = 16;
constexpr size_t kFileJobsMax = 256;

size_t jobs_per_worker(int workers, bool files) {
    if (!files) return kChunksPerWorker;
    const size_t w = size_t(workers > 0 ? workers : 1);
    return std::max(kChunksPerWorker, std::min(kFileJobsPerWorker, kFileJobsMax / w));
}

}  // namespace

ChunkPipeline::ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers)
    : ChunkPipeline(wad, std::move(members), workers, false) {}

ChunkPipeline::ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers, bool files)
    : wad_(wad), members_(std::move(members)),
      ring_(jobs_per_worker(workers, files) * size_t(workers > 0 ? workers : 1)),
      pool_(workers, jobs_per_worker(workers, files), [this](Job &j) { j.file ? run_file(j) : unpack(j); }) {}

ChunkPipeline::ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers, const OutputDir &dir,
                             Planner plan)
    : ChunkPipeline(wad, std::move(members), workers, true) {
    static_assert(kChunksPerWorker * 256 < OutputDir::kTempSlots && kFileJobsMax < OutputDir::kTempSlots,
                  "a temporary-file place per job");
    dir_ = &dir;
    plan_ = std::move(plan);
    pool_.owner_runs_jobs(false);  // the loop has the fetching and reporting to do
    by_pos_.assign(members_.size(), nullptr);
    order_ = std::make_unique<RenameOrder>(members_.size(), [this](size_t p) {
        Job &j = *by_pos_[p];
        j.renamed = dir_->rename_target(j.target);
        return j.renamed == OutputDir::Result::ok;
    });
}

void ChunkPipeline::unpack(Job &j) const {
    j.result = j.fetched ? orba_unpack_chunk_record(&j.ref, j.rec.get(), j.ref.stored_size, j.out.get(),
                                                    ORBA_CHUNK_DATA_MAX, &j.crc)
                         : ORBA_CHUNK_BAD_CALL;
}

// On a worker: the member unpacked, checked as the loop checks it, written
// and handed in for its rename. Any failure leaves it to the loop.
void ChunkPipeline::run_file(Job &j) {
    j.written = false;
    size_t n = 0;
    orba_uint crc = orba_crc32_final(orba_crc32_init());
    if (j.has_chunk) {
        unpack(j);
        if (j.result != int32_t(j.ref.unpacked_size)) return;
        n = j.ref.unpacked_size;
        crc = j.crc;
    }
    if (n != size_t(j.size) || crc != j.stored_crc) return;
    if (!dir_->write_target(j.target, j.out.get(), n)) return;
    j.written = true;
    by_pos_[j.pos] = &j;
    order_->hand_in(j.pos);
}

// The target of the member entered at pos; false when it has to wait for
// the loop. A prepared member of at most one chunk goes in as a file job.
bool ChunkPipeline::plan_member(size_t pos, orba_fidx f, int32_t count) {
    FileTarget t;
    const OutputDir::Plan p = plan_(pos, f, t);
    if (p == OutputDir::Plan::wait) return false;
    planned_ = pos;
    if (p != OutputDir::Plan::prepared || count > 1) return true;
    Job &j = pool_.next();
    j.pos = pos;
    j.fidx = f;
    j.k = 0;
    j.file = true;
    j.has_chunk = count == 1;
    j.fetched = j.has_chunk &&
                orba_fetch_chunk_record(wad_, f, 0, &j.ref, j.rec.get(), ORBA_CHUNK_RECORD_MAX) == 0;
    t.slot = int(1 + submitted_++ % ring_);
    j.target = std::move(t);
    j.size = orba_get_file_size(wad_, f);
    j.stored_crc = orba_get_fcrc32(wad_, f);
    pool_.submit();
    member_++;
    chunk_ = 0;
    return true;
}

// Fetches records into the free jobs and hands them to the pool.
void ChunkPipeline::top_up() {
    while (!pool_.full() && member_ < members_.size()) {
        const orba_fidx f = members_[member_];
        const int32_t count = orba_get_file_chunk_count(wad_, f);
        if (plan_ && chunk_ == 0 && planned_ != member_) {
            const size_t at = member_;
            if (!plan_member(at, f, count)) return;
            if (member_ != at) continue;  // it went in as a file job
        }
        if (chunk_ >= orba_uint(count < 0 ? 0 : count)) {
            member_++;
            chunk_ = 0;
            continue;
        }
        Job &j = pool_.next();
        j.pos = member_;
        j.fidx = f;
        j.k = chunk_++;
        j.file = false;
        j.fetched = orba_fetch_chunk_record(wad_, f, j.k, &j.ref, j.rec.get(), ORBA_CHUNK_RECORD_MAX) == 0;
        submitted_++;
        pool_.submit();
    }
}

bool ChunkPipeline::file_job(size_t pos, FileResult &r) {
    for (;;) {
        if (holding_) {
            pool_.release();
            holding_ = false;
        }
        top_up();
        if (pool_.empty()) return false;
        Job &j = *pool_.oldest(true);
        if (j.pos < pos) {  // a member the loop gave up on
            holding_ = true;
            continue;
        }
        if (j.pos > pos || !j.file) return false;
        holding_ = true;
        r = FileResult{j.written, OutputDir::Result::ok, &j.target.key};
        return true;
    }
}

void ChunkPipeline::stop_after(size_t pos) {
    pool_.stop();
    for (size_t q = pos + 1; q < by_pos_.size(); q++) {
        const Job *j = by_pos_[q];
        if (j != nullptr && j->pos == q && j->file && j->written) OutputDir::unlink_target(j->target);
    }
}

void ChunkPipeline::wait_renamed(size_t pos, FileResult &r) {
    order_->wait(pos);
    r.renamed = by_pos_[pos]->renamed;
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
