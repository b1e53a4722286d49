/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * orbawrite: the ORBA archive writer.
 *
 * An archive is built on a caller-supplied output stream in one forward pass
 * and a short back-patch of the head:
 *
 *   wad = orbawr_new_archive(mm, strm, author, title, comment, flags, key,
 *                            pubkey, &err);          head and comment
 *   fd  = orbawr_create_file(wad, level, name, group, mtime);
 *   orbawr_write(wad, fd, buf, n); ...              chunks go out as they fill
 *   orbawr_register_file(wad, fd);                  last chunk, file table entry
 *   ...                                             more members, one at a time
 *   orbawr_write_directory(&wad);                   directory, header, signature
 *
 * Conventions:
 *  - Every call returns 0 (or a descriptor, 0 or more) on success, or one of
 *    the negative ORBAWR_E_* codes below.
 *  - Running out of memory, a failed stream write or seek, a size overflow,
 *    a chunk-count overflow and a chunk record that would end the chunk area
 *    past byte 0x6FFFFFFF put the archive into a permanent error state:
 *    all its memory is released at once and every later call returns
 *    ORBAWR_E_ERRORED (-666). orbawr_write_directory or orbawr_free_archive
 *    still has to be called to release the object itself.
 *  - The library never prints: it reports through the hook orbawr_logf, and
 *    internal consistency failures through orbawr_assertion_failed.
 *  - Every allocation goes through the caller's memory manager, or the heap
 *    when none is given. No threads, no global state beyond the hooks.
 *  - The version is ORBA_VERSION_STRING and the other macros of orba/version.h,
 *    which this header includes; orbawr_version_string() gives the linked
 *    library's.
 *  - Threads: an archive object is used by one thread at a time (calls on
 *    different archives may run at once). orbawr_pack_chunk alone is pure
 *    and may run on any number of threads at once, beside the archive's own
 *    thread; see "Chunks packed outside the archive" below.
 */
#ifndef ORBAWRITE_H
#define ORBAWRITE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "orba/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is the library's exported interface; the rest of
 * the library is hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ------------------------------------------------------------------------
 * Result codes. Codes marked (E) put the archive into the error state; the
 * others leave it live and unchanged.
 */
#define ORBAWR_E_BAD_AUTHOR (-1)       /* creation: author refused */
#define ORBAWR_E_BAD_TITLE (-2)        /* creation: title refused */
#define ORBAWR_E_BAD_COMMENT (-3)      /* creation: comment refused */
#define ORBAWR_E_BAD_FLAGS (-4)        /* creation: unknown flag bit */
#define ORBAWR_E_BAD_KEY (-5)          /* creation: no private key, or a weak one */
#define ORBAWR_E_NOMEM (-6)            /* (E) out of memory; also a member name that
                                          cannot be normalized */
#define ORBAWR_E_BAD_NAME (-7)         /* empty member name, or refused by
                                          orbawr_is_valid_file_name */
#define ORBAWR_E_BAD_GROUP (-8)        /* group refused by orbawr_is_valid_group_name */
#define ORBAWR_E_NAMES_ALIGN (-9)      /* name table size not a multiple of 4 */
#define ORBAWR_E_NAMES_SIZE (-10)      /* name table too big, or no member */
#define ORBAWR_E_TOO_MANY_CHUNKS (-11) /* (E when adding a chunk) archive or member */
#define ORBAWR_E_TOO_MANY_FILES (-12)  /* 0xFFFFFF members already */
#define ORBAWR_E_ARCHIVE_TOO_BIG (-13) /* finish: the file would pass its limits;
                                          (E) a chunk record would end the chunk
                                          area past byte 0x6FFFFFFF (logged as
                                          "archive too big", as the finish does) */
#define ORBAWR_E_FILE_TOO_BIG (-14)    /* (E) member above 0x7FFFFFF0 bytes */
#define ORBAWR_E_DUPLICATE (-15)       /* member name already used (case folded) */
#define ORBAWR_E_DIR_TOO_BIG (-16)     /* finish: directory above 64 MiB, or it does
                                          not pack into 0xFFFFFF bytes */
#define ORBAWR_E_BAD_KEY_TEXT (-17)    /* orbawr_z85_decode_key: malformed text */
#define ORBAWR_E_STREAM (-18)          /* (E) seek or write failed; also a write call
                                          with count above 0x7FFFFFF0 or no buffer */
#define ORBAWR_E_NO_SUCH_FD (-19)      /* no open member has this descriptor */
#define ORBAWR_E_WRONG_STATE (-20)     /* member flushed or ended, raw where packed
                                          data is expected or the reverse; a packed
                                          record for another key, index or level, or
                                          after buffered bytes; finish with open
                                          members or chunks out of member order */
#define ORBAWR_E_BAD_PATH (-21)        /* orbawr_check_name: a name with no stored
                                          form (orbawr_create_file takes it as
                                          ORBAWR_E_NOMEM) */
#define ORBAWR_E_NO_RANDOM (-22)       /* orbawr_make_key: the system's random source
                                          failed (a weak seed is never used) */
#define ORBAWR_E_CREATE (-23)          /* orbawr_create_path: the file cannot be
                                          created; the finish: it cannot be closed
                                          or renamed into place */
#define ORBAWR_E_ERRORED (-666)        /* archive null or in the error state;
                                          creation failed after the checks; signing
                                          failed at the finish */
#define ORBAWR_E_INVALID_ARG (-669)    /* null name or archive pointer, bad raw chunk
                                          arguments, a stream without write at the
                                          finish */

/* The stable name of a result code: "ok" for 0, "bad_author", "bad_title",
 * "bad_comment", "bad_flags", "bad_key", "nomem", "bad_name", "bad_group",
 * "names_align", "names_size", "too_many_chunks", "too_many_files",
 * "archive_too_big", "file_too_big", "duplicate", "dir_too_big",
 * "bad_key_text", "stream", "no_such_fd", "wrong_state", "bad_path",
 * "no_random", "create", "errored", "invalid_arg" (the ORBAWR_E_ names in
 * lower case); "unknown" for any other value. Static text. */
const char *orbawr_error_name(int32_t code);

/* Creation flag: write an unsigned archive. */
#define ORBAWR_NEW_DONT_SIGN 0x4000u
/* Creation flag: orbawr_write_directory appends a block index after the
 * directory (orbawr_write_index, signed with the archive's key unless the
 * archive is unsigned). */
#define ORBAWR_NEW_BLOCK_INDEX 0x2000u

#define ORBAWR_CHUNK_ENTRY_SIZE 8
#define ORBAWR_FILE_ENTRY_SIZE 40
/* Member data is cut into chunks of this many bytes (the last one shorter). */
#define ORBAWR_CHUNK_SIZE 65536
/* The unpacked directory's limit (ORBAWR_E_DIR_TOO_BIG above it): 8 bytes,
 * ORBAWR_CHUNK_ENTRY_SIZE per chunk, ORBAWR_FILE_ENTRY_SIZE per member, a
 * FAT when there is one (4 bytes per chunk) and the name table (4 bytes,
 * then every member and group name with its terminator, each rounded up to
 * a multiple of 4). */
#define ORBAWR_MAX_DIR_SIZE 0x4000000
#define ORBAWR_NO_CHUNKS 0xFFFFFFFFu

/* The linked library's version: ORBA_VERSION_NUMBER and ORBA_VERSION_STRING
 * as this library was built (orba/version.h). The text is static. */
uint32_t orbawr_version_number(void);
const char *orbawr_version_string(void);

/* ------------------------------------------------------------------------
 * Caller-supplied interfaces.
 */

/* Output stream, owned by the caller; it must outlive the archive.
 *   seek:  to an absolute position; 0 on success.
 *   tell:  the position, negative on failure; called only by the finish.
 *   read:  bytes read (> 0), 0 or negative at the end or on failure; called
 *          only to sign, so an unsigned archive's stream may leave it NULL.
 *   write: 0 when all count bytes were written. Never called with count 0.
 * A missing operation counts as a failing one. */
typedef struct orbawr_ostream orbawr_ostream;
struct orbawr_ostream {
    int32_t (*seek)(orbawr_ostream *strm, int32_t pos);
    int32_t (*tell)(orbawr_ostream *strm);
    int32_t (*read)(orbawr_ostream *strm, void *buf, int32_t count);
    int32_t (*write)(orbawr_ostream *strm, const void *buf, int32_t count);
    void *udata;
};

/* Memory manager, owned by the caller: alloc returns NULL on failure. Every
 * block of an archive, the object itself included, comes from it and goes
 * back to it; with no manager the process heap is used. */
typedef struct orbawr_memman orbawr_memman;
struct orbawr_memman {
    void *(*alloc)(orbawr_memman *mm, uint32_t size);
    void (*free)(orbawr_memman *mm, void *ptr);
};

typedef struct orbawr_archive orbawr_archive;

/* Hooks (process-wide, NULL by default). level: 0 note, 1 warning, 2 error,
 * 3 debug. The assertion hook is called as (fmt, file, line, function,
 * condition); the process stops afterwards. */
extern void (*orbawr_logf)(int level, const char *fmt, ...);
extern void (*orbawr_assertion_failed)(const char *fmt, ...);

/* ------------------------------------------------------------------------
 * File streams over stdio.
 */

/* A stream over fl, allocated from the process heap; NULL when out of
 * memory. fl must not be NULL (an assertion). tell reports positions above
 * 0x7FFFFFEF as failures. */
orbawr_ostream *orbawr_new_file_stream(FILE *fl);
/* Closes the file and frees the stream: 0, or -1 when fclose failed. */
int32_t orbawr_close_file_stream(orbawr_ostream *strm);
/* Frees the stream only; the file stays open. */
void orbawr_free_file_stream(orbawr_ostream *strm);

/* ------------------------------------------------------------------------
 * Keys.
 */

/* 1 when the 32-byte private key may be used; 0 when NULL or weak. */
int32_t orbawr_is_good_privkey(const uint8_t key[32]);
/* Key text: 45 characters + NUL into out; returns out. */
char *orbawr_z85_encode_key(const uint8_t key[32], char out[46]);
/* 0 and the key; ORBAWR_E_INVALID_ARG for NULL; ORBAWR_E_BAD_KEY_TEXT. */
int32_t orbawr_z85_decode_key(const char *text, uint8_t out[32]);
/* A new private key from the operating system's random source, drawn again
 * until orbawr_is_good_privkey accepts it: 0; ORBAWR_E_INVALID_ARG for
 * NULL; ORBAWR_E_NO_RANDOM when the source fails (key is then zeroed: a key
 * from a weak seed, which the programs refuse to sign with, is never
 * made). Any thread. */
int32_t orbawr_make_key(uint8_t key[32]);
/* The Ed25519 public key of a private key, as orbawr_new_archive derives
 * it: 0; ORBAWR_E_INVALID_ARG for NULL; ORBAWR_E_BAD_KEY (pub zeroed) for a
 * key orbawr_is_good_privkey refuses. Pure; any thread. */
int32_t orbawr_public_key(const uint8_t priv[32], uint8_t pub[32]);

/* ------------------------------------------------------------------------
 * The rules of arcmake's reproducible archives, for every program that
 * packs a tree as arcmake does, so that the same tree, key, level and
 * SOURCE_DATE_EPOCH give the same bytes. All pure; any thread.
 */

/* The order members are packed in: by bytes, ASCII letters compared as
 * lower case, a name before its longer continuations. <0, 0 or >0 as
 * strcmp; NULL sorts before any text. Sort stably by it. */
int32_t orbawr_compare_member_names(const char *a, const char *b);
/* SOURCE_DATE_EPOCH's value: digits only, 0 .. 2^63 - 1. 0 and *epoch;
 * ORBAWR_E_INVALID_ARG for NULL or any other text (*epoch unchanged). */
int32_t orbawr_parse_epoch(const char *text, int64_t *epoch);
/* The time a member stores under an epoch: mtime, but never later than
 * epoch. */
int64_t orbawr_epoch_mtime(int64_t mtime, int64_t epoch);

/* The private key of an unsigned archive under an epoch (its keystream key;
 * an unsigned archive needs one, and without an epoch it is random): a
 * digest of the epoch and of the member list in packing order (the names as
 * given to orbawr_create_file, sizes, stored times), so that the same list
 * gives the same key on every run and machine. Never sign with it.
 *   orbawr_repro_key k;
 *   orbawr_repro_key_begin(&k, epoch);
 *   for each member: orbawr_repro_key_add(&k, name, size, stored_mtime);
 *   orbawr_repro_key_finish(&k, key);
 * The record is plain data owned by the caller. */
typedef struct orbawr_repro_key {
    uint64_t h1, h2;
} orbawr_repro_key;
void orbawr_repro_key_begin(orbawr_repro_key *k, int64_t epoch);
void orbawr_repro_key_add(orbawr_repro_key *k, const char *name, uint64_t size,
                          int64_t stored_mtime);
/* A key orbawr_is_good_privkey accepts; k is not changed. */
void orbawr_repro_key_finish(const orbawr_repro_key *k, uint8_t key[32]);

/* The generator behind those keys and arcmake's random bytes, a variant of
 * ISAAC (256 state words, output handed out as bytes, least significant
 * first). Plain data owned by the caller; not for keys unless seeded from
 * the system's source. */
typedef struct orbawr_prng {
    uint32_t M[256], R[256];
    uint32_t A, B, K;
    uint32_t remaining;  /* bytes of R not yet handed out */
} orbawr_prng;
/* A zeroed state with words[0..255] in M and words[256..258] in A, B and
 * K, then two generation passes. */
void orbawr_prng_seed(orbawr_prng *g, const uint32_t words[259]);
/* The next n bytes into out (nothing for NULL or n 0). */
void orbawr_prng_fill(orbawr_prng *g, void *out, size_t n);
/* n bytes of a generator seeded from the seed bytes alone (folded into its
 * seed words): the same seed gives the same bytes on every run. */
void orbawr_fill_from_seed(const void *seed, size_t seed_len, void *out, size_t n);

/* ------------------------------------------------------------------------
 * The archive.
 */

/* Creates an archive on strm and writes the head (magic, placeholder signature
 * field, public key, author, title, main header placeholder) and the comment
 * block. author and title: at most 127 bytes of single-line text; comment: at
 * most 65535 bytes, tab and line feed allowed; each may be NULL. flags: 0,
 * ORBAWR_NEW_DONT_SIGN, ORBAWR_NEW_BLOCK_INDEX or both. privkey: 32 bytes that
 * orbawr_is_good_privkey accepts.
 * pubkey_out (32 bytes, may be NULL) is zeroed, then receives the derived
 * public key. err (may be NULL) receives 0, the code of the refused argument
 * (ORBAWR_E_ERRORED for a NULL stream, then ORBAWR_E_BAD_KEY,
 * ORBAWR_E_BAD_AUTHOR, ORBAWR_E_BAD_TITLE, ORBAWR_E_BAD_COMMENT,
 * ORBAWR_E_BAD_FLAGS), or ORBAWR_E_ERRORED when an allocation or a stream call
 * failed. Returns the archive, or NULL with nothing left allocated. */
orbawr_archive *orbawr_new_archive(orbawr_memman *mm, orbawr_ostream *strm,
                                   const char *author, const char *title,
                                   const char *comment, uint32_t flags,
                                   const uint8_t *privkey, uint8_t *pubkey_out,
                                   int32_t *err);
/* orbawr_new_archive on a file of the library's own: the archive is written
 * to a new temporary file beside path (path + ".tmp-" and a number,
 * created exclusively), which a successful orbawr_write_directory flushes,
 * closes and renames to path (replacing a file there); any failure, and
 * orbawr_free_archive before the finish, removes it, so a failed run leaves
 * path as it was. err as for orbawr_new_archive, and ORBAWR_E_INVALID_ARG
 * for a NULL path, ORBAWR_E_CREATE when the temporary file cannot be
 * created; a finish that cannot close or rename it returns ORBAWR_E_CREATE.
 * The file stream comes from the process heap. */
orbawr_archive *orbawr_create_path(const char *path, orbawr_memman *mm, const char *author,
                                   const char *title, const char *comment, uint32_t flags,
                                   const uint8_t *privkey, uint8_t *pubkey_out, int32_t *err);
/* Releases the archive (live or in the error state) and sets *wad to NULL;
 * does nothing for NULL. What was written stays in the stream. */
void orbawr_free_archive(orbawr_archive **wad);
/* 1 for NULL or an archive in the error state, else 0. */
int32_t orbawr_is_error(const orbawr_archive *wad);
/* The memory manager; NULL for a NULL or errored archive. */
orbawr_memman *orbawr_get_memman(const orbawr_archive *wad);
/* The output stream; NULL for a NULL or errored archive. */
orbawr_ostream *orbawr_get_outstrm(const orbawr_archive *wad);
/* Makes the directory carry a FAT (on a live archive). Returns wad. */
orbawr_archive *orbawr_force_fat(orbawr_archive *wad);
/* 1 when the directory will carry a FAT: forced, or set because a member's
 * chunks stopped being consecutive. */
int32_t orbawr_is_fat(const orbawr_archive *wad);

/* Member names: 1..255 bytes of single-line text, no leading or trailing
 * "/". Group names: NULL, or at most 255 bytes of single-line text.
 * Comments: NULL, or at most 65535 bytes, tab and line feed allowed. */
int32_t orbawr_is_valid_file_name(const char *name);
int32_t orbawr_is_valid_group_name(const char *name);
int32_t orbawr_is_valid_comment(const char *text);
/* 1 when orbawr_check_dir gives 0. */
int32_t orbawr_is_valid_dir(const orbawr_archive *wad);
/* The directory limits as codes, in this order: NULL ORBAWR_E_INVALID_ARG,
 * errored ORBAWR_E_ERRORED, no member ORBAWR_E_NAMES_SIZE, name table
 * misaligned ORBAWR_E_NAMES_ALIGN, chunks above 0x1FFFFFFF
 * ORBAWR_E_TOO_MANY_CHUNKS, 0x1000000 members or more ORBAWR_E_TOO_MANY_FILES;
 * else 0. */
int32_t orbawr_check_dir(const orbawr_archive *wad);

/* ------------------------------------------------------------------------
 * Members. Any number may be open at once, but the reader finds chunk
 * records by walking the members in registration order: write each member's
 * data with no other member's chunk in between and register the members in
 * the order their data was written. orbawr_write_directory refuses any
 * other order with ORBAWR_E_WRONG_STATE (a forced FAT does not lift this).
 */

/* Whether orbawr_create_file would take name as a member name, and why not,
 * without touching any archive (nothing is allocated, no archive can enter
 * its error state): a program checks its names with this before it
 * registers the first. Returns 0 when the name would be taken, unless a
 * member of the same archive already has the same folded name; folded (when
 * not NULL; 256 bytes, always terminated, empty on a refusal) then receives
 * the stored name under the writer's case folding (that of the reader's
 * orba_str_equ_ci: ASCII, Latin-1, Cyrillic and Latin Extended Additional
 * capitals), so that two names the
 * writer takes are one member name (ORBAWR_E_DUPLICATE) exactly when their
 * folded forms are the same bytes. Otherwise: ORBAWR_E_INVALID_ARG for NULL,
 * ORBAWR_E_BAD_NAME for an empty name or a stored form that
 * orbawr_is_valid_file_name refuses (a character outside the set, above 255
 * bytes), ORBAWR_E_BAD_PATH for a name without a stored form (see
 * orbawr_create_file: "..", control bytes, a final slash, above 4096
 * bytes), which orbawr_create_file answers with the error state. */
int32_t orbawr_check_name(const char *name, char folded[256]);

/* Creates a member. name is normalized: leading "/", "\" and "./" are dropped,
 * "\" becomes "/", repeated slashes collapse; a name that climbs out (".."
 * components), holds control bytes, ends in a slash or is longer than 4096
 * bytes puts the archive into the error state (ORBAWR_E_NOMEM). group may be
 * NULL or empty (no group); groups equal under case folding are one group,
 * spelled as first given. level: below 0 stores every chunk, 0 literal coder,
 * 1 LZ, 2 LZ with lazy matching, 3 and above the smaller of LZ (lazy) and
 * literal coder. Returns a descriptor (large, scattered, >= 0: treat it as
 * opaque), or ORBAWR_E_ERRORED, ORBAWR_E_INVALID_ARG, ORBAWR_E_BAD_GROUP,
 * ORBAWR_E_BAD_NAME, ORBAWR_E_NOMEM, ORBAWR_E_TOO_MANY_FILES,
 * ORBAWR_E_NAMES_SIZE, ORBAWR_E_DUPLICATE. */
int32_t orbawr_create_file(orbawr_archive *wad, int32_t level, const char *name,
                           const char *group, uint64_t mtime);
/* A member whose chunk records the caller supplies with
 * orbawr_write_raw_chunk; crc is the final CRC-32 of its whole data. Same
 * checks and codes as orbawr_create_file. */
int32_t orbawr_create_raw_file(orbawr_archive *wad, const char *name, const char *group,
                               uint32_t crc, uint64_t mtime);
/* Appends count bytes to the member. Every full 65536-byte chunk is packed,
 * checksummed, scrambled and written at once; the rest waits in the member's
 * 64 KiB buffer. count 0 does nothing (buf may then be NULL). 0, or
 * ORBAWR_E_ERRORED, ORBAWR_E_NO_SUCH_FD, ORBAWR_E_WRONG_STATE (flushed, raw or
 * ended member), and (E) ORBAWR_E_STREAM (count above 0x7FFFFFF0, NULL buf,
 * failed write), ORBAWR_E_FILE_TOO_BIG, ORBAWR_E_NOMEM,
 * ORBAWR_E_TOO_MANY_CHUNKS, ORBAWR_E_ARCHIVE_TOO_BIG. */
int32_t orbawr_write(orbawr_archive *wad, int32_t fd, const void *buf, int32_t count);
/* Writes the last partial chunk and fixes the CRC-32; the member stays open
 * but accepts no more data. Flushing twice is harmless. Codes as
 * orbawr_write. */
int32_t orbawr_flush_file(orbawr_archive *wad, int32_t fd);
/* Flushes and adds the member to the file table; fd is then invalid. */
int32_t orbawr_register_file(orbawr_archive *wad, int32_t fd);
/* Appends one chunk record to a raw member: rec holds rec_len bytes
 * (5..65540), the CRC-32 of the chunk's unpacked_len (1..65536) data bytes,
 * then the payload: an LZ stream of at most 65535 bytes when packed is
 * non-zero, else the data itself (rec_len = unpacked_len + 4). Other
 * arguments give ORBAWR_E_INVALID_ARG; the stream is not checked otherwise.
 * A record that would end the chunk area past byte 0x6FFFFFFF gives (E)
 * ORBAWR_E_ARCHIVE_TOO_BIG. */
int32_t orbawr_write_raw_chunk(orbawr_archive *wad, int32_t fd, const void *rec,
                               uint32_t rec_len, uint32_t unpacked_len, int32_t packed);
/* ------------------------------------------------------------------------
 * Chunks packed outside the archive. A caller that packs on several threads
 * cuts a member's data into 65536-byte chunks (the last may be shorter),
 * packs each with orbawr_pack_chunk for the archive chunk index it will
 * take, and hands the records to orbawr_write_packed_chunk in order. The
 * archive then holds exactly the bytes orbawr_write would have produced for
 * the same data at the same level.
 *
 *   orbawr_get_chunk_params(wad, &cp);                 key, next index
 *   orbawr_pack_chunk(mm, cp.data_key, cp.next_index + k, level, data_k,
 *                     len_k, &rec_k);                  on any thread
 *   orbawr_write_packed_chunk(wad, fd, &rec_k);        k = 0, 1, ... in order
 */

/* A packed chunk record and what it was packed for. */
#define ORBAWR_RECORD_MAX_SIZE (4 + 65536)
typedef struct orbawr_chunk_record orbawr_chunk_record;
struct orbawr_chunk_record {
    uint32_t data_key;     /* the scrambling key of the archive it is for */
    uint32_t index;        /* the archive-wide chunk index it is scrambled for */
    int32_t level;         /* the level it was packed at, clamped to -1..3 */
    uint32_t unpacked_len; /* data bytes, 1..65536 */
    uint32_t crc;          /* CRC-32 of the data bytes */
    uint32_t rec_len;      /* bytes of rec in use: 4 + the payload */
    int32_t packed;        /* 1: the payload is an LZ stream; 0: the data, stored */
    uint8_t rec[ORBAWR_RECORD_MAX_SIZE]; /* the record as the file holds it */
};

/* What orbawr_pack_chunk needs from an archive. data_key is fixed once the
 * archive exists; next_index is the index the next chunk record gets (the
 * number of records written so far). */
typedef struct orbawr_chunk_params orbawr_chunk_params;
struct orbawr_chunk_params {
    uint32_t data_key;
    uint32_t next_index;
};

/* Fills *out: 0, or ORBAWR_E_ERRORED (NULL or errored archive),
 * ORBAWR_E_INVALID_ARG (NULL out). An archive call: the archive's thread only. */
int32_t orbawr_get_chunk_params(const orbawr_archive *wad, orbawr_chunk_params *out);

/* Packs len (1..65536) bytes of data as the chunk with archive index index
 * (at most 0x1FFFFFFF) of a member at level (as orbawr_create_file takes
 * it): the coders of the level, stored when packing does not pay, the
 * CRC-32 slot, scrambled under data_key. Fills *out (whatever it held) and
 * returns 0; ORBAWR_E_INVALID_ARG for a NULL out or data or a length or index out of range
 * (then *out is untouched); ORBAWR_E_NOMEM when mm fails (at levels 1 and above LZ
 * takes at most 1 MiB, level 3 another 64 KiB, all given back before the
 * return).
 * Thread safety: pure and re-entrant. It reads only its arguments, writes
 * only *out, keeps no state and never logs or calls a hook, so any number
 * of threads may call it at once, each with its own out, while another
 * thread works on the archive. mm (NULL: the heap) must then be safe to
 * call from all those threads. */
int32_t orbawr_pack_chunk(orbawr_memman *mm, uint32_t data_key, uint32_t index,
                          int32_t level, const void *data, uint32_t len,
                          orbawr_chunk_record *out);

/* Writes a record from orbawr_pack_chunk as the next chunk of a member made by
 * orbawr_create_file, and counts it in the member's sizes and CRC-32 as if its
 * data had gone through orbawr_write. The record must have been packed for
 * this archive's key, for the index the archive's next record gets and at the
 * member's level, and the member must hold no buffered bytes; a record shorter
 * than 65536 data bytes is the member's last (it then accepts no more data, as
 * after a flush). The bytes of rec are not checked beyond their sizes: they
 * are the caller's. Returns 0, or ORBAWR_E_ERRORED, ORBAWR_E_INVALID_ARG (NULL
 * rec, sizes out of range or not matching the packed flag),
 * ORBAWR_E_NO_SUCH_FD, ORBAWR_E_WRONG_STATE (raw, flushed or ended member,
 * bytes buffered, or a record packed for another key, index or level), and (E)
 * ORBAWR_E_FILE_TOO_BIG, ORBAWR_E_TOO_MANY_CHUNKS, ORBAWR_E_NOMEM,
 * ORBAWR_E_STREAM, ORBAWR_E_ARCHIVE_TOO_BIG. An archive call: the archive's thread only; rec is only
 * read. */
int32_t orbawr_write_packed_chunk(orbawr_archive *wad, int32_t fd,
                                  const orbawr_chunk_record *rec);

/* Sizes so far (bytes still buffered not counted); 0xFFFFFFFF on a bad call. */
uint32_t orbawr_get_file_packed_size(const orbawr_archive *wad, int32_t fd);
uint32_t orbawr_get_file_unpacked_size(const orbawr_archive *wad, int32_t fd);
uint32_t orbawr_get_file_chunk_count(const orbawr_archive *wad, int32_t fd);

/* Finishes the file: directory header and packed directory after the last
 * chunk, then the main header, the signature (read back through the stream:
 * read is needed) or, unsigned, a keystream filler, and the public key. Needs
 * every member registered, in the order their data was written. Always
 * releases the archive and sets *wad to NULL (except for a NULL pointer or
 * archive: ORBAWR_E_INVALID_ARG). With ORBAWR_NEW_BLOCK_INDEX the block
 * index follows, with orbawr_write_index's failures. On success the stream stands at offset 100;
 * the caller flushes and closes it. Failures: ORBAWR_E_ERRORED (errored
 * archive, signing failed), ORBAWR_E_WRONG_STATE (open members, chunk records
 * not in member order), ORBAWR_E_NAMES_SIZE, ORBAWR_E_NAMES_ALIGN,
 * ORBAWR_E_TOO_MANY_CHUNKS, ORBAWR_E_TOO_MANY_FILES (directory limits),
 * ORBAWR_E_ARCHIVE_TOO_BIG, ORBAWR_E_DIR_TOO_BIG, ORBAWR_E_NOMEM,
 * ORBAWR_E_STREAM, ORBAWR_E_INVALID_ARG. */
int32_t orbawr_write_directory(orbawr_archive **wad);

/* Appends a block index (orba(5)) to the finished archive of archive_size
 * bytes (its length: the end of its directory) on strm: reads the archive's
 * bytes back through strm (read is needed), hashes every 16 KiB block from
 * offset 100 on and writes the index from offset archive_size on. With
 * privkey (32 bytes that orbawr_is_good_privkey accepts) the index is signed
 * with it, which must be the key the archive is signed with for a reader to
 * accept it; with NULL it is unsigned (for unsigned archives). Does not cut
 * off anything the stream holds beyond the index: the caller truncates.
 * Allocates 32 bytes per block plus 16 KiB through mm (NULL: the heap), all
 * given back before the return. Returns 0 (the stream then stands after the
 * index), ORBAWR_E_INVALID_ARG (NULL stream, weak key, archive_size not
 * above 116 or above 0x7FFFFFF0), ORBAWR_E_ARCHIVE_TOO_BIG (archive and
 * index would pass 2^31 - 1 bytes), ORBAWR_E_NOMEM, ORBAWR_E_STREAM (a seek,
 * read or write failed) or ORBAWR_E_ERRORED (signing failed). */
int32_t orbawr_write_index(orbawr_memman *mm, orbawr_ostream *strm, uint32_t archive_size,
                           const uint8_t *privkey);

/* CRC-32 (reflected, polynomial 0xEDB88320, as in zlib), the same function
 * as the reader's orba_crc32_*: final(part(part(init(), a, n), b, m)).
 * init: 0xFFFFFFFF; part: continues the running value over len bytes (data
 * may be NULL only when len is 0); final: the complement. */
uint32_t orbawr_crc32_init(void);
uint32_t orbawr_crc32_part(uint32_t crc, const void *data, uint32_t len);
uint32_t orbawr_crc32_final(uint32_t crc);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
