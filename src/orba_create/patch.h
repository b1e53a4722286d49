// SPDX-License-Identifier: BSD-2-Clause
// --patch-from: the members of the new tree that are new or differ from an
// older archive, and the list of that archive's members the tree no longer
// has (the deletion list, a member of the reserved folder).
#pragma once

#include <string>
#include <vector>

#include "file_list.h"
#include "old_archive.h"

namespace arcmake {

constexpr char kDeletionMember[] = ".orba/deleted";

// The older archive, opened and fully checked (every member read, so that
// its signature or its CRC-32s vouch for each byte) before anything is
// written; a signed run refuses one signed by another key. Problems end the
// program with a FATAL line.
class PatchBase {
public:
    PatchBase(const std::string &path, const Settings &s);
    PatchBase(const PatchBase &) = delete;
    PatchBase &operator=(const PatchBase &) = delete;

    // Keeps the nodes that are new or changed (by size, stored time, or
    // with s.checksum the CRC-32 of the file; the metadata member by its
    // bytes) and adds the deletion list in its sorted place.
    void select(std::vector<FileNode> &nodes, const Settings &s) const;

private:
    std::string deleted_metadata_paths(const std::vector<FileNode> &nodes) const;
    OldArchive old_;
};

}  // namespace arcmake
