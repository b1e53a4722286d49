// SPDX-License-Identifier: BSD-2-Clause
// --update-from: the check of the older archive and the choice of the
// members whose records are copied.
#include "update.h"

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
    first_record_.reserve(count);
    size_t records = 0;
    for (orba_uint i = 0; i < count; i++) {
        const int32_t chunks = orba_get_file_chunk_count(wad, static_cast<orba_fidx>(i));
        ARCMAKE_ASSERT(chunks >= 0);
        sources.push_back({wad, false, static_cast<orba_fidx>(i), static_cast<orba_uint>(chunks)});
        first_record_.push_back(records);
        records += static_cast<size_t>(chunks);
    }
    record_crcs_.resize(records);
    orba_cli::walk_records(
        sources, false, s.threads > 1 ? s.threads : 0,
        [&](const orba_cli::RecordJob &j) {
            if (j.has_record) record_crcs_[first_record_[j.member] + j.k] = orba_cli::record_crc(j);
        },
        [&](size_t i) {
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

void UpdateBase::read(orba_fidx fidx, orba_uint k, orba_cli::ChunkRecord &r) const {
    orba_cli::read_plain_record(old_.wad(), fidx, k, r);
}

void UpdateBase::verify(orba_fidx fidx, orba_uint k, orba_cli::ChunkRecord &r) const {
    r.ok = r.ok && orba_cli::record_crc(r) == record_crcs_[first_record_[fidx] + k];
}

}  // namespace arcmake
