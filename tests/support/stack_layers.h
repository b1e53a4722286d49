// SPDX-License-Identifier: BSD-2-Clause
// A stack for the tests of the programs that read layers: a base and two
// patches made by the writer, with deletion lists, and the tree the stack
// shows (files deleted, added again, renamed in letter case, a folder
// replaced by a file).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace orbatest {

// The layers, bottom first; signed with privkey (unsigned when null).
std::vector<Bytes> patched_stack(const uint8_t *privkey = nullptr);

// What the stack shows: each file's bytes, the layer that serves it, its
// time.
struct StackFile {
    std::string data;
    int layer;
    uint64_t mtime;
};
std::map<std::string, StackFile> patched_stack_tree();

}  // namespace orbatest
