// SPDX-License-Identifier: BSD-2-Clause
// Checks of the unpacked directory and the in-place fill-in of the fields
// the reader computes: chunk offsets and sizes, FAT successors, decoded name
// offsets, name hashes, the duplicate-name check and the hash-bucket chains.
#include <algorithm>
#include <cstring>

#include "text.h"
#include "vfs_internal.h"

namespace {

constexpr uint64_t kCounts = ORBA_DIR_COUNTS_SIZE;
constexpr uint64_t kChunkEntry = ORBA_CHUNK_ENTRY_SIZE;
constexpr uint64_t kFileEntry = ORBA_FILE_ENTRY_SIZE;
constexpr uint64_t kFatEntry = sizeof(orba_uint);

int parse_error(const char *msg) {
    ORBA_LOG(ORBA_LOG_ERROR, "%s", msg);
    return -1;
}

// Length of the text at ofs in the name table, looking at no more than
// limit + 1 bytes (the reader's 4 zero bytes end every scan).
uint32_t text_len(const orba_archive *wad, uint32_t ofs, uint32_t limit) {
    return uint32_t(strnlen(wad->names + ofs, size_t(limit) + 1));
}

// The bytes after the terminator of a text of len bytes at the 4-aligned
// offset ofs, up to the next multiple of 4, must be zero. They lie within
// the name table or the 4 zero bytes after the directory.
bool zero_filled(const orba_archive *wad, uint32_t ofs, uint32_t len) {
    for (uint32_t i = len + 1; i % 4 != 0; i++)
        if (wad->names[ofs + i] != 0) return false;
    return true;
}

bool valid_file_name(const orba_archive *wad, uint32_t ofs) {
    const char *name = wad->names + ofs;
    const uint32_t len = text_len(wad, ofs, ORBA_MAX_NAME_LEN);
    return orba_is_valid_member_name_len(name, len) && zero_filled(wad, ofs, len);
}

bool valid_group_name(const orba_archive *wad, uint32_t ofs) {
    const uint32_t len = text_len(wad, ofs, ORBA_MAX_NAME_LEN);
    if (len > ORBA_MAX_NAME_LEN) return false;
    return zero_filled(wad, ofs, len) && orba_is_valid_group_name(wad->names + ofs);
}

// Which files repeat the name of an earlier file (case-insensitive), found
// once by sorting instead of scanning a bucket chain per file: a crafted
// directory can put every name in one bucket, even under one full hash, and
// the chain scan would make the open quadratic in the file count.
struct NameMarks {
    orba_memman *mm = nullptr;
    void *block = nullptr;           // the sort keys twice, the hashes, then the bits
    const orba_uint *hash = nullptr; // name hash per file index, where the name is valid
    const uint8_t *dup = nullptr;    // one bit per file index
    const uint8_t *valid = nullptr;  // one bit per file index: offset and name passed
    NameMarks() = default;
    NameMarks(const NameMarks &) = delete;
    NameMarks &operator=(const NameMarks &) = delete;
    ~NameMarks() { xfree(mm, block); }
    bool built() const { return dup != nullptr; }
    bool is_dup(orba_fidx f) const { return (dup[f >> 3] >> (f & 7)) & 1; }
    bool is_valid(orba_fidx f) const { return (valid[f >> 3] >> (f & 7)) & 1; }
};

struct NameKey {
    orba_uint hash;
    orba_fidx fidx;
    orba_uint ofs;  // decoded name offset
};

// Orders two valid names by their folded code points; 0 exactly when
// orba_str_equ_ci finds them equal (valid names hold no invalid sequence
// and no code point 0 before their terminator). The common byte prefix is
// skipped first, back to the start of the sequence where the bytes differ:
// names that share one hash may share long prefixes.
int compare_folded(const char *a, const char *b) {
    size_t k = 0;
    while (a[k] == b[k] && a[k] != 0) k++;
    if (a[k] == b[k]) return 0;
    auto continuation = [](char c) { return (uint8_t(c) & 0xC0) == 0x80; };
    while (k > 0 && (continuation(a[k]) || continuation(b[k]))) k--;
    a += k;
    b += k;
    for (;;) {
        const uint32_t ca = orba_uni_tolower(orba_utf_decode(&a));
        const uint32_t cb = orba_uni_tolower(orba_utf_decode(&b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// Orders keys[0..m) by hash, keeping the order of equal hashes (file index
// order, as they were made): four stable counting passes of one byte
// through tmp, linear in the file count whatever the hashes are.
NameKey *sort_by_hash(NameKey *keys, NameKey *tmp, orba_uint m) {
    constexpr unsigned kBits = 8, kPasses = 4, kSize = 1u << kBits;
    orba_uint count[kPasses][kSize] = {};
    for (orba_uint i = 0; i < m; i++)
        for (unsigned p = 0; p < kPasses; p++) count[p][(keys[i].hash >> (p * kBits)) & (kSize - 1)]++;
    for (unsigned p = 0; p < kPasses; p++) {
        orba_uint sum = 0;
        for (orba_uint &c : count[p]) {
            const orba_uint n = c;
            c = sum;
            sum += n;
        }
        for (orba_uint i = 0; i < m; i++)
            tmp[count[p][(keys[i].hash >> (p * kBits)) & (kSize - 1)]++] = keys[i];
        std::swap(keys, tmp);
    }
    return keys;
}

// Builds the marks when file `done` (already decoded and checked) is the
// first to reach the name check. Files whose offset or name is bad take no
// part: the ordered walk stops at such a file before any later file is
// checked, so they can neither be nor have duplicates that matter. Their
// offsets are only range-checked here, never followed. The offsets are the
// ones the walk decodes, so the walk takes each later file's name check
// from the valid bits.
int build_name_marks(orba_archive *wad, orba_fidx done, NameMarks &marks) {
    const orba_uint n = wad->fileCount;
    const uint64_t keyBytes = uint64_t(n) * sizeof(NameKey);
    const uint64_t hashBytes = uint64_t(n) * sizeof(orba_uint);
    const uint64_t bitBytes = (n + 7) / 8;
    const uint64_t total = 2 * keyBytes + hashBytes + 2 * bitBytes;  // n < 2^24: well below the limit
    marks.mm = wad->mm;
    marks.block = xalloc(wad->mm, uint32_t(total));
    if (!marks.block) {
        parse_error("cannot allocate memory for name check");
        return -2;
    }
    auto *keys = static_cast<NameKey *>(marks.block);
    auto *tmp = keys + n;
    auto *hash = reinterpret_cast<orba_uint *>(static_cast<uint8_t *>(marks.block) + 2 * keyBytes);
    uint8_t *dup = reinterpret_cast<uint8_t *>(hash + n);
    uint8_t *valid = dup + bitBytes;
    std::memset(dup, 0, 2 * bitBytes);

    const bool delta = (wad->hdrFlags & ORBA_HDR_FLAG_DELTA_NAMES) != 0;
    orba_uint m = 0;
    orba_uint ofs = 0;
    for (orba_fidx f = 0; f < n; f++) {
        const orba_uint stored = wad->files[f].nameOfs;
        ofs = (f <= done || !delta) ? stored : ofs + stored;  // wraps as the walk does
        if (ofs >= wad->namesSize || ofs < 4 || ofs % 4 != 0 ||
            (f != done && !valid_file_name(wad, ofs)))
            continue;
        valid[f >> 3] |= uint8_t(1u << (f & 7));
        keys[m++] = {0, f, ofs};
    }
    // The hashes two names at a time.
    for (orba_uint i = 0; i + 1 < m; i += 2) {
        uint32_t h[2];
        orba_name_hash_pair(wad->names + keys[i].ofs, wad->names + keys[i + 1].ofs, h);
        keys[i].hash = hash[keys[i].fidx] = h[0];
        keys[i + 1].hash = hash[keys[i + 1].fidx] = h[1];
    }
    if (m % 2) keys[m - 1].hash = hash[keys[m - 1].fidx] = orba_name_hash(wad->names + keys[m - 1].ofs);

    // By hash, then by name within each run of equal hashes (almost always
    // a single file), then by file index: equal names end up adjacent with
    // the earliest file first.
    keys = sort_by_hash(keys, tmp, m);
    const char *names = wad->names;
    auto byName = [names](const NameKey &a, const NameKey &b) {
        const int c = a.ofs == b.ofs ? 0 : compare_folded(names + a.ofs, names + b.ofs);
        return c != 0 ? c < 0 : a.fidx < b.fidx;
    };
    for (orba_uint i = 0; i < m;) {
        orba_uint end = i + 1;
        while (end < m && keys[end].hash == keys[i].hash) end++;
        if (end - i > 1) {
            std::sort(keys + i, keys + end, byName);
            for (orba_uint j = i + 1; j < end; j++) {
                const NameKey &prev = keys[j - 1];
                if (prev.ofs == keys[j].ofs ||
                    compare_folded(names + prev.ofs, names + keys[j].ofs) == 0)
                    dup[keys[j].fidx >> 3] |= uint8_t(1u << (keys[j].fidx & 7));
            }
        }
        i = end;
    }
    marks.hash = hash;
    marks.dup = dup;
    marks.valid = valid;
    return 0;
}

// Sets the name hash of file fidx, rejects a name already present under the
// case-insensitive comparison, and puts the file at the head of its bucket.
// The file's name passed the checks the marks were built with, at the same
// offset, so its hash is among theirs.
int insert_name(orba_archive *wad, orba_fidx fidx, NameMarks &marks) {
    if (!marks.built())
        if (const int r = build_name_marks(wad, fidx, marks)) return r;
    orba_file &f = wad->files[fidx];
    const char *name = wad->names + f.nameOfs;
    f.hash = marks.hash[fidx];
    if (marks.is_dup(fidx)) {
        ORBA_LOG(ORBA_LOG_ERROR, "duplicate file name (%s)", name);
        return -1;
    }
    orba_uint &head = wad->buckets[f.hash & (ORBA_HASH_BUCKETS - 1)];
    f.next = head;
    head = fidx;
    return 0;
}

// Running state of the chunk walk, carried from file to file.
struct Walk {
    orba_uint cofs;       // offset of the next chunk record
    orba_uint nextChunk;  // without the FAT: the next chunk index
};

// Assigns offsets and sizes to the chunks of file fidx.
int walk_chunks(orba_archive *wad, orba_fidx fidx, Walk &w) {
    orba_file &f = wad->files[fidx];
    const bool fat = orba_has_fat(wad);
    if (!fat) f.firstChunk = w.nextChunk;
    orba_uint c = f.firstChunk;
    orba_uint left = f.size;
    for (orba_uint k = 0; k < f.chunkCount; k++) {
        if (left == 0) return parse_error("invalid file data (out of chunks)");
        if (c >= wad->chunkCount) return parse_error("invalid file data (chunks)");
        orba_chunk &ch = wad->chunks[c];
        if (ch.ofs != ORBA_NO_CHUNK) return parse_error("invalid file data (chunks, oops)");
        if (w.cofs >= wad->dirofs) {
            ORBA_LOG(ORBA_LOG_ERROR,
                     "invalid file data (chunk offset); fidx=%u; cofs=0x%08x; dofs=0x%08x", fidx,
                     w.cofs, wad->dirofs);
            return -1;
        }
        ch.ofs = w.cofs;
        if (left > ORBA_CHUNK_SIZE) {
            ch.upksize = 0xFFFF;
            left -= ORBA_CHUNK_SIZE;
        } else {
            ch.upksize = uint16_t(left - 1);
            left = 0;
        }
        // cofs < dirofs < 2^31 and a record is at most 65540 bytes: no wrap.
        w.cofs += chunk_record_size(ch);
        if (w.cofs > wad->dirofs) {
            ORBA_LOG(ORBA_LOG_ERROR,
                     "invalid file data (chunk offset 1); fidx=%u/%u; cofs=0x%08x; dofs=0x%08x",
                     fidx, wad->fileCount, w.cofs, wad->dirofs);
            return -1;
        }
        c = fat ? wad->fat[c] : c + 1;
    }
    if (!fat) {
        w.nextChunk = c;
    } else if (f.chunkCount > 0 && c != ORBA_NO_CHUNK) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid file data (extra chunk); cofs=0x%08x; dofs=0x%08x",
                 w.cofs, wad->dirofs);
        return -1;
    }
    return 0;
}

int check_file(orba_archive *wad, orba_fidx fidx, Walk &w, NameMarks &marks) {
    orba_file &f = wad->files[fidx];
    const bool fat = orba_has_fat(wad);
    bool firstChunkOk;
    if (!fat)
        firstChunkOk = f.firstChunk == 0;
    else
        firstChunkOk = f.chunkCount ? f.firstChunk < wad->chunkCount : f.firstChunk == 0;
    if (f.hash != 0 || f.next != 0 || !firstChunkOk)
        return parse_error("invalid file data (zero fields are non-zero)");

    if ((wad->hdrFlags & ORBA_HDR_FLAG_DELTA_NAMES) && fidx > 0)
        f.nameOfs += wad->files[fidx - 1].nameOfs;

    if (f.chunkCount == 0 && f.size != 0) return parse_error("invalid file data (file size, !0)");
    if (f.chunkCount != 0 && f.size == 0) return parse_error("invalid file data (file size, 0)");
    if (f.chunkCount != 0 && f.size > 0x7FFFFFFFu)
        return parse_error("invalid file data (name offset)");

    if (f.nameOfs >= wad->namesSize) return parse_error("invalid file data (name offset)");
    if (f.nameOfs < 4 || f.nameOfs % 4 != 0) return parse_error("invalid file data (name align)");
    if (marks.built() ? !marks.is_valid(fidx) : !valid_file_name(wad, f.nameOfs)) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid file data (file name) (%s)", wad->names + f.nameOfs);
        return -1;
    }
    if (f.groupOfs >= wad->namesSize) return parse_error("invalid file data (group name offset)");
    if (f.groupOfs % 4 != 0) return parse_error("invalid file data (group name align)");
    if (!valid_group_name(wad, f.groupOfs)) return parse_error("invalid file data (group name)");

    if (const int r = insert_name(wad, fidx, marks)) return r;
    return walk_chunks(wad, fidx, w);
}

}  // namespace

int orba::parse_dir_tables(orba_archive *wad) {
    const uint64_t U = wad->dirSize;
    const uint64_t CC = wad->chunkCount;
    if (CC > ORBA_MAX_CHUNKS || kChunkEntry * CC >= U || kChunkEntry * CC >= U - kCounts) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid chunk count (%u)", wad->chunkCount);
        return -1;
    }
    ORBA_LOG(ORBA_LOG_DEBUG, "chunk count: %u", wad->chunkCount);

    wad->chunks = reinterpret_cast<orba_chunk *>(wad->dir + kCounts);
    for (orba_uint i = 0; i < wad->chunkCount; i++) {
        orba_chunk &c = wad->chunks[i];
        if (c.ofs != 0 || c.upksize != 0) {
            ORBA_LOG(ORBA_LOG_ERROR, "invalid chunk data (0; idx=%u): ofs=%u; upksize=%u", i, c.ofs,
                     unsigned(c.upksize));
            return -1;
        }
        c.ofs = ORBA_NO_CHUNK;
    }

    const uint64_t afterChunks = U - (kCounts + kChunkEntry * CC);
    if (afterChunks < 48) return parse_error("invalid directory data (files, 0)");
    const uint64_t FC = wad->fileCount;
    if (FC > ORBA_MAX_FILES || kFileEntry * FC >= afterChunks) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid file count (%u)", wad->fileCount);
        return -1;
    }
    ORBA_LOG(ORBA_LOG_DEBUG, "file count: %u", wad->fileCount);
    wad->files = reinterpret_cast<orba_file *>(wad->dir + kCounts + kChunkEntry * CC);
    uint64_t rest = afterChunks - kFileEntry * FC;
    uint8_t *after = wad->dir + kCounts + kChunkEntry * CC + kFileEntry * FC;

    if (wad->hdrFlags & ORBA_HDR_FLAG_FAT) {
        if (rest < kFatEntry * CC + 4) return parse_error("truncated FAT table");
        ORBA_LOG(ORBA_LOG_DEBUG, "fat size: %u entries", wad->chunkCount);
        wad->fat = reinterpret_cast<orba_uint *>(after);
        // Deltas against a running base; 0 means no successor and resets it.
        orba_uint base = 0;
        for (orba_uint i = 0; i < wad->chunkCount; i++) {
            const orba_uint v = wad->fat[i];
            if (v == ORBA_FAT_END) {
                wad->fat[i] = ORBA_NO_CHUNK;
                base = 0;
                continue;
            }
            const orba_uint succ = base + v;
            if (succ >= wad->chunkCount) return parse_error("corrupted FAT table");
            wad->fat[i] = succ;
            base = succ;
        }
        after += kFatEntry * CC;
        rest -= kFatEntry * CC;
    }

    if (rest <= 3) return parse_error("invalid directory data (names, 0)");
    if (rest > ORBA_MAX_NAMES_SIZE || rest % 4 != 0) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid names size (%u)", unsigned(rest));
        return -1;
    }
    wad->names = reinterpret_cast<const char *>(after);
    wad->namesSize = orba_uint(rest);
    ORBA_LOG(ORBA_LOG_DEBUG, "name table size: %u", wad->namesSize);
    return 0;
}

int orba::parse_dir_files(orba_archive *wad, orba_uint firstRecordOfs) {
    Walk w{firstRecordOfs, 0};
    NameMarks marks;  // released on every return
    for (orba_fidx f = 0; f < wad->fileCount; f++)
        if (const int r = check_file(wad, f, w, marks)) return r;
    if (orba_has_fat(wad)) {
        for (orba_uint i = 0; i < wad->chunkCount; i++)
            if (wad->chunks[i].ofs == ORBA_NO_CHUNK) return parse_error("orphaned chunk found");
    } else if (w.cofs != wad->dirofs) {
        ORBA_LOG(ORBA_LOG_ERROR, "invalid file data (extra chunk); cofs=0x%08x; dofs=0x%08x",
                 w.cofs, wad->dirofs);
        return -1;
    }
    return 0;
}
