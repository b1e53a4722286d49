// SPDX-License-Identifier: BSD-2-Clause
// The ordered pool that arcmake's packing and tester's chunk reading share:
// the owning thread submits jobs in order, worker threads run them, and the
// owner takes the results in the order it submitted them. A fixed ring of
// jobs bounds the work in flight, so memory does not grow with the data.
//
// Rules, in one place:
//  - Thread start: the pool starts up to the threads asked for; one that
//    cannot be started is done without. The owner runs any job no worker
//    has taken when it waits for it, so a pool with no worker (asked for
//    none, or none could start) still does all the work, on the owner's
//    thread, in order. What the jobs produce never depends on the threads.
//    An owner with work of its own between jobs (owner_runs_jobs(false))
//    leaves the jobs to the workers while there are any: it then only
//    waits, and keeps the ring full instead of running a job late.
//  - Signals: workers block every signal, so a handler always runs on the
//    owner's thread (which holds the output files).
//  - Shutdown: stop() lets each worker finish the job it runs, then joins
//    them all. Every way out takes it: the destructor on a normal return;
//    exit() (a FATAL line, from the owner or from a worker's result) through
//    one exit handler that stops every live pool, so no worker runs while
//    the exit handlers and static destructors do; a stop from a worker's own
//    thread (a job that calls exit: one at a time, as exit requires) detaches
//    that worker instead of joining it.
//    A signal's handler ends the process with the default action, which
//    ends every thread with it.
//
// Invariants (sequence numbers count up for the whole run; job n lives in
// ring[n % size]): released <= taken <= submitted <= released + size. taken
// is the first submitted job that nobody has started; jobs submitted
// without work are passed over at once, so nobody ever starts a job that
// was released and submitted again. done is written under the lock and may
// be read without it (the owner spins on it a little before it sleeps).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orba_cli {

// The exit handler's list of live pools (ordered_pool.cpp): stop(pool) is
// called for each one still on it when the process exits. A link lives in
// its pool, so joining and leaving the list cannot fail.
struct PoolLink {
    void *pool = nullptr;
    void (*stop)(void *) = nullptr;
    PoolLink *prev = nullptr, *next = nullptr;
};
void register_pool(PoolLink &link);
void unregister_pool(PoolLink &link);

template <class Job>
class OrderedPool {
public:
    using Work = std::function<void(Job &)>;

    // threads: workers to start (0: none, the owner runs every job);
    // jobs_per_thread: ring slots per thread (for at least one thread).
    // Throws what allocating the jobs throws, before any thread starts.
    OrderedPool(int threads, size_t jobs_per_thread, Work work)
        : work_(std::move(work)), ring_(jobs_per_thread * size_t(threads > 0 ? threads : 1)) {
        workers_.reserve(size_t(threads > 0 ? threads : 0));
        link_.pool = this;
        link_.stop = [](void *p) { static_cast<OrderedPool *>(p)->stop(); };
        register_pool(link_);
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        for (int t = 0; t < threads; t++) {
            try {
                workers_.emplace_back([this] { work_loop(); });
            } catch (const std::system_error &) {
                break;  // fewer workers only cost speed
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~OrderedPool() {
        unregister_pool(link_);
        stop();
    }
    OrderedPool(const OrderedPool &) = delete;
    OrderedPool &operator=(const OrderedPool &) = delete;

    // The workers that started.
    size_t threads() const { return workers_.size(); }
    // Owner only: whether it runs untaken jobs while it waits (above).
    void owner_runs_jobs(bool runs) { owner_runs_ = runs || workers_.empty(); }

    // Owner only, from here on.
    bool full() const { return submitted_ - released_ == ring_.size(); }
    bool empty() const { return submitted_ == released_; }

    // The job to fill next; full() must be false.
    Job &next() { return ring_[submitted_ % ring_.size()].job; }
    // Hands the job from next() over: to the workers, or, without work, as
    // done at once.
    void submit(bool has_work = true) {
        bool wake;
        {
            std::lock_guard<std::mutex> lk(mu_);
            Cell &c = ring_[submitted_ % ring_.size()];
            c.has_work = has_work;
            c.done.store(!has_work, std::memory_order_relaxed);
            submitted_++;
            skip_workless();
            // Busy workers find the job themselves; a sleeping one is woken
            // once a few jobs wait (a wake-up is a system call, dearer than a
            // small job, which the owner runs as it waits).
            wake = has_work && idle_ > 0 && (submitted_ - taken_ >= kWakeAt || !owner_runs_);
        }
        if (wake) work_cv_.notify_one();
    }

    // The oldest submitted job once it has run (empty() must be false);
    // nullptr when it has not yet and wait is false. While it waits the
    // owner runs the jobs no worker has taken.
    Job *oldest(bool wait) {
        Cell &c = ring_[released_ % ring_.size()];
        if (c.done.load(std::memory_order_acquire)) return &c.job;
        if (!wait) return nullptr;
        std::unique_lock<std::mutex> lk(mu_);
        while (!c.done.load(std::memory_order_acquire)) {
            if (taken_ < submitted_ && owner_runs_) {
                run_taken(lk);
                continue;
            }
            // Small jobs finish sooner than a sleep and a wake-up take.
            lk.unlock();
            for (int i = 0; i < kSpins && !c.done.load(std::memory_order_acquire); i++) cpu_pause();
            lk.lock();
            if (!c.done.load(std::memory_order_acquire) && (taken_ == submitted_ || !owner_runs_)) {
                owner_waits_ = true;
                done_cv_.wait(lk);
                owner_waits_ = false;
            }
        }
        return &c.job;
    }
    // Gives the oldest job's slot back for next().
    void release() {
        std::lock_guard<std::mutex> lk(mu_);
        released_++;
    }

    // The shutdown above; safe to call more than once, from any thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        for (std::thread &t : workers_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

private:
    struct Cell {
        Job job;
        bool has_work = false;          // under mu_
        std::atomic<bool> done{false};  // written under mu_
    };

    // Rounds of cpu_pause() before the waiting owner sleeps: a few
    // microseconds, little CPU lost when the machine is busy.
    static constexpr int kSpins = 200;
    static constexpr uint64_t kWakeAt = 3;  // untaken jobs that wake a sleeping worker
    static void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Under mu_.
    void skip_workless() {
        while (taken_ < submitted_ && !ring_[taken_ % ring_.size()].has_work) taken_++;
    }

    // Runs the job at taken_; called and returns with the lock held.
    void run_taken(std::unique_lock<std::mutex> &lk) {
        const uint64_t seq = taken_++;
        skip_workless();
        Cell &c = ring_[seq % ring_.size()];
        lk.unlock();
        work_(c.job);
        lk.lock();
        c.done.store(true, std::memory_order_release);
        if (seq == released_ && owner_waits_) done_cv_.notify_one();
    }

    void work_loop() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            if (!stopping_ && taken_ == submitted_) {
                idle_++;
                work_cv_.wait(lk, [this] { return stopping_ || taken_ < submitted_; });
                idle_--;
            }
            if (stopping_) return;
            run_taken(lk);
        }
    }

    const Work work_;
    PoolLink link_;
    std::vector<Cell> ring_;
    std::vector<std::thread> workers_;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    uint64_t submitted_ = 0, taken_ = 0, released_ = 0;  // written under mu_
    bool stopping_ = false;                               // under mu_
    bool owner_runs_ = true;                              // owner only
    size_t idle_ = 0;                                     // workers asleep, under mu_
    bool owner_waits_ = false;                            // under mu_
};

}  // namespace orba_cli
