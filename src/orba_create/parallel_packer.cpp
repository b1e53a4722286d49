// SPDX-License-Identifier: BSD-2-Clause
// The parallel packer. Pieces of the member files go round a ring of slots:
// this thread fills a slot with the next chunk read (or with the news that a
// file would not open or read), a worker packs it into its record, and this
// thread commits the slots in ring order: member lines, the archive's
// members and records, and the FATAL ends, exactly where pack_all has them.
#include "parallel_packer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace arcmake {

namespace {

constexpr unsigned kChunksPerWorker = 4;
constexpr uint32_t kChunkSize = ORBAWR_CHUNK_SIZE;

struct Slot {
    size_t node = 0;
    bool first = false;  // the member begins here: its file was opened (or not)
    bool last = false;   // the member ends here
    OpenFailure open_failure = OpenFailure::none;  // first only
    bool read_error = false;                       // last only
    struct stat st{};                              // first only
    uint32_t len = 0;                              // data bytes; 0: no chunk
    uint32_t index = 0;                            // the chunk's archive index
    int32_t rc = 0;                                // orbawr_pack_chunk's result
    bool done = false;                             // under the pool's lock
    std::unique_ptr<uint8_t[]> data{new uint8_t[kChunkSize]};
    std::unique_ptr<orbawr_chunk_record> rec{new orbawr_chunk_record};
};

class Pool;
Pool *g_active_pool = nullptr;
void stop_active_pool();

// The ring and the workers. Slot numbers count up for the whole run; slot n
// lives in ring[n % size]. next_job is the first slot with data that no
// worker has taken (slots without data are passed over at once), so that
// committed <= next_job <= filled: no worker ever takes a slot that was
// committed and filled again.
class Pool {
public:
    Pool(int threads, uint32_t data_key, int level)
        : data_key_(data_key), level_(level), ring_(size_t(threads) * kChunksPerWorker) {
        // Workers take no signals: the handlers run on this thread, which
        // holds the output file.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            for (int t = 0; t < threads; t++) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer workers only cost speed: the bytes do not depend on them.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (workers_.empty()) fatal("FATAL: cannot start threads\n");
        static bool hooked = false;
        if (!hooked) {
            std::atexit(stop_active_pool);
            hooked = true;
        }
        g_active_pool = this;
    }
    ~Pool() {
        stop();
        g_active_pool = nullptr;
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // Waits for the workers; also from the exit handler after a FATAL end,
    // so that no thread outlives the run.
    void stop() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        for (std::thread &t : workers_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();  // a worker that ends the program itself
            } else {
                t.join();
            }
        }
    }

    bool has_room() const { return filled_ - committed_ < ring_.size(); }
    bool empty() const { return filled_ == committed_; }
    // The slot to fill next (has_room must hold).
    Slot &to_fill() {
        Slot &s = ring_[filled_ % ring_.size()];
        s.first = s.last = s.read_error = false;
        s.open_failure = OpenFailure::none;
        s.len = 0;
        s.rc = 0;
        return s;
    }
    // Hands the filled slot to the workers (a slot without data is done).
    void publish() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            Slot &s = ring_[filled_ % ring_.size()];
            s.done = s.len == 0;
            filled_++;
            skip_empty();
        }
        work_cv_.notify_one();
    }
    // The oldest slot once it is packed; null when it is not yet (wait: then
    // blocks until it is).
    Slot *head(bool wait) {
        std::unique_lock<std::mutex> lk(mu_);
        Slot &s = ring_[committed_ % ring_.size()];
        if (wait) done_cv_.wait(lk, [&] { return s.done; });
        return s.done ? &s : nullptr;
    }
    void release_head() { committed_++; }

private:
    // Under mu_.
    void skip_empty() {
        while (next_job_ < filled_ && ring_[next_job_ % ring_.size()].len == 0) next_job_++;
    }

    void work() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            work_cv_.wait(lk, [this] { return stopping_ || next_job_ < filled_; });
            if (stopping_) return;
            Slot &s = ring_[next_job_++ % ring_.size()];
            skip_empty();
            lk.unlock();
            s.rc = orbawr_pack_chunk(nullptr, data_key_, s.index, level_, s.data.get(), s.len,
                                     s.rec.get());
            lk.lock();
            s.done = true;
            done_cv_.notify_one();
        }
    }

    const uint32_t data_key_;
    const int level_;
    std::vector<Slot> ring_;
    std::vector<std::thread> workers_;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    uint64_t filled_ = 0, next_job_ = 0;  // under mu_
    uint64_t committed_ = 0;              // this thread only
    bool stopping_ = false;               // under mu_
};

void stop_active_pool() {
    if (g_active_pool != nullptr) g_active_pool->stop();
}

// Reads the files in order into slots: one chunk per slot, a member's first
// slot with its opening, its last with its end (an empty slot when the data
// ended on a chunk boundary). Reading stops at the first failure.
class Reader {
public:
    Reader(const std::vector<FileNode> &nodes, uint32_t first_index)
        : nodes_(nodes), next_index_(first_index) {}
    ~Reader() {
        if (in_ != nullptr) std::fclose(in_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool done() const { return done_; }

    void fill(Slot &s) {
        if (in_ == nullptr) {
            s.node = node_;
            s.first = true;
            in_ = open_member_file(nodes_[node_], s.st, s.open_failure);
            if (in_ == nullptr) {
                // A member that is no longer a regular file is skipped.
                s.last = true;
                if (s.open_failure != OpenFailure::not_regular || ++node_ == nodes_.size()) done_ = true;
                return;
            }
            opened_ = s.st;
        }
        s.node = node_;
        size_t got = 0;
        while (got < kChunkSize) {
            const size_t n = std::fread(s.data.get() + got, 1, kChunkSize - got, in_);
            if (n == 0) break;
            got += n;
        }
        s.len = uint32_t(got);
        bytes_read_ += got;
        if (got < kChunkSize) {
            s.last = true;
            s.read_error = !read_whole(in_, opened_, bytes_read_);
            std::fclose(in_);
            in_ = nullptr;
            bytes_read_ = 0;
            if (s.read_error) s.len = 0;
            if (s.read_error || ++node_ == nodes_.size()) done_ = true;
        }
        if (s.len > 0) s.index = next_index_++;
    }

private:
    const std::vector<FileNode> &nodes_;
    size_t node_ = 0;
    FILE *in_ = nullptr;
    struct stat opened_{};    // in_'s status when opened
    uint64_t bytes_read_ = 0;  // from in_
    uint32_t next_index_;
    bool done_ = false;
};

// The archive side of the slots, in order: what pack_file does for a member,
// spread over its slots.
class Committer {
public:
    Committer(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s, Totals &totals)
        : wad_(wad), nodes_(nodes), s_(s), totals_(totals) {}

    void commit(const Slot &s) {
        FileNode &node = nodes_[s.node];
        if (s.first) {
            show_member_line(unsigned(s.node), unsigned(nodes_.size()), totals_, node, s_);
            if (s.open_failure == OpenFailure::not_regular) {
                report_skipped(node);
                show_member_done(node, std::nullopt, s_);
                node = FileNode{};
                return;
            }
            if (s.open_failure != OpenFailure::none) open_failed(node, s.open_failure);
            progress_.emplace(s.st.st_size, s_.stdout_is_tty);
            fd_ = create_member(wad_, node, s.st, s_);
        }
        if (s.len > 0) {
            if (s.rc != 0 || orbawr_write_packed_chunk(wad_, fd_, s.rec.get()) != 0) write_failed(node);
            progress_->update(wad_, fd_);
        }
        if (s.last) {
            if (s.read_error) read_failed(node);
            show_member_done(node, finish_member(wad_, fd_, node, totals_), s_);
            node = FileNode{};  // done with it
        }
    }

private:
    orbawr_archive *wad_;
    std::vector<FileNode> &nodes_;
    const Settings &s_;
    Totals &totals_;
    int32_t fd_ = -1;
    std::optional<MemberProgress> progress_;
};

}  // namespace

void pack_all_parallel(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s,
                       Totals &totals) {
    orbawr_chunk_params cp{};
    if (orbawr_get_chunk_params(wad, &cp) != 0 || nodes.empty()) {
        pack_all(wad, nodes, s, totals);
        return;
    }
    Pool pool(s.threads, cp.data_key, s.compression_level);
    Reader reader(nodes, cp.next_index);
    Committer committer(wad, nodes, s, totals);
    for (;;) {
        while (!pool.empty()) {
            const Slot *s = pool.head(false);
            if (s == nullptr) break;
            committer.commit(*s);
            pool.release_head();
        }
        if (!reader.done() && pool.has_room()) {
            reader.fill(pool.to_fill());
            pool.publish();
            continue;
        }
        if (pool.empty()) break;
        committer.commit(*pool.head(true));
        pool.release_head();
    }
}

}  // namespace arcmake
