// SPDX-License-Identifier: BSD-2-Clause
// The older archive: its open, its signer and the comparison with the tree.
#include "old_archive.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "orba/orbawrite.h"
#include "reproducible.h"

namespace arcmake {

namespace {

constexpr uint32_t kBufferSize = 1 << 16;

// The CRC-32 of a file of the tree as it would be packed now.
uint32_t file_crc32(const FileNode &n) {
    uint32_t crc = orbawr_crc32_init();
    if (n.data) return orbawr_crc32_final(orbawr_crc32_part(crc, n.data->data(), static_cast<uint32_t>(n.data->size())));
    FILE *in = std::fopen(n.disk_path.c_str(), "rb");
    if (in == nullptr) fatal("FATAL: cannot open file \"%s\"\n", n.disk_path.c_str());
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    size_t got = 0;
    while ((got = std::fread(buf.get(), 1, kBufferSize, in)) > 0) crc = orbawr_crc32_part(crc, buf.get(), static_cast<uint32_t>(got));
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) fatal("FATAL: cannot read file \"%s\"\n", n.disk_path.c_str());
    return orbawr_crc32_final(crc);
}

}  // namespace

OldArchive::OldArchive(const std::string &path, const char *option, uint32_t open_flags, const Settings &s)
    : path_(path), option_(option) {
    const QuietReader quiet;
    char message[256] = {};
    orba_open_options opts{};
    opts.message = message;
    opts.message_size = sizeof message;
    int32_t err = 0;
    wad_ = orba_open_path(path.c_str(), open_flags, &opts, &err);
    if (wad_ == nullptr) fatal("FATAL: cannot open \"%s\" archive \"%s\": %s\n", option, path.c_str(), message);
    signed_ = orba_is_authenticated(wad_) == 1;
    // A signed run vouches for what it takes from the older archive: one
    // signed by another key is refused, as arcmerge refuses such a layer.
    if (s.key_state == kKeySign && signed_) {
        uint8_t own[32];
        uint8_t theirs[32];
        if (orbawr_public_key(s.key, own) != 0) fatal("FATAL: given private key is not good\n");
        if (orba_get_pubkey(wad_, theirs) != ORBA_OK || std::memcmp(own, theirs, 32) != 0)
            fatal("FATAL: \"%s\" archive \"%s\" is signed by another key\n", option, path.c_str());
    }
}

OldArchive::~OldArchive() { orba_close_archive(&wad_); }

bool OldArchive::read_member(orba_fidx fidx, std::string *into) const {
    const orba_fd fd = orba_fopen(wad_, fidx);
    if (fd < 0) return false;
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    uint32_t crc = orba_crc32_init();
    int64_t total = 0;
    bool ok = true;
    for (;;) {
        const int32_t n = orba_read(wad_, fd, buf.get(), static_cast<int32_t>(kBufferSize));
        if (n < 0) ok = false;
        if (n <= 0) break;
        crc = orba_crc32_part(crc, buf.get(), static_cast<uint32_t>(n));
        total += n;
        if (into != nullptr) into->append(buf.get(), static_cast<size_t>(n));
    }
    orba_fclose(wad_, fd);
    return ok && total == orba_get_file_size(wad_, fidx) && orba_crc32_final(crc) == orba_get_fcrc32(wad_, fidx);
}

int32_t OldArchive::unchanged(const FileNode &n, const Settings &s) const {
    const QuietReader quiet;
    const int32_t found = orba_find_file(wad_, n.member_name.c_str());
    if (found < 0) return -1;
    const auto fidx = static_cast<orba_fidx>(found);
    const char *group = orba_get_file_group_name(wad_, fidx);
    if (std::strcmp(orba_get_file_name(wad_, fidx), n.member_name.c_str()) != 0 ||
        (group != nullptr && group[0] != '\0') || orba_get_file_size(wad_, fidx) != n.size)
        return -1;
    bool same = false;
    if (n.data) {
        // The metadata member is made at every run: its bytes decide.
        std::string old;
        same = read_member(fidx, &old) && old == *n.data;
    } else if (s.checksum || s.source_date_epoch) {
        // A time capped by SOURCE_DATE_EPOCH says nothing about a change.
        same = file_crc32(n) == orba_get_fcrc32(wad_, fidx);
    } else {
        same = static_cast<int64_t>(orba_get_ftime(wad_, fidx)) == stored_mtime(s, n.mtime);
    }
    return same ? found : -1;
}

}  // namespace arcmake
