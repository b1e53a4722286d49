// SPDX-License-Identifier: BSD-2-Clause
// Fault injection: every allocation, stream write, seek, read and tell that
// a small archive build makes is failed in turn. Each run must end with the
// documented code, an archive in the error state or released, and no memory
// left allocated.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

enum Step { kCreate, kMembers, kFinish, kDone };

struct Outcome {
    Step step;
    int32_t code;
};

// One build: comment, author, title, groups, members at several levels, a
// raw member, then the finish. Stops at the first failing call.
Outcome build(Build &b, bool sign) {
    if (!b.open("Author", "Title", "the comment of the comment of the archive",
                sign ? 0 : ORBAWR_NEW_DONT_SIGN)) {
        EXPECT_EQ(b.err, ORBAWR_E_ERRORED);
        return {kCreate, b.err};
    }
    auto fail = [&](int32_t rc) -> Outcome {
        EXPECT_EQ(orbawr_is_error(b.wad), 1) << rc;
        EXPECT_EQ(b.mm.live, 1);  // only the object itself
        LogCapture log;
        EXPECT_EQ(b.finish(), ORBAWR_E_ERRORED);
        EXPECT_TRUE(log.has(2, "trying to finish errored archive"));
        return {kMembers, rc};
    };
    const Bytes text = orbatest::text_bytes(70000, 3);
    const struct {
        const char *name, *group;
        int32_t level;
        size_t size;
    } members[] = {{"dir/one", "Group", 3, 70000}, {"two", "group", 0, 100},
                   {"three", nullptr, 1, 5000},     {"four", "Other", -1, 0},
                   {"five", nullptr, 2, 65536}};
    for (const auto &m : members) {
        const int32_t fd = orbawr_create_file(b.wad, m.level, m.name, m.group, 1);
        if (fd < 0) return fail(fd);
        for (size_t at = 0; at < m.size; at += 4096) {
            const int32_t n = int32_t(std::min<size_t>(4096, m.size - at));
            if (int32_t rc = orbawr_write(b.wad, fd, text.data() + at, n)) return fail(rc);
        }
        if (int32_t rc = orbawr_register_file(b.wad, fd)) return fail(rc);
    }
    uint8_t rec[4 + 3] = {0, 0, 0, 0, 'r', 'a', 'w'};
    orba_store_le32(rec, orba_crc32("raw", 3));
    const int32_t fd = orbawr_create_raw_file(b.wad, "raw", "Group", orba_crc32("raw", 3), 2);
    if (fd < 0) return fail(fd);
    if (int32_t rc = orbawr_write_raw_chunk(b.wad, fd, rec, sizeof rec, 3, 0)) return fail(rc);
    if (int32_t rc = orbawr_register_file(b.wad, fd)) return fail(rc);
    const int32_t rc = b.finish();
    EXPECT_EQ(b.wad, nullptr);
    return {rc ? kFinish : kDone, rc};
}

struct Counts {
    uint64_t allocs, writes, seeks, reads, tells;
};

Counts clean_run(bool sign) {
    Build b;
    const Outcome o = build(b, sign);
    EXPECT_EQ(o.step, kDone);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(parse(b.os.data).ok);
    EXPECT_EQ(b.mm.live, 0);
    return {b.mm.attempts, b.os.writes, b.os.seeks, b.os.reads, b.os.tells};
}

// Runs the build with one fault set up by arm, for k = 1 .. n, and checks
// every outcome against the codes allowed at its step.
template <typename Arm>
void sweep(bool sign, uint64_t n, Arm arm, const std::set<int32_t> &member_codes,
           const std::set<int32_t> &finish_codes) {
    ASSERT_GT(n, 0u);
    for (uint64_t k = 1; k <= n; k++) {
        SCOPED_TRACE(testing::Message() << (sign ? "signed" : "unsigned") << " k=" << k);
        Build b;
        arm(b, k);
        const Outcome o = build(b, sign);
        EXPECT_EQ(b.mm.live, 0);
        EXPECT_EQ(b.wad, nullptr);
        switch (o.step) {
        case kCreate: EXPECT_EQ(o.code, ORBAWR_E_ERRORED); break;
        case kMembers: EXPECT_TRUE(member_codes.count(o.code)) << o.code; break;
        case kFinish: EXPECT_TRUE(finish_codes.count(o.code)) << o.code; break;
        case kDone: ADD_FAILURE() << "the fault went unnoticed"; break;
        }
    }
}

TEST(Faults, EveryAllocation) {
    for (bool sign : {false, true}) {
        const Counts c = clean_run(sign);
        sweep(sign, c.allocs, [](Build &b, uint64_t k) { b.mm.fail_at = k; },
              {ORBAWR_E_NOMEM}, {ORBAWR_E_NOMEM});
    }
}

TEST(Faults, EveryWrite) {
    for (bool sign : {false, true}) {
        const Counts c = clean_run(sign);
        sweep(sign, c.writes, [](Build &b, uint64_t k) { b.os.fail_write_at = k; },
              {ORBAWR_E_STREAM}, {ORBAWR_E_STREAM});
    }
}

TEST(Faults, EverySeekAndTell) {
    for (bool sign : {false, true}) {
        const Counts c = clean_run(sign);
        // Seeks: the start at creation, the signer's, the header, offset 4.
        sweep(sign, c.seeks, [](Build &b, uint64_t k) { b.os.fail_seek_at = k; }, {},
              {ORBAWR_E_STREAM, ORBAWR_E_ERRORED});
        // Tells: before the directory and after it.
        EXPECT_EQ(c.tells, 2u);
        sweep(sign, c.tells, [](Build &b, uint64_t k) { b.os.fail_tell_at = k; }, {},
              {ORBAWR_E_ARCHIVE_TOO_BIG});
        if (!sign) {
            EXPECT_EQ(c.reads, 0u);  // only signing reads
        }
    }
}

TEST(Faults, EverySigningRead) {
    const Counts c = clean_run(true);
    sweep(true, c.reads, [](Build &b, uint64_t k) { b.os.fail_read_at = k; }, {},
          {ORBAWR_E_ERRORED});
}

TEST(Faults, MessagesOfTheFinish) {
    // The stream fault of each finishing write and seek, with its message.
    const Counts c = clean_run(true);
    const struct {
        uint64_t write_from_end, seek_from_end;
        int32_t code;
        std::vector<std::string> errors;
    } cases[] = {
        {4, 0, ORBAWR_E_STREAM, {"write error", "cannot write directory"}},  // dir header
        {3, 0, ORBAWR_E_STREAM, {"write error", "cannot write directory"}},  // directory
        {2, 0, ORBAWR_E_STREAM, {"write error"}},                            // main header
        {1, 0, ORBAWR_E_STREAM, {"write error"}},                            // signature
        {0, 0, ORBAWR_E_STREAM, {"write error"}},                            // public key
        {0, 1, ORBAWR_E_STREAM, {"cannot seek in output file"}},
        {0, 2, ORBAWR_E_ERRORED, {"failed to sign data"}},
    };
    for (const auto &e : cases) {
        Build b;
        if (e.seek_from_end)
            b.os.fail_seek_at = c.seeks - e.seek_from_end + 1;
        else
            b.os.fail_write_at = c.writes - e.write_from_end;
        LogCapture log;
        const Outcome o = build(b, true);
        EXPECT_EQ(o.step, kFinish);
        EXPECT_EQ(o.code, e.code);
        EXPECT_EQ(log.errors(), e.errors) << log.dump();
    }
    Build b;
    b.os.fail_seek_at = 2;  // the first seek of the finish: back to the header
    LogCapture log;
    const Outcome o = build(b, false);
    EXPECT_EQ(o.code, ORBAWR_E_STREAM);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"cannot seek to header"});
}

TEST(Faults, MessagesOfCreation) {
    const char *msgs[] = {"cannot write sign",          "cannot write edsign",
                          "cannot write public key",    "cannot write author length",
                          "cannot write title length",  "cannot write author padding",
                          "cannot write author text",   "cannot write title padding",
                          "cannot write title text",    "cannot write final padding"};
    for (uint64_t k = 1; k <= 12; k++) {
        Build b;
        b.os.fail_write_at = k;
        LogCapture log;
        EXPECT_FALSE(b.open("A", "T", "some comment"));
        EXPECT_EQ(b.err, ORBAWR_E_ERRORED);
        EXPECT_EQ(b.mm.live, 0);
        // The main header and the comment block fail without a message.
        EXPECT_EQ(log.errors(), k <= 10 ? std::vector<std::string>{msgs[k - 1]}
                                        : std::vector<std::string>{});
    }
    Build b;
    b.os.fail_seek_at = 1;
    LogCapture log;
    EXPECT_FALSE(b.open());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"cannot seek to start"});
    Build c;
    c.mm.fail_at = 2;  // the comment buffer, after the object
    LogCapture log2;
    EXPECT_FALSE(c.open(nullptr, nullptr, "comment"));
    EXPECT_EQ(log2.errors(), std::vector<std::string>{"cannot alloc comment buffer"});
    EXPECT_EQ(c.mm.live, 0);
}

}  // namespace
