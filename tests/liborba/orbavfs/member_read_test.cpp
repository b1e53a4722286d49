// SPDX-License-Identifier: BSD-2-Clause
// Member handles, the chunk cache and reading.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "reader_fixtures.h"
#include "vfs_internal.h"

using namespace orbatest;

namespace {

// Chunk-cache events, as the debug hooks report them.
struct Event {
    char kind;  // 'r' read, 'f' flush, 'o' open, 'c' close
    // Buffer number and chunk number. Open and close events concern neither, so their hooks store
    // 0 in both.
    orba_uint bidx, cidx;
    orba_fidx fidx;
    orba_fd fd;
    bool operator==(const Event &) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// A failed comparison then shows events such as r(b0 c1 f0 fd0) and not raw bytes.
void PrintTo(const Event &e, std::ostream *os) {
    *os << e.kind << "(b" << e.bidx << " c" << e.cidx << " f" << e.fidx << " fd" << e.fd << ")";
}
// The hooks receive the archive handle but no user pointer, so what they record has to go to a
// global.
std::vector<Event> g_events;

// Records cache events from its construction to its destruction. The list and the hooks belong to
// the whole process, so keep one instance alive at a time: a second would empty the first one's
// list, and whichever ended first would switch off both.
class HookTrace {
public:
    HookTrace() {
        g_events.clear();
        // The hook passes buffer, member, handle, chunk, while Event holds buffer, chunk, member,
        // handle. The order is changed by hand here and in the flush hook, and swapped integers
        // are easy to miss.
        orba_debug_read_chunk = [](orba_handle, orba_uint b, orba_fidx f, orba_fd fd, orba_uint c) {
            g_events.push_back({'r', b, c, f, fd});
        };
        orba_debug_flush_chunk = [](orba_handle, orba_uint b, orba_fidx f, orba_fd fd, orba_uint c) {
            g_events.push_back({'f', b, c, f, fd});
        };
        orba_debug_open_file = [](orba_handle, orba_fidx f, orba_fd fd) {
            g_events.push_back({'o', 0, 0, f, fd});
        };
        orba_debug_close_file = [](orba_handle, orba_fidx f, orba_fd fd) {
            g_events.push_back({'c', 0, 0, f, fd});
        };
    }
    ~HookTrace() {
        orba_debug_read_chunk = nullptr;
        orba_debug_flush_chunk = nullptr;
        orba_debug_open_file = nullptr;
        orba_debug_close_file = nullptr;
    }
    // Hands over the events so far and leaves the list empty, so each expectation covers just what
    // happened since the previous call.
    std::vector<Event> take() { return std::exchange(g_events, {}); }
};

Event rd(orba_uint b, orba_uint c, orba_fidx f = 0, orba_fd fd = 0) { return {'r', b, c, f, fd}; }
// The member and handle of a flush are those of the read that needed the buffer, not of the chunk
// thrown out: in LoweringTheBufferCount, chunk 0 of member 0 is flushed with f 1 and fd 1.
Event fl(orba_uint b, orba_uint c, orba_fidx f = 0, orba_fd fd = 0) { return {'f', b, c, f, fd}; }

class MemberRead : public ::testing::Test {
protected:
    std::vector<Member> members = sample_members();
    // readme.txt: chunks 0..2 (packed); noise.bin: chunks 3, 4 (raw); empty.
    CountingMemman mm;
    // Has to follow members and mm: it is built from the one and allocates through the other.
    // Destruction runs in reverse, so the archive is closed while its allocator still exists.
    Opened o{make_archive(members).build(), 0, mm.vfs()};
    orba_handle h() { return o.h; }
    Bytes read_at(orba_fd fd, int32_t pos, int32_t len) {
        Bytes b(size_t(len) + 1);
        EXPECT_EQ(orba_seek(h(), fd, pos), 0);
        const int32_t n = orba_read(h(), fd, b.data(), len);
        // A failed read gives a negative count and becomes an empty result, which cannot equal a
        // non-empty source() range.
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
    // The expected bytes, clipped at the end of the member as a short read is: with 100 bytes of
    // data, pos 96 and len 10 give 4 bytes. pos must not exceed the member size, or the first
    // iterator would pass the end.
    Bytes source(orba_fidx f, size_t pos, size_t len) {
        const Bytes &d = members[f].data;
        return Bytes(d.begin() + long(pos), d.begin() + long(std::min(d.size(), pos + len)));
    }
};

TEST_F(MemberRead, EndOfMemberSeekAndTell) {
    ASSERT_NE(h(), nullptr);
    const orba_fd fd = orba_fopen(h(), 1);
    const int32_t size = orba_get_file_size(h(), 1);
    Bytes buf(10);
    ASSERT_EQ(orba_seek(h(), fd, size - 4), 0);
    EXPECT_EQ(orba_read(h(), fd, buf.data(), 10), 4);
    EXPECT_EQ(orba_tell(h(), fd), size);
    EXPECT_EQ(orba_read(h(), fd, buf.data(), 10), 0);
    EXPECT_EQ(orba_seek(h(), fd, size), 0);
    // The codes differ by cause: -3 for a position past the end, -1 for a negative position, a
    // null archive or a slot number out of range (128 is one above the last slot), -4 for a slot
    // in range that is not open.
    EXPECT_EQ(orba_seek(h(), fd, size + 1), -3);
    EXPECT_EQ(orba_seek(h(), fd, -1), -1);
    EXPECT_EQ(orba_seek(h(), 128, 0), -1);
    EXPECT_EQ(orba_seek(h(), 7, 0), -4);
    EXPECT_EQ(orba_seek(nullptr, fd, 0), -1);
    EXPECT_EQ(orba_tell(h(), 7), -1);
    EXPECT_EQ(orba_tell(h(), -1), -1);
    EXPECT_EQ(orba_read(h(), fd, nullptr, 0), 0);
    EXPECT_EQ(orba_read(h(), fd, buf.data(), -1), -1);
    EXPECT_EQ(orba_read(h(), 7, buf.data(), 1), -1);
    EXPECT_EQ(orba_read(h(), 200, buf.data(), 1), -1);
    EXPECT_EQ(orba_read(nullptr, fd, buf.data(), 1), -1);
    // The empty member is at its end at once.
    const orba_fd e = orba_fopen(h(), 2);
    EXPECT_EQ(orba_read(h(), e, buf.data(), 10), 0);
}

TEST_F(MemberRead, ReadAcrossChunksWithOneBuffer) {
    HookTrace trace;
    orba_set_archive_cache(h(), 1);
    const orba_fd fd = orba_fopen(h(), 0);
    trace.take();
    // Offsets 65530 to 65535 are the last 6 bytes of chunk 0 and the other 6 come from chunk 1.
    // With a single buffer, chunk 0 has to be thrown out in the middle of the read.
    EXPECT_EQ(read_at(fd, 65530, 12), source(0, 65530, 12));
    EXPECT_EQ(trace.take(), (std::vector<Event>{rd(0, 0), fl(0, 0), rd(0, 1)}));
}

TEST_F(MemberRead, MembersShareCachedChunks) {
    HookTrace trace;
    const orba_fd a = orba_fopen(h(), 0), b = orba_fopen(h(), 0);
    EXPECT_EQ(trace.take(), (std::vector<Event>{{'o', 0, 0, 0, 0}, {'o', 0, 0, 0, 1}}));
    EXPECT_EQ(read_at(a, 70000, 100), source(0, 70000, 100));
    const uint64_t reads = o.stream.reads;
    // Bytes 69000 to 70999 lie in chunk 1 (65536 to 131071), which the read through a has loaded
    // already, so neither the stream nor the read hook sees any work.
    EXPECT_EQ(read_at(b, 69000, 2000), source(0, 69000, 2000));
    EXPECT_EQ(o.stream.reads, reads);
    EXPECT_EQ(trace.take(), (std::vector<Event>{rd(0, 1, 0, 0)}));
    orba_fclose(h(), b);
    EXPECT_EQ(trace.take(), (std::vector<Event>{{'c', 0, 0, 0, 1}}));
}

TEST_F(MemberRead, PrivateBuffersWithCountZero) {
    HookTrace trace;
    // With a count of 0 each handle reads through a buffer of its own, and the buffer number in
    // the events equals the handle number.
    orba_set_archive_cache(h(), 0);
    const orba_fd a = orba_fopen(h(), 0), b = orba_fopen(h(), 1);
    trace.take();
    const int64_t before = mm.live;
    EXPECT_EQ(read_at(a, 0, 10), source(0, 0, 10));
    EXPECT_EQ(read_at(b, 65536, 1), source(1, 65536, 1));
    // 140000 / 65536 gives chunk 2. Handle a replaces its own chunk 0 for it and leaves b's buffer
    // alone.
    EXPECT_EQ(read_at(a, 140000, 10), source(0, 140000, 10));
    EXPECT_EQ(trace.take(), (std::vector<Event>{{'r', 0, 0, 0, 0}, {'r', 1, 4, 1, 1},
                                                {'f', 0, 0, 0, 0}, {'r', 0, 2, 0, 0}}));
    // One buffer for each handle, allocated by its first read; loading chunk 2 reused the one a
    // had. Closing a handle gives its buffer back.
    EXPECT_EQ(mm.live, before + 2);
    orba_fclose(h(), b);
    EXPECT_EQ(mm.live, before + 1);
    orba_fclose(h(), a);
    EXPECT_EQ(mm.live, before);
}

TEST_F(MemberRead, LoweringTheBufferCount) {
    HookTrace trace;
    const orba_fd a = orba_fopen(h(), 0), b = orba_fopen(h(), 1);
    trace.take();
    read_at(a, 0, 1);
    read_at(a, 65536, 1);
    read_at(a, 131072, 1);
    read_at(b, 0, 1);
    EXPECT_EQ(trace.take(), (std::vector<Event>{rd(0, 0), rd(1, 1), rd(2, 2), rd(3, 3, 1, 1)}));
    const int64_t before = mm.live;
    orba_set_archive_cache(h(), 2);
    EXPECT_EQ(mm.live, before - 2);
    // Buffers 0 and 1 keep chunks 0 and 1; chunk 3 went with buffer 3.
    EXPECT_EQ(read_at(a, 10, 5), source(0, 10, 5));
    EXPECT_EQ(read_at(a, 65540, 5), source(0, 65540, 5));
    EXPECT_TRUE(trace.take().empty());
    // Offset 65530 of member 1 is still in its first chunk, number 3, which has to be loaded
    // again. Buffer 0 was last used before buffer 1, so it is the one replaced.
    EXPECT_EQ(read_at(b, 65530, 5), source(1, 65530, 5));
    EXPECT_EQ(trace.take(), (std::vector<Event>{fl(0, 0, 1, 1), rd(0, 3, 1, 1)}));
}

TEST_F(MemberRead, ChunkCrcChecks) {
    ArchivePlan s = make_archive(members);
    s.records[3].crc = 0x1234;  // noise.bin's first chunk, stored raw
    for (uint32_t flags : {0u, ORBA_OPEN_NO_CRC_CHECKS}) {
        LogCapture log;
        Opened x(s.build(), flags);
        ASSERT_NE(x.h, nullptr);
        const orba_fd fd = orba_fopen(x.h, 1);
        Bytes buf(100);
        const int32_t n = orba_read(x.h, fd, buf.data(), 100);
        // Just the recorded crc is wrong, the stored bytes are intact, so without the check the
        // read returns the right data.
        if (flags) {
            EXPECT_EQ(n, 100);
            EXPECT_EQ(buf, source(1, 0, 100));
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(log.errors(), std::vector<std::string>{"read_chunk: corrupted chunk 3 data (crc32)"});
            EXPECT_EQ(orba_tell(x.h, fd), 0);
        }
    }
}

TEST_F(MemberRead, ChunkFetchFailures) {
    ArchivePlan s = make_archive(members);
    s.records[1].payload = random_bytes(s.records[1].payload.size(), 77);  // same length, garbage
    LogCapture log;
    Opened x(s.build());
    ASSERT_NE(x.h, nullptr);
    const orba_fd fd = orba_fopen(x.h, 0), raw = orba_fopen(x.h, 1);
    Bytes buf(10);
    ASSERT_EQ(orba_seek(x.h, fd, 65536), 0);
    EXPECT_EQ(orba_read(x.h, fd, buf.data(), 10), -1);
    char msg[100];
    std::snprintf(msg, sizeof msg, "read_chunk: cannot unpack chunk 1 (%u -> 65536)",
                  unsigned(s.records[1].payload.size()));
    EXPECT_EQ(log.errors(), std::vector<std::string>{msg});

    // Chunk 1 stays garbage, so the faults use the others: offset 131072 is 2 * 65536, the start
    // of chunk 2, and chunk 3 is the first of the raw member. Packed and raw reads have separate
    // messages.
    const std::tuple<bool, orba_fd, int32_t, const char *> faults[] = {
        {true, fd, 0, "read_chunk: cannot seek to chunk 0"},
        {false, fd, 131072, "read_chunk: cannot read packed chunk 2"},
        {false, raw, 0, "read_chunk: cannot read unpacked chunk 3"},
    };
    for (auto [seek, f, pos, text] : faults) {
        log.clear();
        ASSERT_EQ(orba_seek(x.h, f, pos), 0);
        // Counting from the current totals makes the fault hit the first seek or read of the next
        // chunk fetch, whatever the open and earlier rounds used.
        if (seek)
            x.stream.fail_seek_at = x.stream.seeks + 1;
        else
            x.stream.fail_read_at = x.stream.reads + 1;
        EXPECT_EQ(orba_read(x.h, f, buf.data(), 10), -1);
        EXPECT_EQ(log.errors(), std::vector<std::string>{text});
        // Nothing is remembered about the failure: the next read works.
        EXPECT_EQ(orba_read(x.h, f, buf.data(), 10), 10);
        EXPECT_EQ(buf, source(f == fd ? 0 : 1, size_t(pos), 10));
    }
}

TEST_F(MemberRead, BufferAllocationFailure) {
    LogCapture log;
    const orba_fd fd = orba_fopen(h(), 0);
    Bytes buf(10);
    // The buffer is allocated by the first read and not by the open, so this fault hits it. One
    // attempt fails; the second read allocates again and works.
    mm.fail_at = mm.attempts + 1;
    EXPECT_EQ(orba_read(h(), fd, buf.data(), 10), -1);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"ensure_buffer: cannot allocate memory for chunk cache"});
    EXPECT_EQ(orba_read(h(), fd, buf.data(), 10), 10);
}

TEST_F(MemberRead, HandleSlots) {
    EXPECT_EQ(orba_has_opened_files(h()), 0);
    EXPECT_EQ(orba_fopen(h(), 3), -1);
    EXPECT_EQ(orba_fopen(nullptr, 0), -1);
    const orba_fd first = orba_fopen(h(), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(orba_has_opened_files(h()), 1);
    orba_fclose(h(), first);
    EXPECT_EQ(orba_has_opened_files(h()), 0);
    for (orba_fd i = 0; i < 128; i++) ASSERT_EQ(orba_fopen(h(), orba_fidx(i % 3)), i);
    // A full table gives -2, apart from the -1 for a bad member index or a null archive.
    EXPECT_EQ(orba_fopen(h(), 0), -2);
    EXPECT_EQ(orba_get_fidx(h(), 5), 2u);
    orba_fclose(h(), 5);
    EXPECT_EQ(orba_get_fidx(h(), 5), ORBA_NOFIDX);
    EXPECT_EQ(orba_fopen(h(), 1), 5);
    EXPECT_EQ(orba_get_fidx(h(), 128), orba_fidx(-1));
    EXPECT_EQ(orba_get_fidx(nullptr, 0), orba_fidx(-1));
    // Closing from the top lowers the bound to the highest slot still open.
    for (orba_fd i = 127; i >= 1; i--) orba_fclose(h(), i);
    // Slot 0 is the one still open, so the value is one past the highest open slot.
    EXPECT_EQ(h()->lastUsedFD, 1u);
    EXPECT_EQ(orba_has_opened_files(h()), 1);
    orba_fclose(h(), 0);
    orba_fclose(h(), 0);    // already free
    orba_fclose(h(), 200);  // out of range
    EXPECT_EQ(orba_has_opened_files(h()), 0);
}

TEST_F(MemberRead, OpenByName) {
    EXPECT_EQ(orba_open_file(h(), "BIN/Noise.bin"), 0);
    EXPECT_EQ(orba_get_fidx(h(), 0), 1u);
    EXPECT_EQ(orba_open_file(h(), "missing"), -1);
    EXPECT_EQ(orba_open_file(h(), ""), -1);
    EXPECT_EQ(orba_open_file(h(), nullptr), -1);
    EXPECT_EQ(orba_open_file(nullptr, "empty"), -1);
}

// Stamps 1..4 in buffers 0..3, then the counter at its top: using buffer 2
// resets it, and the next eviction takes buffer 0.
TEST_F(MemberRead, UseCounterWrap) {
    HookTrace trace;
    const orba_fd a = orba_fopen(h(), 0), b = orba_fopen(h(), 1);
    read_at(a, 0, 1);
    read_at(a, 65536, 1);
    read_at(a, 131072, 1);
    read_at(b, 0, 1);
    // Puts the counter at its last value, so that the next use has to restart it. The stamps are
    // then cleared first, or the buffer just used would look older than the rest.
    h()->useCounter = 0xFFFFFFFFu;
    read_at(a, 131073, 1);  // chunk 2, buffer 2
    EXPECT_EQ(h()->buffers[2]->stamp, 1u);
    for (int i : {0, 1, 3}) EXPECT_EQ(h()->buffers[i]->stamp, 0u);
    EXPECT_EQ(h()->useCounter, 2u);
    trace.take();
    // Buffers 0, 1 and 3 now tie at stamp 0, and the lowest number is taken.
    read_at(b, 65536, 1);  // chunk 4
    EXPECT_EQ(trace.take(), (std::vector<Event>{fl(0, 0, 1, 1), rd(0, 4, 1, 1)}));
}

TEST_F(MemberRead, RandomOffsetsMatchTheSource) {
    for (bool fat : {false, true}) {
        MemberOptions opt;
        opt.fat = fat;
        // Member 0 has its chunks at table places 4, 0, 2 and member 1 at 3, 1, so a reader that
        // took neighbouring chunks would return wrong bytes.
        if (fat) opt.chunk_indices = {{4, 0, 2}, {3, 1}};
        const Bytes bytes = make_archive(members, opt).build();
        Opened x(bytes);
        ASSERT_NE(x.h, nullptr);
        orba_set_archive_cache(x.h, 2);
        const orba_fd fds[2] = {orba_fopen(x.h, 0), orba_fopen(x.h, 1)};
        uint64_t seed = 99;
        for (int i = 0; i < 400; i++) {
            // A fixed pseudo-random sequence, so a failure can be repeated; the unsigned product
            // wraps as intended. The top bit picks the member below.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const orba_fidx f = orba_fidx(seed >> 63);
            const size_t size = members[f].data.size();
            // size + 1 lets the position fall on the very end, where the read returns nothing.
            const int32_t pos = int32_t((seed >> 20) % (size + 1));
            const int32_t len = int32_t((seed >> 8) % 140000);
            Bytes b(size_t(len) + 1);
            ASSERT_EQ(orba_seek(x.h, fds[f], pos), 0);
            const int32_t n = orba_read(x.h, fds[f], b.data(), len);
            b.resize(n < 0 ? 0 : size_t(n));
            ASSERT_EQ(b, source(f, size_t(pos), size_t(len))) << "fat=" << fat << " f=" << f
                                                              << " pos=" << pos << " len=" << len;
        }
        // Sequential reads in odd steps, backwards jumps reset the FAT memo.
        for (int32_t step : {1, 4095, 65536, 200000}) {
            Bytes got;
            // The steps go from single bytes, through exactly one chunk, to 200000, which is more
            // than three chunks can hold (196608) and so asks for the whole member at once.
            ASSERT_TRUE(read_member(x.h, 0, got, step));
            EXPECT_EQ(got, members[0].data);
        }
    }
}

TEST_F(MemberRead, RawChunkRecords) {
    HookTrace trace;
    const ArchivePlan s = make_archive(members);
    Bytes rec(65540);
    for (orba_fidx f = 0; f < 2; f++) {
        for (orba_uint k = 0; k < orba_uint(orba_get_file_chunk_count(h(), f)); k++) {
            const BuildChunk &c = s.records[f == 0 ? k : 3 + k];
            const Bytes plain = c.plain();
            ASSERT_EQ(orba_read_raw_file_chunk(h(), f, k, rec.data()), 0);
            EXPECT_EQ(Bytes(rec.begin(), rec.begin() + long(plain.size())), plain);
        }
    }
    // Raw reads go past the chunk cache, so no hook has fired.
    EXPECT_TRUE(trace.take().empty());
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 1, 2, rec.data()), -1);
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 2, 0, rec.data()), -1);
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 3, 0, rec.data()), -1);
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 0, 0, nullptr), -1);
    EXPECT_EQ(orba_read_raw_file_chunk(nullptr, 0, 0, rec.data()), -1);
    o.stream.fail_read_at = o.stream.reads + 1;
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 0, 0, rec.data()), -1);
    o.stream.fail_seek_at = o.stream.seeks + 1;
    EXPECT_EQ(orba_read_raw_file_chunk(h(), 0, 0, rec.data()), -1);
}

// A member whose chunk count does not cover its size passes the open; the
// part no chunk covers must fail the read, not return the next member's
// bytes or walk off the chain.
TEST_F(MemberRead, ChunkCountTooSmallForSize) {
    // 200000 is 3 * 65536 + 3392, so four chunks.
    const Bytes big = text_bytes(200000, 21);
    for (bool fat : {false, true}) {
        MemberOptions opt;
        opt.fat = fat;
        // b takes over a's last two chunks: its size is theirs.
        ArchivePlan s = make_archive({Member("a", big), Member("b", {})}, opt);
        // a keeps chunks 0 and 1, which cover 131072 bytes, while its size still says 200000. b
        // gets the other two, 65536 + 3392 = 68928 bytes.
        s.dir.files[0].chunkCount = 2;
        s.dir.files[1].chunkCount = 2;
        s.dir.files[1].size = 65536 + (200000 - 3 * 65536);
        s.dir.files[1].firstChunk = fat ? 2 : 0;
        s.dir.fat[1] = kNoSuccessor;
        LogCapture log;
        Opened x(s.build());
        ASSERT_NE(x.h, nullptr) << log.dump();
        const orba_fd fd = orba_fopen(x.h, 0);
        Bytes buf(1000);
        ASSERT_EQ(orba_seek(x.h, fd, 131072 - 500), 0);
        // The first 500 bytes are covered, then chunk 2 is needed. The call returns -1 and not a
        // short count, yet the position has moved over those 500 bytes, so -1 does not mean that
        // the position is unchanged.
        EXPECT_EQ(orba_read(x.h, fd, buf.data(), 1000), -1);
        EXPECT_EQ(orba_tell(x.h, fd), 131072);
        EXPECT_EQ(log.errors(), std::vector<std::string>{"orba_read: file 0 has no chunk 2"});
        // Seeking checks the position against the size alone, so it succeeds where the read
        // cannot.
        EXPECT_EQ(orba_seek(x.h, fd, 199999), 0);
        EXPECT_EQ(orba_read(x.h, fd, buf.data(), 1), -1);
        EXPECT_EQ(orba_get_file_chunk_size(x.h, 0, 2, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(orba_read_raw_file_chunk(x.h, 0, 2, buf.data()), -1);
        Bytes got;
        EXPECT_FALSE(read_member(x.h, 0, got, 65536));
        EXPECT_EQ(got, Bytes(big.begin(), big.begin() + 131072));
    }
}

}  // namespace
