// SPDX-License-Identifier: BSD-2-Clause
// A signed archive serves only the bytes its signature check saw: a stream
// that answers differently later (a race, a network or FUSE file) gives read
// errors, never the new bytes. Every case runs twice: checked by the pass
// over the whole file, and by a signed block index after the directory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "reader_fixtures.h"
#include "writer_archive.h"

using namespace orbatest;

namespace {

constexpr int kError = 2;
constexpr const char *kChunkChanged = "read_chunk: archive changed after the signature check";
constexpr const char *kOpenChanged = "orba_open_archive: archive changed after the signature check";

MemberOptions signed_options() {
    MemberOptions o;
    o.privkey = kTestKey;
    o.comment = "the comment";
    return o;
}

// Members of which the last one lies well past the first 16 KiB block of
// the chunk area, stored raw, so that a changed byte in it leaves the
// others' blocks alone.
std::vector<Member> members() {
    return {Member("docs/readme.txt", text_bytes(150000, 1), "docs", 1700000000),
            Member("bin/noise.bin", random_bytes(3 * 65536, 2))};
}

// The same archive with one byte of noise.bin's last chunk changed and that
// chunk's CRC made to fit: valid in itself.
Bytes with_changed_chunk(ArchivePlan plan) {
    const Bytes noise = random_bytes(3 * 65536, 2);
    for (BuildChunk &c : plan.records)
        if (c.data == Bytes(noise.begin() + 2 * 65536, noise.end())) {
            c.data[30000] ^= 0x5A;
            c.payload.clear();
        }
    return plan.build();
}

// The two ways of checking: the whole-file pass, or the block index.
class CheckedRead : public ::testing::TestWithParam<bool> {
  protected:
    bool indexed() const { return GetParam(); }
    // The archive as the test reads it: with a signed index in index mode.
    Bytes stored(const Bytes &archive) const {
        return indexed() ? with_block_index(archive, kTestKey.data()) : archive;
    }
    // changed (an archive of the same length as original) followed by
    // whatever followed original in stored(original): the index of the
    // bytes before the change.
    Bytes changed_stored(const Bytes &original, const Bytes &changed) const {
        Bytes out = changed;
        const Bytes s = stored(original);
        out.insert(out.end(), s.begin() + long(original.size()), s.end());
        return out;
    }
};

// A stream that serves first until switch_now says otherwise, then second.
struct SwitchingStream {
    orba_iostream s{seek, read, this};
    Bytes first, second;
    std::function<bool(int64_t pos, int32_t len, bool isSeek)> switch_now;
    bool switched = false;
    int64_t pos = 0;

    static SwitchingStream *of(orba_iostream *s) { return static_cast<SwitchingStream *>(s->udata); }
    static int32_t seek(orba_iostream *s, int32_t pos) {
        SwitchingStream *w = of(s);
        if (!w->switched && w->switch_now(pos, 0, true)) w->switched = true;
        w->pos = pos;
        return 0;
    }
    static int32_t read(orba_iostream *s, void *buf, int32_t len) {
        SwitchingStream *w = of(s);
        const Bytes &d = w->switched ? w->second : w->first;
        if (len <= 0 || w->pos + len > int64_t(d.size())) return -1;
        std::memcpy(buf, d.data() + w->pos, size_t(len));
        if (!w->switched && w->switch_now(w->pos, len, false)) w->switched = true;
        w->pos += len;
        return 0;
    }
};

TEST_P(CheckedRead, ChunkChangedAfterTheOpenIsAReadError) {
    const ArchivePlan plan = make_archive(members(), signed_options());
    const Bytes plain = plan.build(), changed = with_changed_chunk(plan);
    ASSERT_EQ(plain.size(), changed.size());
    ASSERT_NE(plain, changed);
    const Bytes before = stored(plain), after = changed_stored(plain, changed);
    const Bytes text = text_bytes(150000, 1);

    // Checked: the changed chunk fails, with or without CRC checks; the text
    // member, whose blocks did not change, still reads.
    for (uint32_t flags : {0u, uint32_t(ORBA_OPEN_NO_CRC_CHECKS)}) {
        LogCapture log;
        Opened o(before, flags);
        ASSERT_NE(o.h, nullptr) << log.dump();
        EXPECT_EQ(orba_get_check_mode(o.h), indexed() ? ORBA_CHECK_INDEX : ORBA_CHECK_WHOLE_FILE);
        o.stream.data = after;
        Bytes got;
        EXPECT_FALSE(read_member(o.h, 1, got)) << flags;
        EXPECT_GE(got.size(), 65536u) << log.dump();  // the first chunk's blocks did not change
        EXPECT_TRUE(log.has(kError, kChunkChanged)) << log.dump();
        ASSERT_TRUE(read_member(o.h, 0, got));
        EXPECT_EQ(got, text);
        // The raw record read fails the same way, without a message.
        log.clear();
        Bytes rec(ORBA_CHUNK_RECORD_MAX);
        EXPECT_EQ(orba_read_raw_file_chunk(o.h, 1, 2, rec.data()), -1);
        orba_chunk_ref ref;
        EXPECT_EQ(orba_fetch_chunk_record(o.h, 1, 2, &ref, rec.data(), uint32_t(rec.size())), -3);
        EXPECT_EQ(orba_read_raw_file_chunk(o.h, 1, 0, rec.data()), 0);
        EXPECT_TRUE(log.errors().empty()) << log.dump();
    }

    // Without a signature check nothing was seen, so nothing is held back.
    LogCapture log;
    Opened o(before, ORBA_OPEN_NO_SIGNATURE_CHECK);
    ASSERT_NE(o.h, nullptr);
    o.stream.data = after;
    Bytes got;
    EXPECT_TRUE(read_member(o.h, 1, got));
    EXPECT_EQ(got[2 * 65536 + 30000], random_bytes(3 * 65536, 2)[2 * 65536 + 30000] ^ 0x5A);
}

TEST_P(CheckedRead, DirectoryChangedAfterThePassFailsTheOpen) {
    ArchivePlan plan = make_archive(members(), signed_options());
    Layout L;
    const Bytes before = plan.build(&L);
    // Another valid signed archive of the same size: one letter of a name
    // differs (one whose directory packs to the same length).
    const size_t at = std::string(plan.dir.names.begin(), plan.dir.names.end()).find("noise");
    ASSERT_NE(at, std::string::npos);
    Bytes after;
    for (char c = 'a'; c <= 'z' && after.size() != before.size(); c++) {
        plan.dir.names[at] = uint8_t(c);
        if (c != 'n') after = plan.build();
    }
    ASSERT_EQ(before.size(), after.size());

    SwitchingStream s;
    s.first = stored(before);
    s.second = changed_stored(before, after);
    // After the check (pass or index) the open seeks to the packed
    // directory, which it has not read before.
    s.switch_now = [&](int64_t pos, int32_t, bool isSeek) {
        return isSeek && pos == int64_t(L.dirofs) + 16;
    };
    LogCapture log;
    orba_handle h = orba_open_archive(&s.s, 0, nullptr);
    EXPECT_EQ(h, nullptr);
    orba_close_archive(&h);
    EXPECT_TRUE(s.switched);
    EXPECT_EQ(log.errors(), std::vector<std::string>{kOpenChanged}) << log.dump();
}

TEST_P(CheckedRead, HeadReadBeforeThePassMustBeWhatThePassSaw) {
    // The open reads the texts, main header, comment and directory header
    // before the signature pass; a stream that served other bytes then than
    // during the pass is refused like a bad signature.
    Layout at;
    const Bytes good = make_archive(members(), signed_options()).build(&at);
    Bytes other = good;   // the same signature field; the directory header's CRC differs
    other[at.dirofs] ^= 0x01;

    SwitchingStream s;
    s.first = changed_stored(good, other);
    s.second = stored(good);
    // The pass starts with a seek to the start of the signed range; the
    // index check with one to the archive's end.
    const int64_t at_check = indexed() ? int64_t(good.size()) : 100;
    s.switch_now = [&](int64_t pos, int32_t, bool isSeek) { return isSeek && pos == at_check; };
    LogCapture log;
    orba_handle h = orba_open_archive(&s.s, 0, nullptr);
    EXPECT_EQ(h, nullptr);
    orba_close_archive(&h);
    EXPECT_TRUE(s.switched);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"orba_open_archive: invalid digital signature"})
        << log.dump();
}

TEST_P(CheckedRead, TagsComeFromTheCallersMemoryManager) {
    // About 1 MiB of stored data: 64 or more blocks, 8 bytes of tag (or 32
    // of hash) each.
    MemberOptions opt = signed_options();
    opt.pack = false;
    const Bytes plain = make_archive({Member("big", random_bytes(1 << 20, 3))}, opt).build();
    const Bytes bytes = stored(plain);
    const uint64_t blocks = (plain.size() - 100 + 16383) / 16384;
    int64_t unchecked = 0;
    {
        CountingMemman mm;
        Opened o(bytes, ORBA_OPEN_NO_SIGNATURE_CHECK, mm.vfs());
        ASSERT_NE(o.h, nullptr);
        unchecked = mm.live_bytes;
    }
    CountingMemman mm;
    {
        Opened o(bytes, 0, mm.vfs());
        ASSERT_NE(o.h, nullptr);
        EXPECT_GE(mm.live_bytes - unchecked, int64_t((indexed() ? 32 : 8) * blocks));
    }
    EXPECT_EQ(mm.live, 0);

    // Each allocation of the open fails in turn: a clear message, nothing kept.
    bool sawTags = false;
    for (uint64_t k = 1;; k++) {
        CountingMemman fmm;
        fmm.fail_at = k;
        LogCapture log;
        orba_handle h = orba_open_archive(MemIStream(bytes).is(), 0, fmm.vfs());
        const bool opened = h != nullptr;
        orba_close_archive(&h);
        EXPECT_EQ(fmm.live, 0) << k;
        if (opened) break;
        sawTags |= log.has(kError, indexed() ? "orba_open_archive: cannot allocate memory for the block index"
                                             : "orba_open_archive: cannot allocate memory for the signature check");
        ASSERT_LT(k, 20u) << log.dump();
    }
    EXPECT_TRUE(sawTags);
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckedRead, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Index" : "WholeFile"; });

}  // namespace
