// SPDX-License-Identifier: BSD-2-Clause
// The metadata member of an archive made with arcmake -P: its name, the
// reserved folder it lives in, and its text (orba(5) describes both), so
// that the writer and both readers follow one rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orba/orbavfs.h"

namespace orba_cli {

// Members whose first name part is this folder belong to the toolset and are
// never shown as files; the metadata member is one of them.
constexpr char kReservedFolder[] = ".orba";
constexpr char kMetadataMember[] = ".orba/meta";

// True for a stored member name in the reserved folder (letters compared
// case-insensitively, as member names compare).
bool in_reserved_folder(const char *name);

// One line of the metadata: a member file's mode, a folder, or a link.
struct MetaEntry {
    enum Kind : char { file = 'F', folder = 'D', link = 'L' };
    Kind kind = file;
    uint16_t mode = 0;   // permission bits, 0777 at most
    std::string name;    // as handed to the writer
    std::string target;  // a link's target, any bytes
};

// The member's text: "orba-meta 1", then a line per entry.
std::string format_metadata(const std::vector<MetaEntry> &entries);

// Reads the text back into out; false (out then empty) when it is not
// metadata of this version or a line is malformed. Lines of an unknown kind
// are skipped, for later versions' additions.
bool parse_metadata(const std::string &text, std::vector<MetaEntry> &out);

// The archive's metadata member read (every chunk and the member's CRC-32
// checked) and parsed into out: none when the archive has no such member,
// bad when it cannot be read or is no metadata (out is then empty).
enum class MetaLoad { none, ok, bad };
MetaLoad load_metadata(orba_handle wad, std::vector<MetaEntry> &out);

}  // namespace orba_cli
