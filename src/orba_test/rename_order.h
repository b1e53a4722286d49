// SPDX-License-Identifier: BSD-2-Clause
// Renames of extracted files in member order. A worker that has written a
// member's temporary file hands it in; whichever thread hands in the member
// at the front renames it and every one behind it that is already in, so no
// thread waits for another and the renames still happen one at a time, in
// order. The front stops at a member the loop handles itself until the loop
// passes it, and for good at a rename that fails: what is on disk at any
// failure is what the serial run leaves there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace tester {

class RenameOrder {
public:
    // rename(p): renames member p's file; false when that failed.
    RenameOrder(size_t members, std::function<bool(size_t)> rename);

    // Member p's file is written (worker), or the loop is done with
    // member p (pass: nothing to rename).
    void hand_in(size_t p);
    void pass(size_t p);
    // The loop waits until member p is through the front: renamed, or the
    // rename failed.
    void wait(size_t p);

private:
    void arrive(size_t p, char state);
    enum : char { kOut = 0, kRename = 1, kPassed = 2 };
    std::function<bool(size_t)> rename_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<char> state_;  // by member, under mu_
    size_t front_ = 0;         // the first member not through
    bool renaming_ = false;    // a thread runs the front
    bool halted_ = false;      // a rename failed: nothing after it moves
};

}  // namespace tester
