// SPDX-License-Identifier: BSD-2-Clause
// --update-from: the check of the older archive and the choice of the
// members whose records are copied.
#include "update.h"

#include "chunk_records.h"

namespace arcmake {

namespace {

// A block index would leave the check of each block to its read: the whole
// file is checked at the open instead.
constexpr uint32_t kOpenFlags = ORBA_OPEN_FULL_CHECK;

}  // namespace

UpdateBase::UpdateBase(const std::string &path, const Settings &s) : old_(path, "--update-from", kOpenFlags, s) {
    if (old_.signed_checked()) return;
    const QuietReader quiet;
    const orba_handle wad = old_.wad();
    std::vector<orba_cli::RecordSource> sources;
    const orba_uint count = orba_get_archive_file_count(wad);
    sources.reserve(count);
    for (orba_uint i = 0; i < count; i++) {
        const int32_t chunks = orba_get_file_chunk_count(wad, static_cast<orba_fidx>(i));
        ARCMAKE_ASSERT(chunks >= 0);
        sources.push_back({wad, false, static_cast<orba_fidx>(i), static_cast<orba_uint>(chunks)});
    }
    orba_cli::walk_records(sources, false, [](const orba_cli::RecordJob &) {}, [&](size_t i) {
        fatal("FATAL: \"--update-from\" archive \"%s\": member \"%s\" is damaged\n", path.c_str(),
              orba_get_file_name(wad, static_cast<orba_fidx>(i)));
    });
}

size_t UpdateBase::select(std::vector<FileNode> &nodes, const Settings &s) const {
    size_t reused = 0;
    for (FileNode &n : nodes) {
        n.old_member = old_.unchanged(n, s);
        if (n.old_member >= 0) reused++;
    }
    return reused;
}

}  // namespace arcmake
