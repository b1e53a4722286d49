// SPDX-License-Identifier: BSD-2-Clause
// Archive and member queries, lookup by name, the comment and closing.
#include <gtest/gtest.h>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

// An unsigned archive whose members reach the edges: 65537 bytes is one more than a full chunk,
// random bytes end up stored raw, the second time needs more than 32 bits, and the third name has
// a letter outside ASCII.
ArchivePlan query_plan() {
    MemberOptions o;
    o.author = "Author";
    o.title = "Title";
    o.comment = "0123456789";
    return make_archive({Member("readme", text_bytes(10, 1), "", 42),
                         Member("a/b", random_bytes(65537, 2), "grp", 0x1234567890ull),
                         Member("Straße", {7})},
                        o);
}

TEST(Query, FindFile) {
    Opened o(query_plan().build());
    ASSERT_NE(o.h, nullptr);
    // Leading "/" and "./" are dropped, however often they repeat, but nothing is tidied further
    // in, so "a//b" and "a/./b" fail. A backslash is no separator. Case is ignored letter by
    // letter: "straße" matches, while "STRASSE" does not, as ß is not expanded to two letters. The
    // rest must match in full.
    const std::pair<const char *, int32_t> rows[] = {
        {"readme", 0},   {"/readme", 0},   {"./readme", 0}, {"/./readme", 0},
        {"//./readme", 0}, {"README", 0},  {".\\readme", -1}, {"", -1},
        {"/", -1},       {"./", -1},       {"a/b", 1},      {"a/./b", -1},
        {"a//b", -1},    {"A/B", 1},       {"STRASSE", -1},  {"straße", 2},
        {"readm", -1},   {"readme/", -1},
    };
    for (auto [name, want] : rows) EXPECT_EQ(orba_find_file(o.h, name), want) << name;
    EXPECT_EQ(orba_find_file(o.h, nullptr), -1);
    EXPECT_EQ(orba_find_file(nullptr, "readme"), -1);
}

// The end of the directory, from the main header: bytes after it change
// nothing, signed or not.
TEST(Query, ArchiveSizeIsTheEndOfTheDirectory) {
    for (bool sign : {true, false}) {
        ArchivePlan plan = query_plan();
        // Set before both builds, so the two archives differ in the trailing bytes alone.
        if (sign) plan.privkey = kTestKey;
        const Bytes exact = plan.build();
        plan.trailing = Bytes(1000, 0x55);
        const Bytes longer = plan.build();
        Opened a(exact), b(longer);
        ASSERT_NE(a.h, nullptr);
        ASSERT_NE(b.h, nullptr);
        EXPECT_EQ(orba_get_archive_size(a.h), exact.size()) << sign;
        // The longer file has 1000 more bytes and still reports the size of the exact one.
        EXPECT_EQ(orba_get_archive_size(b.h), exact.size()) << sign;
    }
    EXPECT_EQ(orba_get_archive_size(nullptr), 0u);
}

TEST(Query, MemberFields) {
    Opened o(query_plan().build());
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(orba_get_archive_file_count(o.h), 3u);
    EXPECT_STREQ(orba_get_archive_author(o.h), "Author");
    EXPECT_STREQ(orba_get_archive_title(o.h), "Title");
    EXPECT_STREQ(orba_get_file_name(o.h, 1), "a/b");
    EXPECT_STREQ(orba_get_file_group_name(o.h, 1), "grp");
    // A member without a group gives an empty string; null is kept for a bad index or handle.
    const char *none = orba_get_file_group_name(o.h, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(orba_get_file_size(o.h, 1), 65537);
    // Cut to 32 bits this time would read 0x34567890, so the check shows that the full width is
    // kept.
    EXPECT_EQ(orba_get_ftime(o.h, 1), 0x1234567890ull);
    EXPECT_EQ(orba_get_ftime(o.h, 0), 42u);
    // The same length and seed give the same bytes again. The CRC covers the member's unpacked
    // data as a whole, across its two chunks.
    const Bytes d = random_bytes(65537, 2);
    EXPECT_EQ(orba_get_fcrc32(o.h, 1), orba_crc32_final(orba_crc32_part(orba_crc32_init(), d.data(), 65537)));
    EXPECT_EQ(orba_get_file_chunk_count(o.h, 1), 2);
    EXPECT_EQ(orba_get_file_chunk_count(o.h, 2), 1);

    // The 65537-byte member is stored raw: a full chunk and one byte.
    orba_uint stored = 0, unpacked = 0;
    // Starts at -1, so the 0 that stands for a raw chunk must have been written by the call.
    int32_t packed = -1;
    EXPECT_EQ(orba_get_file_chunk_size(o.h, 1, 1, &stored, &unpacked, &packed), 0);
    // One data byte and the four-byte record CRC; the full chunk below is 65536 + 4 = 65540 in the
    // same way.
    EXPECT_EQ(stored, 5u);
    EXPECT_EQ(unpacked, 1u);
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(orba_get_file_chunk_size(o.h, 1, 0, &stored, &unpacked, nullptr), 0);
    EXPECT_EQ(stored, 65540u);
    EXPECT_EQ(unpacked, 65536u);
    EXPECT_EQ(orba_get_file_chunk_size(o.h, 1, 2, &stored, &unpacked, &packed), -1);
    // The three outputs are optional, and the call still reports whether the chunk exists.
    EXPECT_EQ(orba_get_file_chunk_size(o.h, 0, 0, nullptr, nullptr, nullptr), 0);

    // Bad indices and a missing handle give the neutral values.
    for (orba_handle h : {o.h, orba_handle(nullptr)}) {
        // The open handle gets an index out of range, while the null handle gets 0, which would be
        // valid, so each round has a single cause of failure.
        const orba_fidx bad = h ? orba_fidx(-1) : 0;
        EXPECT_EQ(orba_get_file_name(h, bad), nullptr);
        EXPECT_EQ(orba_get_file_group_name(h, bad), nullptr);
        EXPECT_EQ(orba_get_file_size(h, bad), -1);
        EXPECT_EQ(orba_get_ftime(h, bad), 0u);
        EXPECT_EQ(orba_get_fcrc32(h, bad), 0u);
        EXPECT_EQ(orba_get_file_chunk_count(h, bad), -1);
        EXPECT_EQ(orba_get_file_chunk_size(h, bad, 0, nullptr, nullptr, nullptr), -1);
    }
    // With three members, 3 is the first index past the end.
    EXPECT_EQ(orba_get_file_size(o.h, 3), -1);
    EXPECT_EQ(orba_get_archive_file_count(nullptr), 0u);
    EXPECT_STREQ(orba_get_archive_author(nullptr), "");
    EXPECT_STREQ(orba_get_archive_title(nullptr), "");
    EXPECT_EQ(orba_is_authenticated(nullptr), 0);
    EXPECT_EQ(orba_has_pubkey(nullptr), 0);
    EXPECT_EQ(orba_has_opened_files(nullptr), 0);
}

TEST(Query, Comment) {
    Opened o(query_plan().build());
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(orba_get_archive_comment_size(o.h), 10u);
    char buf[16];
    orba_get_archive_comment(o.h, buf, sizeof buf);
    EXPECT_STREQ(buf, "0123456789");
    // The size includes the terminator, so 5 leaves room for four of the ten characters.
    orba_get_archive_comment(o.h, buf, 5);
    EXPECT_STREQ(buf, "0123");
    buf[0] = 'x';
    orba_get_archive_comment(o.h, buf, 1);
    EXPECT_EQ(buf[0], 0);
    buf[0] = 'x';
    // With size 0 there is no room even for a terminator, so the buffer must stay as it is.
    orba_get_archive_comment(o.h, buf, 0);
    EXPECT_EQ(buf[0], 'x');
    orba_get_archive_comment(o.h, nullptr, 5);
    // Drops the comment but keeps the archive open. Later queries see an empty comment, and a
    // second call does nothing.
    orba_free_archive_comment(o.h);
    EXPECT_EQ(orba_get_archive_comment_size(o.h), 0u);
    buf[0] = 'x';
    orba_get_archive_comment(o.h, buf, sizeof buf);
    EXPECT_EQ(buf[0], 0);
    orba_free_archive_comment(o.h);
    orba_free_archive_comment(nullptr);
    buf[0] = 'x';
    orba_get_archive_comment(nullptr, buf, sizeof buf);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(orba_get_archive_comment_size(nullptr), 0u);

    // Read (it enters the data key) but not kept.
    CountingMemman mm;
    {
        // The inner scope closes the archive before the last count, which must then be zero.
        Opened n(query_plan().build(), ORBA_OPEN_NO_MAIN_COMMENT, mm.vfs());
        ASSERT_NE(n.h, nullptr);
        EXPECT_EQ(orba_get_archive_comment_size(n.h), 0u);
        EXPECT_EQ(mm.live, 2);  // the directory and the handle
    }
    EXPECT_EQ(mm.live, 0);
}

TEST(Query, Close) {
    CountingMemman mm;
    MemIStream s(query_plan().build());
    orba_handle h = orba_open_archive(s.is(), 0, mm.vfs());
    ASSERT_NE(h, nullptr);
    Bytes buf(100);
    const orba_fd fd = orba_fopen(h, 1);
    // The read fills the chunk buffer counted below, and the file is left open so that closing the
    // archive has to release it too.
    ASSERT_EQ(orba_read(h, fd, buf.data(), 100), 100);
    EXPECT_EQ(mm.live, 4);  // directory, handle, comment, one chunk buffer
    orba_close_archive(&h);
    // The caller's handle is set to null, which makes the repeated close below do nothing.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(mm.live, 0);
    orba_close_archive(&h);
    orba_close_archive(nullptr);
}

}  // namespace
