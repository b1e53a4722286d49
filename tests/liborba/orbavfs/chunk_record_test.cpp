// SPDX-License-Identifier: BSD-2-Clause
// Chunk records fetched through the archive and unpacked outside it.
#include <gtest/gtest.h>

#include <thread>

#include "crc32.h"
#include "reader_fixtures.h"
#include "vfs_internal.h"

using namespace orbatest;

namespace {

// Checks that a chunk can be read in two separate steps: the fetch copies the scrambled record out
// of an open archive together with a ref that describes it, and the unpack then works from that
// pair alone, with no archive handle. A pair travels through the tests as one Fetched, so it can
// be altered between the steps or handed to another thread. Whole members, deliberate damage,
// failing streams and parallel unpacking are covered in turn. The unpack changes the record
// buffer, so each one needs a record of its own.
struct Fetched {
    orba_chunk_ref ref{};
    Bytes rec;
};

// The buffer starts at the largest record size because the stored size is known only once the ref
// is filled in. It is then cut to that size, since the unpack refuses a length that differs from
// ref.stored_size.
Fetched fetch(orba_handle h, orba_fidx f, orba_uint k) {
    Fetched r;
    r.rec.assign(ORBA_CHUNK_RECORD_MAX, 0);
    EXPECT_EQ(orba_fetch_chunk_record(h, f, k, &r.ref, r.rec.data(), orba_uint(r.rec.size())), 0);
    r.rec.resize(r.ref.stored_size);
    return r;
}

// The member's data, chunk by chunk, through fetch and unpack.
Bytes unpack_member(orba_handle h, orba_fidx f) {
    // An empty member has no chunks, so the loop does not run and the result stays empty, equal to
    // the member's data.
    Bytes out;
    const int32_t n = orba_get_file_chunk_count(h, f);
    for (int32_t k = 0; k < n; k++) {
        Fetched c = fetch(h, f, orba_uint(k));
        // Sized to exactly what the ref promises, so the last, shorter chunk also adds just its
        // own bytes to the result.
        Bytes dst(c.ref.unpacked_size);
        orba_uint crc = 0;
        EXPECT_EQ(orba_unpack_chunk_record(&c.ref, c.rec.data(), c.ref.stored_size, dst.data(),
                                           orba_uint(dst.size()), &crc),
                  int32_t(c.ref.unpacked_size));
        // The CRC handed back is that of the unpacked bytes, not of the stored record.
        EXPECT_EQ(crc, orba_crc32(dst.data(), orba_uint(dst.size())));
        out.insert(out.end(), dst.begin(), dst.end());
    }
    return out;
}

TEST(ChunkRecord, UnpacksEveryMemberLikeOrbaRead) {
    const std::vector<Member> members = sample_members();
    for (bool fat : {false, true}) {
        MemberOptions opt;
        opt.fat = fat;
        // Member 0's three chunks get indices 4, 0 and 2, and member 1's two get 3 and 1.
        // Neighbouring chunks of a member thus never have consecutive indices, and code that
        // counted up from the first chunk would fetch the wrong record.
        if (fat) opt.chunk_indices = {{4, 0, 2}, {3, 1}};
        Opened o(make_archive(members, opt).build());
        ASSERT_NE(o.h, nullptr);
        for (orba_fidx f = 0; f < members.size(); f++) {
            EXPECT_EQ(unpack_member(o.h, f), members[f].data) << "fat=" << fat << " f=" << f;
            // Out of order and back again: the chain memo restarts as needed.
            const int32_t n = orba_get_file_chunk_count(o.h, f);
            for (int32_t k = n - 1; k >= 0; k--) {
                Fetched c = fetch(o.h, f, orba_uint(k));
                Bytes plain(ORBA_CHUNK_RECORD_MAX);
                ASSERT_EQ(orba_read_raw_file_chunk(o.h, f, orba_uint(k), plain.data()), 0);
                // The raw read reports no length, so its full-size buffer is cut to the size the
                // fetch gave before the two are compared.
                plain.resize(c.rec.size());
                Bytes dst(ORBA_CHUNK_SIZE);
                EXPECT_GT(orba_unpack_chunk_record(&c.ref, c.rec.data(), orba_uint(c.rec.size()),
                                                   dst.data(), ORBA_CHUNK_SIZE, nullptr), 0);
                // Descrambled in place: the plain record.
                EXPECT_EQ(c.rec, plain) << "fat=" << fat << " f=" << f << " k=" << k;
            }
        }
        // The two kinds of chunk are both covered.
        EXPECT_EQ(fetch(o.h, 0, 0).ref.packed, 1);
        EXPECT_EQ(fetch(o.h, 1, 0).ref.packed, 0);
    }
}

// Damage in the record or a wrong ref, and what the unpack makes of it.
TEST(ChunkRecord, DamageAndBadCalls) {
    Opened o(make_archive(sample_members()).build());
    ASSERT_NE(o.h, nullptr);
    struct Case {
        const char *what;
        orba_fidx f;
        // Gets the descrambled record and the two sizes passed to the unpack. It must leave the
        // vector's length alone, because the loop below indexes it by the fetched record's size; a
        // shorter record is expressed through rec_len.
        void (*edit)(orba_chunk_ref &, Bytes &rec, orba_uint &rec_len, orba_uint &dst_size);
        int32_t want;
    };
    const Case cases[] = {
        {"intact packed", 0, [](orba_chunk_ref &, Bytes &, orba_uint &, orba_uint &) {}, 65536},
        {"intact raw", 1, [](orba_chunk_ref &, Bytes &, orba_uint &, orba_uint &) {}, 65536},
        {"stored CRC flipped", 0,
         [](orba_chunk_ref &, Bytes &r, orba_uint &, orba_uint &) { r[1] ^= 0x40; }, ORBA_CHUNK_CRC},
        {"raw data flipped", 1,
         [](orba_chunk_ref &, Bytes &r, orba_uint &, orba_uint &) { r[700] ^= 1; }, ORBA_CHUNK_CRC},
        {"flipped, CRC not checked", 1,
         [](orba_chunk_ref &ref, Bytes &r, orba_uint &, orba_uint &) {
             // Byte 700 lies in the payload, behind the 4-byte CRC. With the check off, the
             // changed data comes back at full length.
             r[700] ^= 1;
             ref.check_crc = 0;
         },
         65536},
        {"packed stream cut short", 0,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &len, orba_uint &) {
             // Both lengths are changed together, or the call would be refused for the mismatch
             // before any unpacking. 36 bytes of the packed stream remain after the CRC.
             len = 40;
             ref.stored_size = 40;
         },
         ORBA_CHUNK_UNPACK},
        {"wrong chunk index", 1,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &, orba_uint &) { ref.cidx += 1; },
         ORBA_CHUNK_CRC},
        {"wrong data key", 1,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &, orba_uint &) { ref.data_key ^= 1; },
         ORBA_CHUNK_CRC},
        {"length differs from the ref", 0,
         [](orba_chunk_ref &, Bytes &, orba_uint &len, orba_uint &) { len -= 1; },
         ORBA_CHUNK_BAD_CALL},
        {"destination too small", 0,
         [](orba_chunk_ref &, Bytes &, orba_uint &, orba_uint &dst) { dst = 65535; },
         ORBA_CHUNK_BAD_CALL},
        {"raw record of the wrong length", 1,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &len, orba_uint &) {
             // Leaves 96 payload bytes, while a raw chunk needs as many as its unpacked size,
             // 65536.
             len = 100;
             ref.stored_size = 100;
         },
         ORBA_CHUNK_BAD_CALL},
        {"empty payload", 0,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &len, orba_uint &) {
             // Four bytes hold the CRC and nothing else.
             len = 4;
             ref.stored_size = 4;
         },
         ORBA_CHUNK_BAD_CALL},
        {"unpacked size 0", 0,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &, orba_uint &) { ref.unpacked_size = 0; },
         ORBA_CHUNK_BAD_CALL},
        {"unpacked size above a chunk", 0,
         [](orba_chunk_ref &ref, Bytes &, orba_uint &, orba_uint &dst) {
             // The destination grows as well, so that the chunk limit refuses the call and not a
             // buffer that is too small.
             ref.unpacked_size = 65537;
             dst = 65537;
         },
         ORBA_CHUNK_BAD_CALL},
    };
    for (const Case &c : cases) {
        Fetched fr = fetch(o.h, c.f, 0);
        orba_uint len = fr.ref.stored_size, dst_size = ORBA_CHUNK_SIZE;
        // The damage goes into the record as stored: descramble, edit, scramble.
        Bytes plain(ORBA_CHUNK_RECORD_MAX);
        ASSERT_EQ(orba_read_raw_file_chunk(o.h, c.f, 0, plain.data()), 0);
        plain.resize(fr.rec.size());
        const Bytes intact = plain;
        c.edit(fr.ref, plain, len, dst_size);
        Bytes rec = fr.rec;
        // Carries the edit over to the scrambled bytes without knowing the key. Flipping bit 0 of
        // plain byte 700 makes intact ^ plain equal 1 there and 0 elsewhere, so the same bit flips
        // in rec. This relies on the scrambling being an XOR with a stream that does not depend on
        // the record's content.
        for (size_t i = 0; i < rec.size(); i++) rec[i] ^= intact[i] ^ plain[i];
        // Exact-size heap blocks: the sanitizers see any access outside them.
        Bytes src(rec.begin(), rec.begin() + std::min<size_t>(len, rec.size()));
        Bytes dst(dst_size);
        EXPECT_EQ(orba_unpack_chunk_record(&fr.ref, src.data(), len, dst.data(), dst_size, nullptr),
                  c.want)
            << c.what;
    }
    Fetched fr = fetch(o.h, 0, 0);
    Bytes dst(ORBA_CHUNK_SIZE);
    EXPECT_EQ(orba_unpack_chunk_record(nullptr, fr.rec.data(), fr.ref.stored_size, dst.data(),
                                       ORBA_CHUNK_SIZE, nullptr),
              ORBA_CHUNK_BAD_CALL);
    EXPECT_EQ(orba_unpack_chunk_record(&fr.ref, nullptr, fr.ref.stored_size, dst.data(),
                                       ORBA_CHUNK_SIZE, nullptr),
              ORBA_CHUNK_BAD_CALL);
    EXPECT_EQ(orba_unpack_chunk_record(&fr.ref, fr.rec.data(), fr.ref.stored_size, nullptr,
                                       ORBA_CHUNK_SIZE, nullptr),
              ORBA_CHUNK_BAD_CALL);
}

TEST(ChunkRecord, FetchFailuresLogNothingAndLeaveTheCacheAlone) {
    LogCapture log;
    Opened o(make_archive(sample_members()).build());
    ASSERT_NE(o.h, nullptr);
    // Drops whatever the open logged, so the check for an empty log covers the fetches alone.
    log.clear();
    orba_chunk_ref ref{};
    Bytes buf(ORBA_CHUNK_RECORD_MAX);
    const orba_uint cap = orba_uint(buf.size());
    EXPECT_EQ(orba_fetch_chunk_record(nullptr, 0, 0, &ref, buf.data(), cap), -1);
    // The archive has members 0 to 2, and member 0 has chunks 0 to 2, so this call and the next
    // are each one past the end.
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 3, 0, &ref, buf.data(), cap), -1);
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 3, &ref, buf.data(), cap), -1);
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 2, 0, &ref, buf.data(), cap), -1);  // empty member
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 0, nullptr, buf.data(), cap), -1);
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 0, &ref, nullptr, cap), -1);
    // Too small a buffer: refused before reading, with the ref filled in.
    ref = {};
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 1, 0, &ref, buf.data(), 65539), -1);
    // 4 bytes of CRC and 65536 of raw data; the capacity of 65539 above is one byte short.
    EXPECT_EQ(ref.stored_size, 65540u);
    EXPECT_EQ(ref.unpacked_size, 65536u);
    EXPECT_EQ(ref.packed, 0);
    EXPECT_EQ(ref.check_crc, 1);

    // Makes the very next seek fail. The return codes tell the stages apart: -1 for a refused
    // call, -2 for the seek, -3 for the read.
    o.stream.fail_seek_at = o.stream.seeks + 1;
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 1, &ref, buf.data(), cap), -2);
    o.stream.fail_read_at = o.stream.reads + 1;
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 1, &ref, buf.data(), cap), -3);
    EXPECT_EQ(ref.cidx, 1u);
    // The same chunk reads normally once the stream recovers, so a failed fetch leaves nothing
    // behind in the handle.
    EXPECT_EQ(orba_fetch_chunk_record(o.h, 0, 1, &ref, buf.data(), cap), 0);

    EXPECT_TRUE(log.lines().empty()) << log.dump();
    // The handle's own chunk buffers are still unset: fetches went straight to the caller's
    // memory.
    for (orba_chunk_buffer *b : o.h->buffers) EXPECT_EQ(b, nullptr);

    // A signed archive whose chunk changes after the signature check: the
    // fetch fails like a failed read, still without a log line.
    MemberOptions sign;
    sign.privkey = kTestKey;
    Layout lay;
    const Bytes signed_bytes = make_archive(sample_members(), sign).build(&lay);
    Opened changed(signed_bytes);
    ASSERT_NE(changed.h, nullptr);
    // Needed for the next step: only a checked signature makes the fetch itself notice a change.
    ASSERT_EQ(orba_is_authenticated(changed.h), 1);
    log.clear();
    changed.stream.data[lay.records[1] + 9] ^= 1;
    EXPECT_EQ(orba_fetch_chunk_record(changed.h, 0, 1, &ref, buf.data(), cap), -3);
    EXPECT_EQ(orba_fetch_chunk_record(changed.h, 1, 1, &ref, buf.data(), cap), 0);  // far from it
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    Opened nocrc(make_archive(sample_members()).build(), ORBA_OPEN_NO_CRC_CHECKS);
    EXPECT_EQ(orba_fetch_chunk_record(nocrc.h, 0, 0, &ref, buf.data(), cap), 0);
    // The open flag travels in the ref, the only way for the unpack to learn of it without a
    // handle.
    EXPECT_EQ(ref.check_crc, 0);
}

// Records fetched by one thread, unpacked by several at once (run under
// ThreadSanitizer as well).
TEST(ChunkRecord, ThreadsUnpackSideBySide) {
    std::vector<Member> members;
    for (int i = 0; i < 4; i++)
        members.emplace_back("m" + std::to_string(i), i % 2 ? random_bytes(200000, 7 + i)
                                                            : text_bytes(300000, 7 + i));
    Opened o(make_archive(members).build());
    ASSERT_NE(o.h, nullptr);
    std::vector<Fetched> recs;
    std::vector<std::pair<orba_fidx, orba_uint>> where;
    for (orba_fidx f = 0; f < members.size(); f++)
        for (int32_t k = 0; k < orba_get_file_chunk_count(o.h, f); k++) {
            recs.push_back(fetch(o.h, f, orba_uint(k)));
            where.emplace_back(f, orba_uint(k));
        }
    // Every output exists at full size before the threads start, so no vector is resized while
    // they write.
    std::vector<Bytes> out(recs.size(), Bytes(ORBA_CHUNK_SIZE));
    std::vector<int32_t> got(recs.size());
    std::vector<std::thread> pool;
    for (size_t t = 0; t < 4; t++)
        pool.emplace_back([&, t] {
            // Each thread takes every fourth record from its own number on: thread 1 takes 1, 5, 9
            // and so on. No index is shared, so the records, outputs and results need no lock.
            for (size_t i = t; i < recs.size(); i += 4)
                got[i] = orba_unpack_chunk_record(&recs[i].ref, recs[i].rec.data(),
                                                  orba_uint(recs[i].rec.size()), out[i].data(),
                                                  ORBA_CHUNK_SIZE, nullptr);
        });
    for (std::thread &t : pool) t.join();
    for (size_t i = 0; i < recs.size(); i++) {
        const auto [f, k] = where[i];
        const Bytes &d = members[f].data;
        // The last chunk is shorter: for 300000 bytes, chunk 4 starts at 262144 and holds 37856.
        // Only those n bytes of the full-size output are compared.
        const size_t at = size_t(k) * ORBA_CHUNK_SIZE, n = std::min<size_t>(ORBA_CHUNK_SIZE, d.size() - at);
        ASSERT_EQ(got[i], int32_t(n));
        EXPECT_TRUE(std::equal(d.begin() + long(at), d.begin() + long(at + n), out[i].begin()))
            << "f=" << f << " k=" << k;
    }
}

}  // namespace
