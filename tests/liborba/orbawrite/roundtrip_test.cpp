// Archives written here and opened by the reader library: every level, the
// FAT, groups, comments, raw chunks, signed and unsigned.
#include <gtest/gtest.h>

#include <string>

#include "orbawrite/lz_pack.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

struct Member {
    std::string name, group;
    Bytes data;
    int32_t level;  // -100: written as raw chunks
    uint64_t mtime;
};

// Writes m as raw chunk records packed here.
void write_raw(Build &b, const Member &m) {
    const uint32_t crc = orba_crc32(m.data.data(), uint32_t(m.data.size()));
    const int32_t fd = orbawr_create_raw_file(b.wad, m.name.c_str(), m.group.c_str(), crc, m.mtime);
    ASSERT_GE(fd, 0);
    Bytes rec(65540);
    for (size_t at = 0; at < m.data.size(); at += 65536) {
        const uint32_t u = uint32_t(std::min<size_t>(65536, m.data.size() - at));
        orba_store_le32(rec.data(), orba_crc32(m.data.data() + at, u));
        int32_t p = orba::lz_pack(nullptr, m.data.data() + at, int32_t(u), rec.data() + 4, 65535, 0);
        const bool packed = p > 0 && uint32_t(p) <= u;
        if (!packed) {
            std::memcpy(rec.data() + 4, m.data.data() + at, u);
            p = int32_t(u);
        }
        ASSERT_EQ(orbawr_write_raw_chunk(b.wad, fd, rec.data(), 4 + uint32_t(p), u, packed), 0);
    }
    ASSERT_EQ(orbawr_register_file(b.wad, fd), 0);
}

// Builds an archive of the members, opens it with the reader and compares
// everything the reader reports.
void round_trip(const std::vector<Member> &members, bool sign, bool fat, const char *comment,
                const char *author = "An Author", const char *title = "A Title") {
    Build b;
    ASSERT_TRUE(b.open(author, title, comment, sign ? 0 : ORBAWR_NEW_DONT_SIGN));
    if (fat) orbawr_force_fat(b.wad);
    for (const Member &m : members) {
        if (m.level == -100) {
            write_raw(b, m);
        } else {
            ASSERT_EQ(b.add(m.name.c_str(), m.data, m.level, m.group.c_str(), m.mtime), 0);
        }
    }
    ASSERT_EQ(b.finish(), 0);
    ASSERT_EQ(b.mm.live, 0);

    orbatest::CountingMemman rmm;
    orbatest::MemIStream is(b.os.data);
    LogCapture log;
    orba_handle h = orba_open_archive(is.is(), 0, rmm.vfs());
    ASSERT_NE(h, nullptr) << log.dump();
    EXPECT_EQ(orba_is_authenticated(h), sign ? 1 : 0);
    EXPECT_EQ(orba_has_pubkey(h), sign ? 1 : 0);
    if (sign) {
        uint8_t pub[32];
        EXPECT_EQ(orba_get_pubkey(h, pub), 0);
        EXPECT_EQ(0, std::memcmp(pub, b.pub, 32));
    }
    EXPECT_STREQ(orba_get_archive_author(h), author ? author : "");
    EXPECT_STREQ(orba_get_archive_title(h), title ? title : "");
    const std::string ctext = comment ? comment : "";
    ASSERT_EQ(orba_get_archive_comment_size(h), ctext.size());
    std::string got(ctext.size() + 1, '\0');
    orba_get_archive_comment(h, got.data(), uint32_t(got.size()));
    EXPECT_EQ(got.c_str(), ctext);

    ASSERT_EQ(orba_get_archive_file_count(h), members.size());
    for (uint32_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(orba_get_file_name(h, i), m.name.c_str());
        // Groups equal under case folding share the spelling first given.
        std::string group = m.group;
        for (const Member &o : members)
            if (orba_str_equ_ci(o.group.c_str(), m.group.c_str())) {
                group = o.group;
                break;
            }
        const char *g = orba_get_file_group_name(h, i);
        EXPECT_EQ(std::string(g ? g : ""), group);
        EXPECT_EQ(orba_get_file_size(h, i), int32_t(m.data.size()));
        EXPECT_EQ(orba_get_ftime(h, i), m.mtime);
        EXPECT_EQ(orba_get_fcrc32(h, i), orba_crc32(m.data.data(), uint32_t(m.data.size())));
        EXPECT_EQ(orba_find_file(h, m.name.c_str()), int32_t(i));
        const orba_fd fd = orba_fopen(h, i);
        ASSERT_GE(fd, 0);
        Bytes back(m.data.size() + 10);
        const int32_t n = orba_read(h, fd, back.data(), int32_t(back.size()));
        ASSERT_EQ(n, int32_t(m.data.size()));
        back.resize(size_t(n));
        EXPECT_EQ(back, m.data);
        orba_fclose(h, fd);
    }
    orba_close_archive(&h);
    EXPECT_EQ(rmm.live, 0);
}

std::vector<Member> mixed_members(int32_t level) {
    return {
        {"docs/readme.txt", "Docs", orbatest::text_bytes(150000, 1), level, 1700000000},
        {"docs/empty", "", {}, level, 0},
        {"bin/noise.bin", "Binary", orbatest::random_bytes(70000, 2), level, 42},
        {"docs/exact", "docs", orbatest::text_bytes(65536, 3), level, 7},
        {"tiny", "", {'!'}, level, 1},
    };
}

TEST(RoundTrip, EveryLevelSignedAndUnsigned) {
    for (int32_t level : {-1, 0, 1, 2, 3}) {
        for (bool sign : {true, false}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (sign ? " signed" : ""));
            round_trip(mixed_members(level), sign, false, "a short comment");
        }
    }
}

TEST(RoundTrip, ForcedFatRawChunksAndComments) {
    std::vector<Member> m = mixed_members(2);
    m.push_back({"raw/packed", "Raw", orbatest::text_bytes(140000, 8), -100, 5});
    m.push_back({"raw/stored", "", orbatest::random_bytes(66000, 9), -100, 6});
    m.push_back({"after/raw", "Docs", orbatest::text_bytes(1000, 10), 3, 9});
    const std::string long_comment = std::string(65535, 'c');
    const std::string multi = "line one\nline two\ttabbed";
    for (bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "fat" : "no fat");
        round_trip(m, true, fat, multi.c_str());
        round_trip(m, false, fat, nullptr, nullptr, nullptr);
    }
    round_trip(m, false, false, long_comment.c_str(), "", "");
    round_trip(m, true, false, "x");
}

}  // namespace
