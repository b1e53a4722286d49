// SPDX-License-Identifier: BSD-2-Clause
// Read contexts: positional reads with their own stream and cache over one
// opened archive, on one thread and on several at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "reader_fixtures.h"
#include "writer_archive.h"

using namespace orbatest;

namespace {

// A stream over bytes that several streams may share read-only: each has
// its own position, as pread-based streams over one descriptor do.
struct SharedBytesStream {
    // The callbacks receive a pointer to this member and cast it to the whole struct, which holds
    // only while both share one address.
    orba_iostream s;   // must stay first
    // Borrowed, not owned: the bytes must outlive the stream and stay unchanged while other
    // streams read them.
    const Bytes *data;
    int64_t pos = 0;
    // Count calls, failed ones included. They are plain integers, so a stream belongs to one
    // thread at a time.
    uint64_t seeks = 0, reads = 0;

    explicit SharedBytesStream(const Bytes &bytes) : data(&bytes) {
        s.udata = nullptr;
        s.seek = [](orba_iostream *st, int32_t p) -> int32_t {
            auto *me = reinterpret_cast<SharedBytesStream *>(st);
            me->seeks++;
            // A position equal to the size is accepted, as the end of the data; a refused seek
            // leaves pos where it was.
            if (p < 0 || size_t(p) > me->data->size()) return -1;
            me->pos = p;
            return 0;
        };
        s.read = [](orba_iostream *st, void *buf, int32_t len) -> int32_t {
            auto *me = reinterpret_cast<SharedBytesStream *>(st);
            me->reads++;
            // All or nothing: a read that would pass the end fails and moves nothing, and success
            // is reported as 0, not as a byte count.
            if (len <= 0 || size_t(me->pos) + size_t(len) > me->data->size()) return -1;
            std::memcpy(buf, me->data->data() + me->pos, size_t(len));
            me->pos += len;
            return 0;
        };
    }
};

// Closes the read context at scope end. Declare it after the archive and the stream it uses, so
// that it is destroyed before them. c is null when opening failed, which callers check. Copying is
// deleted because two copies would close the same context.
struct Context {
    orba_read_context *c = nullptr;
    Context(orba_handle h, orba_iostream *s, int32_t buffers)
        : c(orba_open_read_context(h, s, buffers)) {}
    ~Context() { orba_close_read_context(&c); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

Bytes pread_bytes(orba_read_context *c, orba_fidx f, orba_uint pos, int32_t len, int32_t *res) {
    // One spare byte gives the call a real buffer even for length 0. The vector is then cut to the
    // returned count, so a failed read yields no bytes and *res tells it apart from a read at the
    // end.
    Bytes b(size_t(len) + 1);
    *res = orba_pread(c, f, pos, b.data(), len);
    b.resize(*res < 0 ? 0 : size_t(*res));
    return b;
}

// The expected result of a read, with the same clamping at the end: for 150000 bytes, position
// 149996 and length 16 give 4 bytes. The position is tested first because an iterator beyond the
// end must not be formed.
Bytes slice(const Bytes &b, size_t pos, size_t len) {
    if (pos >= b.size()) return {};
    return Bytes(b.begin() + long(pos), b.begin() + long(std::min(b.size(), pos + len)));
}

// A linear congruential step, wrapping modulo 2^64. The low 11 bits are dropped because they
// repeat with short periods, which the small moduli of the callers would show. The caller holds
// the state, so a fixed seed repeats the same reads and threads share nothing.
uint64_t next(uint64_t &seed) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
}

class ReadContext : public ::testing::Test {
protected:
    std::vector<Member> members = sample_members();
    // readme.txt: chunks 0..2 (packed); noise.bin: chunks 3, 4 (raw); empty.
};

TEST_F(ReadContext, RandomReadsMatchTheSourceWithAndWithoutTheFat) {
    for (bool fat : {false, true}) {
        // One buffer forces an eviction whenever a read crosses into another chunk; 128 can hold
        // all five chunks at once.
        for (int32_t buffers : {1, 2, 128}) {
            MemberOptions opt;
            opt.fat = fat;
            // A permutation of the five chunk indices, three for readme.txt and two for noise.bin,
            // so a member's chunks are neither adjacent nor in order and must be found through the
            // FAT.
            if (fat) opt.chunk_indices = {{4, 0, 2}, {3, 1}};
            const Bytes bytes = make_archive(members, opt).build();
            Opened x(bytes);
            ASSERT_NE(x.h, nullptr);
            SharedBytesStream st(bytes);
            Context ctx(x.h, &st.s, buffers);
            ASSERT_NE(ctx.c, nullptr);
            uint64_t seed = 7;
            for (int i = 0; i < 300; i++) {
                const orba_fidx f = orba_fidx(next(seed) % 3);
                const size_t size = members[f].data.size();
                // Adding 70000 puts some positions past the end, and keeps the modulus above zero
                // for the empty member.
                const orba_uint pos = orba_uint(next(seed) % (size + 70000));
                // Up to 139999 bytes, so one read can cross two chunk borders and need more chunks
                // than the smaller caches hold. Length 0 can occur too.
                const int32_t len = int32_t(next(seed) % 140000);
                int32_t n;
                const Bytes got = pread_bytes(ctx.c, f, pos, len, &n);
                ASSERT_EQ(got, slice(members[f].data, pos, size_t(len)))
                    << "fat=" << fat << " buffers=" << buffers << " f=" << f << " pos=" << pos
                    << " len=" << len;
            }
        }
    }
}

TEST_F(ReadContext, ReadsNothingAtOpenAndOneRecordPerChunk) {
    const Bytes bytes = make_archive(members).build();
    Opened x(bytes);
    ASSERT_NE(x.h, nullptr);
    SharedBytesStream st(bytes);
    // Two buffers, so that the third distinct chunk below has to evict one.
    Context ctx(x.h, &st.s, 2);
    ASSERT_NE(ctx.c, nullptr);
    EXPECT_EQ(st.seeks + st.reads, 0u);   // no signature or directory pass again

    int32_t n;
    // Position 70000 lies in chunk 1, which covers 65536 to 131071, and the 4096 bytes end inside
    // it: one record, one read.
    EXPECT_EQ(pread_bytes(ctx.c, 0, 70000, 4096, &n), slice(members[0].data, 70000, 4096));
    EXPECT_EQ(st.reads, 1u);
    pread_bytes(ctx.c, 0, 65536, 100, &n);   // same chunk: from the cache
    EXPECT_EQ(st.reads, 1u);
    // Takes 6 bytes from chunk 0 and then 14 from chunk 1. Only chunk 0 is read from the stream,
    // and chunk 1 becomes the most recently used.
    pread_bytes(ctx.c, 0, 65530, 20, &n);    // spans chunks 0 and 1: fetches chunk 0
    EXPECT_EQ(st.reads, 2u);
    pread_bytes(ctx.c, 1, 0, 10, &n);        // third chunk evicts the least recently used
    pread_bytes(ctx.c, 0, 65536, 10, &n);    // chunk 1 was used last before: still there
    // Covers both calls above: noise.bin's chunk costs the third read and chunk 1 costs none.
    // Evicting in load order would have dropped chunk 1, loaded first, and given 4.
    EXPECT_EQ(st.reads, 3u);
    pread_bytes(ctx.c, 0, 0, 10, &n);        // chunk 0 was evicted
    EXPECT_EQ(st.reads, 4u);
}

TEST_F(ReadContext, BadCallsAndEnds) {
    const Bytes bytes = make_archive(members).build();
    Opened x(bytes);
    ASSERT_NE(x.h, nullptr);
    SharedBytesStream st(bytes);
    // A copy with only read cleared, so the refusal below is due to the missing callback and st
    // itself stays usable.
    orba_iostream no_read = st.s;
    no_read.read = nullptr;
    EXPECT_EQ(orba_open_read_context(nullptr, &st.s, 4), nullptr);
    EXPECT_EQ(orba_open_read_context(x.h, nullptr, 4), nullptr);
    EXPECT_EQ(orba_open_read_context(x.h, &no_read, 4), nullptr);

    Context ctx(x.h, &st.s, 0);   // clamped to one buffer
    ASSERT_NE(ctx.c, nullptr);
    uint8_t b[16];
    // Errors give -1, while a read at or past the end gives 0. Position 0xFFFFFFFF with length 16
    // would wrap to 15 in 32-bit arithmetic and look like a place inside the member, so the end
    // check must not rest on such a sum.
    const struct {
        orba_read_context *c;
        orba_fidx f;
        orba_uint pos;
        int32_t len;
        int32_t want;
    } cases[] = {
        {nullptr, 0, 0, 4, -1},
        {ctx.c, 3, 0, 4, -1},               // no such member
        {ctx.c, ORBA_NOFIDX, 0, 4, -1},
        {ctx.c, 0, 0, -1, -1},
        {ctx.c, 0, 0, 0, 0},
        {ctx.c, 0, 149996, 16, 4},          // the last 4 bytes
        {ctx.c, 0, 150000, 16, 0},          // at the end
        {ctx.c, 0, 0xFFFFFFFFu, 16, 0},
        {ctx.c, 2, 0, 16, 0},               // empty member
    };
    for (const auto &t : cases) EXPECT_EQ(orba_pread(t.c, t.f, t.pos, b, t.len), t.want) << t.pos;
    // A null buffer is accepted when no bytes are asked for.
    EXPECT_EQ(orba_pread(ctx.c, 0, 0, nullptr, 0), 0);

    // Both empty forms must be harmless: a pointer to a null context, which ~Context passes after
    // a failed open, and a null pointer.
    orba_read_context *gone = nullptr;
    orba_close_read_context(&gone);
    orba_close_read_context(nullptr);
}

TEST_F(ReadContext, DamagedChunksFailAloneAndAreTriedAgain) {
    ArchivePlan s = make_archive(members);
    // Only the stored checksum is changed, not the data, so with checks switched off the same read
    // must return the right bytes.
    s.records[3].crc = 0x1234;   // noise.bin's first chunk, stored raw
    const Bytes bytes = s.build();
    for (uint32_t flags : {0u, ORBA_OPEN_NO_CRC_CHECKS}) {
        LogCapture log;
        Opened x(bytes, flags);
        ASSERT_NE(x.h, nullptr);
        SharedBytesStream st(bytes);
        Context ctx(x.h, &st.s, 4);
        int32_t n;
        // Wants 536 bytes from chunk 3 and 464 from chunk 4. The bad chunk fails the whole read
        // with -1; there is no partial count.
        const Bytes got = pread_bytes(ctx.c, 1, 65000, 1000, &n);   // chunks 3 and 4
        if (flags) {
            EXPECT_EQ(got, slice(members[1].data, 65000, 1000));
            continue;
        }
        EXPECT_EQ(n, -1);
        EXPECT_EQ(log.errors(), std::vector<std::string>{"read_chunk: corrupted chunk 3 data (crc32)"});
        // Position 65536 is the first byte of chunk 4, so the damage in chunk 3 does not spread to
        // its neighbour or, on the next line, to another member.
        EXPECT_EQ(pread_bytes(ctx.c, 1, 65536, 1, &n), slice(members[1].data, 65536, 1));
        EXPECT_EQ(pread_bytes(ctx.c, 0, 0, 100, &n), slice(members[0].data, 0, 100));
        const uint64_t reads = st.reads;
        // Four buffers are more than the good chunks read so far, so the extra stream read comes
        // from chunk 3 not being kept, not from an eviction.
        pread_bytes(ctx.c, 1, 10, 1, &n);   // nothing remembered: read and refused again
        EXPECT_EQ(n, -1);
        EXPECT_EQ(st.reads, reads + 1);
    }
}

TEST_F(ReadContext, StreamFailuresAndMemory) {
    const Bytes bytes = make_archive(members).build();
    CountingMemman mm;
    Opened x(bytes, 0, mm.vfs());
    ASSERT_NE(x.h, nullptr);
    // Allocations held by the open archive alone; the checks below measure what a context adds to
    // this and gives back.
    const int64_t base = mm.live;
    {
        LogCapture log;
        MemIStream bad(bytes);
        bad.fail_read_at = 1;
        Context ctx(x.h, bad.is(), 4);
        uint8_t b[8];
        EXPECT_EQ(orba_pread(ctx.c, 0, 0, b, 8), -1);
        EXPECT_EQ(log.errors(), std::vector<std::string>{"read_chunk: cannot read packed chunk 0"});
        EXPECT_EQ(orba_pread(ctx.c, 0, 0, b, 8), 8);   // the next read works
        // Four buffers were allowed but one exists, so buffers are allocated when needed, and the
        // failed read has not cost a second one.
        EXPECT_EQ(mm.live, base + 2);                  // the context and one buffer
    }
    EXPECT_EQ(mm.live, base);
    {
        LogCapture log;
        SharedBytesStream st(bytes);
        // Makes just the next allocation fail: after 5 attempts, the sixth. Later ones succeed
        // again, which is why the second open works.
        mm.fail_at = mm.attempts + 1;
        EXPECT_EQ(orba_open_read_context(x.h, &st.s, 4), nullptr);
        EXPECT_EQ(log.errors(), std::vector<std::string>{
                                    "orba_open_read_context: cannot allocate memory for read context"});
        Context ctx(x.h, &st.s, 4);
        // Set after the context is open, so that the failure hits the chunk buffer of the first
        // read and not the context.
        mm.fail_at = mm.attempts + 1;
        uint8_t b[8];
        EXPECT_EQ(orba_pread(ctx.c, 0, 0, b, 8), -1);
        EXPECT_TRUE(log.has(2, "orba_pread: cannot allocate memory for chunk cache"));
        // A failed buffer allocation leaves the context usable, and the same read then succeeds.
        EXPECT_EQ(orba_pread(ctx.c, 0, 0, b, 8), 8);
    }
    EXPECT_EQ(mm.live, base);
}

// Eight threads, each with its own context and stream, read random ranges
// of every member while the handle itself reads on this thread; nobody sees
// another read's bytes. Signed too, so that the threads' reads go through
// the check against the signature pass, each with its own block cache, and
// signed with a block index, whose one verified table they all check
// against. Run under ThreadSanitizer as well.
TEST_F(ReadContext, ThreadsReadOneArchiveAtOnce) {
    for (const int mode : {0, 1, 2}) {
        const bool sign = mode != 0;
        SCOPED_TRACE(mode == 0 ? "unsigned" : mode == 1 ? "signed" : "signed, block index");
        std::vector<Member> many;
        for (int i = 0; i < 12; i++)
            many.emplace_back("m" + std::to_string(i),
                              i % 2 ? random_bytes(70000 + size_t(i) * 5000, uint64_t(i))
                                    : text_bytes(200000 + size_t(i) * 1000, uint64_t(i)));
        MemberOptions opt;
        opt.fat = true;   // FAT walks use each context's own memo
        if (sign) opt.privkey = kTestKey;
        Bytes bytes = make_archive(many, opt).build();
        if (mode == 2) bytes = with_block_index(bytes, kTestKey.data());
        Opened x(bytes);
        ASSERT_NE(x.h, nullptr);
        EXPECT_EQ(orba_get_check_mode(x.h), mode == 2 ? ORBA_CHECK_INDEX : sign ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE);

        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            threads.emplace_back([&, t] {
                SharedBytesStream st(bytes);
                Context ctx(x.h, &st.s, 1 + t % 3);
                if (!ctx.c) {
                    bad++;
                    return;
                }
                uint64_t seed = uint64_t(t) + 1;
                for (int i = 0; i < 200; i++) {
                    const orba_fidx f = orba_fidx(next(seed) % many.size());
                    const Bytes &src = many[f].data;
                    const orba_uint pos = orba_uint(next(seed) % src.size());
                    const int32_t len = int32_t(1 + next(seed) % 9000);
                    int32_t n;
                    if (pread_bytes(ctx.c, f, pos, len, &n) != slice(src, pos, size_t(len))) bad++;
                }
            });
        }
        for (orba_fidx f = 0; f < many.size(); f++) {
            Bytes got;
            EXPECT_TRUE(read_member(x.h, f, got, 5000));
            EXPECT_EQ(got, many[f].data);
        }
        for (auto &th : threads) th.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

}  // namespace
