// SPDX-License-Identifier: BSD-2-Clause
/* Reads of a signed archive that serve only bytes the signature check saw.
 *
 * The blocks' reference is either a table of tags made during a whole-file
 * check, or the block index's verified table of block hashes (SHA-512 cut
 * to 32 bytes, the same blocks), read at open instead of the whole file.
 *
 * While the signature is checked, every 16 KiB block of the signed range
 * (archive bytes ORBA_SIGNED_START .. archive end, blocks counted from
 * ORBA_SIGNED_START) gets a 128-bit keyed tag (block_tag.h) under a key
 * made at random for this open. Afterwards every read of the archive's stream goes
 * through orba_checked_read, which reads the whole blocks that cover the
 * request and checks their tags: a file that changed after the check (a
 * race, or a network or FUSE file that answers differently the second time)
 * gives a read error, never its bytes.
 *
 * Threads: the tag table is read-only once the open has returned, and
 * orba_checked_read keeps no state of its own beyond the block cache the
 * caller passes, so several threads may call it at once on one table as
 * long as each passes its own stream and its own cache (or none). */
#ifndef ORBA_CHECKED_READ_H
#define ORBA_CHECKED_READ_H

#include <cstdint>

#include "block_index.h"
#include "orba/orbavfs.h"
#include "block_tag.h"
#include "siphash.h"

#define ORBA_TAG_BLOCK_SIZE ORBA_INDEX_BLOCK_SIZE

/* What a tag mismatch is reported as, after the reader's "<who>: ". */
#define ORBA_CHANGED_TEXT "archive changed after the signature check"

/* The block references of one open archive, in one allocation from its
 * memory manager: tags, or the block index's hashes. */
/* Aligned as the key that follows it, on 32-bit targets too. */
struct alignas(alignof(orba_block_tag_key)) orba_block_tags {
    const orba_block_tag_key *key; /* the tags' key, after this record, or NULL when hash is set */
    uint32_t end;        /* archive size: the signed range is ORBA_SIGNED_START .. end */
    uint32_t count;      /* blocks, each with a tag or a hash below */
    orba_block_tag *tag; /* count tags after the key, or NULL when hash is set */
    uint8_t *hash;       /* count hashes of ORBA_INDEX_HASH_SIZE bytes after this
                            record (the verified index table), or NULL */
};

/* The last block a checked read held only in part, kept verified so that
 * the next read, which usually starts in it, needs neither to read nor to
 * hash it again. Zero-filled means empty. Owned by one caller at a time. */
struct orba_block_cache {
    uint32_t held;       /* block index + 1; 0 = none */
    uint8_t data[ORBA_TAG_BLOCK_SIZE];
};

/* Results of orba_checked_read. */
enum {
    ORBA_CHECKED_OK = 0,
    ORBA_CHECKED_SEEK_FAILED = -1,  /* also: a range the tags do not cover */
    ORBA_CHECKED_READ_FAILED = -2,
    ORBA_CHECKED_CHANGED = -3,      /* a block's bytes differ from the checked ones */
};

/* Places the archive bytes [pos, pos + len) in dest, read from strm. With
 * tags NULL (no signature was checked) this is a plain seek and read;
 * otherwise the covering blocks are read whole (those in cache taken from
 * it; a run of blocks the range covers whole in one read, straight into
 * dest) and checked, and a mismatch gives ORBA_CHECKED_CHANGED, logged as
 * "<who>: " ORBA_CHANGED_TEXT at error level unless who is NULL. cache may
 * be NULL. Returns ORBA_CHECKED_*; dest may hold garbage after a
 * failure. Never reads the stream outside the covering blocks, never writes
 * outside dest[0 .. len) and the cache, leaves the stream at an unspecified
 * position. */
int orba_checked_read(const orba_block_tags *tags, orba_iostream *strm, uint32_t pos,
                      uint32_t len, void *dest, const char *who, orba_block_cache *cache);

/* Releases a table made by orba_signature_watch or the index open (NULL is ignored). */
void orba_release_tags(orba_memman *mm, orba_block_tags *tags);

/* The open's side: watches the stream from the first read on. Before the
 * signature check it hashes the bytes the open reads inside the signed
 * range (the texts, main header, comment block and directory header); during
 * the check it reads the stream in whole blocks, tags each and holds the
 * bytes read earlier against what the check saw. Lives on the open's stack. */
class orba_signature_watch {
public:
    explicit orba_signature_watch(orba_iostream *strm);
    orba_signature_watch(const orba_signature_watch &) = delete;
    orba_signature_watch &operator=(const orba_signature_watch &) = delete;
    ~orba_signature_watch();

    /* The stream the open reads through: the caller's stream, watched. */
    orba_iostream *stream() { return &watched_; }

    /* False when no random key could be made for this open. */
    bool has_key() const { return haveKey_; }
    /* Before the check: allocates the table for an archive of end bytes
     * (ORBA_SIGNED_START < end <= 2^31 - 1) through mm; from then on the
     * watched stream serves whole blocks. False when there is no key or the
     * allocation fails (nothing is kept). */
    bool begin_check(orba_memman *mm, uint32_t end);
    /* After a successful check: true when every block was tagged and every
     * byte the open read before the check equals what the check read. */
    bool check_complete() const;
    /* Hands the table to the caller (who releases it with orba_release_tags);
     * the watched stream fails every call from then on. */
    orba_block_tags *take_tags();
    /* Instead of the check: true when every byte the open read so far equals
     * what checked reads through index (a block-hash table) and strm give;
     * the watched stream fails every call from then on. */
    bool check_against(const orba_block_tags *index, orba_iostream *strm);

private:
    struct Span {                   /* bytes the open read before the check */
        uint32_t pos, len;
        orba_siphash_state before;  /* of the bytes as the open read them */
        orba_siphash_state seen;    /* of the same bytes as the check read them */
        uint32_t seenLen;
    };

    static int32_t seek_cb(orba_iostream *s, int32_t pos);
    static int32_t read_cb(orba_iostream *s, void *buf, int32_t len);
    bool capture(const uint8_t *p, uint32_t len);
    bool serve(uint8_t *dst, uint32_t len);
    bool load_block(uint32_t b);
    void compare_spans(uint32_t blockPos, const uint8_t *p, uint32_t n);

    orba_iostream *strm_;
    orba_iostream watched_;
    orba_siphash_key key_{};        /* the spans' key; also seeds the tags' key */
    bool haveKey_ = false;
    bool closed_ = false;           /* the table was handed on: no more reads */
    orba_memman *mm_ = nullptr;
    orba_block_tags *tags_ = nullptr;
    int64_t pos_ = 0;               /* position the open's next read starts at */
    int64_t under_ = -1;            /* position of the caller's stream, -1 unknown */
    bool failed_ = false;           /* a span could not be kept or did not match */
    uint32_t recorded_ = 0;         /* blocks tagged */
    uint32_t held_ = UINT32_MAX;    /* block in buf_ */
    uint32_t heldLen_ = 0;
    Span spans_[4];
    uint32_t spanCount_ = 0;
    uint8_t buf_[ORBA_TAG_BLOCK_SIZE];
};

#endif
