// SPDX-License-Identifier: BSD-2-Clause
// Chunks packed outside the archive: orbawr_pack_chunk on other threads and
// orbawr_write_packed_chunk must give the very bytes of orbawr_write, and the
// append must refuse records that do not belong where they are offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "wr_fixture.h"

using namespace wrtest;

namespace {

// One input member. Both builders below take the same list in the same order, which is what lets
// their archives be compared byte for byte.
struct Member {
    const char *name;
    Bytes data;
};

// The archive orbawr_write makes of the members.
Bytes serial_archive(const std::vector<Member> &members, int32_t level, const char *comment,
                     uint32_t flags) {
    Build b;
    EXPECT_TRUE(b.open("au", "ti", comment, flags));
    for (const Member &m : members) EXPECT_EQ(b.add(m.name, m.data, level), 0) << m.name;
    EXPECT_EQ(b.finish(), 0);
    return b.os.data;
}

// The same archive with every chunk packed on worker threads (chunk k on
// thread k % threads) and appended in order; head_bytes of each member go
// through orbawr_write first when they make whole chunks.
Bytes packed_archive(const std::vector<Member> &members, int32_t level, const char *comment,
                     uint32_t flags, int threads) {
    Build b;
    // Has to open with the very arguments serial_archive uses: the comment changes the data key,
    // and the two results are compared whole.
    EXPECT_TRUE(b.open("au", "ti", comment, flags));
    orbawr_chunk_params cp{};
    // Read once, before the first member exists. Job k is packed for index next_index + k, which
    // holds only while nothing else adds chunks to this archive before the jobs are appended.
    EXPECT_EQ(orbawr_get_chunk_params(b.wad, &cp), 0);
    // One chunk of one member: member and at locate its data, and rec is filled by a worker and
    // read by this thread after the join.
    struct Job {
        size_t member, at;
        uint32_t len;
        orbawr_chunk_record rec;
    };
    std::vector<std::unique_ptr<Job>> jobs;
    // Jobs follow member order and then chunk order, so a job's place in the list is its chunk's
    // place in the archive. A member of 65,537 bytes makes two jobs, of 65,536 bytes and 1 byte;
    // an empty member makes none.
    for (size_t m = 0; m < members.size(); m++)
        for (size_t at = 0; at < members[m].data.size(); at += 65536)
            jobs.push_back(std::make_unique<Job>(
                Job{m, at, uint32_t(std::min<size_t>(65536, members[m].data.size() - at)), {}}));
    std::vector<std::thread> pool;
    // t is captured by value because the loop goes on changing it. The rest can be captured by
    // reference, as the threads are joined before any of it goes out of scope.
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // Each worker steps over the others' jobs: with three threads, thread 1 takes 1, 4, 7
            // and so on. No job is touched by two workers, so no lock is needed.
            for (size_t k = size_t(t); k < jobs.size(); k += size_t(threads)) {
                Job &j = *jobs[k];
                // Packing takes the key and the index instead of the archive, so the workers share
                // only data that they read.
                EXPECT_EQ(orbawr_pack_chunk(nullptr, cp.data_key, cp.next_index + uint32_t(k), level,
                                            members[j.member].data.data() + j.at, j.len, &j.rec),
                          0);
            }
        });
    // All records must be complete before the first append, which also happens on this thread
    // alone.
    for (auto &th : pool) th.join();
    size_t k = 0;
    for (size_t m = 0; m < members.size(); m++) {
        const int32_t fd = orbawr_create_file(b.wad, level, members[m].name, nullptr, 0);
        EXPECT_GE(fd, 0);
        // k carries on from member to member and the loop stops at the first job of another one.
        // An empty member has no job, so it is created and registered without a chunk.
        for (; k < jobs.size() && jobs[k]->member == m; k++)
            EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd, &jobs[k]->rec), 0) << members[m].name;
        EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), members[m].data.size());
        EXPECT_EQ(orbawr_register_file(b.wad, fd), 0);
    }
    EXPECT_EQ(b.finish(), 0);
    return b.os.data;
}

// Appends whole copies until there are at least n bytes, then cuts the surplus. b must not be
// empty when n is above 0, or the loop would never end.
Bytes repeat(const Bytes &b, size_t n) {
    Bytes out;
    while (out.size() < n) out.insert(out.end(), b.begin(), b.end());
    out.resize(n);
    return out;
}

TEST(PackedChunks, SameBytesAsSerialAtEveryLevel) {
    const Bytes text = orbatest::text_bytes(65536 * 3 + 999, 3);
    const Bytes noise = orbatest::random_bytes(65536 + 1, 4);
    // Cut at 65,536 bytes these give 0, 1, 1, 2, 4 and 4 chunks, 12 in all: the text is three full
    // chunks and 999 bytes, the zeros three full chunks and 3,392 bytes.
    const std::vector<Member> members = {
        {"empty", {}},
        {"one", {0x41}},
        {"exact", repeat(text, 65536)},
        {"noise", noise},  // stored chunks, then a 1-byte tail
        {"text", text},
        {"zeros", Bytes(200000, 0)},
    };
    struct Config {
        int32_t level;
        const char *comment;  // changes the data key
        uint32_t flags;
    };
    // The rows with a comment run under another data key, so a packer that did not use the key it
    // was given would show up there.
    const Config configs[] = {
        {-1, nullptr, 0}, {0, nullptr, 0}, {1, nullptr, 0}, {2, nullptr, 0}, {3, nullptr, 0},
        {7, nullptr, 0},  {3, "a comment", 0}, {1, "a comment", ORBAWR_NEW_DONT_SIGN},
    };
    for (const Config &c : configs) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " flags " << c.flags << " comment "
                                        << (c.comment != nullptr));
        const Bytes want = serial_archive(members, c.level, c.comment, c.flags);
        // One thread packs the chunks in archive order; with three, they can finish in any order
        // and the bytes must still not change.
        for (int threads : {1, 3}) {
            const Bytes got = packed_archive(members, c.level, c.comment, c.flags, threads);
            // Compared before the contents, so that a difference in length is reported with both
            // numbers.
            ASSERT_EQ(got.size(), want.size());
            ASSERT_TRUE(got == want) << threads << " threads";
        }
    }
}

// A member may mix both ways as long as every record starts a whole chunk.
TEST(PackedChunks, MixesWithOrdinaryWrites) {
    const Bytes data = orbatest::text_bytes(65536 * 2 + 5, 8);
    const Bytes want = serial_archive({{"m", data}}, 2, nullptr, 0);
    Build b;
    ASSERT_TRUE(b.open("au", "ti"));
    const int32_t fd = orbawr_create_file(b.wad, 2, "m", nullptr, 0);
    // Exactly one chunk, so nothing stays buffered and a packed record may follow. next_index
    // being 1 below confirms that the chunk has already been counted.
    ASSERT_EQ(orbawr_write(b.wad, fd, data.data(), 65536), 0);
    orbawr_chunk_params cp{};
    ASSERT_EQ(orbawr_get_chunk_params(b.wad, &cp), 0);
    EXPECT_EQ(cp.next_index, 1u);
    auto rec = std::make_unique<orbawr_chunk_record>();
    // Index 1 and level 2 have to match the archive's next chunk and the level the member was
    // created with; RefusesRecordsThatDoNotBelong shows each mismatch refused.
    ASSERT_EQ(orbawr_pack_chunk(nullptr, cp.data_key, 1, 2, data.data() + 65536, 65536, rec.get()), 0);
    ASSERT_EQ(orbawr_write_packed_chunk(b.wad, fd, rec.get()), 0);
    // An ordinary write may follow the record because that record was a full chunk; a shorter one
    // would have ended the member.
    ASSERT_EQ(orbawr_write(b.wad, fd, data.data() + 131072, 5), 0);
    ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
    ASSERT_EQ(b.finish(), 0);
    EXPECT_TRUE(b.os.data == want);
}

// Records that would not give the serial bytes are refused and leave the
// archive live; a short record ends the member.
TEST(PackedChunks, RefusesRecordsThatDoNotBelong) {
    const Bytes data = orbatest::text_bytes(65536 + 10, 2);
    Build b;
    ASSERT_TRUE(b.open());
    orbawr_chunk_params cp{};
    ASSERT_EQ(orbawr_get_chunk_params(b.wad, &cp), 0);
    const int32_t fd = orbawr_create_file(b.wad, 1, "m", nullptr, 0);
    const int32_t raw = orbawr_create_raw_file(b.wad, "raw", nullptr, 0, 0);
    ASSERT_GE(fd, 0);
    ASSERT_GE(raw, 0);
    auto good = std::make_unique<orbawr_chunk_record>();
    // A record that fits fd as it stands: chunk 0, level 1, the archive's key. Each case changes
    // one field of a copy, so a refusal can have only that cause.
    ASSERT_EQ(orbawr_pack_chunk(nullptr, cp.data_key, 0, 1, data.data(), 65536, good.get()), 0);

    struct Case {
        const char *what;
        void (*edit)(orbawr_chunk_record &);
        int32_t code;
    };
    // A sound record offered in the wrong place gets ORBAWR_E_WRONG_STATE, one that contradicts
    // itself ORBAWR_E_INVALID_ARG. rec_len counts 4 bytes before the payload, so 4 means no
    // payload. With packed cleared, the length would have to be 4 plus the 65,536 data bytes, and
    // the compressed payload is shorter.
    const Case cases[] = {
        {"index", [](orbawr_chunk_record &r) { r.index = 1; }, ORBAWR_E_WRONG_STATE},
        {"key", [](orbawr_chunk_record &r) { r.data_key ^= 1; }, ORBAWR_E_WRONG_STATE},
        {"level", [](orbawr_chunk_record &r) { r.level = 2; }, ORBAWR_E_WRONG_STATE},
        {"no data", [](orbawr_chunk_record &r) { r.unpacked_len = 0; }, ORBAWR_E_INVALID_ARG},
        {"too much data", [](orbawr_chunk_record &r) { r.unpacked_len = 65537; }, ORBAWR_E_INVALID_ARG},
        {"short record", [](orbawr_chunk_record &r) { r.rec_len = 4; }, ORBAWR_E_INVALID_ARG},
        {"payload above the entry", [](orbawr_chunk_record &r) { r.rec_len = 4 + 65536; }, ORBAWR_E_INVALID_ARG},
        {"stored, wrong size", [](orbawr_chunk_record &r) { r.packed = 0; }, ORBAWR_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        auto r = std::make_unique<orbawr_chunk_record>(*good);
        c.edit(*r);
        EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd, r.get()), c.code) << c.what;
    }
    EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd, nullptr), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd ^ 0x5555, good.get()), ORBAWR_E_NO_SUCH_FD);
    EXPECT_EQ(orbawr_write_packed_chunk(b.wad, raw, good.get()), ORBAWR_E_WRONG_STATE);
    ASSERT_EQ(orbawr_is_error(b.wad), 0);

    // Buffered bytes: the record would not start a chunk.
    ASSERT_EQ(orbawr_write(b.wad, fd, data.data(), 1), 0);
    EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd, good.get()), ORBAWR_E_WRONG_STATE);
    const int32_t fd2 = orbawr_create_file(b.wad, 1, "n", nullptr, 0);
    // The record refused a moment ago is taken by another member. The byte buffered in fd has not
    // become a chunk yet, so index 0 is still the next one.
    ASSERT_EQ(orbawr_write_packed_chunk(b.wad, fd2, good.get()), 0);
    auto tail = std::make_unique<orbawr_chunk_record>();
    ASSERT_EQ(orbawr_pack_chunk(nullptr, cp.data_key, 1, 1, data.data(), 10, tail.get()), 0);
    ASSERT_EQ(orbawr_write_packed_chunk(b.wad, fd2, tail.get()), 0);
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fd2), 2u);
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd2), 65546u);
    // After the short record the member takes nothing more.
    EXPECT_EQ(orbawr_write(b.wad, fd2, data.data(), 1), ORBAWR_E_WRONG_STATE);
    // Index 2 is now the right one for the archive, so the refusal below can only come from the
    // member having ended with its 10-byte chunk.
    ASSERT_EQ(orbawr_pack_chunk(nullptr, cp.data_key, 2, 1, data.data(), 10, tail.get()), 0);
    EXPECT_EQ(orbawr_write_packed_chunk(b.wad, fd2, tail.get()), ORBAWR_E_WRONG_STATE);
    EXPECT_EQ(orbawr_flush_file(b.wad, fd2), 0);
    EXPECT_EQ(orbawr_is_error(b.wad), 0);

    orbawr_archive *none = nullptr;
    EXPECT_EQ(orbawr_write_packed_chunk(none, fd, good.get()), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_get_chunk_params(none, &cp), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_get_chunk_params(b.wad, nullptr), ORBAWR_E_INVALID_ARG);
}

TEST(PackedChunks, PackArgumentsAndMemory) {
    // One byte more than a chunk, so the call with length 65,537 has that much real data behind it
    // and fails on the length alone.
    const Bytes data = orbatest::text_bytes(65537, 1);
    auto rec = std::make_unique<orbawr_chunk_record>();
    EXPECT_EQ(orbawr_pack_chunk(nullptr, 1, 0, 1, nullptr, 10, rec.get()), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_pack_chunk(nullptr, 1, 0, 1, data.data(), 10, nullptr), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_pack_chunk(nullptr, 1, 0, 1, data.data(), 0, rec.get()), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_pack_chunk(nullptr, 1, 0, 1, data.data(), 65537, rec.get()), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_pack_chunk(nullptr, 1, 0x20000000u, 1, data.data(), 1, rec.get()),
              ORBAWR_E_INVALID_ARG);
    // Every allocation failing in turn: -6 and nothing kept.
    for (int32_t level : {1, 3}) {
        for (uint64_t fail = 1; fail <= 2; fail++) {
            orbatest::CountingMemman mm;
            mm.fail_at = fail;
            const int32_t rc = orbawr_pack_chunk(mm.wr(), 1, 0, level, data.data(), 65536, rec.get());
            // Success is accepted only if the allocation chosen to fail was never reached: a level
            // that allocates once fails for 1 and succeeds for 2.
            EXPECT_TRUE(rc == ORBAWR_E_NOMEM || (rc == 0 && fail > mm.attempts))
                << "level " << level << " fail " << fail << " rc " << rc;
            EXPECT_EQ(mm.live, 0);
        }
        orbatest::CountingMemman mm;
        ASSERT_EQ(orbawr_pack_chunk(mm.wr(), 1, 0, level, data.data(), 65536, rec.get()), 0);
        EXPECT_EQ(mm.live, 0);
        // The checksum covers the data before packing, so it does not depend on the level.
        EXPECT_EQ(rec->crc, orba_crc32(data.data(), 65536));
        EXPECT_EQ(rec->unpacked_len, 65536u);
        EXPECT_EQ(rec->level, level);
    }
    // The stored level needs no memory at all.
    orbatest::CountingMemman none;
    // Every allocation from the first one on fails, so any use of memory would turn the result
    // into an error.
    none.fail_from = 1;
    ASSERT_EQ(orbawr_pack_chunk(none.wr(), 1, 0, -5, data.data(), 100, rec.get()), 0);
    // A level of -5 is recorded as -1. The data is stored as it is, so the record is the 100 bytes
    // plus the 4 before them, 104.
    EXPECT_EQ(rec->level, -1);
    EXPECT_EQ(rec->packed, 0);
    EXPECT_EQ(rec->rec_len, 104u);
}

}  // namespace
