// SPDX-License-Identifier: BSD-2-Clause
// A test-side archive builder, independent of the writer library.
//
// An ArchivePlan describes every field of an archive. Fields left unset
// (std::nullopt) are computed from the content when build() lays out the
// bytes, so a test sets exactly the one field it wants wrong and everything
// else stays consistent: CRCs, scrambling with the key chain, the directory
// header and the signature are all derived after the overrides are applied.
//
//   ArchivePlan a = make_archive({{"a.txt", data}});   // valid, unsigned
//   a.dir.files[0].size += 1;                           // one field wrong
//   Bytes bytes = a.build();                            // the rest re-derived
//
// make_archive() fills a plan from a list of members the way a writer would
// (name table, chunk table, FAT, chunk records, packing); everything can then
// be edited, including the chunk records and the raw directory bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_keys.h"
#include "test_support.h"

namespace orbatest {


// One chunk record of the chunk area, in plain form.
struct BuildChunk {
    uint32_t index = 0;                  // chunk index: its nonce
    Bytes data;                          // the unpacked chunk data
    Bytes payload;                       // packed stream; empty = data stored raw
    std::optional<uint32_t> crc;         // default: CRC-32 of data
    std::optional<uint32_t> nonce;       // default: ORBA_NONCE_CHUNK_BASE + index

    // CRC-32, then the payload (or the raw data): the record before scrambling.
    Bytes plain() const;
};

// Chunk table entry as stored in the file.
struct DirChunk {
    uint32_t ofs = 0;
    uint16_t upksize = 0;
    uint16_t pksize = 0;   // 0 = stored raw
};

// File table entry as stored in the file, except nameOfs, which is the
// absolute offset (encode() delta-codes it when delta_names is set).
struct DirFile {
    uint32_t firstChunk = 0;
    uint32_t reserved4 = 0;
    uint32_t reserved8 = 0;
    uint32_t groupOfs = 0;
    uint64_t mtime = 0;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t chunkCount = 0;
    uint32_t nameOfs = 0;
};

constexpr uint32_t kNoSuccessor = 0xFFFFFFFFu;

// The unpacked directory, as fields.
struct Directory {
    std::optional<uint32_t> chunk_count;   // default: chunks.size()
    std::optional<uint32_t> file_count;    // default: files.size()
    std::vector<DirChunk> chunks;
    std::vector<DirFile> files;
    bool delta_names = true;
    bool has_fat = false;                  // write the FAT after the file table
    std::vector<uint32_t> fat;             // successor per chunk, kNoSuccessor = none
    std::optional<std::vector<uint32_t>> fat_stored;  // the stored words as is
    Bytes names;                           // the name table
    std::optional<Bytes> raw;              // replaces the whole encoding

    // Delta-codes the FAT as the format stores it.
    static std::vector<uint32_t> encode_fat(const std::vector<uint32_t> &successors);
    Bytes encode() const;
};

// Offsets of the regions of a built archive.
struct Layout {
    uint32_t author = 0, title = 0;        // first text byte
    uint32_t main_header = 0;
    uint32_t comment = 0, comment_len = 0;
    uint32_t chunk_area = 0;
    std::vector<uint32_t> records;         // offset of each record, in plan order
    uint32_t dirofs = 0;                   // where the directory header lies
    uint32_t dir_data = 0, dir_len = 0;    // packed directory
    uint32_t end = 0;                      // archive size
};

enum class CommentForm { Auto, Raw, Packed };

struct ArchivePlan {
    // Head.
    Bytes magic{'O', 'R', 'B', 'A'};
    std::optional<Key32> privkey;          // set: signed archive
    std::optional<Key32> pubkey;           // plain; default: from privkey, or a fixed key
    std::optional<Bytes> signature_field;  // default: the signature, or keystream filler
    std::optional<Bytes> stored_pubkey;    // the field as stored (32 bytes)
    std::string author, title;
    std::optional<uint8_t> author_len, title_len;    // default: text lengths
    std::optional<std::string> key_author, key_title; // texts hashed into the keys
    std::array<uint8_t, 2> author_pad{0x0D, 0x0A};
    std::array<uint8_t, 2> title_pad{0x0D, 0x0A};
    std::array<uint8_t, 4> final_pad{0x0D, 0x0A, 0x1B, 0x00};

    // Main header.
    std::optional<uint32_t> header_crc;
    uint16_t version = 0;
    std::optional<uint16_t> flags;         // default: unsigned / delta names / FAT bits
    std::optional<uint32_t> dirofs;        // default: end of the chunk area
    std::optional<uint16_t> comment_size, packed_comment_size;
    std::optional<uint32_t> comment_crc;

    // Comment.
    std::string comment;
    CommentForm comment_form = CommentForm::Auto;  // Auto: packed when shorter
    std::optional<Bytes> comment_block;    // the block before scrambling

    // Chunk area: records in the order given, then any extra bytes.
    std::vector<BuildChunk> records;
    Bytes chunk_area_tail;

    // Directory.
    Directory dir;
    std::optional<Bytes> packed_dir;       // default: lz_pack of the unpacked directory
    std::optional<uint32_t> dir_packed_crc, dir_unpacked_crc, dir_packed_size,
        dir_unpacked_size;

    Bytes trailing;                        // after the end of the archive, not signed

    // The archive; layout (optional) receives the region offsets.
    Bytes build(Layout *layout = nullptr) const;
    // The plain public key the archive carries.
    Key32 plain_pubkey() const;
    bool is_signed() const { return privkey.has_value(); }
};

struct MemberOptions {
    bool fat = false;
    bool pack = true;            // pack chunks that shrink; false: store all raw
    // With the FAT: the chunk indices of each member's chunks, in chain order
    // (empty: consecutive). Records are laid down member by member, chain order.
    std::vector<std::vector<uint32_t>> chunk_indices;
    std::optional<Key32> privkey;
    std::string author, title, comment;
};

// A valid archive of the members (unsigned unless a private key is given).
ArchivePlan make_archive(const std::vector<Member> &members, const MemberOptions &opt = {});


// Packs with the writer's LZ coder; nullopt when the stream would not be
// shorter than limit bytes.
std::optional<Bytes> pack_bytes(const Bytes &in, size_t limit);

// --- parsing -------------------------------------------------------------------

struct ParsedFile {
    uint32_t firstChunk, res1, res2, gofs;
    uint64_t mtime;
    uint32_t crc, size, chunkCount, nameField;
};

// A finished archive taken apart by the layout rules alone (no reader).
struct ParsedArchive {
    bool ok = false;
    std::string why;  // the first part that did not parse
    uint32_t A = 0, T = 0;
    std::string author, title;
    uint8_t sig[64] = {};
    uint8_t pub[32] = {};
    uint32_t pubKey = 0, headerKey = 0, dataKey = 0;
    // main header, descrambled
    uint32_t hcrc = 0, dirofs = 0, ccrc = 0;
    uint16_t version = 0, flags = 0, csize = 0, pcsize = 0;
    Bytes comment;  // unpacked comment text
    uint32_t chunkStart = 0;
    // directory header
    uint32_t pcrc = 0, ucrc = 0, psize = 0, usize = 0;
    Bytes dir;  // unpacked directory
    uint32_t CC = 0, FC = 0;
    std::vector<uint16_t> chunkPacked;
    std::vector<ParsedFile> files;
    std::vector<uint32_t> fat;  // stored (delta-coded) values
    uint32_t namesStart = 0;
    // the names as decoded from the name table, per file
    std::vector<std::string> names, groups;

    std::string name_at(uint32_t ofs) const {
        return std::string(reinterpret_cast<const char *>(dir.data() + namesStart + ofs));
    }
};

ParsedArchive parse_archive(const Bytes &f);

// Chunk records in file order, descrambled: the bytes of each record.
std::vector<Bytes> chunk_records(const Bytes &f, const ParsedArchive &p);

// Replaces the unpacked directory of a parsed archive f: packs dir (literal
// runs only), re-encodes the directory header under the data key and puts
// both in place of the old ones at the end of f.
void replace_directory(Bytes &f, const ParsedArchive &p, const Bytes &dir);

void put16(Bytes &b, size_t at, uint32_t v);
void put32(Bytes &b, size_t at, uint32_t v);
uint32_t get32(const Bytes &b, size_t at);

}  // namespace orbatest
