// SPDX-License-Identifier: BSD-2-Clause
// The layout rules of the archive that the writer, the reader, the tests, the
// fuzzers and the benchmarks share: the head's fields and the offsets that
// follow from the text lengths, the main header and directory header images,
// the file-table fields, the key chain, and the reader of the signed byte
// range. The little-endian loads and stores come with it from byte_order.h.
#ifndef ORBA_FORMAT_H
#define ORBA_FORMAT_H

#include <cstdint>

#include "byte_order.h"
#include "orba_consts.h"
#include "sign.h"

// --- the head ----------------------------------------------------------------

inline constexpr char ORBA_MAGIC[ORBA_MAGIC_SIZE + 1] = "ORBA";
// Offsets of the fixed fields at the start of the file.
inline constexpr uint32_t ORBA_HEAD_SIGNATURE_OFS = ORBA_MAGIC_SIZE;                       // 4
inline constexpr uint32_t ORBA_HEAD_PUBKEY_OFS = ORBA_HEAD_SIGNATURE_OFS + ORBA_SIGNATURE_SIZE;  // 68
inline constexpr uint32_t ORBA_HEAD_AUTHOR_LEN_OFS = ORBA_HEAD_PUBKEY_OFS + ORBA_PUBKEY_SIZE;  // 100
inline constexpr uint32_t ORBA_HEAD_TITLE_LEN_OFS = ORBA_HEAD_AUTHOR_LEN_OFS + 1;               // 101
static_assert(ORBA_HEAD_AUTHOR_LEN_OFS == ORBA_SIGNED_START);

// The paddings after the lengths, after the author and after the title.
inline constexpr uint8_t ORBA_TEXT_PADDING[2] = {0x0D, 0x0A};
inline constexpr uint8_t ORBA_FINAL_PADDING[4] = {0x0D, 0x0A, 0x1B, 0x00};

// The header region without its two texts: magic, signature field, public
// key, the two lengths and the three paddings.
inline constexpr uint32_t ORBA_HEAD_FIXED_SIZE = ORBA_HEAD_TITLE_LEN_OFS + 1 +
                                                 2 * sizeof ORBA_TEXT_PADDING +
                                                 sizeof ORBA_FINAL_PADDING;  // 110
static_assert(ORBA_HEAD_FIXED_SIZE == 110);

// Where the main header lies, after the author and title texts.
inline constexpr uint32_t orba_main_header_ofs(uint32_t authorLen, uint32_t titleLen) {
    return ORBA_HEAD_FIXED_SIZE + authorLen + titleLen;
}
// Where the comment block (and, without one, the first chunk record) starts.
inline constexpr uint32_t orba_comment_block_ofs(uint32_t authorLen, uint32_t titleLen) {
    return orba_main_header_ofs(authorLen, titleLen) + ORBA_MAIN_HEADER_SIZE;
}
static_assert(orba_comment_block_ofs(0, 0) == 130);

// The open refuses a directory offset at or below the packed comment size
// plus this margin.
inline constexpr uint32_t ORBA_DIROFS_MARGIN = 120;
// The writer finishes only when its chunk area ends within these bounds,
// and only a finished archive of at most ORBA_MAX_ARCHIVE_SIZE bytes.
inline constexpr int32_t ORBA_MIN_CHUNK_AREA_END = 109;
inline constexpr int32_t ORBA_MAX_CHUNK_AREA_END = 0x6FFFFFFF;
inline constexpr int32_t ORBA_MAX_ARCHIVE_SIZE = 0x7FFFFFF0;
// Stream positions are signed 32-bit values.
inline constexpr int32_t ORBA_MAX_STREAM_POS = 0x7FFFFFFF;

// --- main header -------------------------------------------------------------

// The 20-byte main header, in the field order of the file (descrambled).
struct orba_main_header {
    uint32_t crc;     // CRC-32 of the image's bytes 4..19
    uint16_t version; // 0
    uint16_t flags;   // ORBA_HDR_FLAG_*
    uint32_t dirofs;  // offset of the directory header
    uint16_t csize;   // comment size, 0 = none
    uint16_t pcsize;  // packed comment size, 0 = stored raw
    uint32_t ccrc;    // CRC-32 of the comment text
};
inline constexpr uint32_t ORBA_MAX_HDR_FLAGS =
    ORBA_HDR_FLAG_UNSIGNED | ORBA_HDR_FLAG_DELTA_NAMES | ORBA_HDR_FLAG_FAT;

void orba_encode_main_header(const orba_main_header &h, uint8_t out[ORBA_MAIN_HEADER_SIZE]);
orba_main_header orba_decode_main_header(const uint8_t in[ORBA_MAIN_HEADER_SIZE]);
// The CRC the image's first field must hold: over its bytes 4..19.
uint32_t orba_main_header_crc(const uint8_t image[ORBA_MAIN_HEADER_SIZE]);

// --- directory header and directory ------------------------------------------

struct orba_dir_header {
    uint32_t packedCrc;     // CRC-32 of the packed directory (descrambled)
    uint32_t unpackedCrc;   // CRC-32 of the unpacked directory
    uint32_t packedSize;    // P: 1..ORBA_MAX_DIR_SIZE
    uint32_t unpackedSize;  // U: ORBA_MIN_DIR_SIZE..ORBA_MAX_DIR_SIZE
};
void orba_encode_dir_header(const orba_dir_header &h, uint8_t out[ORBA_DIR_HEADER_SIZE]);
orba_dir_header orba_decode_dir_header(const uint8_t in[ORBA_DIR_HEADER_SIZE]);

// The unpacked directory starts with the chunk count and the file count.
inline constexpr uint32_t ORBA_DIR_CHUNK_COUNT_OFS = 0;
inline constexpr uint32_t ORBA_DIR_FILE_COUNT_OFS = 4;
inline constexpr uint32_t ORBA_DIR_COUNTS_SIZE = 8;

// Fields of a chunk-table entry (ORBA_CHUNK_ENTRY_SIZE bytes) and of a
// file-table entry (ORBA_FILE_ENTRY_SIZE bytes).
inline constexpr uint32_t ORBA_CHUNK_PKSIZE_OFS = 6;
inline constexpr uint32_t ORBA_FILE_FIRST_CHUNK_OFS = 0;
inline constexpr uint32_t ORBA_FILE_GROUP_OFS = 12;
inline constexpr uint32_t ORBA_FILE_MTIME_OFS = 16;
inline constexpr uint32_t ORBA_FILE_CRC_OFS = 24;
inline constexpr uint32_t ORBA_FILE_SIZE_OFS = 28;
inline constexpr uint32_t ORBA_FILE_CHUNK_COUNT_OFS = 32;
inline constexpr uint32_t ORBA_FILE_NAME_OFS = 36;

// The stored value of a FAT entry that ends a chain.
inline constexpr uint32_t ORBA_FAT_END = 0;

// --- key chain ---------------------------------------------------------------

// The public-key key: the hash of the signature field under
// ORBA_SEED_PUBKEY, chained over the author and then the title bytes.
uint32_t orba_pubkey_key(const uint8_t sig[ORBA_SIGNATURE_SIZE], const char *author,
                         const char *title);
// The header key: the hash of the plain public key under ORBA_SEED_HEADER,
// chained over the author and then the title bytes.
uint32_t orba_header_key(const uint8_t pubkey[ORBA_PUBKEY_SIZE], const char *author,
                         const char *title);
// The data key: the header key chained over the stored (scrambled) comment
// block of n bytes; n = 0 when the archive has no comment.
uint32_t orba_data_key(uint32_t headerKey, const uint8_t *commentBlock, uint32_t n);

// --- the signed byte range ----------------------------------------------------

// The signed message (archive bytes ORBA_SIGNED_START .. end) as the signer
// and the verifier read it, over any stream given by a seek and an exact
// read: strictly within the archive, seeking only when a read does not
// continue the previous one. Ed25519 asks for 16 KiB at a time, which pass
// straight into its buffer; shorter reads are served from a read-ahead
// buffer (never past the end). It lives on the caller's stack and allocates
// nothing.
struct orba_signed_range {
    // Both return true on success.
    using SeekFn = bool (*)(void *strm, int32_t pos);
    using ReadFn = bool (*)(void *strm, void *buf, int32_t count);  // exactly count bytes

    orba_signed_range(void *s, SeekFn sk, ReadFn rd, int64_t archiveSize)
        : strm(s), seek(sk), read(rd), end(archiveSize) {}
    // The reader to hand to orba_sign_stream or orba_verify_stream; its size
    // fails for an archive end outside ORBA_SIGNED_START..ORBA_MAX_STREAM_POS.
    orba_msg_reader msg_reader();

    void *strm;
    SeekFn seek;
    ReadFn read;
    int64_t end;         // archive size
    int64_t next = -1;   // stream position after the previous read, -1 unknown
    int64_t bufPos = 0;  // archive position of buf[0]
    int32_t bufLen = 0;  // bytes held
    uint8_t buf[16384];
};

#endif
