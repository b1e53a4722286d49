// SPDX-License-Identifier: BSD-2-Clause
// Member creation: name normalization, codes, descriptors, duplicates,
// groups and registration.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "colliding_names.h"
#include "text.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

// The stored name of a single member, read back from the finished archive.
std::string stored_name(const char *name) {
    Build b;
    EXPECT_TRUE(b.open());
    EXPECT_EQ(b.add(name, {}), 0);
    EXPECT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    EXPECT_TRUE(p.ok) << p.why;
    // A failed parse may yield no names, so the empty check keeps the index in range; the caller
    // then compares with an empty string and fails with the input in its message.
    return p.names.empty() ? "" : p.names[0];
}

TEST(Names, NormalizedForms) {
    // Leading separators and leading "./" steps are dropped, backslashes become slashes and
    // doubled separators collapse, so "//./a" ends as "a". A "." step after a real component
    // stays, as in "a/./b", and dots that are only part of a component ("..a", "...") mean nothing
    // special.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"/a/b", "a/b"},      {"\\a\\b", "a/b"}, {"./a/b", "a/b"},  {".\\.\\a/b", "a/b"},
        {"a//b", "a/b"},      {"a\\\\b", "a/b"}, {"//./a", "a"},    {"a/./b", "a/./b"},
        {"...", "..."},       {"a/..b", "a/..b"}, {"..a/b", "..a/b"}, {"a\\b/c", "a/b/c"},
    };
    for (const auto &c : cases) EXPECT_EQ(stored_name(c.in), c.out) << c.in;
}

TEST(Names, RefusedNamesPutTheArchiveInTheErrorState) {
    // Far longer than the 256-byte name in CodesThatLeaveTheArchiveLive: that one gets
    // ORBAWR_E_BAD_NAME and leaves the archive usable, while this length is refused like a bad
    // path and ends the archive.
    const std::string long_name(4097, 'n');
    const char *cases[] = {"a/../b", "a\\..\\b", "a/..\\b", "../a", "..\\a", "..",
                           ".",      "a/",      "a\\",     "/",    "./",   "a\tb",
                           "a/..",   "x\x7f",   long_name.c_str()};
    // Every name needs its own archive, because a refusal here leaves the archive it was tried on
    // in the error state.
    for (const char *name : cases) {
        SCOPED_TRACE(name);
        Build b;
        ASSERT_TRUE(b.open());
        LogCapture log;
        // A refused path comes back as the out-of-memory code although no allocation failed.
        // CheckNameAgreesWithTheWriter maps ORBAWR_E_BAD_PATH to this code for the same reason.
        EXPECT_EQ(orbawr_create_file(b.wad, 1, name, nullptr, 0), ORBAWR_E_NOMEM);
        EXPECT_TRUE(log.has(2, "cannot append file info"));
        EXPECT_EQ(orbawr_is_error(b.wad), 1);
        // One block is still held, so nothing taken for the refused member outlives the call.
        EXPECT_EQ(b.mm.live, 1);
    }
}

TEST(Names, CodesThatLeaveTheArchiveLive) {
    // n255 is accepted and n256 is one byte too long. s256 is 257 bytes as given and 256 once its
    // leading slash is gone, so it is refused either way.
    const std::string n255(255, 'n'), n256(256, 'n'), g256(256, 'g'), s256 = '/' + n256;
    struct {
        const char *name, *group;
        int32_t code;
        // The text the first error line must start with. Null on a refused name means that the
        // call may log nothing at all.
        const char *log;
    } cases[] = {
        {nullptr, nullptr, ORBAWR_E_INVALID_ARG, nullptr},
        {"", nullptr, ORBAWR_E_BAD_NAME, nullptr},
        {"", "bad\ngroup", ORBAWR_E_BAD_GROUP, nullptr},  // group checked first
        {"a", g256.c_str(), ORBAWR_E_BAD_GROUP, nullptr},
        {n256.c_str(), nullptr, ORBAWR_E_BAD_NAME, "bad file name: \"" },
        {s256.c_str(), nullptr, ORBAWR_E_BAD_NAME, "bad file name: \""},
        {"Dir/File.TXT", nullptr, ORBAWR_E_DUPLICATE,
         "duplicate file name: \"Dir/File.TXT\" and \"dir/file.txt\""},
        {"/DIR//file.txt", nullptr, ORBAWR_E_DUPLICATE,
         "duplicate file name: \"DIR/file.txt\" and \"dir/file.txt\""},
        {"OPEN", nullptr, ORBAWR_E_DUPLICATE, "duplicate file name: \"OPEN\" and \"open\""},
        {n255.c_str(), nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? std::string(c.name).substr(0, 20) : "null");
        Build b;
        ASSERT_TRUE(b.open());
        // Two members exist before each case, so the duplicate rows meet both kinds:
        // "Dir/File.TXT" collides with the added one, "OPEN" with the one still being written.
        ASSERT_EQ(b.add("dir/file.txt", {}), 0);
        ASSERT_GE(orbawr_create_file(b.wad, 1, "open", nullptr, 0), 0);  // stays open
        // Taken once both setup members exist; the comparison after the call then shows that a
        // refused creation keeps no block.
        const int64_t live = b.mm.live;
        LogCapture log;
        const int32_t rc = orbawr_create_file(b.wad, 1, c.name, c.group, 0);
        // The accepted name leaves here because its new member rightly holds memory, which the
        // live count below would report as a leak.
        if (c.code == 0) {
            EXPECT_GE(rc, 0);
            continue;
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(orbawr_is_error(b.wad), 0);
        EXPECT_EQ(b.mm.live, live);
        if (c.log) {
            ASSERT_FALSE(log.errors().empty());
            // rfind from position 0 can match only at the start, which makes this a prefix test:
            // the table need not spell out the 256 bytes that follow the opening quote.
            EXPECT_EQ(log.errors()[0].rfind(c.log, 0), 0u) << log.dump();
            EXPECT_EQ(log.errors().back(), "cannot append file info");
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
    }
}

TEST(Descriptors, ScatteredAndOpaque) {
    Build b;
    ASSERT_TRUE(b.open());
    // A fresh archive must hand out these same three descriptors on each run. They lie far apart
    // instead of counting up from 0, so a caller cannot use one as a member index.
    const int32_t expect[] = {1701996067, 1556675192, 1150770007};
    int32_t fds[3];
    for (int i = 0; i < 3; i++) {
        fds[i] = orbawr_create_file(b.wad, 1, ("m" + std::to_string(i)).c_str(), nullptr, 0);
        EXPECT_EQ(fds[i], expect[i]);
    }
    // Registering the middle member while its neighbours are open shows that descriptors end one
    // by one: fds[1] is refused from here on, while fds[0] still answers below.
    EXPECT_EQ(orbawr_register_file(b.wad, fds[1]), 0);
    EXPECT_EQ(orbawr_register_file(b.wad, fds[1]), ORBAWR_E_NO_SUCH_FD);
    EXPECT_EQ(orbawr_register_file(b.wad, -1), ORBAWR_E_NO_SUCH_FD);
    EXPECT_EQ(orbawr_register_file(b.wad, 12345), ORBAWR_E_NO_SUCH_FD);
    EXPECT_EQ(orbawr_flush_file(b.wad, fds[1]), ORBAWR_E_NO_SUCH_FD);
    EXPECT_EQ(orbawr_write(b.wad, fds[1], "x", 1), ORBAWR_E_NO_SUCH_FD);
    // This call returns an unsigned count and has no room for a negative code, so an unknown
    // descriptor gives all ones. 0 is a real answer, as the open member without data shows on the
    // next line.
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fds[1]), 0xFFFFFFFFu);
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fds[0]), 0u);
    EXPECT_EQ(orbawr_is_error(b.wad), 0);
}

TEST(Registration, EmptyMemberAndNameAccounting) {
    Build b;
    ASSERT_TRUE(b.open());
    const int32_t fd = orbawr_create_file(b.wad, 1, "a", nullptr, 42);
    // The 8 is the 4 bytes that open the name table plus "a" with its terminator, padded to 4. The
    // sum already holds while the member is open.
    EXPECT_EQ(orbawr_check_dir(b.wad), 0);  // counted from creation: namesSize 8
    EXPECT_EQ(orbawr_register_file(b.wad, fd), 0);
    EXPECT_EQ(b.mm.live, 4);  // object, member, name record, name text
    EXPECT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files[0].chunkCount, 0u);
    EXPECT_EQ(p.files[0].size, 0u);
    EXPECT_EQ(p.files[0].crc, 0u);
    EXPECT_EQ(p.files[0].mtime, 42u);
    EXPECT_EQ(p.CC, 0u);
}

TEST(Groups, SharedCaseInsensitivelySpelledAsFirstGiven) {
    Build b;
    ASSERT_TRUE(b.open());
    ASSERT_EQ(b.add("one", {}, 1, "Music"), 0);
    ASSERT_EQ(b.add("two", {}, 1, "MUSIC"), 0);
    ASSERT_EQ(b.add("three", {}, 1, ""), 0);
    ASSERT_EQ(b.add("four", {}, 1, "other"), 0);
    ASSERT_EQ(b.add("five", {}, 1, "music"), 0);
    // 4 + "Music" 8 + "other" 8 + names 4 + 4 + 8 + 8 + 8.
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    // Each text takes its length plus a terminator, rounded up to 4: "Music" is 6, so 8; "one" is
    // 4 and stays 4; "four" is 5, so 8. "MUSIC" and "music" add nothing, as they share the first
    // spelling.
    EXPECT_EQ(p.dir.size() - p.namesStart, 52u);
    const std::vector<std::string> groups = {"Music", "Music", "", "other", "Music"};
    EXPECT_EQ(p.groups, groups);
    EXPECT_EQ(p.files[0].gofs, 4u);  // the group text comes before every name
    // "Music" fills offsets 4 to 11, so "other" starts at 12 and ends at 19, which puts the first
    // member name at 20.
    EXPECT_EQ(p.files[3].gofs, 12u);
    // A member without a group points at offset 0, inside the 4 opening bytes that no group text
    // uses.
    EXPECT_EQ(p.files[2].gofs, 0u);
    EXPECT_EQ(p.name_at(20), "one");
}

}  // namespace

// Thousands of members: the duplicate check finds case variants of early and
// late members alike, before and after the bucket table grows, and a failed
// growth only leaves the first table in use.
TEST(Registration, DuplicatesAmongManyMembers) {
    const int kMembers = 6000;  // the table grows past 4,096 members
    // The full number at the end keeps the names unique; the remainder only spreads them over
    // seven folders.
    auto name = [](int i) { return "dir" + std::to_string(i % 7) + "/member" + std::to_string(i); };
    auto upper = [](std::string s) {
        // toupper is defined only for EOF and values that fit an unsigned char, so a plain char
        // that may be negative has to be cast first.
        for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Measured in the first pass and used in the second, so the passes must run in the order
    // false, true. It works because both passes make the same calls and thus the same sequence of
    // allocations up to that point.
    uint64_t growth_attempt = 0;
    for (bool fail_growth : {false, true}) {
        SCOPED_TRACE(fail_growth ? "growth fails" : "growth succeeds");
        Build b;
        if (fail_growth) b.mm.fail_at = growth_attempt;
        ASSERT_TRUE(b.open());
        for (int i = 0; i < kMembers; i++) {
            const int32_t fd = orbawr_create_file(b.wad, 1, name(i).c_str(), nullptr, 0);
            ASSERT_GE(fd, 0) << i;
            // Index 4096 is the 4,097th member. Its creation is done, so the next allocation is
            // the one its registration makes to grow the table; that registration must return 0
            // even when the growth fails.
            if (i == 4096 && !fail_growth) growth_attempt = b.mm.attempts + 1;
            ASSERT_EQ(orbawr_register_file(b.wad, fd), 0) << i;
            if (i == 100 || i == 5000 || i == kMembers - 1) {
                // Looks for the first, a middle and the newest member: at i = 5000 these are 0,
                // 2500 and 5000. The check at 100 comes before the growth, the other two after it.
                for (int j : {0, i / 2, i}) {
                    EXPECT_EQ(orbawr_create_file(b.wad, 1, upper(name(j)).c_str(), nullptr, 0),
                              ORBAWR_E_DUPLICATE)
                        << i << " " << j;
                }
            }
        }
        if (fail_growth) {
            EXPECT_EQ(b.mm.allocations + 1, b.mm.attempts);  // only the growth failed
        }
        ASSERT_EQ(b.finish(), 0);
        const Parsed p = parse(b.os.data);
        ASSERT_TRUE(p.ok) << p.why;
        EXPECT_EQ(p.files.size(), size_t(kMembers));
        // No block may remain after the finish, whether the first table was replaced or kept in
        // use.
        EXPECT_EQ(b.mm.live, 0);
    }
}

namespace {

// Names crafted to share one 32-bit name hash are all accepted, and a case
// variant of any of them, registered or still open, is still a duplicate.
// (What they cost against ordinary names is measured in writer_bench.)
TEST(Registration, NamesSharingOneHash) {
    const std::vector<std::string> names = orbatest::colliding_names(13, 8192);
    ASSERT_EQ(names.size(), 8192u);
    // Proves the premise first: if the generated names had different hashes, the rest would pass
    // without any collision being tried.
    const uint32_t h0 = orba_name_hash(names[0].c_str());
    for (const std::string &n : names) ASSERT_EQ(orba_name_hash(n.c_str()), h0) << n;
    auto upper = [](std::string s) {
        for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    Build b;
    ASSERT_TRUE(b.open());
    // Stops one name short, so that the last one can be held open for the duplicate check below.
    for (size_t i = 0; i + 1 < names.size(); i++) {
        const int32_t fd = orbawr_create_file(b.wad, 1, names[i].c_str(), nullptr, 0);
        ASSERT_GE(fd, 0) << i;
        ASSERT_EQ(orbawr_register_file(b.wad, fd), 0) << i;
    }
    const int32_t open_fd = orbawr_create_file(b.wad, 1, names.back().c_str(), nullptr, 0);
    ASSERT_GE(open_fd, 0);
    // The first, middle and last registered names (size - 2), then the one still open (size - 1).
    for (size_t j : {size_t(0), names.size() / 2, names.size() - 2, names.size() - 1}) {
        EXPECT_EQ(orbawr_create_file(b.wad, 1, upper(names[j]).c_str(), nullptr, 0), ORBAWR_E_DUPLICATE) << j;
    }
    ASSERT_EQ(orbawr_register_file(b.wad, open_fd), 0);
    ASSERT_EQ(b.finish(), 0);
    const Parsed p = parse(b.os.data);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.files.size(), names.size());
}

}  // namespace

// orbawr_check_name answers as orbawr_create_file does on an archive with no
// member, and its folded forms agree with the writer's duplicate check.
TEST(Names, CheckNameAgreesWithTheWriter) {
    const std::string long_name(4097, 'n'), n255(255, 'n'), n256(256, 'n');
    const char *names[] = {
        "a/../b", "..", ".", "a/", "/", "./", "a\tb", "x\x7f", long_name.c_str(), n256.c_str(),
        n255.c_str(), "", "\xe6\x97\xa5\xe6\x9c\xac.txt" /* CJK */, "a\xff", ".hidden", "a//b",
        "\xc3\x89t\xc3\xa9/Index.HTML", "\xd0\x90\xd0\x91\xd0\x92",
    };
    for (const char *name : names) {
        SCOPED_TRACE(std::string(name).substr(0, 20));
        // Starts as "x" so that an empty string after a refusal must have been written by the
        // call. 256 bytes hold the longest accepted name, 255, and its terminator.
        char folded[256] = "x";
        const int32_t rc = orbawr_check_name(name, folded);
        Build b;
        ASSERT_TRUE(b.open());
        LogCapture log;
        const int32_t fd = orbawr_create_file(b.wad, 1, name, nullptr, 0);
        if (rc == 0) {
            EXPECT_GE(fd, 0);
            EXPECT_NE(folded[0], '\0');
        } else {
            EXPECT_EQ(folded[0], '\0');
            // Only the bad path differs between the two: the writer answers ORBAWR_E_NOMEM and
            // enters the error state. Other refusals, such as ORBAWR_E_BAD_NAME for n256, carry
            // the same code in both and leave the archive live.
            EXPECT_EQ(fd, rc == ORBAWR_E_BAD_PATH ? ORBAWR_E_NOMEM : rc);
            EXPECT_EQ(orbawr_is_error(b.wad), rc == ORBAWR_E_BAD_PATH ? 1 : 0);
        }
    }
    EXPECT_EQ(orbawr_check_name(nullptr, nullptr), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_check_name("ok", nullptr), 0);

    // Pairs the writer calls one name, and pairs it keeps apart.
    const struct {
        const char *a, *b;
        // Case is folded beyond ASCII, but accents and punctuation still count: "É" equals "é" and
        // not "E", and "a-b" is not "a_b".
        bool same;
    } pairs[] = {
        {"Index.html", "index.html", true},
        {"/DIR//File", "dir/file", true},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},              // Latin-1 É/é
        {"\xd0\x90\xd0\x91", "\xd0\xb0\xd0\xb1", true},                // Cyrillic А/а
        {"\xd0\x80", "\xd1\x90", true},                                // Ѐ/ѐ
        {"\xc5\xb8", "\xc3\xbf", true},                                // Ÿ/ÿ
        {"\xe1\xba\x9e", "\xc3\x9f", true},                            // ẞ/ß
        {"\xe1\xb8\x80", "\xe1\xb8\x81", true},                        // Ḁ/ḁ
        {"a-b", "a_b", false},
        {"\xc3\x89", "E", false},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        char fa[256], fb[256];
        ASSERT_EQ(orbawr_check_name(p.a, fa), 0);
        ASSERT_EQ(orbawr_check_name(p.b, fb), 0);
        // One side must be a std::string; two char arrays would compare their addresses and never
        // be equal.
        EXPECT_EQ(std::string(fa) == fb, p.same);
        Build b;
        ASSERT_TRUE(b.open());
        ASSERT_EQ(b.add(p.a, {}), 0);
        LogCapture log;
        EXPECT_EQ(b.add(p.b, {}) == ORBAWR_E_DUPLICATE, p.same);
    }
}
