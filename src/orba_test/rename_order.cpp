// SPDX-License-Identifier: BSD-2-Clause
#include "rename_order.h"

namespace tester {

// Each arrival records the member's state under the mutex; one thread at a time then moves the
// front over the consecutive members already in. It wakes the waiting loop when it stops.
RenameOrder::RenameOrder(size_t members, std::function<bool(size_t)> rename)
    : rename_(std::move(rename)), state_(members, kOut) {}

void RenameOrder::hand_in(size_t p) { arrive(p, kRename); }
void RenameOrder::pass(size_t p) { arrive(p, kPassed); }

void RenameOrder::arrive(size_t p, char state) {
    std::unique_lock<std::mutex> lk(mu_);
    state_[p] = state;
    if (renaming_) return;  // the thread at the front will find it
    renaming_ = true;
    bool moved = false;
    while (!halted_ && front_ < state_.size() && state_[front_] != kOut) {
        const size_t at = front_;
        if (state_[at] == kRename) {
            // Unlocked so that other threads can record arrivals during a slow rename; renaming_
            // stays true, so none of them starts a second one.
            lk.unlock();
            const bool ok = rename_(at);
            lk.lock();
            if (!ok) halted_ = true;
        }
        front_++;
        moved = true;
    }
    renaming_ = false;
    if (moved) cv_.notify_all();
}

void RenameOrder::wait(size_t p) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return front_ > p; });
}

}  // namespace tester
