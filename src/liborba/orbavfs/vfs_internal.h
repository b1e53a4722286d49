// SPDX-License-Identifier: BSD-2-Clause
/* Internals of the reader: the archive handle, member slots, chunk buffers,
 * memory helpers, logging and assertions. Not part of the public interface;
 * tests include it to look inside a handle. */
#ifndef ORBA_VFS_INTERNAL_H
#define ORBA_VFS_INTERNAL_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "checked_read.h"
#include "format.h"
#include "orba/orbavfs.h"

/* The directory block is used in place as arrays of the records below, so
 * its little-endian fields must read as native integers. */
static_assert(std::endian::native == std::endian::little,
              "the reader works on the directory block in place");

/* ---- logging and assertions -------------------------------------------- */

/* Lets the compiler check the arguments of every message against its format. */
[[gnu::format(printf, 1, 2)]] inline void orba_log_format_check(const char *, ...) {}

#define ORBA_LOG(level, ...)                                                   \
    do {                                                                       \
        if (false) orba_log_format_check(__VA_ARGS__);                         \
        if (orba_log) orba_log((level), __VA_ARGS__);                          \
    } while (0)

enum {
    ORBA_LOG_NOTE = ORBA_LOG_LEVEL_NOTE,
    ORBA_LOG_WARNING = ORBA_LOG_LEVEL_WARNING,
    ORBA_LOG_ERROR = ORBA_LOG_LEVEL_ERROR,
    ORBA_LOG_DEBUG = ORBA_LOG_LEVEL_DEBUG
};

/* ---- error reasons ----------------------------------------------------- */

/* The reason of a handle's or a read context's last failed call. */
struct orba_error_state {
    int32_t code;           /* ORBA_ERR_... */
    char message[192];      /* formatted as logged; "" for none */
};

namespace orba {
/* Keeps code and the formatted message in *err (NULL: nothing). */
[[gnu::format(printf, 3, 4)]] void note_error(orba_error_state *err, int32_t code,
                                              const char *fmt, ...);
}  // namespace orba

/* Logs a failure at error level, as ever, and keeps it as err's reason. */
#define ORBA_FAIL(err, code, ...)                                              \
    do {                                                                       \
        ORBA_LOG(ORBA_LOG_ERROR, __VA_ARGS__);                                 \
        orba::note_error((err), (code), __VA_ARGS__);                          \
    } while (0)

/* Reports through orba_assertion_failed (base name of file, line, function,
 * condition) and stops the process. */
[[noreturn]] void orba_assert_fail(const char *file, int line, const char *func,
                                   const char *cond);

#define ORBA_ASSERT(cond)                                                      \
    ((cond) ? (void)0 : orba_assert_fail(__FILE__, __LINE__, __func__, #cond))

/* ---- memory ------------------------------------------------------------ */

namespace orba {

/* size must be 1..ORBA_MAX_ALLOC_SIZE (asserted). Through mm, or the heap when NULL. */
void *xalloc(orba_memman *mm, uint32_t size);
/* xalloc, zero-filled. */
void *xcalloc(orba_memman *mm, uint32_t size);
/* Releases p (NULL is ignored) and sets the caller's pointer to NULL. */
void xfree(orba_memman *mm, void *p);
template <class T>
inline void xrelease(orba_memman *mm, T *&p) {
    xfree(mm, p);
    p = nullptr;
}

}  // namespace orba

/* ---- directory records (in place in the unpacked directory) ------------ */

/* Chunk table entry. ofs and upksize are 0 in the file; the reader fills
 * them in (0xFFFFFFFF = no offset assigned yet during the parse). */
struct orba_chunk {
    orba_uint ofs;     /* file offset of the chunk record */
    uint16_t upksize;  /* unpacked size - 1 */
    uint16_t pksize;   /* packed size, 0 = stored raw */
};
static_assert(sizeof(orba_chunk) == ORBA_CHUNK_ENTRY_SIZE);

/* File table entry. hash and next are 0 in the file; nameOfs is decoded to
 * an absolute offset; firstChunk is computed when there is no FAT. The time
 * is split so that the record needs only 4-byte alignment. */
struct orba_file {
    orba_uint firstChunk;
    orba_uint hash;        /* name hash */
    orba_uint next;        /* next file index in the hash bucket, or ORBA_NOFIDX */
    orba_uint groupOfs;
    orba_uint mtimeLo;
    orba_uint mtimeHi;
    orba_uint crc;
    orba_uint size;
    orba_uint chunkCount;
    orba_uint nameOfs;
};
static_assert(sizeof(orba_file) == ORBA_FILE_ENTRY_SIZE);
static_assert(offsetof(orba_chunk, pksize) == ORBA_CHUNK_PKSIZE_OFS);
static_assert(offsetof(orba_file, firstChunk) == ORBA_FILE_FIRST_CHUNK_OFS);
static_assert(offsetof(orba_file, groupOfs) == ORBA_FILE_GROUP_OFS);
static_assert(offsetof(orba_file, mtimeLo) == ORBA_FILE_MTIME_OFS);
static_assert(offsetof(orba_file, crc) == ORBA_FILE_CRC_OFS);
static_assert(offsetof(orba_file, size) == ORBA_FILE_SIZE_OFS);
static_assert(offsetof(orba_file, chunkCount) == ORBA_FILE_CHUNK_COUNT_OFS);
static_assert(offsetof(orba_file, nameOfs) == ORBA_FILE_NAME_OFS);

#define ORBA_NO_CHUNK 0xFFFFFFFFu   /* FAT: no successor; chunk: no offset */
#define ORBA_HASH_BUCKETS 1024u

/* ---- chunk cache and member slots --------------------------------------- */

struct orba_chunk_buffer {
    orba_uint cidx_abs;   /* absolute chunk index held */
    orba_uint size;       /* valid bytes, 1..65536; 0 = holds nothing */
    orba_uint stamp;      /* use counter when last used */
    uint8_t data[ORBA_CHUNK_SIZE];
};

struct orba_slot {
    orba_fidx fidx;       /* ORBA_NOFIDX: free */
    orba_uint pos;
    orba_uint bidx;       /* buffer used last */
    orba_uint memoK;      /* FAT walk memo: chunk number within the member ... */
    orba_uint memoCidx;   /* ... and its chunk index; 0xFFFFFFFF = none */
};

/* A block index refused at open (the archive may still open by the
 * whole-file check when the caller allows it). */
#define ORBA_INDEX_TRUNCATED_TEXT "orba_open_archive: truncated block index"
#define ORBA_INDEX_DAMAGED_TEXT "orba_open_archive: damaged block index"
#define ORBA_INDEX_LENGTH_TEXT "orba_open_archive: block index length does not match the archive"
#define ORBA_INDEX_SIGNATURE_TEXT "orba_open_archive: invalid block index signature"
#define ORBA_INDEX_UNSIGNED_TEXT "orba_open_archive: unsigned block index on a signed archive"
#define ORBA_INDEX_CLAIMS_TEXT "orba_open_archive: signed block index on an unsigned archive"
#define ORBA_INDEX_NOMEM_TEXT "orba_open_archive: cannot allocate memory for the block index"
#define ORBA_INDEX_MISMATCH_TEXT "orba_open_archive: archive does not match its block index"

/* Authenticity states. */
enum { ORBA_AUTH_UNSIGNED = 0, ORBA_AUTH_UNVERIFIED = 1, ORBA_AUTH_VERIFIED = 3 };

struct orba_archive {
    orba_iostream *strm;
    orba_memman *mm;          /* NULL: the heap */
    uint32_t openFlags;
    uint32_t hdrFlags;        /* main header flags */
    uint8_t pubkey[ORBA_PUBKEY_SIZE];
    int32_t auth;
    char author[128];
    char title[128];
    char *comment;            /* owned, NUL-terminated; NULL = none */

    uint8_t *dir;             /* unpacked directory, dirSize + 4 bytes */
    orba_uint dirSize;
    orba_chunk *chunks;
    orba_file *files;
    orba_uint *fat;           /* decoded successors; NULL without the FAT */
    const char *names;
    orba_uint namesSize;
    orba_uint chunkCount;
    orba_uint fileCount;
    orba_uint dirofs;
    orba_uint archiveSize;    /* dirofs + 16 + packed directory size */
    orba_uint dataKey;
    orba_uint buckets[ORBA_HASH_BUCKETS];

    orba_slot slots[ORBA_MAX_OPEN_FILES];
    orba_uint lastUsedFD;     /* one above the highest open slot */
    orba_chunk_buffer *buffers[ORBA_MAX_GLOB_BUFFERS];
    orba_uint globBuffers;    /* shared buffers in use; 0 = one private per slot */
    orba_uint useCounter;
    orba_slot fetchMemo;      /* orba_fetch_chunk_record's chain memo (fidx, memo) */
    uint8_t staging[4 + ORBA_CHUNK_SIZE];  /* one chunk record as read */
    orba_block_tags *tags;    /* owned; NULL unless the signature or a block index was checked */
    int32_t checkMode;        /* ORBA_CHECK_*: how the open checked the archive */
    orba_block_cache tagCache;             /* the checked reads' last partly used block */
    orba_error_state error;   /* last failed orba_read, orba_stat, orba_list_dir */
    /* The stream orba_open_path or orba_open_memory made (strm points into
     * it); released with the handle. NULL for a caller's stream. */
    struct orba_owned_stream *owned;
};

/* ---- pieces shared between the source files ----------------------------- */

inline bool orba_has_fat(const orba_archive *wad) { return wad->fat != nullptr; }

namespace orba {

/* Directory parse, steps before the comment (counts and tables) and after
 * it (file checks, chunk walk, final check). 0, or -1 with the reason
 * logged at error level (-2 from parse_dir_files: out of memory). */
int parse_dir_tables(orba_archive *wad);
int parse_dir_files(orba_archive *wad, orba_uint firstRecordOfs);

/* The chunk index of chunk number k of file f, or ORBA_NO_CHUNK when the
 * member has no such chunk. memo (may be NULL) speeds up FAT walks. */
orba_uint member_chunk_index(const orba_archive *wad, const orba_file *f, orba_uint k,
                             orba_slot *memo);

/* Reads the len bytes of chunk cidx's record from strm into dest through the
 * checking layer (orba_checked_read with cache and who): ORBA_CHECKED_*; a
 * position the stream cannot take fails like a failed seek. Reads only the
 * directory tables and tags of wad. */
int fetch_chunk_record(const orba_archive *wad, orba_iostream *strm, orba_block_cache *cache,
                       orba_uint cidx, orba_uint len, void *dest, const char *who);

/* Fetches chunk cidx through strm, staging (4 + 65536 bytes) and cache into b:
 * descrambles, unpacks or copies, checks the CRC-32 unless the archive was
 * opened without. 0, or an ORBA_ERR_ code with the read_chunk message logged
 * and kept in *err (which may be NULL); on failure b
 * is left empty, except after a failed seek, which leaves it as it was. A
 * signed archive whose bytes changed after the signature check fails with
 * "read_chunk: archive changed after the signature check".
 * Reads only the directory tables, tags, key and flags of wad, which nothing
 * changes after the open, so calls with their own strm, staging, cache and b
 * may run on several threads at once. */
int load_chunk(const orba_archive *wad, orba_iostream *strm, uint8_t *staging,
               orba_block_cache *cache, orba_uint cidx, orba_chunk_buffer *b,
               orba_error_state *err);

/* What one open is asked for beyond stream, flags and memory manager. */
struct OpenRequest {
    const uint8_t *signer = nullptr;  /* required public key, or NULL */
    orba_error_state *err = nullptr;  /* receives the reason of a failure */
    /* The library's own stream, when it opens one: its end-of-data flag
     * turns a failed read into ORBA_ERR_TRUNCATED. */
    struct orba_owned_stream *own = nullptr;
};

/* orba_open_archive with the request's extras; the one open of the library. */
orba_handle open_archive(orba_iostream *strm, uint32_t flags, orba_memman *mm,
                         const OpenRequest &req);

/* Releases a stream made by the path and memory opens (NULL is ignored). */
void release_owned_stream(orba_memman *mm, struct orba_owned_stream *s);
/* True when the stream was asked for bytes beyond the end of its data. */
bool owned_stream_hit_end(const struct orba_owned_stream *s);
void set_owned_stream_hit_end(struct orba_owned_stream *s, bool hit);

/* Record length (CRC + payload) of chunk cidx. */
inline orba_uint chunk_record_size(const orba_chunk &c) {
    return 4u + (c.pksize ? c.pksize : orba_uint(c.upksize) + 1u);
}

/* The copy loop of orba_read and orba_pread: copies bytes of member fidx
 * from *pos on into out, at most len of them and never past the member's
 * end, chunk by chunk through buffer(cidx), which returns the chunk's
 * buffer or NULL after reporting why. *pos advances with every byte copied,
 * also before a failure. Returns 0, or -1 with the reason in err; who names
 * the call in the message of a missing chunk. memo speeds up FAT walks. */
template <class Buffer>
int copy_member_bytes(const orba_archive *wad, orba_fidx fidx, orba_uint *pos, uint8_t *out,
                      orba_uint len, orba_slot *memo, orba_error_state *err, const char *who,
                      Buffer &&buffer) {
    const orba_file *f = &wad->files[fidx];
    while (len > 0 && *pos < f->size) {
        const orba_uint p = *pos;
        const orba_uint k = p / ORBA_CHUNK_SIZE;
        const orba_uint cidx = member_chunk_index(wad, f, k, memo);
        if (cidx == ORBA_NO_CHUNK) {
            // Only a member whose chunk count is too small for its size.
            ORBA_FAIL(err, ORBA_ERR_DAMAGED_DIRECTORY, "%s: file %u has no chunk %u", who, fidx, k);
            return -1;
        }
        const orba_chunk_buffer *b = buffer(cidx);
        if (!b) return -1;
        const orba_uint o = p % ORBA_CHUNK_SIZE;
        if (o >= b->size) {  // a chunk shorter than the member's size says
            note_error(err, ORBA_ERR_DAMAGED_DIRECTORY, "chunk %u is shorter than its member", cidx);
            return -1;
        }
        const orba_uint n = std::min(std::min(b->size - o, f->size - p), len);
        std::memcpy(out, b->data + o, n);
        out += n;
        *pos += n;
        len -= n;
    }
    return 0;
}

/* Releases buffer bidx if it exists. */
void release_buffer(orba_archive *wad, orba_uint bidx);

/* Looks for a block index at end, the archive's length, and checks it: the
 * fields, the length against end, the trailer, the table against the
 * header's hash and, with pubkey (the archive's plain public key; NULL for
 * an unsigned archive, whose index must be unsigned), the signature over
 * the index message made of head (the archive's first 100 bytes as read).
 * nullptr with *out NULL when no index follows the archive (no magic at
 * end), nullptr with *out the verified table (for orba_checked_read; the
 * caller releases it with orba_release_tags), or one of the
 * ORBA_INDEX_..._TEXT messages (or an allocation failure's) with nothing
 * kept. Reads strm from end on only. */
const char *read_block_index(orba_iostream *strm, orba_memman *mm, uint32_t end,
                             const uint8_t head[ORBA_SIGNED_START], const uint8_t *pubkey,
                             orba_block_tags **out);

}  // namespace orba

/* The library's internals live in namespace orba, so that a program linking
 * the static library meets no bare name of them; the library's own files
 * and its tests name them unqualified. */
using namespace orba;

#endif
