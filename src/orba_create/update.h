// SPDX-License-Identifier: BSD-2-Clause
// --update-from: the members of the tree that are unchanged from an older
// archive take their chunk records from it instead of being packed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_records.h"
#include "file_list.h"
#include "old_archive.h"

namespace arcmake {

// The older archive, checked whole before anything is written: a signed
// one's whole file against its signature at the open (its later reads are
// checked against what that check saw), an unsigned one's every chunk
// record unpacked and checked against its CRC-32 on the run's threads (its
// directory carries CRC-32s of its own). Problems end the program with a
// FATAL line.
class UpdateBase {
public:
    UpdateBase(const std::string &path, const Settings &s);

    // Gives every node unchanged from the older archive (OldArchive's rule)
    // its member there (FileNode::old_member); returns how many.
    size_t select(std::vector<FileNode> &nodes, const Settings &s) const;

    const OldArchive &old() const { return old_; }

    // Reads record k of member fidx in plain form (r.ok false when that
    // fails); the handle's thread.
    void read(orba_fidx fidx, orba_uint k, orba_cli::ChunkRecord &r) const;
    // Whether r, so read, still needs verify (an unsigned archive's).
    bool needs_verify() const { return !old_.signed_checked(); }
    // An unsigned archive's record: r.ok false unless its bytes are those
    // that were unpacked and checked at the start (a CRC-32 of each is
    // kept). Reads only what the start made: any thread.
    void verify(orba_fidx fidx, orba_uint k, orba_cli::ChunkRecord &r) const;

private:
    OldArchive old_;
    std::vector<size_t> first_record_;   // unsigned: member's first in record_crcs_
    std::vector<uint32_t> record_crcs_;  // unsigned: CRC-32 of each checked plain record
};

}  // namespace arcmake
