// SPDX-License-Identifier: BSD-2-Clause
// Internal records of the writer: the archive object, members, groups, names,
// chunk runs and chunk-table blocks, plus the helpers the writer's source
// files share (assertions, memory, stream calls).
#ifndef ORBA_WR_INTERNAL_H
#define ORBA_WR_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "orba/orbawrite.h"

// Internal consistency check: reports through orbawr_assertion_failed, then
// stops the process whatever the hook does.
[[noreturn]] void orbawr_assert_fail(const char *file, int line, const char *func,
                                     const char *cond);
#define ORBAWR_ASSERT(cond) \
    ((cond) ? (void)0 : orbawr_assert_fail(__FILE__, __LINE__, __func__, #cond))

// Log through the hook; nothing happens while it is unset.
#define ORBAWR_LOG(level, ...)                             \
    do {                                                   \
        if (orbawr_logf) orbawr_logf((level), __VA_ARGS__); \
    } while (0)

enum : int { WR_NOTE = 0, WR_WARNING = 1, WR_ERROR = 2, WR_DEBUG = 3 };

// Member flags.
enum : uint32_t {
    FI_LZ = 0x01,        // pack with lz_pack
    FI_LITERALS = 0x02,  // pack with lz_pack_literals
    FI_LAZY = 0x04,      // lz_pack with lazy matching
    FI_FAT = 0x08,       // chunks not consecutive
    FI_RAW = 0x10,       // the caller supplies chunk records
    FI_FLUSHED = 0x20,   // accepts no more data
    FI_ENDED = 0x40,     // a short chunk record went out: no more data
};
constexpr uint32_t FI_LEVEL_MASK = FI_LZ | FI_LITERALS | FI_LAZY;

// The member flags of a compression level (below 0 stores every chunk).
inline uint32_t level_flags(int32_t level) {
    if (level < 0) return 0;
    if (level == 0) return FI_LITERALS;
    if (level == 1) return FI_LZ;
    if (level == 2) return FI_LZ | FI_LAZY;
    return FI_LZ | FI_LITERALS | FI_LAZY;
}

constexpr uint32_t WR_CHUNK_BLOCK_ENTRIES = 16380;
constexpr uint32_t WR_HASH_BUCKETS = 1024;
constexpr uint32_t WR_CHUNK_BUF_SIZE = 4 + ORBA_CHUNK_SIZE;  // CRC-32 slot + payload
constexpr uint32_t WR_MAX_FILE_SIZE = 0x7FFFFFF0u;
constexpr uint32_t WR_MAX_MEMBER_CHUNKS = 0x3FFFFFFEu;

struct orbawr_chunk_block {
    uint16_t entry[WR_CHUNK_BLOCK_ENTRIES];  // payload size, 0 = stored
    orbawr_chunk_block *next;
};

// Consecutive chunk indices cstart .. cstart + ccount - 1 of one member.
struct orbawr_chunk_run {
    uint32_t cstart;
    uint32_t ccount;
    orbawr_chunk_run *next;
};

struct orbawr_name_info {
    uint32_t nameofs;  // offset in the name table, set by the finish
    char *name;        // normalized, owned
};

struct orbawr_group_info {
    uint32_t gnameofs;  // offset in the name table, set by the finish
    char *name;         // as first given, owned
    orbawr_group_info *next;
};

struct orbawr_file_info {
    int32_t fd;  // descriptor while open, -1 once registered
    uint32_t usize;
    uint32_t psize;
    uint32_t chunkCount;
    uint32_t hash;
    uint64_t hash2;  // orba_name_hash_seeded under the archive's nameSeed
    uint32_t crc;  // running (packed member) or final (raw member)
    uint64_t mtime;
    orbawr_file_info *hnext;  // next registered member of the same bucket
    orbawr_name_info *fname;
    orbawr_group_info *group;
    orbawr_chunk_run *fatHead;
    orbawr_chunk_run *fatTail;
    uint32_t flags;
    uint32_t wrpos;
    orbawr_file_info *next;  // open list, then registered list
    uint8_t *wrbuf;          // ORBA_CHUNK_SIZE bytes, or null
};

struct orbawr_archive {
    orbawr_memman *mm;
    orbawr_ostream *strm;  // null: the error state
    uint8_t privkey[ORBA_PRIVKEY_SIZE];
    uint32_t sign;
    uint32_t blockIndex;  // append a block index after the directory
    uint8_t pubkey[ORBA_PUBKEY_SIZE];
    orba_main_header hdr;
    orbawr_chunk_block *ctHead;
    orbawr_chunk_block *ctTail;
    orbawr_group_info *groups;
    uint32_t dataKey;
    uint32_t headerKey;
    uint32_t chunkCount;
    // Stream position where the chunk area ends so far (after the comment
    // block and every record written); a record that would take it past
    // ORBA_MAX_CHUNK_AREA_END fails the run at once, as the finish would.
    int64_t areaEnd;
    orbawr_file_info *regHead;
    orbawr_file_info *regTail;
    uint32_t fileCount;
    uint32_t namesSize;
    orbawr_file_info *openHead;
    int32_t lastUsedFD;
    // Registered members by their second name hash (hash2), which names
    // made to share the format's 32-bit name hash do not share. The fixed
    // table serves until the members outnumber its buckets several times;
    // then a larger one is allocated (grownBuckets, grownCount buckets), so
    // that the duplicate check stays a short walk however many members
    // there are. nameSeed (0 until the first member) is derived from the
    // private key, so that it is as secret as the key.
    uint64_t nameSeed;
    orbawr_file_info *buckets[WR_HASH_BUCKETS];
    orbawr_file_info **grownBuckets;
    uint32_t grownCount;
    char author[256];
    char title[256];
    uint8_t cbuf[WR_CHUNK_BUF_SIZE];   // lz_pack output or stored bytes
    uint8_t cbuf2[WR_CHUNK_BUF_SIZE];  // lz_pack_literals output
    // The file orbawr_create_path writes (its stream is strm); kept through
    // the error state, released with the object. NULL for a caller's stream.
    struct orbawr_path_output *owned;
};

namespace orba {

inline bool is_error(const orbawr_archive *wad) { return wad->strm == nullptr; }
inline bool is_live(const orbawr_archive *wad) { return wad && !is_error(wad); }

// Memory through the archive's manager, or the heap when it has none.
void *wr_alloc(orbawr_memman *mm, uint32_t size);
void wr_free(orbawr_memman *mm, void *ptr);
// Zero-filled allocation of 1..0x7FFFFFF0 bytes (asserted).
void *zalloc(orbawr_memman *mm, uint32_t size);
// A zero-filled copy of the NUL-terminated text, or null.
char *wr_strdup(orbawr_memman *mm, const char *text);

// Owns one block of the manager mm (or none): released when the owner goes
// out of scope or is reset, unless take() has handed it on.
template <class T>
class wr_owned {
  public:
    wr_owned(orbawr_memman *mm, T *p) : mm_(mm), p_(p) {}
    wr_owned(orbawr_memman *mm, void *p) : mm_(mm), p_(static_cast<T *>(p)) {}
    wr_owned(const wr_owned &) = delete;
    wr_owned &operator=(const wr_owned &) = delete;
    ~wr_owned() { wr_free(mm_, p_); }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T *take() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset() { wr_free(mm_, take()); }

  private:
    orbawr_memman *mm_;
    T *p_;
};

}  // namespace orba

// Enters the error state: releases everything the archive holds and zeroes
// the object except its memory manager.
void orbawr_free_archive_memory(orbawr_archive *wad);
namespace orba {

// The seed digest of the generator's seeded fills (orbawr_fill_from_seed,
// the reproducible unsigned key): begin, hash bytes, then fill from it.
void seed_hash_begin(orbawr_repro_key &k);
void seed_hash(orbawr_repro_key &k, const void *seed, size_t len);
void fill_from_seed_hash(const orbawr_repro_key &k, void *out, size_t n);

// orbawr_create_path's file: after a successful finish, flush, close and
// rename it into place (0, or ORBAWR_E_CREATE with the file removed); else
// close and remove it. Releases o either way (NULL: 0, nothing happens).
int32_t close_path_output(struct orbawr_path_output *o, bool keep);

// Enters the error state and returns code, for "return fail(wad, -6)".
int32_t wr_fail(orbawr_archive *wad, int32_t code);

// Stream calls that tolerate missing operations (a missing one fails).
bool wr_write(orbawr_ostream *s, const void *buf, uint32_t n);
bool wr_seek(orbawr_ostream *s, int32_t pos);
int32_t wr_tell(orbawr_ostream *s);
// Exactly count bytes, over a read that may return fewer.
bool wr_read(orbawr_ostream *s, void *buf, int32_t count);

// The open member with descriptor fd, or null.
orbawr_file_info *find_opened(const orbawr_archive *wad, int32_t fd);
// Releases one member record with everything it owns.
void free_file_info(orbawr_memman *mm, orbawr_file_info *fi);

}  // namespace orba

// Internal steps shared between the source files.
int32_t orbawr_flush_fi(orbawr_archive *wad, orbawr_file_info *fi);

namespace orba {

// A chunk record made by wr_pack_record: where it lies (the buffer or the
// spare), its payload size and whether that payload is packed.
struct wr_record {
    uint8_t *rec;
    uint32_t payload;
    bool packed;
    uint32_t crc;  // of the data bytes
};
// Packs u (1..65536) data bytes by the level flags into a finished record:
// CRC-32 slot, payload (stored when packing does not pay), scrambled under
// key and the chunk's index. buf and spare hold WR_CHUNK_BUF_SIZE bytes;
// spare is used only when both coders run (may be null otherwise). The one
// place where a chunk's bytes are decided. 0, or ORBAWR_E_NOMEM; touches
// nothing but its arguments.
int32_t wr_pack_record(orbawr_memman *mm, uint32_t key, uint32_t index, uint32_t flags,
                       const uint8_t *d, uint32_t u, uint8_t *buf, uint8_t *spare,
                       wr_record *out);

inline uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace orba

// The library's internals live in namespace orba, so that a program linking
// the static library meets no bare name of them; the library's own files and
// its tests name them unqualified.
using namespace orba;


#endif
