/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * orbavfs: the ORBA archive reader.
 *
 * An archive is opened from a caller-supplied input stream. Opening checks
 * every structure of the file, verifies the Ed25519 signature of a signed
 * archive (unless told not to) and unpacks the directory; afterwards members
 * are read like files, at any offset, through a small cache of 64 KiB chunks.
 *
 * Conventions:
 *  - Functions return 0, a count, an index or a handle number on success and
 *    a negative value on failure; queries on a bad handle or index return a
 *    neutral value (stated with each one).
 *  - The library never prints. It reports through the process-wide hook
 *    orba_log, and internal consistency failures through
 *    orba_assertion_failed (the process then stops).
 *  - Every allocation goes through the caller's memory manager, or the heap
 *    when none is given. The library starts no threads; a handle belongs to
 *    one thread at a time.
 *  - The version is ORBA_VERSION_STRING and the other macros of orba/version.h,
 *    which this header includes; orba_version_string() gives the linked
 *    library's.
 */
#ifndef ORBAVFS_H
#define ORBAVFS_H

#include <stdint.h>

#include "orba/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is the library's exported interface; the rest of
 * the library is hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

typedef uint32_t orba_uint;
typedef uint32_t orba_fidx;         /* file index, 0 .. file count - 1 */
typedef int32_t orba_fd;            /* member handle number, 0..127 */
typedef struct orba_archive *orba_handle;

#define ORBA_NOFIDX 0xFFFFFFFFu     /* no file index; a free member slot */
#define ORBA_UNONE 0xFFFFFFFFu      /* no cache buffer chosen */
#define ORBA_MAX_OPEN_FILES 128     /* member handles per archive handle */
#define ORBA_MAX_GLOB_BUFFERS 128   /* shared chunk buffers per archive handle */

/* Result codes of the member calls (the chunk-record calls below have their
 * own). Queries on a bad handle or index answer with the neutral value
 * stated beside them instead. */
#define ORBA_OK 0
#define ORBA_E_FAIL (-1)        /* bad handle, index or argument; read failure */
#define ORBA_E_NO_FREE_FD (-2)  /* orba_fopen: all ORBA_MAX_OPEN_FILES handles in use */
#define ORBA_E_PAST_END (-3)    /* orba_seek: beyond the end of the member */
#define ORBA_E_FREE_FD (-4)     /* orba_seek: the member handle is not open */

/* The linked library's version: ORBA_VERSION_NUMBER and ORBA_VERSION_STRING
 * as this library was built (orba/version.h). The text is static. */
uint32_t orba_version_number(void);
const char *orba_version_string(void);

/* ------------------------------------------------------------------------
 * Caller-supplied interfaces. Both records are owned by the caller and must
 * outlive the handle.
 */

/* Input stream. seek: absolute position >= 0, returns 0 on success.
 * read: returns 0 only when exactly len bytes were read. The library never
 * asks for the stream's length. */
typedef struct orba_iostream orba_iostream;
struct orba_iostream {
    int32_t (*seek)(orba_iostream *strm, int32_t pos);
    int32_t (*read)(orba_iostream *strm, void *buf, int32_t len);
    void *udata;
};

/* Memory manager: alloc returns NULL on failure, otherwise memory aligned as
 * malloc's (the directory is used in place as arrays of 32-bit fields). */
typedef struct orba_memman orba_memman;
struct orba_memman {
    void *(*alloc)(orba_memman *mm, uint32_t size);
    void (*free)(orba_memman *mm, void *ptr);
};

/* ------------------------------------------------------------------------
 * Hooks (process-wide, NULL by default; set them before the first call).
 */

/* Levels of orba_log. */
#define ORBA_LOG_LEVEL_NOTE 0
#define ORBA_LOG_LEVEL_WARNING 1
#define ORBA_LOG_LEVEL_ERROR 2
#define ORBA_LOG_LEVEL_DEBUG 3
/* Called with one of the levels above and a printf format with its
 * arguments. A line has no trailing newline: the host adds its own. */
extern void (*orba_log)(int level, const char *fmt, ...);
/* Called as (fmt, file, line, function, condition) with the format
 * "%s:%d: Assertion in `%s` failed: %s\n"; the process stops afterwards. */
extern void (*orba_assertion_failed)(const char *fmt, ...);
/* Member-handle and chunk-cache tracing: after a member handle is opened,
 * before it is freed, before chunk cidx is read into buffer bidx, and before
 * buffer bidx, which holds chunk cidx, is reused. fidx and fd are those of
 * the member whose call causes the event. */
extern void (*orba_debug_open_file)(orba_handle wad, orba_fidx fidx, orba_fd fd);
extern void (*orba_debug_close_file)(orba_handle wad, orba_fidx fidx, orba_fd fd);
extern void (*orba_debug_read_chunk)(orba_handle wad, orba_uint bidx, orba_fidx fidx,
                                     orba_fd fd, orba_uint cidx);
extern void (*orba_debug_flush_chunk)(orba_handle wad, orba_uint bidx, orba_fidx fidx,
                                      orba_fd fd, orba_uint cidx);

/* ------------------------------------------------------------------------
 * Opening and closing.
 */

#define ORBA_OPEN_NO_MAIN_COMMENT 0x2000u    /* read the comment, don't keep it */
#define ORBA_OPEN_NO_SIGNATURE_CHECK 0x4000u /* open a signed archive unverified */
#define ORBA_OPEN_NO_CRC_CHECKS 0x8000u      /* chunk reads skip their CRC-32 */
/* A block index (orba(5)) after the directory is checked instead of the
 * whole file: its signature under the archive's key, its table against the
 * signed hash, its length against the archive's, and the bytes the open
 * read before; every later read is then checked against the signed block
 * hashes, so that a changed block fails like a changed archive. An
 * unsigned archive's unsigned index is used the same way (integrity only:
 * anyone can write one). A damaged, truncated, foreign or wrongly signed
 * index fails the open with its own message, unless: */
#define ORBA_OPEN_INDEX_FALLBACK 0x10000u   /* such an index is logged as a
                                               warning and the archive
                                               checked as without one */
#define ORBA_OPEN_FULL_CHECK 0x20000u       /* ignore any index: the whole file */

/* Validates the archive and returns its handle, or NULL (the reason is
 * logged at error level; nothing stays allocated; the stream's position is
 * then unspecified). Other bits of flags are ignored. The stream and mm must
 * outlive the handle: chunks are read through the stream on demand.
 * Never reads the stream past the archive's end (the end of its directory,
 * which the head gives) except for the block index that may follow it
 * (unless ORBA_OPEN_FULL_CHECK or ORBA_OPEN_NO_SIGNATURE_CHECK), and never
 * asks for the stream's length. */
orba_handle orba_open_archive(orba_iostream *strm, uint32_t flags, orba_memman *mm);
/* Releases everything and sets *wad to NULL; open member handles die with
 * it (their close hook is not called). NULL or *wad NULL: nothing happens. */
void orba_close_archive(orba_handle *wad);

/* ------------------------------------------------------------------------
 * Errors: one space of codes for the opens below and for the calls that
 * report through a handle or a read context. 0 is success; the codes are
 * negative and apart from the ORBA_E_... and ORBA_CHUNK_... results, and
 * their values and names never change.
 */

#define ORBA_ERR_OK 0
#define ORBA_ERR_BAD_ARGUMENT (-20)      /* NULL, out-of-range or conflicting argument */
#define ORBA_ERR_OUT_OF_MEMORY (-21)     /* the memory manager refused */
#define ORBA_ERR_IO (-22)                /* the stream or file failed a seek or read */
#define ORBA_ERR_TRUNCATED (-23)         /* the file or buffer ends inside the archive */
#define ORBA_ERR_NOT_ARCHIVE (-24)       /* no archive magic at the start */
#define ORBA_ERR_DAMAGED_HEADER (-25)    /* head, keys, main header or comment block */
#define ORBA_ERR_DAMAGED_DIRECTORY (-26) /* directory header, packed directory or tables */
#define ORBA_ERR_DAMAGED_DATA (-27)      /* a chunk that does not unpack or fails its CRC-32 */
#define ORBA_ERR_SIGNATURE_INVALID (-28) /* the signature does not check */
#define ORBA_ERR_NOT_SIGNED (-29)        /* a signer was required; the archive is unsigned */
#define ORBA_ERR_OTHER_SIGNER (-30)      /* signed and checked, but by another key */
#define ORBA_ERR_CHANGED (-31)           /* the bytes changed after the signature check */
#define ORBA_ERR_NOT_FOUND (-32)         /* no member or folder of that name */
#define ORBA_ERR_DAMAGED_INDEX (-33)     /* a block index that is damaged, cut, of
                                            another archive or key, or wrongly
                                            signed (each with its own message) */

/* The stable name of a code: "ok", "bad_argument", "out_of_memory", "io",
 * "truncated", "not_archive", "damaged_header", "damaged_directory",
 * "damaged_data", "signature_invalid", "not_signed", "other_signer",
 * "changed", "not_found", "damaged_index"; "unknown" for any other value.
 * Static text. */
const char *orba_error_name(int32_t code);

/* ------------------------------------------------------------------------
 * Opening by path or from memory.
 */

/* Options of orba_open_path and orba_open_memory. Zero-filled (or a NULL
 * pointer in place of the record) means: the archive starts at byte 0, any
 * signer or none, the heap, no message copy. */
typedef struct orba_open_options {
    /* Where the archive starts inside the file or buffer. The archive's own
     * offsets count from there, so an archive appended to another file
     * opens in place. */
    uint64_t offset;
    /* Not NULL: the open fails with ORBA_ERR_NOT_SIGNED for an unsigned
     * archive and ORBA_ERR_OTHER_SIGNER unless the archive's signature
     * checks and its public key is these 32 bytes. Cannot be combined with
     * ORBA_OPEN_NO_SIGNATURE_CHECK (ORBA_ERR_BAD_ARGUMENT). Read during the
     * call only. */
    const uint8_t *signer;
    /* Memory manager of the handle (NULL: the heap); must outlive it. */
    orba_memman *mm;
    /* Not NULL: a failed open copies its message (the one logged at error
     * level, without newline, at most message_size - 1 bytes and a
     * terminator) here; a successful one stores "". */
    char *message;
    uint32_t message_size;
} orba_open_options;

/* Opens the archive in the file at path, reading it through a stream of
 * the library's own (std::FILE), which the handle owns and closes with
 * orba_close_archive. flags as for orba_open_archive. Returns the handle,
 * or NULL with *err (when err is not NULL) set to the reason; *err is
 * ORBA_ERR_OK on success. A file that ends inside the archive gives
 * ORBA_ERR_TRUNCATED, a failing read ORBA_ERR_IO, a missing or unreadable
 * file ORBA_ERR_IO. Messages are logged as by orba_open_archive. Nothing
 * stays open or allocated after a failure. The archive may be at most
 * 2^31 - 1 bytes long; the file around it may be longer. */
orba_handle orba_open_path(const char *path, uint32_t flags, const orba_open_options *options,
                           int32_t *err);
/* As orba_open_path over the size bytes at buf, which the caller keeps
 * unchanged and alive until the handle is closed (the library never
 * writes to it and never reads outside buf[0..size)). buf may be NULL only
 * when size is 0 (which fails with ORBA_ERR_TRUNCATED). */
orba_handle orba_open_memory(const void *buf, uint64_t size, uint32_t flags,
                             const orba_open_options *options, int32_t *err);

/* The reason of the last failed orba_read, orba_stat or orba_list_dir on
 * wad, and its message (the text logged, or a short description where
 * nothing is logged); ORBA_ERR_OK and "" while no call failed. A later
 * successful call does not clear it. The text belongs to the handle.
 * NULL wad: ORBA_ERR_BAD_ARGUMENT and "". */
int32_t orba_last_error(orba_handle wad);
const char *orba_last_error_message(orba_handle wad);

/* ------------------------------------------------------------------------
 * Archive queries. Texts belong to the handle.
 */

orba_uint orba_get_archive_file_count(orba_handle wad);      /* 0 */
const char *orba_get_archive_author(orba_handle wad);        /* "" */
const char *orba_get_archive_title(orba_handle wad);         /* "" */
/* Bytes of the comment text; 0 when there is none (or it was freed, not
 * kept, or discarded as damaged). Size a destination with this + 1. */
orba_uint orba_get_archive_comment_size(orba_handle wad);    /* 0 */
/* Copies at most size - 1 bytes of the comment and a terminator into dest;
 * stores the empty text when there is no comment. Never writes outside
 * dest[0..size); with size 0 nothing is written. */
void orba_get_archive_comment(orba_handle wad, char *dest, orba_uint size);
/* Releases the comment text; the archive has no comment afterwards. */
void orba_free_archive_comment(orba_handle wad);
/* 1 when the signature was verified at open. */
int32_t orba_is_authenticated(orba_handle wad);
/* How the open checked the archive. */
#define ORBA_CHECK_NONE 0            /* unsigned without index, or not checked */
#define ORBA_CHECK_WHOLE_FILE 1      /* the signature over the whole file */
#define ORBA_CHECK_INDEX 2           /* the signed block index */
#define ORBA_CHECK_UNSIGNED_INDEX 3  /* an unsigned archive's unsigned index */
/* One of ORBA_CHECK_*; ORBA_CHECK_NONE for a bad handle. */
int32_t orba_get_check_mode(orba_handle wad);
/* 1 when the archive is signed (verified or not). */
int32_t orba_has_pubkey(orba_handle wad);
/* The archive's size: the end of its directory, which the scrambled main
 * header gives. The signed message is the bytes from offset 100 up to it;
 * bytes a file holds past it belong to no archive and are never read. 0 for
 * a bad handle. */
orba_uint orba_get_archive_size(orba_handle wad);
/* ORBA_OK and the signer's public key in dest; ORBA_E_FAIL and 32 zero
 * bytes for an unsigned archive or a bad handle. dest NULL: only the
 * answer. Never writes outside dest[0..32). */
int32_t orba_get_pubkey(orba_handle wad, uint8_t dest[32]);

/* ------------------------------------------------------------------------
 * Member queries. A bad handle or index gives the value in the comment.
 */

const char *orba_get_file_name(orba_handle wad, orba_fidx fidx);       /* NULL */
const char *orba_get_file_group_name(orba_handle wad, orba_fidx fidx); /* NULL */
int32_t orba_get_file_size(orba_handle wad, orba_fidx fidx);           /* -1 */
uint64_t orba_get_ftime(orba_handle wad, orba_fidx fidx);              /* 0 */
orba_uint orba_get_fcrc32(orba_handle wad, orba_fidx fidx);            /* 0 */
int32_t orba_get_file_chunk_count(orba_handle wad, orba_fidx fidx);    /* -1 */
/* For chunk k of the member: the record length in the archive (payload + 4),
 * the unpacked size and whether it is packed. Each output may be NULL.
 * ORBA_OK, or ORBA_E_FAIL for a bad handle, index or chunk number. */
int32_t orba_get_file_chunk_size(orba_handle wad, orba_fidx fidx, orba_uint k,
                                 orba_uint *stored_size, orba_uint *unpacked_size,
                                 int32_t *packed);
/* Case-insensitive lookup of an exact member name (leading "/" and "./" are
 * skipped); the file index, or ORBA_E_FAIL. */
int32_t orba_find_file(orba_handle wad, const char *name);

/* What orba_stat tells about a member. */
typedef struct orba_stat_info {
    orba_fidx index;        /* file index, archive order */
    uint32_t crc32;         /* CRC-32 of the member's bytes */
    uint64_t size;          /* bytes */
    /* Bytes the member's data takes in the archive: the payloads of its
     * chunk records (packed stream or raw bytes) without each record's
     * 4-byte CRC-32, as tester's listing prints it. */
    uint64_t packed_size;
    uint64_t mtime;         /* as orba_get_ftime */
    uint32_t chunk_count;
    const char *name;       /* the member's name as stored; belongs to the handle */
    const char *group;      /* its group name ("" for none); belongs to the handle */
} orba_stat_info;

/* Looks name up as orba_find_file does and fills *st. ORBA_ERR_OK;
 * ORBA_ERR_NOT_FOUND when there is no such member; ORBA_ERR_BAD_ARGUMENT
 * for a NULL argument. A failure leaves *st as it was and is kept as the
 * handle's last error. */
int32_t orba_stat(orba_handle wad, const char *name, orba_stat_info *st);
/* The same for file index fidx (ORBA_ERR_NOT_FOUND beyond the count). */
int32_t orba_stat_index(orba_handle wad, orba_fidx fidx, orba_stat_info *st);

/* One entry of a folder: name is the entry's own component (not
 * terminated; len bytes; spelled as in the first member that has it),
 * is_folder is 1 for a subfolder, and fidx the member (a file) or the
 * first member inside the subfolder. Returning non-zero stops the
 * listing. The text is valid during the call only. */
typedef int32_t(orba_dir_callback)(void *udata, const char *name, orba_uint len,
                                   int32_t is_folder, orba_fidx fidx);

/* Calls cb for each file and each subfolder directly inside folder, in
 * archive order (the order of the members that first name them), each
 * once (names compared as orba_str_equ_ci compares them). folder "" or "/"
 * is the top; a trailing "/" and a leading "/" or "./" are ignored.
 * Returns the number of entries given to cb (the stopping one included),
 * ORBA_ERR_NOT_FOUND when no member lies inside a folder other than the
 * top, ORBA_ERR_OUT_OF_MEMORY, or ORBA_ERR_BAD_ARGUMENT for a NULL handle,
 * folder or cb. Allocates one table through the handle's memory manager
 * for the call. */
int32_t orba_list_dir(orba_handle wad, const char *folder, orba_dir_callback *cb, void *udata);

/* Splits a member name into its folder components and last component at
 * "/": component k is name[start[k] .. start[k] + len[k]). Stores at most
 * cap components (start and len may be NULL when cap is 0) and returns the
 * number of components the name has (so a return above cap means some were
 * not stored); empty components (a leading, doubled or trailing "/") are
 * skipped. NULL name: 0. Pure; any thread. */
orba_uint orba_split_name(const char *name, orba_uint *start, orba_uint *len, orba_uint cap);

/* ------------------------------------------------------------------------
 * Member handles and reading.
 */

/* Opens member fidx at position 0 in the lowest free handle: 0..127;
 * ORBA_E_FAIL for a bad handle or index; ORBA_E_NO_FREE_FD when all
 * ORBA_MAX_OPEN_FILES handles are in use. */
orba_fd orba_fopen(orba_handle wad, orba_fidx fidx);
/* orba_find_file then orba_fopen. */
orba_fd orba_open_file(orba_handle wad, const char *name);
/* Frees the handle (ignores a bad handle number or a free one). With a
 * buffer count of 0 the member's private chunk buffer goes with it. */
void orba_fclose(orba_handle wad, orba_fd fd);
/* 1 while at least one member handle is open, else 0. */
int32_t orba_has_opened_files(orba_handle wad);
/* The member open on fd, ORBA_NOFIDX when fd is free, (orba_fidx)-1 on a bad
 * call; the two have the same value, so either means "no member". */
orba_fidx orba_get_fidx(orba_handle wad, orba_fd fd);
/* ORBA_OK; ORBA_E_FAIL for a bad call or a negative position,
 * ORBA_E_FREE_FD for a free handle, ORBA_E_PAST_END beyond the member's end
 * (the position is then unchanged). The end itself is a valid position. */
int32_t orba_seek(orba_handle wad, orba_fd fd, int32_t pos);
/* The position, or ORBA_E_FAIL for a bad call or a free handle. */
int32_t orba_tell(orba_handle wad, orba_fd fd);
/* Copies up to len bytes from the handle's position and advances it. Returns
 * the bytes copied (0 at the end of the member), or ORBA_E_FAIL on any error (a bad
 * call, a chunk that cannot be read, unpacked or fails its CRC-32, a chunk
 * buffer that cannot be allocated, or a member whose chunks do not cover its
 * size); after an error the position stays past the bytes already copied,
 * and the next call tries again. dest may be NULL only when len is 0.
 * Never writes outside dest[0..len), never serves a byte whose chunk failed
 * its checks, and never reads the stream past the archive's end. */
int32_t orba_read(orba_handle wad, orba_fd fd, void *dest, int32_t len);
/* Number of shared 64 KiB chunk buffers, clamped to 0..128 (4 after open);
 * 0 gives every member handle a private buffer. Buffers are allocated on
 * first use and least recently used ones are reused; lowering the count
 * releases the buffers above it, the others keep their chunks. */
void orba_set_archive_cache(orba_handle wad, int32_t count);
/* Reads chunk record k of member fidx in plain form (CRC-32, then the packed
 * stream or raw data; its length is the stored size of
 * orba_get_file_chunk_size, at most 65540 = ORBA_CHUNK_RECORD_MAX bytes)
 * into dest; ORBA_OK or ORBA_E_FAIL. Nothing is logged and the chunk cache
 * is not touched; the record's CRC-32 is not checked, but in an archive
 * whose signature was checked a record whose bytes changed since gives
 * ORBA_E_FAIL, as every read of such an archive does. Never writes more
 * than the record's length into dest, and never reads the stream past the
 * archive's end. */
int32_t orba_read_raw_file_chunk(orba_handle wad, orba_fidx fidx, orba_uint k,
                                 uint8_t dest[65540]);

/* ------------------------------------------------------------------------
 * Chunk records outside the archive object: a host that wants to unpack
 * chunks on several threads fetches the records in order through the
 * archive (one thread, under the handle's rules) and unpacks each with
 * orba_unpack_chunk_record, which needs nothing but its arguments.
 */

/* What unpacking one chunk record takes: the chunk's place in the archive
 * and the archive's data key. Plain data: a copy may travel to any thread. */
typedef struct orba_chunk_ref {
    orba_uint cidx;          /* absolute chunk index (keys the scrambler) */
    orba_uint data_key;      /* the archive's data key */
    orba_uint stored_size;   /* record length: 4 + payload, 5..65540 */
    orba_uint unpacked_size; /* 1..65536 */
    int32_t packed;          /* 1: the payload is a packed stream; 0: raw */
    int32_t check_crc;       /* 0 when the archive was opened with
                                ORBA_OPEN_NO_CRC_CHECKS */
} orba_chunk_ref;

#define ORBA_CHUNK_RECORD_MAX 65540u  /* the longest chunk record */
#define ORBA_CHUNK_DATA_MAX 65536u    /* the most data bytes a chunk unpacks to */

/* Fills *ref for chunk k of member fidx and reads that record, as stored
 * (still scrambled), into dest, which holds cap bytes. Reads go through
 * the archive's stream (and, after the signature pass, are checked like
 * every other read of the archive), so this takes the handle like
 * orba_read: one thread at a time. Consecutive calls for the chunks of one
 * member, in order, walk its chain one step each. Returns 0; -1 for a bad
 * handle, index, chunk number or argument, or cap below the record's
 * length; -2 when the stream cannot seek to the record; -3 when it cannot
 * be read or its bytes differ from those the signature check saw. Nothing
 * is logged, no chunk cache buffer is touched, and *ref is
 * filled whenever the chunk exists (also for -2 and -3). */
int32_t orba_fetch_chunk_record(orba_handle wad, orba_fidx fidx, orba_uint k,
                                orba_chunk_ref *ref, void *dest, orba_uint cap);

#define ORBA_CHUNK_BAD_CALL (-1)  /* NULL pointer, wrong rec_len, small dst */
#define ORBA_CHUNK_UNPACK (-2)    /* the packed stream does not unpack */
#define ORBA_CHUNK_CRC (-3)       /* the unpacked bytes fail their CRC-32 */

/* Unpacks one chunk record of rec_len bytes as stored (as fetched by
 * orba_fetch_chunk_record): descrambles rec in place (rec then holds the
 * plain record: CRC-32, then the packed stream or the raw data), unpacks or
 * copies the payload into dst (dst_size bytes, at least ref->unpacked_size)
 * and, when ref->check_crc is set, checks it against the record's CRC-32.
 * Returns the unpacked size (ref->unpacked_size) or one of the
 * ORBA_CHUNK_... codes above. When crc is not NULL and the call succeeds,
 * *crc is the CRC-32 of the unpacked bytes (computed also without
 * check_crc). Never reads outside rec[0..rec_len), never writes outside
 * rec[0..rec_len) and dst[0..dst_size); dst's contents are unspecified
 * after a failure.
 * Thread safety: pure and re-entrant. It touches nothing but its arguments:
 * no archive handle, hook, log, allocation or global state, so any number
 * of threads may call it at once on buffers of their own. */
int32_t orba_unpack_chunk_record(const orba_chunk_ref *ref, void *rec, orba_uint rec_len,
                                 void *dst, orba_uint dst_size, orba_uint *crc);

/* ------------------------------------------------------------------------
 * Read contexts: several threads reading one opened archive at once.
 *
 * A read context reads members of an opened archive through a stream and a
 * chunk cache of its own, and shares the handle's validated directory, keys
 * and flags: nothing is checked again, chunk CRC-32s are checked as by
 * orba_read (unless the archive was opened with ORBA_OPEN_NO_CRC_CHECKS),
 * and failures are logged with orba_read's messages.
 *
 * Threads: a context belongs to one thread at a time. Different contexts of
 * one handle may be used on different threads at the same time, provided
 * each has its own stream record (several records may share one file
 * descriptor when they read with pread). Context calls only read the
 * handle's directory, which no call changes after the open, so the handle
 * itself stays usable by one thread, through its own stream, as before;
 * orba_close_archive must wait until every context is closed. The library
 * starts no threads and takes no locks; the memory manager given at open
 * (or the heap) is called from the threads that open, read and close
 * contexts, so with several threads it must allow that.
 */

typedef struct orba_read_context orba_read_context;

/* A context over wad that reads through strm (owned by the caller; it must
 * outlive the context) with a cache of `buffers` 64 KiB chunk buffers,
 * clamped to 1..128 and allocated on first use. NULL for a missing handle,
 * stream or stream function, or when memory runs out (logged). */
orba_read_context *orba_open_read_context(orba_handle wad, orba_iostream *strm,
                                          int32_t buffers);
/* Releases the context and its buffers and sets *ctx to NULL. NULL or *ctx
 * NULL: nothing happens. */
void orba_close_read_context(orba_read_context **ctx);
/* Copies up to len bytes of member fidx, starting at byte pos, into dest.
 * Returns the bytes copied (0 at or past the member's end), or -1 on any
 * error: a bad context, index or length, a chunk that cannot be read,
 * unpacked or fails its CRC-32 (the bytes already copied must then not be
 * used), a buffer that cannot be allocated. dest may be NULL only when len
 * is 0. A random read of up to 64 KiB within one chunk costs at most one
 * chunk fetch. */
int32_t orba_pread(orba_read_context *ctx, orba_fidx fidx, orba_uint pos, void *dest,
                   int32_t len);
/* The reason of the context's last failed orba_pread (ORBA_ERR_...) and its
 * message, as orba_last_error gives them for a handle. NULL context:
 * ORBA_ERR_BAD_ARGUMENT and "". */
int32_t orba_read_context_error(const orba_read_context *ctx);
const char *orba_read_context_error_message(const orba_read_context *ctx);

/* ------------------------------------------------------------------------
 * Wildcards: "*", "?" (not "."), "[...]" with ranges and "^", "\\" escapes;
 * case-insensitive. 0 match, 1 no match, -1 malformed.
 */

/* Component by component; a pattern without "/" matches the last component. */
int32_t orba_wildmatch_path(const char *pat, orba_uint patlen,
                            const char *text, orba_uint textlen);
/* One component; "/" is an ordinary character. */
int32_t orba_wildmatch(const char *pat, orba_uint patlen,
                       const char *text, orba_uint textlen);

/* ------------------------------------------------------------------------
 * Shared primitives offered to users.
 */

/* CRC-32 (reflected, polynomial 0xEDB88320, as in zlib), as the archive's
 * chunk and member checksums use it. Run it as
 * final(part(part(init(), a, n), b, m)). */
/* 0xFFFFFFFF: the running value before any byte. */
uint32_t orba_crc32_init(void);
/* Continues a running value over len bytes of data (no final inversion);
 * data may be NULL only when len is 0. */
uint32_t orba_crc32_part(uint32_t crc, const void *data, uint32_t len);
/* The CRC-32 of everything fed so far: the complement of the running value. */
uint32_t orba_crc32_final(uint32_t crc);
/* The CRC-32 of A followed by B from crc1 = CRC-32 of A, crc2 = CRC-32 of B
 * and len2 = the length of B (final values, not running ones): a member's
 * CRC-32 from the CRC-32s of its chunks. Pure; any thread. */
uint32_t orba_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2);

/* Text as member names and archive texts use it: UTF-8 restricted to code
 * points below 0x10000, a fixed set of allowed characters. */
#define ORBA_BAD_CHAR 0xFFFDu  /* orba_utf_decode: malformed or not allowed */
/* Length of the sequence that starts with *s: 1, 2, 3 or 4 by the lead byte;
 * 0 for a null pointer, 0xC0, 0xC1, a continuation byte or 0xF8..0xFF. */
int32_t orba_utf_char_len(const char *s);
/* Decodes the next code point at *cursor and moves the cursor past it (one
 * byte for a malformed sequence). Returns ORBA_BAD_CHAR for malformed or
 * disallowed characters. Never reads past the terminator of the text. */
uint16_t orba_utf_decode(const char **cursor);
/* 1 for the allowed code points (tab and line feed included), else 0. */
int32_t orba_is_uni_printable(uint32_t cp);
/* Simple case folding of the allowed set; other code points come back as
 * they are. */
uint32_t orba_uni_tolower(uint32_t cp);
/* 1 when a and b are equal under folding (the rule by which member names
 * are the same name); 0 otherwise or when either is NULL. */
int32_t orba_str_equ_ci(const char *a, const char *b);
/* Turns a user's path into a member name in dest (256 bytes, always
 * terminated): ORBA_OK, or -1 when the path has no valid member name. */
int32_t orba_normalize_file_name(const char *src, char dest[256]);

/* Key text (45 characters + NUL). decode: 0, or -1 for NULL or bad text. */
char *orba_z85_encode_key(const uint8_t key[32], char out[46]);
int32_t orba_z85_decode_key(const char *text, uint8_t out[32]);

/* ------------------------------------------------------------------------
 * Layers: several opened archives read as one tree (a search path).
 *
 * A stack holds opened archives in the order pushed, layer 0 at the bottom.
 * A name resolves to the member of the highest layer that holds it (names
 * compared as orba_find_file compares them), unless a higher layer hides
 * it: by a deletion list that names it or one of its folders, by a member
 * whose name is one of its folders, or by members below a folder of its
 * name. A layer's deletion list is its member ".orba/deleted": member names,
 * each ended by a line feed; it hides names of the layers below only, so a
 * layer may delete a path and hold it again. Members under ".orba/" (the
 * folder of the toolset's own members) are never listed or found.
 *
 * The stack reads the layers' directories and deletion lists, never owns a
 * layer, and answers from its own table; every layer must stay open until
 * the stack is freed. Members are read through the layer's handle, or on
 * several threads through one read context per thread and layer. Queries
 * may run on several threads at once; a push may not run beside any call.
 */

#define ORBA_STACK_MAX_LAYERS 255

typedef struct orba_stack orba_stack;

/* Where a visible member lives: its layer and its index there. */
typedef struct orba_stack_entry {
    int32_t layer;
    orba_fidx fidx;
} orba_stack_entry;

/* An empty stack whose memory comes from mm (the heap when NULL), or NULL
 * when it cannot be allocated. */
orba_stack *orba_stack_new(orba_memman *mm);
/* Frees the stack (not its layers) and sets *st to NULL; NULL is ignored. */
void orba_stack_free(orba_stack **st);
/* Puts wad on top: its layer number, or ORBA_E_FAIL for a bad call, past
 * ORBA_STACK_MAX_LAYERS layers, a deletion list that cannot be read or
 * holds anything but member names on lines of their own, or no memory (the
 * reason logged at error level; the stack then stays as it was). */
int32_t orba_stack_push(orba_stack *st, orba_handle wad);
/* The number of layers (0 for NULL), and the archive of one (NULL when out
 * of range). */
int32_t orba_stack_layer_count(const orba_stack *st);
orba_handle orba_stack_layer(const orba_stack *st, int32_t layer);
/* The visible members, in the order of member names an archive keeps
 * (bytes compared with ASCII letters folded): their number, and the i-th
 * one in *out (ORBA_OK, or ORBA_E_FAIL out of range). */
orba_uint orba_stack_member_count(const orba_stack *st);
int32_t orba_stack_member(const orba_stack *st, orba_uint i, orba_stack_entry *out);
/* Lookup of a member name through the layers (leading "/" and "./" are
 * skipped): its position in the member list and its entry in *out (which
 * may be NULL), or ORBA_E_FAIL when no layer shows the name. */
int32_t orba_stack_find(const orba_stack *st, const char *name, orba_stack_entry *out);
/* Whether a layer above layer removes a path that layer describes beyond
 * its members (a link or folder of its own metadata, say): 1 when a higher
 * layer's deletion list names the path or one of its folders, or a higher
 * layer holds a member whose name is one of its folders; 0 otherwise (a
 * higher member or folder of the same name replaces rather than removes, so
 * it is the caller's to rank). ORBA_E_FAIL for NULL or a layer out of range.
 * Names are taken as orba_stack_find takes them. */
int32_t orba_stack_removed(const orba_stack *st, const char *name, int32_t layer);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
