// SPDX-License-Identifier: BSD-2-Clause
// The older archive of --patch-from and --update-from: opened, its signer
// checked, and the one rule that tells whether a member of the tree is
// unchanged from it.
#pragma once

#include <cstdint>
#include <string>

#include "orba/orbavfs.h"
#include "file_list.h"

namespace arcmake {

// The reader's lines stay out of arcmake's output while it reads the older
// archive: a failed open's message is printed in the FATAL line.
struct QuietReader {
    decltype(orba_log) saved = orba_log;
    QuietReader() { orba_log = nullptr; }
    ~QuietReader() { orba_log = saved; }
    QuietReader(const QuietReader &) = delete;
    QuietReader &operator=(const QuietReader &) = delete;
};

class OldArchive {
public:
    // Opens path with the reader's open flags (a signed archive's signature
    // is checked); a signed run refuses one signed by another key. option
    // names the archive in the FATAL lines ("--patch-from").
    OldArchive(const std::string &path, const char *option, uint32_t open_flags, const Settings &s);
    ~OldArchive();
    OldArchive(const OldArchive &) = delete;
    OldArchive &operator=(const OldArchive &) = delete;

    orba_handle wad() const { return wad_; }
    bool signed_checked() const { return signed_; }
    const std::string &path() const { return path_; }
    const char *option() const { return option_; }

    // The archive's member whose name (same spelling), group (none), size
    // and stored time equal n's, or with s.checksum, or stored times capped
    // by SOURCE_DATE_EPOCH, whose CRC-32 equals the file's (read to tell);
    // the metadata member by its bytes. -1 when there is none.
    int32_t unchanged(const FileNode &n, const Settings &s) const;

    // Member fidx read whole against its size and CRC-32 (into, when not
    // null, receives the bytes); false when that fails.
    bool read_member(orba_fidx fidx, std::string *into) const;

private:
    std::string path_;
    const char *option_;
    orba_handle wad_ = nullptr;
    bool signed_ = false;
};

}  // namespace arcmake
