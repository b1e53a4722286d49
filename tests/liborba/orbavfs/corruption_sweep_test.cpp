// SPDX-License-Identifier: BSD-2-Clause
// Every single-byte change and every truncation of small archives made by
// the writer (signed and unsigned, each with and without a block index; two
// members, a comment, a packed and a stored chunk). Each damaged archive
// either fails to open or to read with a logged error, or gives back exactly
// the original bytes; a signed archive damaged anywhere from offset 100 on
// never opens while its signature is checked (in its index too, except the
// magic: without it there is no index); a truncated archive never opens (a
// truncated index does, when less than its magic is left).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "test_keys.h"
#include "test_support.h"
#include "writer_archive.h"

using namespace orbatest;

namespace {

struct Original {
    Bytes archive;
    std::vector<std::string> names;
    std::vector<Bytes> data;
    std::string comment;
    bool is_signed = false;
    size_t end = 0;  // the archive's length; a block index follows up to archive.size()
};

Original make_original(bool sign, bool index = false) {
    Original o;
    o.is_signed = sign;
    o.comment = "two members:\n\ttext and noise";
    o.names = {"docs/text.txt", "noise.bin"};
    o.data = {text_bytes(240, 11), random_bytes(60, 12)};
    WriterPlan plan;
    plan.author = "author";
    plan.title = "title";
    plan.comment = o.comment;
    plan.privkey = sign ? kTestKey.data() : nullptr;
    // The text packs, the noise is stored.
    plan.members = {Member(o.names[0], o.data[0], "", 1000, 2), Member(o.names[1], o.data[1], "", 1001, -1)};
    o.archive = write_archive(plan);
    plan.block_index = index;
    o.end = o.archive.size();
    if (index) o.archive = write_archive(plan);
    return o;
}

enum class Result { Refused, ReadFailed, Intact };

// Opens the archive and reads every member to the end. Records in *bad any
// outcome that is neither a logged failure nor the original content.
Result open_and_read(const Original &o, const Bytes &bytes, uint32_t flags, std::string *bad) {
    LogCapture log;
    MemIStream in(bytes);
    CountingMemman mm;
    orba_handle h = orba_open_archive(in.is(), flags, mm.vfs());
    if (!h) {
        if (log.errors().empty()) *bad = "open failed without an error message";
        if (mm.live != 0) *bad = "failed open left memory allocated";
        return Result::Refused;
    }
    Result r = Result::Intact;
    if (orba_get_archive_file_count(h) != o.names.size()) *bad = "member count changed";
    std::vector<char> comment(orba_get_archive_comment_size(h) + 1);
    orba_get_archive_comment(h, comment.data(), orba_uint(comment.size()));
    // A damaged comment is dropped with a warning, never shown changed.
    if (comment.data() != o.comment && comment[0] != 0) *bad = "comment changed";
    for (orba_fidx f = 0; f < orba_get_archive_file_count(h) && f < o.names.size(); f++) {
        const char *name = orba_get_file_name(h, f);
        if (!name || o.names[f] != name) *bad = "member name changed";
        orba_fd fd = orba_fopen(h, f);
        Bytes got(o.data[f].size() + 16);
        log.clear();
        int32_t n = orba_read(h, fd, got.data(), int32_t(got.size()));
        if (n < 0) {
            if (log.errors().empty()) *bad = "read failed without an error message";
            r = Result::ReadFailed;
        } else {
            got.resize(size_t(n));
            if (got != o.data[f]) *bad = "member bytes changed and were reported as good";
        }
        orba_fclose(h, fd);
    }
    orba_close_archive(&h);
    if (mm.live != 0) *bad = "close left memory allocated";
    return r;
}

struct Tally {
    int refused = 0, read_failed = 0, intact = 0;
    std::vector<std::string> faults;

    void add(Result r, const std::string &bad, const std::string &where) {
        (r == Result::Refused ? refused : r == Result::ReadFailed ? read_failed : intact)++;
        if (!bad.empty() && faults.size() < 20) faults.push_back(where + ": " + bad);
    }
};

std::string describe(size_t ofs, uint8_t x, uint32_t flags) {
    return "offset " + std::to_string(ofs) + " xor " + std::to_string(x) + " flags " +
           std::to_string(flags);
}

const uint8_t kXors[] = {0x01, 0x80, 0xFF};

// (signed, with a block index)
class CorruptionSweep : public ::testing::TestWithParam<std::tuple<bool, bool>> {
  protected:
    Original original() const { return make_original(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

TEST_P(CorruptionSweep, OriginalOpensWithAPackedAndAStoredChunk) {
    const Original o = original();
    MemIStream in(o.archive);
    orba_handle h = orba_open_archive(in.is(), 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(orba_is_authenticated(h), o.is_signed ? 1 : 0);
    const bool index = o.end != o.archive.size();
    EXPECT_EQ(orba_get_check_mode(h), index ? (o.is_signed ? ORBA_CHECK_INDEX : ORBA_CHECK_UNSIGNED_INDEX)
                                            : (o.is_signed ? ORBA_CHECK_WHOLE_FILE : ORBA_CHECK_NONE));
    int32_t packed0 = -1, packed1 = -1;
    EXPECT_EQ(orba_get_file_chunk_size(h, 0, 0, nullptr, nullptr, &packed0), 0);
    EXPECT_EQ(orba_get_file_chunk_size(h, 1, 0, nullptr, nullptr, &packed1), 0);
    EXPECT_EQ(packed0, 1);
    EXPECT_EQ(packed1, 0);
    orba_close_archive(&h);
    std::string bad;
    EXPECT_EQ(open_and_read(o, o.archive, 0, &bad), Result::Intact);
    EXPECT_EQ(bad, "");
}

TEST_P(CorruptionSweep, EverySingleByteChange) {
    const Original o = original();
    // A signed archive is also opened unverified, where only the checksums
    // stand between damage and its readers.
    std::vector<uint32_t> flag_sets = {0};
    if (o.is_signed) flag_sets.push_back(ORBA_OPEN_NO_SIGNATURE_CHECK);
    Tally t;
    std::vector<std::string> opened_signed;
    for (size_t ofs = 0; ofs < o.archive.size(); ofs++) {
        for (uint8_t x : kXors) {
            Bytes d = o.archive;
            d[ofs] ^= x;
            for (uint32_t flags : flag_sets) {
                std::string bad;
                Result r = open_and_read(o, d, flags, &bad);
                t.add(r, bad, describe(ofs, x, flags));
                const bool inMagic = ofs >= o.end && ofs < o.end + 8;
                if (o.is_signed && flags == 0 && ofs >= 100 && !inMagic && r != Result::Refused &&
                    opened_signed.size() < 20)
                    opened_signed.push_back(describe(ofs, x, flags));
            }
        }
    }
    std::printf("%zu bytes x %zu changes: %d refused at open, %d failed a read, %d intact\n",
                o.archive.size(), sizeof kXors, t.refused, t.read_failed, t.intact);
    for (const std::string &f : t.faults) ADD_FAILURE() << f;
    for (const std::string &f : opened_signed) ADD_FAILURE() << "signed archive opened: " << f;
    // Damage inside a chunk record only shows when the chunk is read, unless
    // an unsigned archive's index, whose one block the open checks, saw it.
    EXPECT_GT(t.refused, 0);
    if (o.is_signed || o.end == o.archive.size()) {
        EXPECT_GT(t.read_failed, 0);
    }
}

TEST_P(CorruptionSweep, EveryTruncation) {
    const Original o = original();
    for (size_t len = 0; len < o.archive.size(); len++) {
        Bytes d(o.archive.begin(), o.archive.begin() + long(len));
        for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK | ORBA_OPEN_NO_CRC_CHECKS}) {
            // A cut index is refused, unless less than its magic is left
            // or the open does not look for it.
            const bool refused = len < o.end || (flags == 0 && len >= o.end + 8);
            std::string bad;
            EXPECT_EQ(open_and_read(o, d, flags, &bad), refused ? Result::Refused : Result::Intact)
                << "length " << len;
            EXPECT_EQ(bad, "") << "length " << len;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, CorruptionSweep,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Signed" : "Unsigned") +
                                    (std::get<1>(info.param) ? "Indexed" : "");
                         });

}  // namespace
