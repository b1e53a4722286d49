// Archives made by the writer library, read back through the reader.
#include <gtest/gtest.h>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

// One way of making the archive. sign decides whether ORBAWR_NEW_DONT_SIGN is passed, fat whether
// orbawr_force_fat is called before the first member is created, and level goes unchanged to
// orbawr_create_file for each member.
struct WriterRun {
    bool sign;
    bool fat;
    int32_t level;
};

class WriterRoundTrip : public ::testing::TestWithParam<WriterRun> {};

TEST_P(WriterRoundTrip, EveryMemberReadsBack) {
    const WriterRun run = GetParam();
    // Sizes sit around the 65536-byte chunk: 200000 bytes need four chunks (three full ones and
    // 3392 bytes), "exact" fills one, and "noise.bin" puts a single byte into a second.
    const std::vector<Member> members = {
        Member("docs/readme.txt", text_bytes(200000, 1), "docs", 1700000000),
        Member("empty", {}),
        Member("exact", random_bytes(65536, 2), "bin"),
        Member("noise.bin", random_bytes(65537, 3), "bin", 5),
        Member("x/Ελλάδα", text_bytes(1000, 4)),
    };
    CountingMemman wmm;
    MemOStream os;
    const Key32 key = kTestKey;
    uint8_t pub[32];
    int32_t err = 1;
    orbawr_archive *wad = orbawr_new_archive(wmm.wr(), os.os(), "Author", "Title", "Line one\nline two",
                                             run.sign ? 0 : ORBAWR_NEW_DONT_SIGN, key.data(), pub, &err);
    ASSERT_NE(wad, nullptr) << err;
    if (run.fat) orbawr_force_fat(wad);
    for (const Member &m : members) {
        const int32_t fd = orbawr_create_file(wad, run.level, m.name.c_str(), m.group.c_str(), m.mtime);
        ASSERT_GE(fd, 0);
        // The empty member skips this loop, so it is registered without a single write. The
        // 65537-byte one gets 16 full pieces and a last piece of one byte.
        for (size_t at = 0; at < m.data.size(); at += 4096)
            ASSERT_EQ(orbawr_write(wad, fd, m.data.data() + at, int32_t(std::min<size_t>(4096, m.data.size() - at))), 0);
        ASSERT_EQ(orbawr_register_file(wad, fd), 0);
    }
    ASSERT_EQ(orbawr_write_directory(&wad), 0);

    LogCapture log;
    // The block below makes Opened close the archive before mm.live is checked; otherwise the
    // reader's own allocations would still be counted.
    CountingMemman mm;
    {
        Opened o(os.data, 0, mm.vfs());
        ASSERT_NE(o.h, nullptr) << log.dump();
        EXPECT_EQ(orba_is_authenticated(o.h), run.sign ? 1 : 0);
        EXPECT_EQ(orba_has_pubkey(o.h), run.sign ? 1 : 0);
        uint8_t got[32];
        EXPECT_EQ(orba_get_pubkey(o.h, got), run.sign ? 0 : -1);
        if (run.sign) {
            EXPECT_EQ(Bytes(got, got + 32), Bytes(pub, pub + 32));
        }
        EXPECT_STREQ(orba_get_archive_author(o.h), "Author");
        EXPECT_STREQ(orba_get_archive_title(o.h), "Title");
        char comment[64];
        orba_get_archive_comment(o.h, comment, sizeof comment);
        EXPECT_STREQ(comment, "Line one\nline two");
        ASSERT_EQ(orba_get_archive_file_count(o.h), members.size());
        for (const Member &m : members) {
            SCOPED_TRACE(m.name);
            // Found by name, so the test does not rely on the order in which the directory lists
            // the members.
            const int32_t f = orba_find_file(o.h, m.name.c_str());
            ASSERT_GE(f, 0);
            EXPECT_STREQ(orba_get_file_group_name(o.h, orba_fidx(f)), m.group.c_str());
            EXPECT_EQ(orba_get_ftime(o.h, orba_fidx(f)), m.mtime);
            EXPECT_EQ(orba_get_fcrc32(o.h, orba_fidx(f)),
                      orba_crc32_final(orba_crc32_part(orba_crc32_init(), m.data.data(), uint32_t(m.data.size()))));
            Bytes got;
            // 10000 does not divide 65536, so requests straddle chunk borders: the seventh asks
            // for bytes 60000 to 69999.
            ASSERT_TRUE(read_member(o.h, orba_fidx(f), got, 10000));
            EXPECT_EQ(got, m.data);
        }
        EXPECT_TRUE(log.errors().empty()) << log.dump();
    }
    EXPECT_EQ(mm.live, 0);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterRoundTrip,
                         ::testing::Values(WriterRun{false, false, -1}, WriterRun{false, false, 0},
                                           WriterRun{false, false, 1}, WriterRun{true, false, 2},
                                           WriterRun{true, true, 3}, WriterRun{false, true, 1}),
                         [](const auto &i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // level is shifted by one to keep -1 from printing a minus sign.
                             // {true, true, 3} becomes "signed_fat_level4". The names must also
                             // stay unique within the suite.
                             std::string s;
                             s += i.param.sign ? "signed" : "unsigned";
                             s += i.param.fat ? "_fat" : "";
                             s += "_level" + std::to_string(i.param.level + 1);
                             return s;
                         });

}  // namespace
