// SPDX-License-Identifier: BSD-2-Clause
// Member data: chunk cutting, packing per level, records, raw chunks, the
// FAT flag, states and the size queries.
#include <gtest/gtest.h>

#include <algorithm>

#include "orbawrite/lz_pack.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

// Writes each buffer of a member in the given pieces and finishes.
Parsed build_one(Build &b, int32_t level, const Bytes &data, size_t piece = 4096) {
    EXPECT_TRUE(b.open());
    const int32_t fd = orbawr_create_file(b.wad, level, "m", nullptr, 0);
    // Pieces need not line up with chunks. At 5000 bytes, the fourteenth write covers 65000 to
    // 69999 and crosses the first chunk border.
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        EXPECT_EQ(orbawr_write(b.wad, fd, data.data() + at, int32_t(n)), 0);
    }
    // No flush is called here, so registering must itself write out a last partial chunk.
    EXPECT_EQ(orbawr_register_file(b.wad, fd), 0);
    EXPECT_EQ(b.finish(), 0);
    return parse(b.os.data);
}

// What the coders give for one chunk at each level.
int32_t expected_packed(int32_t level, const Bytes &d) {
    // Static to keep 64 KiB off the stack. Callers use only the returned size, and the next call
    // overwrites the bytes.
    static uint8_t out[65536];
    const int32_t n = int32_t(d.size());
    // Negative levels store without packing; 0 stands for that here as it does in chunkPacked.
    if (level < 0) return 0;
    // A limit of 65535 means a full chunk counts as packed only if it shrinks by at least one
    // byte.
    if (level == 0) return orba::lz_pack_literals(d.data(), n, out, 65535);
    // Level 1 parses greedily; 2 and above are lazy.
    const int32_t p = orba::lz_pack(nullptr, d.data(), n, out, 65535, level >= 2);
    if (level <= 2) return p;
    // The literal coder must beat the first result, so it gets one byte less: after 20 bytes its
    // limit is 19, and a tie overflows. Below 2 that limit would be 0 or negative, so the full one
    // is used.
    const int32_t q = orba::lz_pack_literals(d.data(), n, out, p >= 2 ? p - 1 : 65535);
    // If both coders fail, the negative code in p is returned and the caller treats the chunk as
    // stored.
    return q > 0 && (p <= 0 || q < p) ? q : p;
}

TEST(Chunks, EveryLevelCutsPacksAndChecksums) {
    const Bytes text = orbatest::text_bytes(65536 * 2 + 1000, 5);
    const Bytes noise = orbatest::random_bytes(70000, 9);
    for (const Bytes *data : {&text, &noise}) {
        // Level 9 must behave like 3, since expected_packed() makes no distinction above 2.
        for (int32_t level : {-1, 0, 1, 2, 3, 9}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << data->size());
            Build b;
            const Parsed p = build_one(b, level, *data, 5000);
            ASSERT_TRUE(p.ok) << p.why;
            // Rounds up: the 132072 bytes of text need 3 chunks and the 70000 bytes of noise need
            // 2.
            const uint32_t nchunks = uint32_t((data->size() + 65535) / 65536);
            ASSERT_EQ(p.CC, nchunks);
            ASSERT_EQ(p.files[0].chunkCount, nchunks);
            EXPECT_EQ(p.files[0].size, data->size());
            EXPECT_EQ(p.files[0].crc, orba_crc32(data->data(), uint32_t(data->size())));
            const auto recs = chunk_records(b.os.data, p);
            Bytes joined;
            for (uint32_t i = 0; i < nchunks; i++) {
                const size_t at = size_t(i) * 65536;
                const Bytes d(data->begin() + long(at),
                              data->begin() + long(std::min(at + 65536, data->size())));
                const int32_t want = expected_packed(level, d);
                // A packed size equal to the plain size still counts as packed. Errors and larger
                // results are stored, recorded as 0.
                const bool packed = want > 0 && size_t(want) <= d.size();
                EXPECT_EQ(p.chunkPacked[i], packed ? uint32_t(want) : 0u) << "chunk " << i;
                const Bytes &r = recs[i];
                // Each record opens with a little-endian CRC of the unpacked bytes, whether or not
                // the chunk is packed.
                EXPECT_EQ(orba_load_le32(r.data()), orba_crc32(d.data(), uint32_t(d.size())));
                Bytes u(d.size());
                if (p.chunkPacked[i])
                    ASSERT_TRUE(orba::lz_unpack(r.data() + 4, int32_t(r.size() - 4), u.data(),
                                          int32_t(u.size())));
                else
                    u.assign(r.begin() + 4, r.end());
                EXPECT_EQ(u, d);
            }
            // Only the first chunk is checked because it is full, so its packed form would have to
            // fit in 65535 bytes.
            if (data == &noise && level >= 0) {
                EXPECT_EQ(p.chunkPacked[0], 0) << "noise is stored";
            }
        }
    }
}

TEST(Chunks, FullChunksGoOutAtOnceAndTheRestAtTheFlush) {
    Build b;
    ASSERT_TRUE(b.open());
    const Bytes data = orbatest::text_bytes(65537, 2);
    const int32_t fd = orbawr_create_file(b.wad, 1, "m", nullptr, 0);
    // The first 65536 bytes become a chunk during this call, and the one left over waits in the
    // write buffer. The size queries below count only what has gone out.
    ASSERT_EQ(orbawr_write(b.wad, fd, data.data(), 65537), 0);
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fd), 1u);
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), 65536u);
    const uint32_t p1 = orbawr_get_file_packed_size(b.wad, fd);
    EXPECT_GT(p1, 0u);
    EXPECT_LT(p1, 65536u);
    const size_t before = b.os.data.size();
    // The stream has 130 bytes ahead of the first record, which is a 4-byte checksum plus the
    // packed data. The packed size query leaves the checksum out.
    EXPECT_EQ(before, 130 + 4 + p1);
    EXPECT_EQ(orbawr_flush_file(b.wad, fd), 0);
    EXPECT_EQ(orbawr_flush_file(b.wad, fd), 0);  // already flushed: no change
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fd), 2u);
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), 65537u);
    EXPECT_EQ(b.os.data.size(), before + 4 + 1);  // a 1-byte chunk packs worse: stored
    // Flushing ends the member's data. The refused write does no lasting harm: registering and
    // finishing still succeed below.
    EXPECT_EQ(orbawr_write(b.wad, fd, "x", 1), ORBAWR_E_WRONG_STATE);
    EXPECT_EQ(orbawr_register_file(b.wad, fd), 0);
    // Registering retires the descriptor, and a size query on it then answers 0xFFFFFFFF.
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), 0xFFFFFFFFu);

    // A size that is a multiple of 65536 leaves no partial chunk.
    const int32_t fd2 = orbawr_create_file(b.wad, -1, "n", nullptr, 0);
    ASSERT_EQ(orbawr_write(b.wad, fd2, data.data(), 65536), 0);
    ASSERT_EQ(orbawr_register_file(b.wad, fd2), 0);
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    // Two chunks belong to the first member and one to the second.
    EXPECT_EQ(p.CC, 3u);
    EXPECT_EQ(p.files[1].chunkCount, 1u);
}

TEST(Chunks, WriteArgumentsAndStates) {
    Build b;
    ASSERT_TRUE(b.open());
    const int32_t fd = orbawr_create_file(b.wad, 1, "m", nullptr, 0);
    const int32_t raw = orbawr_create_raw_file(b.wad, "r", nullptr, 0, 0);
    EXPECT_EQ(orbawr_write(b.wad, fd, nullptr, 0), 0);
    EXPECT_EQ(b.mm.live, 7);  // no write buffer for an empty write
    // Plain writes and raw chunks each need a member created for them. Mixing them up is refused
    // without putting the writer into its error state.
    EXPECT_EQ(orbawr_write(b.wad, raw, "x", 1), ORBAWR_E_WRONG_STATE);
    EXPECT_EQ(orbawr_write_raw_chunk(b.wad, fd, "12345", 5, 1, 0), ORBAWR_E_WRONG_STATE);
    EXPECT_EQ(orbawr_is_error(b.wad), 0);

    // Each case runs after 65536 bytes have gone out. The last count is acceptable alone, but the
    // total becomes 0x7FFFFFF1, one over the size limit, hence the different code.
    struct {
        int32_t count;
        bool null_buf;
        int32_t code;
    } fatal[] = {{-1, false, ORBAWR_E_STREAM},
                 {0x7FFFFFF1, false, ORBAWR_E_STREAM},
                 {1, true, ORBAWR_E_STREAM},
                 {0x7FFFFFF0 - 65535, false, ORBAWR_E_FILE_TOO_BIG}};
    for (const auto &c : fatal) {
        SCOPED_TRACE(c.count);
        // These errors mark the whole writer as failed, so every case needs a new one.
        Build w;
        ASSERT_TRUE(w.open());
        const int32_t f = orbawr_create_file(w.wad, 1, "m", nullptr, 0);
        const Bytes data(65536, 'a');
        ASSERT_EQ(orbawr_write(w.wad, f, data.data(), 65536), 0);  // 65536 bytes out
        // The buffer holds only 65536 bytes while some counts claim nearly 2 GiB, so the call must
        // refuse before reading any of them.
        EXPECT_EQ(orbawr_write(w.wad, f, c.null_buf ? nullptr : data.data(), c.count), c.code);
        EXPECT_EQ(orbawr_is_error(w.wad), 1);
        // The failure releases everything except one allocation.
        EXPECT_EQ(w.mm.live, 1);
    }
}

TEST(Chunks, RawChunkArguments) {
    // Room for the largest record, 4 + 65536 bytes. All-zero content is accepted wherever the
    // sizes fit, so the outcome here depends on the arguments alone.
    Bytes rec(65540, 0);
    struct {
        const char *what;
        bool null_rec;
        // n counts the 4-byte checksum and u is the unpacked size. A stored record therefore needs
        // n - 4 == u: 104 with 99 is refused because it carries 100 bytes.
        uint32_t n, u;
        int32_t packed;
        int32_t code;
    } cases[] = {
        {"null record", true, 5, 1, 0, ORBAWR_E_INVALID_ARG},
        {"N 4", false, 4, 1, 0, ORBAWR_E_INVALID_ARG},
        {"N 65541", false, 65541, 65536, 0, ORBAWR_E_INVALID_ARG},
        {"U 0", false, 5, 0, 1, ORBAWR_E_INVALID_ARG},
        {"U 65537", false, 5, 65537, 1, ORBAWR_E_INVALID_ARG},
        // The reader places the next record by the stored size; these would
        // misplace every record after them.
        {"packed 65536", false, 65540, 65536, 1, ORBAWR_E_INVALID_ARG},
        {"stored size differs", false, 104, 99, 0, ORBAWR_E_INVALID_ARG},
        {"stored 65536", false, 65540, 65536, 0, 0},
        {"packed 65535", false, 65539, 65536, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Build b;
        ASSERT_TRUE(b.open());
        const int32_t fd = orbawr_create_raw_file(b.wad, "r", nullptr, 0, 0);
        EXPECT_EQ(orbawr_write_raw_chunk(b.wad, fd, c.null_rec ? nullptr : rec.data(), c.n, c.u,
                                         c.packed),
                  c.code);
        // Bad arguments leave the writer usable, unlike the fatal write errors, and a refused
        // record is not counted.
        EXPECT_EQ(orbawr_is_error(b.wad), 0);
        EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fd), c.code ? 0u : 1u);
        if (c.code == 0) {
            EXPECT_EQ(orbawr_get_file_packed_size(b.wad, fd), c.n - 4);
        }
    }
    Build b;
    ASSERT_TRUE(b.open());
    const int32_t fd = orbawr_create_raw_file(b.wad, "r", nullptr, 0, 0);
    EXPECT_EQ(orbawr_write_raw_chunk(b.wad, fd + 1, rec.data(), 5, 1, 0), ORBAWR_E_NO_SUCH_FD);
    // Flushing closes a raw member to further chunks, just as it does for an ordinary one.
    ASSERT_EQ(orbawr_flush_file(b.wad, fd), 0);
    EXPECT_EQ(orbawr_write_raw_chunk(b.wad, fd, rec.data(), 5, 1, 0), ORBAWR_E_WRONG_STATE);
}

TEST(Chunks, RawMemberKeepsItsRecordsAndCrc) {
    // Records made from another member's chunks, copied byte for byte.
    const Bytes data = orbatest::text_bytes(65536 + 300, 11);
    Build b;
    ASSERT_TRUE(b.open());
    // The writer receives records that are already packed, so the caller supplies the CRC of the
    // whole member when creating it.
    const uint32_t crc = orba_crc32(data.data(), uint32_t(data.size()));
    const int32_t fd = orbawr_create_raw_file(b.wad, "raw", "G", crc, 9);
    Bytes rec(65540);
    uint32_t psum = 0;
    // Two rounds, with u at 65536 and then 300.
    for (size_t at = 0; at < data.size(); at += 65536) {
        const uint32_t u = uint32_t(std::min<size_t>(65536, data.size() - at));
        orba_store_le32(rec.data(), orba_crc32(data.data() + at, u));
        // Packed data goes behind the checksum. With the limit at 65535, the record stays within
        // the largest size accepted for a packed chunk.
        const int32_t p = orba::lz_pack(nullptr, data.data() + at, int32_t(u), rec.data() + 4, 65535, 1);
        ASSERT_GT(p, 0);
        ASSERT_EQ(orbawr_write_raw_chunk(b.wad, fd, rec.data(), 4 + uint32_t(p), u, 1), 0);
        psum += uint32_t(p);
    }
    EXPECT_EQ(orbawr_get_file_packed_size(b.wad, fd), psum);
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), data.size());
    ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.files[0].crc, crc);
    EXPECT_EQ(p.files[0].chunkCount, 2u);
    EXPECT_EQ(p.groups[0], "G");
    const auto recs = chunk_records(b.os.data, p);
    // The second chunk holds only the last 300 bytes, so the decoder needs that exact size.
    Bytes u(300);
    ASSERT_TRUE(orba::lz_unpack(recs[1].data() + 4, int32_t(recs[1].size() - 4), u.data(), 300));
    EXPECT_EQ(u, Bytes(data.begin() + 65536, data.end()));
}

TEST(Chunks, InterleavedMembersSetTheFatFlag) {
    const Bytes chunk(65536, 'q');
    {
        Build b;
        ASSERT_TRUE(b.open());
        // Here the first member is complete before the second starts, so neither is split.
        ASSERT_EQ(b.add("a", Bytes(65536 * 2, 'a')), 0);
        ASSERT_EQ(b.add("b", Bytes(65536 * 2, 'b')), 0);
        EXPECT_EQ(orbawr_is_fat(b.wad), 0);
    }
    Build b;
    ASSERT_TRUE(b.open());
    const int32_t f1 = orbawr_create_file(b.wad, 1, "a", nullptr, 0);
    const int32_t f2 = orbawr_create_file(b.wad, 1, "b", nullptr, 0);
    ASSERT_EQ(orbawr_write(b.wad, f1, chunk.data(), 65536), 0);
    ASSERT_EQ(orbawr_write(b.wad, f2, chunk.data(), 65536), 0);
    EXPECT_EQ(orbawr_is_fat(b.wad), 0);  // each member still consecutive
    // The members' chunks now lie in the order a, b, a, which leaves a gap inside the first
    // member. The flag must change at this write, before anything is registered.
    ASSERT_EQ(orbawr_write(b.wad, f1, chunk.data(), 65536), 0);
    EXPECT_EQ(orbawr_is_fat(b.wad), 1);
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, f1), 2u);
}

}  // namespace

namespace {

// Memory of a build is the object, one write buffer per open member, the
// coder's work area while a chunk packs and the small records; it does not
// grow with the member size.
TEST(ChunkMemory, PeakDoesNotDependOnMemberSize) {
    int64_t peaks[2];
    // 1 MiB and 6 MiB make 16 and 96 chunks, so the bookkeeping per chunk must not raise the peak
    // between those counts either.
    const size_t sizes[2] = {size_t(1) << 20, size_t(6) << 20};
    for (int i = 0; i < 2; i++) {
        Build b;
        ASSERT_TRUE(b.open());
        const Bytes block = orbatest::text_bytes(4096, uint64_t(i));
        // Level 3 runs both coders on a chunk.
        const int32_t fd = orbawr_create_file(b.wad, 3, "big", nullptr, 0);
        // Sixteen blocks of 4096 bytes fill one chunk, so the buffer is filled and emptied many
        // times.
        for (size_t at = 0; at < sizes[i]; at += block.size())
            ASSERT_EQ(orbawr_write(b.wad, fd, block.data(), int32_t(block.size())), 0);
        ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
        // Read before finishing, so memory used by that step is not counted.
        peaks[i] = b.mm.peak_bytes;
        ASSERT_EQ(b.finish(), 0);
    }
    // Equal peaks show that buffers are reused or released between chunks. The parts named below
    // add up to about 2252 KiB, against a bound of 2560 KiB.
    EXPECT_EQ(peaks[0], peaks[1]);
    // object (~140 KiB) + write buffer (64 KiB) + lz_pack's chain store (2 MiB)
    EXPECT_LT(peaks[1], (int64_t(1) << 20) * 2 + 512 * 1024);
}

}  // namespace
