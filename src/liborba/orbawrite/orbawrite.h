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
 *  - Running out of memory, a failed stream write or seek, a size overflow
 *    and a chunk-count overflow put the archive into a permanent error state:
 *    all its memory is released at once and every later call returns
 *    ORBAWR_E_ERRORED (-666). orbawr_write_directory or orbawr_free_archive
 *    still has to be called to release the object itself.
 *  - The library never prints: it reports through the hook orbawr_logf, and
 *    internal consistency failures through orbawr_assertion_failed.
 *  - Every allocation goes through the caller's memory manager, or the heap
 *    when none is given. No threads, no global state beyond the hooks.
 */
#ifndef ORBAWRITE_H
#define ORBAWRITE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes.
 */
#define ORBAWR_E_BAD_AUTHOR (-1)
#define ORBAWR_E_BAD_TITLE (-2)
#define ORBAWR_E_BAD_COMMENT (-3)
#define ORBAWR_E_BAD_FLAGS (-4)
#define ORBAWR_E_BAD_KEY (-5)
#define ORBAWR_E_NOMEM (-6)          /* also: a name that cannot be normalized */
#define ORBAWR_E_BAD_NAME (-7)
#define ORBAWR_E_BAD_GROUP (-8)
#define ORBAWR_E_NAMES_ALIGN (-9)
#define ORBAWR_E_NAMES_SIZE (-10)    /* name table too big, or no member */
#define ORBAWR_E_TOO_MANY_CHUNKS (-11)
#define ORBAWR_E_TOO_MANY_FILES (-12)
#define ORBAWR_E_ARCHIVE_TOO_BIG (-13)
#define ORBAWR_E_FILE_TOO_BIG (-14)
#define ORBAWR_E_DUPLICATE (-15)
#define ORBAWR_E_DIR_TOO_BIG (-16)
#define ORBAWR_E_BAD_KEY_TEXT (-17)
#define ORBAWR_E_STREAM (-18)
#define ORBAWR_E_NO_SUCH_FD (-19)
#define ORBAWR_E_WRONG_STATE (-20)   /* also: chunk records out of member order */
#define ORBAWR_E_ERRORED (-666)
#define ORBAWR_E_INVALID_ARG (-669)

/* Creation flag: write an unsigned archive. */
#define ORBAWR_NEW_DONT_SIGN 0x4000u

#define ORBAWR_CHUNK_ENTRY_SIZE 8
#define ORBAWR_FILE_ENTRY_SIZE 40
#define ORBAWR_NO_CHUNKS 0xFFFFFFFFu

/* ------------------------------------------------------------------------
 * Caller-supplied interfaces.
 */

/* Output stream. seek: absolute position, 0 on success. tell: position or
 * negative. read: bytes read (> 0), 0 or negative at the end or on failure;
 * used only to sign, so an unsigned archive's stream may leave it NULL.
 * write: 0 when all bytes were written. */
typedef struct orbawr_ostream orbawr_ostream;
struct orbawr_ostream {
    int32_t (*seek)(orbawr_ostream *strm, int32_t pos);
    int32_t (*tell)(orbawr_ostream *strm);
    int32_t (*read)(orbawr_ostream *strm, void *buf, int32_t count);
    int32_t (*write)(orbawr_ostream *strm, const void *buf, int32_t count);
    void *udata;
};

/* Memory manager: alloc returns NULL on failure. */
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

/* A stream over fl (which must not be NULL); NULL when out of memory. */
orbawr_ostream *orbawr_new_file_stream(FILE *fl);
/* Closes the file and frees the stream: 0, or -1 when fclose failed. */
int32_t orbawr_close_file_stream(orbawr_ostream *strm);
/* Frees the stream only; the file stays open. */
void orbawr_free_file_stream(orbawr_ostream *strm);

/* ------------------------------------------------------------------------
 * Keys.
 */

/* 1 when the 32-byte private key may be used; 0 when NULL or weak. */
int32_t orbawr_is_good_privkey(const uint8_t *key);
/* Key text: 45 characters + NUL into out; returns out. */
char *orbawr_z85_encode_key(const uint8_t key[32], char out[46]);
/* 0 and the key; ORBAWR_E_INVALID_ARG for NULL; ORBAWR_E_BAD_KEY_TEXT. */
int32_t orbawr_z85_decode_key(const char *text, uint8_t out[32]);

/* ------------------------------------------------------------------------
 * The archive.
 */

/* Writes the head and the comment block. author, title, comment may be
 * NULL. pubkey_out (32 bytes, may be NULL) receives the derived public key;
 * err (may be NULL) receives 0 or the result code. */
orbawr_archive *orbawr_new_archive(orbawr_memman *mm, orbawr_ostream *strm,
                                   const char *author, const char *title,
                                   const char *comment, uint32_t flags,
                                   const uint8_t *privkey, uint8_t *pubkey_out,
                                   int32_t *err);
/* Releases the archive and sets *wad to NULL. */
void orbawr_free_archive(orbawr_archive **wad);
int32_t orbawr_is_error(const orbawr_archive *wad);
orbawr_memman *orbawr_get_memman(const orbawr_archive *wad);
orbawr_ostream *orbawr_get_outstrm(const orbawr_archive *wad);
/* Makes the directory carry a FAT. Returns wad. */
orbawr_archive *orbawr_force_fat(orbawr_archive *wad);
int32_t orbawr_is_fat(const orbawr_archive *wad);

int32_t orbawr_is_valid_file_name(const char *name);
int32_t orbawr_is_valid_group_name(const char *name);
int32_t orbawr_is_valid_comment(const char *text);
int32_t orbawr_is_valid_dir(const orbawr_archive *wad);
/* The directory limits as codes: -669, -666, -10, -9, -11, -12, or 0. */
int32_t orbawr_check_dir(const orbawr_archive *wad);

/* ------------------------------------------------------------------------
 * Members. Write each member's data in one go and register members in the
 * order their data was written.
 */

/* level: below 0 store, 0 literals only, 1 LZ, 2 LZ lazy, 3+ best of both.
 * group may be NULL or empty. Returns a descriptor (opaque, >= 0). */
int32_t orbawr_create_file(orbawr_archive *wad, int32_t level, const char *name,
                           const char *group, uint64_t mtime);
/* A member whose chunk records the caller supplies; crc is the CRC-32 of
 * the whole member. */
int32_t orbawr_create_raw_file(orbawr_archive *wad, const char *name, const char *group,
                               uint32_t crc, uint64_t mtime);
int32_t orbawr_write(orbawr_archive *wad, int32_t fd, const void *buf, int32_t count);
/* Writes the last partial chunk; the member accepts no more data. */
int32_t orbawr_flush_file(orbawr_archive *wad, int32_t fd);
/* Flushes and adds the member to the file table; fd is then invalid. */
int32_t orbawr_register_file(orbawr_archive *wad, int32_t fd);
/* One plain chunk record (CRC-32, then payload) of rec_len bytes (5..65540)
 * for unpacked_len (1..65536) bytes of data; packed says the payload is an
 * LZ stream. */
int32_t orbawr_write_raw_chunk(orbawr_archive *wad, int32_t fd, const void *rec,
                               uint32_t rec_len, uint32_t unpacked_len, int32_t packed);
/* Sizes so far (bytes still buffered not counted); 0xFFFFFFFF on a bad call. */
uint32_t orbawr_get_file_packed_size(const orbawr_archive *wad, int32_t fd);
uint32_t orbawr_get_file_unpacked_size(const orbawr_archive *wad, int32_t fd);
uint32_t orbawr_get_file_chunk_count(const orbawr_archive *wad, int32_t fd);

/* Finishes the file: directory, main header, signature or filler, public
 * key. Always releases the archive and sets *wad to NULL. */
int32_t orbawr_write_directory(orbawr_archive **wad);

/* CRC-32, shared with the reader. */
uint32_t orba_crc32_init(void);
uint32_t orba_crc32_part(uint32_t crc, const void *data, uint32_t len);
uint32_t orba_crc32_final(uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif
