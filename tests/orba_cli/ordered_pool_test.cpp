// SPDX-License-Identifier: BSD-2-Clause
// The ordered pool arcmake and tester share: results in submission order at
// every thread count (none included), bounded work in flight, and the one
// shutdown that a normal end and an exit, from the owner or from a job on a
// worker, all take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "ordered_pool.h"

namespace {

using orba_cli::OrderedPool;

struct Job {
    uint64_t seq = 0;
    uint64_t result = 0;
    bool ran = false;
};

// A value that takes a little work, different for every sequence number.
uint64_t mix(uint64_t seq) {
    uint64_t x = seq * 0x9E3779B97F4A7C15ull;
    for (unsigned i = 0; i < (seq % 7) * 50; i++) x = (x ^ (x >> 29)) * 0xBF58476D1CE4E5B9ull;
    return x;
}

TEST(OrderedPool, ResultsComeInSubmissionOrderAtEveryThreadCount) {
    for (int threads : {0, 1, 3, 16}) {
        SCOPED_TRACE(threads);
        std::atomic<int> in_flight{0}, most{0};
        OrderedPool<Job> pool(threads, 2, [&](Job &j) {
            const int now = ++in_flight;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            j.result = mix(j.seq);
            j.ran = true;
            --in_flight;
        });
        EXPECT_LE(pool.threads(), size_t(threads));
        const uint64_t total = 3000;
        uint64_t submitted = 0, taken = 0;
        while (taken < total) {
            // Every third job carries no work: it is done as it is submitted.
            while (submitted < total && !pool.full()) {
                Job &j = pool.next();
                j.seq = submitted++;
                j.ran = false;
                pool.submit(j.seq % 3 != 0);
            }
            // Take what is ready, else wait for it (with no worker, the
            // wait runs the job).
            const Job *j = pool.oldest(false);
            if (j == nullptr) j = pool.oldest(true);
            ASSERT_EQ(j->seq, taken);
            EXPECT_EQ(j->ran, j->seq % 3 != 0);
            if (j->ran) {
                EXPECT_EQ(j->result, mix(j->seq));
            }
            pool.release();
            taken++;
        }
        EXPECT_TRUE(pool.empty());
        // The ring bounds the work in flight.
        EXPECT_LE(most.load(), 2 * (threads > 0 ? threads : 1));
    }
}

// Jobs that take a while, so that workers are busy when the exit comes.
void slow_job(Job &j) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    j.ran = true;
}

void fill(OrderedPool<Job> &pool) {
    while (!pool.full()) {
        pool.next().seq = 0;
        pool.submit();
    }
}

TEST(OrderedPool, ExitFromTheOwnerStopsBusyWorkers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OrderedPool<Job> pool(4, 4, slow_job);
            fill(pool);
            pool.oldest(true);
            std::exit(7);  // as a FATAL line does, with workers still at work
        },
        testing::ExitedWithCode(7), "");
}

TEST(OrderedPool, ExitFromAJobOnAWorkerEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto owner = std::this_thread::get_id();
            std::atomic<bool> once{false};
            OrderedPool<Job> pool(4, 4, [&](Job &j) {
                if (std::this_thread::get_id() != owner && !once.exchange(true)) std::exit(9);
                slow_job(j);
            });
            fill(pool);
            for (;;) {
                pool.oldest(true);
                pool.release();
                fill(pool);
            }
        },
        testing::ExitedWithCode(9), "");
}

}  // namespace
