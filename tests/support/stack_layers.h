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

// A stack with -P metadata in its base and top layers: a folder spelled in
// three letter cases, links and folders deleted by higher layers (by name
// and by their folder), a file changed in a layer without metadata (its
// mode stays the base's), a link and a folder added on top. Unsigned.
std::vector<Bytes> metadata_stack();

// The tree it shows, folders included: kind 'F' (data: the bytes), 'D' or
// 'L' (data: the target); mode -1 where no metadata gives one.
struct StackNode {
    char kind;
    int mode;
    std::string data;
};
std::map<std::string, StackNode> metadata_stack_tree();

}  // namespace orbatest
