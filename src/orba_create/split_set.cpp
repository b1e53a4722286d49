// SPDX-License-Identifier: BSD-2-Clause
// The cuts of a set of archives. A member's chunk records take at most its
// size and 4 bytes (the CRC) per chunk, a stored chunk being the largest
// record; its directory entries at most the file entry, a chunk entry per
// chunk and its whole name; the head at most its fixed fields and the
// texts. The directory's bound gets a margin for its framing, in case its
// tables do not compress.
#include "split_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "orba/orbawrite.h"

namespace arcmake {

namespace {

constexpr uint64_t kChunkAreaEnd = 0x6FFFFFFF;  // the last byte a record may take

uint64_t chunks_of(uint64_t size) { return (size + ORBAWR_CHUNK_SIZE - 1) / ORBAWR_CHUNK_SIZE; }

// The scanned size, within the member limit (a larger file is refused
// when it is opened, with the usual message).
uint64_t member_size(const FileNode &n) {
    return uint64_t(std::clamp<int64_t>(n.size, 0, kMaxFileSize));
}

uint64_t records_bound(const FileNode &n) { return member_size(n) + 4 * chunks_of(member_size(n)); }

uint64_t directory_entry_bound(const FileNode &n) {
    return ORBAWR_FILE_ENTRY_SIZE + ORBAWR_CHUNK_ENTRY_SIZE * chunks_of(member_size(n)) +
           ((n.member_name.size() + 1 + 3) & ~size_t{3}) + 4;
}

// The directory's header and a margin for tables that are stored as they
// are, around the entries' bound.
uint64_t directory_bound(uint64_t entries) { return 16 + 4096 + entries + entries / 16; }

uint64_t head_bound(const Settings &s) {
    auto len = [](const std::optional<std::string> &t) { return t ? uint64_t(t->size()) : 0; };
    return 256 + len(s.author) + len(s.title) + len(s.comment);
}

// The most an archive may end at for its file (and a block index after
// it) to stay below the split size.
uint64_t archive_budget(const Settings &s) {
    const uint64_t size = *s.split_size;
    if (!s.block_index) return size;
    const uint64_t index = 128 + 32 * (size / 16384 + 1);
    return size > index ? size - index : 0;
}

}  // namespace

uint64_t parse_split_size(const char *text) {
    uint64_t v = 0;
    const char *p = text;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        const uint64_t d = uint64_t(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    unsigned shift = 0;
    if (*p == 'K') shift = 10;
    if (*p == 'M') shift = 20;
    if (*p == 'G') shift = 30;
    if (shift != 0) p++;
    if (*p != '\0') return 0;
    if (v > (UINT64_MAX >> shift)) return 0;
    return v << shift;
}

std::string part_name(const std::string &out, unsigned n) {
    char num[16];
    std::snprintf(num, sizeof num, ".%03u.orba", n);
    return out.substr(0, out.size() - 5) + num;
}

std::vector<size_t> cut_parts(const std::vector<FileNode> &nodes, const Settings &s) {
    const uint64_t head = head_bound(s);
    const uint64_t budget = archive_budget(s);
    std::vector<size_t> starts{0};
    uint64_t records = 0;
    uint64_t entries = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        const uint64_t rec = records_bound(nodes[i]);
        const uint64_t dir = directory_entry_bound(nodes[i]);
        // A part's first member always goes in: alone it is within the
        // format's limits, and above the split size it keeps its part.
        const bool fits = i == starts.back() ||
                          (head + records + rec <= kChunkAreaEnd && entries + dir <= ORBAWR_MAX_DIR_SIZE &&
                           head + records + rec + directory_bound(entries + dir) < budget);
        if (!fits) {
            starts.push_back(i);
            records = entries = 0;
        }
        records += rec;
        entries += dir;
    }
    return starts;
}

void exclude_existing_parts(const std::string &out, std::vector<FileId> &excluded) {
    for (unsigned n = 2;; n++) {
        struct stat st{};
        if (lstat(part_name(out, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        excluded.push_back(FileId{st.st_dev, st.st_ino});
    }
}

void remove_stale_parts(const std::string &out, unsigned count) {
    for (unsigned n = count + 1;; n++) {
        const std::string name = part_name(out, n);
        struct stat st{};
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (unlink(name.c_str()) != 0)
            std::fprintf(stderr, "WARNING: cannot remove \"%s\" of an older set\n", name.c_str());
    }
}

}  // namespace arcmake
