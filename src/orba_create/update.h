// SPDX-License-Identifier: BSD-2-Clause
// --update-from: the members of the tree that are unchanged from an older
// archive take their chunk records from it instead of being packed again.
#pragma once

#include <string>
#include <vector>

#include "file_list.h"
#include "old_archive.h"

namespace arcmake {

// The older archive, checked whole before anything is written: a signed
// one's whole file against its signature at the open (its later reads are
// checked against what that check saw), an unsigned one's every chunk
// record unpacked and checked against its CRC-32 on the program's threads
// (its directory carries CRC-32s of its own). Problems end the program
// with a FATAL line.
class UpdateBase {
public:
    UpdateBase(const std::string &path, const Settings &s);

    // Gives every node unchanged from the older archive (OldArchive's rule)
    // its member there (FileNode::old_member); returns how many.
    size_t select(std::vector<FileNode> &nodes, const Settings &s) const;

    const OldArchive &old() const { return old_; }

private:
    OldArchive old_;
};

}  // namespace arcmake
