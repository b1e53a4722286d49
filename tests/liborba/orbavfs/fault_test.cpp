// SPDX-License-Identifier: BSD-2-Clause
// Fault injection: the k-th allocation, stream read or stream seek fails,
// for every k, during the open and during reads. Every failure is reported,
// nothing crashes and nothing stays allocated.
#include <gtest/gtest.h>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

struct Case {
    const char *name;
    ArchivePlan plan;
};

// The first three archives hold the same two members and differ only in their options; the signed
// one has a single member of its own.
std::vector<Case> cases() {
    MemberOptions packedComment;
    // The length is passed because the bytes carry no terminator. The temporary buffer lives until
    // the string has copied it.
    packedComment.comment = std::string(reinterpret_cast<const char *>(text_bytes(400, 1).data()), 400);
    packedComment.author = "a";
    MemberOptions rawComment;
    rawComment.comment = "short";
    MemberOptions fat;
    fat.fat = true;
    fat.chunk_indices = {{1, 2, 0}};
    MemberOptions sign;
    sign.privkey = kTestKey;
    const std::vector<Member> small = {Member("x", text_bytes(140000, 2)), Member("y", random_bytes(300, 3), "g")};
    return {{"packed_comment", make_archive(small, packedComment)},
            {"raw_comment", make_archive(small, rawComment)},
            {"fat", make_archive(small, fat)},
            {"signed", make_archive({Member("s", text_bytes(3000, 4))}, sign)}};
}

enum class Fault { Alloc, Read, Seek };

// Makes the k-th call of one kind from now on fail. The counters are running totals, so k is added
// to the current one: after 5 allocations, k = 1 fails the sixth.
void arm(Fault f, CountingMemman &mm, MemIStream &s, uint64_t k) {
    switch (f) {
    case Fault::Alloc: mm.fail_at = mm.attempts + k; break;
    case Fault::Read: s.fail_read_at = s.reads + k; break;
    case Fault::Seek: s.fail_seek_at = s.seeks + k; break;
    }
}

// Every member read to its end; true when all data matched.
bool read_all(orba_handle h, const std::vector<Member> &want, bool &anyFailed) {
    bool ok = true;
    for (orba_fidx f = 0; f < orba_get_archive_file_count(h); f++) {
        Bytes got;
        if (!read_member(h, f, got, 50000)) {
            anyFailed = true;
            // A failed member is only flagged and the rest are still read, so the return value
            // judges just the members that were read in full.
            continue;
        }
        ok = ok && got == want[f].data;
    }
    return ok;
}

// The content read_all should find, in file-table order. Names stay blank because only the data is
// compared.
std::vector<Member> members_of(const ArchivePlan &s) {
    std::vector<Member> m;
    // Rebuild each member's bytes from its chunk records in chain order.
    size_t r = 0;
    // r runs on across files and is never reset: with chunk counts 3 and 1, the first file takes
    // records 0 to 2 and the second takes record 3.
    for (const DirFile &f : s.dir.files) {
        Bytes d;
        for (uint32_t k = 0; k < f.chunkCount; k++, r++) d.insert(d.end(), s.records[r].data.begin(), s.records[r].data.end());
        m.emplace_back("", d);
    }
    return m;
}

TEST(Faults, DuringOpen) {
    for (const Case &c : cases()) {
        const Bytes bytes = c.plan.build();
        for (Fault f : {Fault::Alloc, Fault::Read, Fault::Seek}) {
            // k grows until an open succeeds. If an open makes 7 reads, k = 1 to 7 each hit one
            // and k = 8 hits none, which ends the loop.
            for (uint64_t k = 1;; k++) {
                SCOPED_TRACE(std::string(c.name) + " fault " + std::to_string(int(f)) + " k=" + std::to_string(k));
                // Fresh counters for every k, so that k counts from the first call of this open.
                CountingMemman mm;
                MemIStream s(bytes);
                arm(f, mm, s, k);
                LogCapture log;
                orba_handle h = orba_open_archive(s.is(), 0, mm.vfs());
                if (!h) {
                    EXPECT_FALSE(log.errors().empty());
                    // A failed open returns no handle to close, so it must have freed everything
                    // itself.
                    EXPECT_EQ(mm.live, 0);
                    // Bounds the loop should the open never succeed.
                    ASSERT_LT(k, 10000u);
                    continue;
                }
                EXPECT_TRUE(log.errors().empty()) << log.dump();
                orba_close_archive(&h);
                EXPECT_EQ(mm.live, 0);
                break;
            }
        }
    }
}

TEST(Faults, DuringReads) {
    for (const Case &c : cases()) {
        const Bytes bytes = c.plan.build();
        const std::vector<Member> want = members_of(c.plan);
        for (Fault f : {Fault::Alloc, Fault::Read, Fault::Seek}) {
            for (uint64_t k = 1;; k++) {
                SCOPED_TRACE(std::string(c.name) + " fault " + std::to_string(int(f)) + " k=" + std::to_string(k));
                CountingMemman mm;
                MemIStream s(bytes);
                orba_handle h = orba_open_archive(s.is(), 0, mm.vfs());
                ASSERT_NE(h, nullptr);
                // Armed only after the open, so that k counts calls made by the reads alone.
                arm(f, mm, s, k);
                LogCapture log;
                bool failed = false;
                EXPECT_TRUE(read_all(h, want, failed));
                // Holds both ways: a failed read must log an error, and a pass without failures
                // must log none.
                EXPECT_EQ(failed, !log.errors().empty()) << log.dump();
                // The failure is not remembered: everything reads again.
                bool again = false;
                EXPECT_TRUE(read_all(h, want, again));
                EXPECT_FALSE(again);
                orba_close_archive(&h);
                EXPECT_EQ(mm.live, 0);
                if (!failed) break;
                ASSERT_LT(k, 1000u);
            }
        }
    }
}

}  // namespace
