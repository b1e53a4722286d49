// SPDX-License-Identifier: BSD-2-Clause
// The block logic of checked reads against a table of block hashes: any
// range serves the stream's bytes, reads only the blocks that cover it (the
// blocks it covers whole in one piece), keeps the last partly used block in
// the cache and serves it from there, and a changed byte in any covering
// block fails the read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "checked_read.h"
#include "format.h"

namespace {

constexpr uint32_t kBlock = ORBA_TAG_BLOCK_SIZE;
constexpr uint32_t kStart = ORBA_SIGNED_START;
constexpr uint32_t kEnd = kStart + 5 * kBlock + 1000;  // the last block is short

struct Read {
    uint32_t pos, len;
};

// A stream over bytes that logs every read.
struct LoggedStream {
    orba_iostream s{};
    std::vector<uint8_t> bytes;
    uint32_t pos = 0;
    std::vector<Read> reads;

    explicit LoggedStream(std::vector<uint8_t> b) : bytes(std::move(b)) {
        s.udata = this;
        s.seek = [](orba_iostream *st, int32_t p) -> int32_t {
            static_cast<LoggedStream *>(st->udata)->pos = uint32_t(p);
            return 0;
        };
        s.read = [](orba_iostream *st, void *buf, int32_t n) -> int32_t {
            auto *self = static_cast<LoggedStream *>(st->udata);
            if (uint64_t(self->pos) + uint32_t(n) > self->bytes.size()) return -1;
            std::memcpy(buf, self->bytes.data() + self->pos, size_t(n));
            self->reads.push_back({self->pos, uint32_t(n)});
            self->pos += uint32_t(n);
            return 0;
        };
    }
};

std::vector<uint8_t> archive_bytes() {
    std::vector<uint8_t> b(kEnd);
    for (uint32_t i = 0; i < kEnd; i++) b[i] = uint8_t(i * 131u + (i >> 9));
    return b;
}

// The table of block hashes of bytes, in the layout the index open makes.
struct Table {
    std::vector<uint8_t> mem;
    orba_block_tags *tags;
    explicit Table(const std::vector<uint8_t> &bytes) {
        const uint32_t n = (kEnd - kStart + kBlock - 1) / kBlock;
        mem.resize(sizeof(orba_block_tags) + size_t(n) * ORBA_INDEX_HASH_SIZE);
        tags = reinterpret_cast<orba_block_tags *>(mem.data());
        *tags = {};
        tags->end = kEnd;
        tags->count = n;
        tags->tag = nullptr;
        tags->hash = mem.data() + sizeof(orba_block_tags);
        for (uint32_t b = 0; b < n; b++) {
            const uint32_t p = kStart + b * kBlock, len = std::min(kBlock, kEnd - p);
            orba_index_hash(bytes.data() + p, len, tags->hash + size_t(b) * ORBA_INDEX_HASH_SIZE);
        }
    }
};

uint32_t block_of(uint32_t pos) { return (pos - kStart) / kBlock; }

TEST(CheckedReadBlocks, RangesReadTheirCoveringBlocksOnceAndServeTheStreamsBytes) {
    const std::vector<uint8_t> bytes = archive_bytes();
    const Table table(bytes);
    const Read cases[] = {
        {kStart, 1},                        // one block in part
        {kStart, kBlock},                   // one block whole
        {kStart + 10, kBlock},              // two blocks in part
        {kStart, 3 * kBlock},               // a run of three whole blocks
        {kStart + 5, 3 * kBlock},           // part, two whole, part
        {kStart + kBlock - 1, 2 * kBlock + 2},
        {kStart + kBlock, kEnd - kStart - kBlock},  // a run ending in the short block
        {kEnd - 10, 10},                    // the short block in part
        {kStart, kEnd - kStart},            // everything: one read
    };
    for (const bool useCache : {false, true}) {
        for (const Read &c : cases) {
            SCOPED_TRACE(testing::Message() << "pos " << c.pos << " len " << c.len << " cache " << useCache);
            LoggedStream strm(bytes);
            orba_block_cache cache{};
            std::vector<uint8_t> out(c.len);
            ASSERT_EQ(orba_checked_read(table.tags, &strm.s, c.pos, c.len, out.data(), nullptr,
                                        useCache ? &cache : nullptr),
                      ORBA_CHECKED_OK);
            EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + c.pos, c.len));
            // Whole block boundaries, each covering block exactly once, in order.
            const uint32_t first = block_of(c.pos), last = block_of(c.pos + c.len - 1);
            uint32_t next = kStart + first * kBlock;
            for (const Read &r : strm.reads) {
                EXPECT_EQ(r.pos, next);
                next += r.len;
            }
            EXPECT_EQ(next, std::min(kEnd, kStart + (last + 1) * kBlock));
            // One read for the blocks covered whole, one per block in part.
            const bool headPart = c.pos != kStart + first * kBlock;
            const uint32_t lastEnd = std::min(kEnd, kStart + (last + 1) * kBlock);
            const bool tailPart = c.pos + c.len != lastEnd && (last != first || !headPart);
            const uint32_t wholeCount = last - first + 1 - headPart - tailPart;
            EXPECT_EQ(strm.reads.size(), size_t(headPart) + tailPart + (wholeCount > 0));
            // The last block read in part is held for the next read.
            if (useCache && (headPart || tailPart)) {
                const uint32_t held = tailPart ? last : first;
                EXPECT_EQ(cache.held, held + 1);
                EXPECT_EQ(0, std::memcmp(cache.data, bytes.data() + kStart + held * kBlock,
                                         std::min(kBlock, kEnd - (kStart + held * kBlock))));
                // A read within the held block is served from the cache alone.
                strm.reads.clear();
                const uint32_t in = kStart + held * kBlock + 3;
                uint8_t two[2];
                ASSERT_EQ(orba_checked_read(table.tags, &strm.s, in, 2, two, nullptr, &cache), ORBA_CHECKED_OK);
                EXPECT_EQ(0, std::memcmp(two, bytes.data() + in, 2));
                EXPECT_TRUE(strm.reads.empty());
            }
        }
    }
}

TEST(CheckedReadBlocks, AChangedByteInAnyCoveringBlockFailsTheRead) {
    const std::vector<uint8_t> bytes = archive_bytes();
    const Table table(bytes);
    const Read range{kStart + 5, 3 * kBlock};  // part, two whole, part
    for (uint32_t at = kStart; at < kStart + 4 * kBlock; at += kBlock / 2) {
        SCOPED_TRACE(testing::Message() << "changed byte at " << at);
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        LoggedStream strm(changed);
        std::vector<uint8_t> out(range.len);
        orba_block_cache cache{};
        EXPECT_EQ(orba_checked_read(table.tags, &strm.s, range.pos, range.len, out.data(), nullptr, &cache),
                  ORBA_CHECKED_CHANGED);
        // A failed block is never kept as verified.
        EXPECT_TRUE(cache.held == 0 || cache.held != block_of(at) + 1);
    }
    // Outside the covering blocks a change does not matter.
    std::vector<uint8_t> changed = bytes;
    changed[kStart + 5 * kBlock + 7] ^= 1;
    LoggedStream strm(changed);
    std::vector<uint8_t> out(range.len);
    EXPECT_EQ(orba_checked_read(table.tags, &strm.s, range.pos, range.len, out.data(), nullptr, nullptr),
              ORBA_CHECKED_OK);
}

}  // namespace
