// SPDX-License-Identifier: BSD-2-Clause
#include "chunk_pipeline.h"

#include <pthread.h>

#include <csignal>

namespace tester {

namespace {

// Chunks fetched ahead per worker: enough that none waits while the
// calling thread writes out a chunk, few enough to keep memory small.
constexpr size_t kSlotsPerWorker = 3;

// Rounds of cpu_pause() before the waiting thread sleeps: a few
// microseconds, enough for a small chunk, little CPU lost when the
// machine is busy.
constexpr int kSpins = 200;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

ChunkPipeline::ChunkPipeline(orba_handle wad, std::vector<orba_fidx> members, int workers)
    : wad_(wad), members_(std::move(members)), slots_(kSlotsPerWorker * size_t(workers)) {
    for (Slot &s : slots_) {
        s.rec.reset(new uint8_t[ORBA_CHUNK_RECORD_MAX]);
        s.out.reset(new uint8_t[ORBA_CHUNK_DATA_MAX]);
    }
    threads_.reserve(size_t(workers));
    // Workers take no signals: the handlers run on the calling thread, which
    // blocks them while it names or renames an output's temporary file.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (int i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        stop_workers();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ChunkPipeline::~ChunkPipeline() { stop_workers(); }

void ChunkPipeline::stop_workers() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

void ChunkPipeline::work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        work_cv_.wait(lock, [this] { return stop_ || taken_ < fill_; });
        if (stop_) return;
        run_next(lock);
    }
}

// Unpacks the oldest record no thread has taken; called and returns with
// the lock held.
void ChunkPipeline::run_next(std::unique_lock<std::mutex> &lock) {
    const uint64_t seq = taken_++;
    Slot &s = slots_[seq % slots_.size()];
    lock.unlock();
    s.result = s.fetched ? orba_unpack_chunk_record(&s.ref, s.rec.get(), s.ref.stored_size,
                                                    s.out.get(), ORBA_CHUNK_DATA_MAX, &s.crc)
                         : ORBA_CHUNK_BAD_CALL;
    lock.lock();
    s.done.store(true, std::memory_order_release);
    if (seq == head_) done_cv_.notify_one();
}

// Fetches records into the free slots and hands them to the workers.
void ChunkPipeline::top_up() {
    const uint64_t first = fill_;
    uint64_t end = fill_;
    while (end - head_ < slots_.size() && member_ < members_.size()) {
        const orba_fidx f = members_[member_];
        const int32_t count = orba_get_file_chunk_count(wad_, f);
        if (chunk_ >= orba_uint(count < 0 ? 0 : count)) {
            member_++;
            chunk_ = 0;
            continue;
        }
        Slot &s = slots_[end % slots_.size()];
        s.fidx = f;
        s.k = chunk_++;
        s.done.store(false, std::memory_order_relaxed);
        s.fetched = orba_fetch_chunk_record(wad_, f, s.k, &s.ref, s.rec.get(),
                                            ORBA_CHUNK_RECORD_MAX) == 0;
        end++;
    }
    if (end == first) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        fill_ = end;
    }
    if (end - first == 1) work_cv_.notify_one();
    else work_cv_.notify_all();
}

bool ChunkPipeline::next(orba_fidx fidx, Chunk &c) {
    for (;;) {
        if (holding_) {
            std::lock_guard<std::mutex> lock(mu_);
            head_++;
            holding_ = false;
        }
        top_up();
        std::unique_lock<std::mutex> lock(mu_);
        if (head_ == fill_) return false;
        Slot &s = slots_[head_ % slots_.size()];
        // Rather than sleep until a worker is done, this thread unpacks
        // what none has taken yet: on a busy machine a wake-up can take
        // longer than a chunk.
        // Small chunks finish sooner than a sleep and wake-up: spin a little
        // before sleeping.
        while (!s.done.load(std::memory_order_acquire)) {
            if (taken_ < fill_) {
                run_next(lock);
                continue;
            }
            lock.unlock();
            for (int i = 0; i < kSpins && !s.done.load(std::memory_order_acquire); i++) cpu_pause();
            lock.lock();
            if (!s.done.load(std::memory_order_acquire)) done_cv_.wait(lock);
        }
        holding_ = true;
        // Members are asked for in fetch order: a chunk of another member
        // is one the reader gave up on.
        if (s.fidx != fidx) continue;
        c.fidx = s.fidx;
        c.k = s.k;
        c.ok = s.result == int32_t(s.ref.unpacked_size);
        c.data = s.out.get();
        c.size = c.ok ? s.ref.unpacked_size : 0;
        c.crc = s.crc;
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
