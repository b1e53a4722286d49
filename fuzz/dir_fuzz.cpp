// SPDX-License-Identifier: BSD-2-Clause
// Structure-aware open: the input is taken as the unpacked directory, the
// comment and the chunk payloads of an archive whose checksums, packing,
// scrambling and signature are computed here, so that the fuzzer works on
// the directory parser and the member reads instead of the first checksum.
//
// Input: options, cache size, read-length choice, comment length and bytes,
// directory length (16 bits) and bytes; the rest is the pool the chunk
// payloads are cut from, in the order the directory lays the records out.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive_builder.h"
#include "crc32.h"
#include "fuzz_support.h"
#include "lz_unpack.h"

using namespace orbafuzz;

namespace {

enum : uint8_t {
    OPT_FAT = 1,           // the directory carries a FAT
    OPT_NO_DELTA = 2,      // name offsets are absolute
    OPT_SIGNED = 4,
    OPT_DAMAGE = 8,        // one stored chunk byte changed after its CRC was taken
    OPT_NO_CRC = 0x10,     // open without chunk CRC checks
    OPT_NO_COMMENT = 0x20, // open without keeping the comment
    OPT_RAW_COMMENT = 0x40,
    OPT_NO_SIG_CHECK = 0x80,
};

constexpr size_t kMaxArea = 2u << 20;

const std::vector<int32_t> kLens[] = {{}, {1, 4095}, {4096}, {65535}, {70000},
                                      {3, 65533}, {100000}, {7, 1, 65536}};

// What a member must read back as: its bytes chunk by chunk, and whether each
// chunk can come through at all.
struct Expect {
    Bytes data;
    std::vector<bool> readable;
    uint32_t chunks = 0;
    std::vector<ChunkSlot> slots;  // the member's chunks in order
    std::vector<Bytes> records;    // and their records in plain form
};

// The reader's idea of each chunk (sizes, packing, where its record lies)
// against the records laid down, for members whose chunks were all laid out.
void check_chunk_layout(orba_handle h, const std::vector<Expect> &want) {
    Bytes raw(65540);
    for (uint32_t f = 0; f < want.size() && f < orba_get_archive_file_count(h); f++) {
        const Expect &e = want[f];
        if (orba_get_file_chunk_count(h, f) != int32_t(e.slots.size())) continue;
        for (uint32_t k = 0; k < e.slots.size(); k++) {
            const ChunkSlot &s = e.slots[k];
            orba_uint stored = 0, unpacked = 0;
            int32_t packed = -1;
            if (orba_get_file_chunk_size(h, f, k, &stored, &unpacked, &packed) != 0 ||
                stored != 4 + (s.packed ? s.packed : s.upk) || unpacked != s.upk ||
                packed != (s.packed ? 1 : 0))
                fail("chunk sizes differ from the directory");
            if (orba_read_raw_file_chunk(h, f, k, raw.data()) != 0 ||
                std::memcmp(raw.data(), e.records[k].data(), e.records[k].size()) != 0)
                fail("raw chunk record differs from the one laid down");
        }
    }
}

// Opens every member at once and reads them round robin, a little at a time,
// so that the shared chunk buffers are evicted under each other.
void read_interleaved(orba_handle h, const std::vector<Expect> &want, uint32_t step) {
    uint32_t count = std::min<uint32_t>(orba_get_archive_file_count(h), 130);
    std::vector<orba_fd> fds;
    for (uint32_t f = 0; f < count; f++) {
        orba_fd fd = orba_fopen(h, f);
        if (f >= ORBA_MAX_OPEN_FILES) {
            if (fd != -2) fail("more than 128 member handles");
            break;
        }
        if (fd < 0) fail("open a member");
        fds.push_back(fd);
    }
    std::vector<Bytes> got(fds.size());
    std::vector<bool> done(fds.size(), false);
    Bytes buf(step);
    for (bool any = true; any;) {
        any = false;
        for (size_t i = 0; i < fds.size(); i++) {
            if (done[i]) continue;
            int32_t r = orba_read(h, fds[i], buf.data(), int32_t(step));
            if (r <= 0) {
                done[i] = true;
                if (r == 0 && (i >= want.size() || got[i] != want[i].data))
                    fail("interleaved read differs");
                continue;
            }
            got[i].insert(got[i].end(), buf.begin(), buf.begin() + r);
            any = true;
        }
    }
    for (orba_fd fd : fds) orba_fclose(h, fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const uint8_t opt = in.u8();
    const uint8_t cache = in.u8();
    const uint8_t lens = in.u8();
    std::string comment;
    {
        Bytes c = in.bytes(in.u8());
        comment.assign(c.begin(), c.end());
    }
    Bytes dir = in.bytes(in.u16());
    const Bytes pool = in.rest();
    const bool fat = opt & OPT_FAT;
    const bool crc_checks = !(opt & OPT_NO_CRC);

    orbatest::ArchivePlan plan;
    plan.dir.raw = dir;
    plan.dir.has_fat = fat;
    plan.dir.delta_names = !(opt & OPT_NO_DELTA);
    plan.comment = comment;
    plan.comment_form = (opt & OPT_RAW_COMMENT) ? orbatest::CommentForm::Raw
                                                : orbatest::CommentForm::Auto;
    // Signing costs two passes over the archive: only for small ones.
    if ((opt & OPT_SIGNED) && dir.size() + pool.size() < 8192)
        plan.privkey = orbatest::kTestKey;

    // Records in the reader's order, payloads cut from the pool in turn.
    std::vector<ChunkSlot> slots = walk_chunks(dir, fat, kMaxArea);
    uint32_t files = dir.size() >= 8 ? orba_load_le32(dir.data() + 4) : 0;
    std::vector<Expect> want(std::min<size_t>(files, slots.empty() ? 0 : slots.back().fidx + 1));
    size_t at = 0;
    bool damaged = false;
    Bytes unpacked(65536);
    for (const ChunkSlot &s : slots) {
        orbatest::BuildChunk c;
        c.index = s.index;
        const uint32_t len = s.packed ? s.packed : s.upk;
        Bytes payload(len);
        for (uint32_t i = 0; i < len; i++)
            payload[i] = pool.empty() ? uint8_t(i * 31 + s.index) : pool[(at + i) % pool.size()];
        at += len;
        Expect &e = want[s.fidx];
        bool readable = true;
        if (s.packed) {
            if (orba::lz_unpack(payload.data(), int32_t(len), unpacked.data(), int32_t(s.upk))) {
                c.data.assign(unpacked.begin(), unpacked.begin() + s.upk);
                c.payload = payload;
            } else {
                // Same decoder in the reader: this chunk can never be read.
                c.data = payload;
                c.payload = payload;
                readable = false;
            }
            e.data.insert(e.data.end(), c.data.begin(), c.data.begin() + (readable ? s.upk : 0));
        } else {
            c.data = payload;
            if ((opt & OPT_DAMAGE) && !damaged) {
                c.crc = orba_crc32(payload.data(), len);
                c.data[len / 2] ^= 0x20;
                damaged = true;
                readable = !crc_checks;
            }
            e.data.insert(e.data.end(), c.data.begin(), c.data.end());
        }
        e.readable.push_back(readable);
        e.chunks++;
        e.slots.push_back(s);
        e.records.push_back(c.plain());
        plan.records.push_back(std::move(c));
    }
    // Bytes after the end of the archive must never be read.
    plan.trailing = {0xDE, 0xAD, 0xBE, 0xEF};
    orbatest::Layout layout;
    const Bytes archive = plan.build(&layout);

    uint32_t flags = 0;
    if (!crc_checks) flags |= ORBA_OPEN_NO_CRC_CHECKS;
    if (opt & OPT_NO_COMMENT) flags |= ORBA_OPEN_NO_MAIN_COMMENT;
    if (opt & OPT_NO_SIG_CHECK) flags |= ORBA_OPEN_NO_SIGNATURE_CHECK;
    StrictStream is(archive, layout.end);
    orbatest::CountingMemman mm;
    reset_log_counts();
    orba_handle h = orba_open_archive(is.is(), flags, (cache & 0x40) ? nullptr : mm.vfs());
    if (verbose())
        std::fprintf(stderr, "dir_fuzz: %zu records, %zu bytes, open %s\n", slots.size(),
                     archive.size(), h ? "ok" : "failed");
    if (!h) {
        if (error_count() == 0) fail("open failed without an error message");
        if (mm.live != 0) fail("failed open leaked");
        return 0;
    }
    if (orba_get_archive_file_count(h) > want.size() && orba_get_archive_file_count(h) > 0) {
        // The reader accepted members the walk could not lay out.
        for (uint32_t f = uint32_t(want.size()); f < orba_get_archive_file_count(h); f++)
            if (orba_get_file_chunk_count(h, f) != 0) fail("member without records accepted");
        want.resize(orba_get_archive_file_count(h));
    }
    check_signature_state(h, flags);
    if (plan.privkey.has_value() != bool(orba_has_pubkey(h))) fail("signed archive opened as unsigned");
    check_chunk_layout(h, want);
    orba_set_archive_cache(h, (cache & 0x80) ? cache % 129 : cache % 6);
    std::vector<char> comment_copy(orba_get_archive_comment_size(h) + 1);
    orba_get_archive_comment(h, comment_copy.data(), orba_uint(comment_copy.size()));

    ReadStats st = read_members(h, kLens[lens % 8], [&](uint32_t fidx, const Bytes &got, bool complete) {
        if (!complete) return;
        const Expect &e = want[fidx];
        for (bool r : e.readable)
            if (!r) fail("a chunk that cannot be good was read as good");
        if (got.size() != e.data.size()) fail("member read past what its chunks hold");
        if (got != e.data) fail("member bytes differ from the records");
    });
    if (verbose())
        std::fprintf(stderr, "dir_fuzz: %u members, %u read, %u failed\n", st.members,
                     st.read_ok, st.read_failed);
    read_interleaved(h, want, (lens & 0x80) ? 65536 : 1 + lens * 97);
    orba_close_archive(&h);
    if (h) fail("close left the handle");
    if (mm.live != 0) fail("reader leaked");
    return 0;
}
