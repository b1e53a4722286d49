// SPDX-License-Identifier: BSD-2-Clause
// orbawr_create_path (a finished archive goes into place, anything else
// leaves the path as it was), the key helpers, the error names and the
// reproducible rules arcmake packs by.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "orba/orbavfs.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::Bytes;
using orbatest::LogCapture;

namespace {

std::string temp_folder() {
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer and the returned name is the real folder.
    std::string d = ::testing::TempDir() + "orbawr_path_XXXXXX";
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    return d;
}

// Names starting with a dot are skipped, which removes "." and ".." but also any hidden file. A
// folder that cannot be opened gives an empty set, and the set makes the result independent of
// readdir's order.
std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (const dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') out.insert(e->d_name);
    if (d) closedir(d);
    return out;
}

// A file that cannot be opened reads as empty, so a lost file shows up as a difference from the
// expected bytes.
Bytes file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Returns void because the ASSERT macros require it. A fatal failure ends only this helper; the
// calling test runs on.
void add_member(orbawr_archive *wad, const char *name, const std::string &text) {
    const int32_t fd = orbawr_create_file(wad, 3, name, nullptr, 1700000000);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(orbawr_write(wad, fd, text.data(), int32_t(text.size())), 0);
    ASSERT_EQ(orbawr_register_file(wad, fd), 0);
}

TEST(CreatePath, AFinishedArchiveReplacesThePathAndAnythingElseLeavesIt) {
    const std::string dir = temp_folder();
    const std::string path = dir + "/out.orba";
    {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // it is read back.
        std::ofstream(path) << "previous";
    }
    const Bytes previous = file_bytes(path);
    LogCapture log;
    // Freed before the finish, and a finish that fails: the old file stays,
    // no temporary file is left.
    for (bool finish : {false, true}) {
        // Starts at 1 so that the 0 expected after the call must have been written by it.
        int32_t err = 1;
        orbawr_archive *wad = orbawr_create_path(path.c_str(), nullptr, "a", "t", nullptr,
                                                 ORBAWR_NEW_DONT_SIGN, orbatest::kTestKey.data(),
                                                 nullptr, &err);
        ASSERT_NE(wad, nullptr);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(entries(dir).size(), 2u);  // the path and the temporary file
        // Both branches have to remove the temporary file by themselves: nothing frees the archive
        // after the failed finish.
        if (finish)
            EXPECT_EQ(orbawr_write_directory(&wad), ORBAWR_E_NAMES_SIZE);  // no member
        else
            orbawr_free_archive(&wad);
        EXPECT_EQ(entries(dir), std::set<std::string>{"out.orba"});
        EXPECT_EQ(file_bytes(path), previous);
    }
    // A whole run, signed: the reader opens the result with its signer.
    uint8_t pub[32], derived[32];
    int32_t err = 1;
    orbawr_archive *wad = orbawr_create_path(path.c_str(), nullptr, "a", "t", "c", 0,
                                             orbatest::kTestKey.data(), pub, &err);
    ASSERT_NE(wad, nullptr);
    add_member(wad, "docs/a.txt", "hello");
    ASSERT_EQ(orbawr_write_directory(&wad), 0);
    EXPECT_EQ(entries(dir), std::set<std::string>{"out.orba"});
    // Derives the public key from the private one by a separate call, so pub is checked before the
    // reader is asked to rely on it.
    ASSERT_EQ(orbawr_public_key(orbatest::kTestKey.data(), derived), 0);
    EXPECT_EQ(0, std::memcmp(pub, derived, 32));
    orba_open_options o{};
    o.signer = pub;
    int32_t rerr = 1;
    orba_handle h = orba_open_path(path.c_str(), 0, &o, &rerr);
    ASSERT_NE(h, nullptr) << orba_error_name(rerr);
    // The archive's only member, so finding it gives index 0.
    EXPECT_EQ(orba_find_file(h, "docs/a.txt"), 0);
    orba_close_archive(&h);

    // Refusals: the head's checks as orbawr_new_archive gives them, a folder
    // that does not exist, no path; nothing is created.
    EXPECT_EQ(orbawr_create_path(path.c_str(), nullptr, "a\x01", nullptr, nullptr, 0,
                                 orbatest::kTestKey.data(), nullptr, &err),
              nullptr);
    EXPECT_EQ(err, ORBAWR_E_BAD_AUTHOR);
    EXPECT_EQ(orbawr_create_path((dir + "/no/such/x.orba").c_str(), nullptr, nullptr, nullptr,
                                 nullptr, 0, orbatest::kTestKey.data(), nullptr, &err),
              nullptr);
    EXPECT_EQ(err, ORBAWR_E_CREATE);
    EXPECT_EQ(orbawr_create_path(nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                 orbatest::kTestKey.data(), nullptr, &err),
              nullptr);
    EXPECT_EQ(err, ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(entries(dir), std::set<std::string>{"out.orba"});
    // rmdir removes only an empty folder, so the archive has to go first.
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(Keys, MadeKeysAreGoodAndDifferentAndPublicKeysRefuseWeakOnes) {
    uint8_t a[32], b[32], pub[32];
    ASSERT_EQ(orbawr_make_key(a), 0);
    ASSERT_EQ(orbawr_make_key(b), 0);
    EXPECT_TRUE(orbawr_is_good_privkey(a));
    EXPECT_NE(0, std::memcmp(a, b, 32));
    EXPECT_EQ(orbawr_make_key(nullptr), ORBAWR_E_INVALID_ARG);
    const uint8_t weak[32] = {};
    // Filled with 0xEE so that the 0 checked after the refusal must have been written by the call.
    std::memset(pub, 0xEE, 32);
    EXPECT_EQ(orbawr_public_key(weak, pub), ORBAWR_E_BAD_KEY);
    EXPECT_EQ(pub[0], 0);
    EXPECT_EQ(orbawr_public_key(nullptr, pub), ORBAWR_E_INVALID_ARG);
}

TEST(ErrorNames, EveryCodeHasItsOwnName) {
    std::set<std::string> names;
    int32_t codes[] = {0, ORBAWR_E_ERRORED, ORBAWR_E_INVALID_ARG};
    for (int32_t c : codes) names.insert(orbawr_error_name(c));
    // Walks every code from -1 down to ORBAWR_E_CREATE, so a gap in the range would show as
    // "unknown".
    for (int32_t c = -1; c >= ORBAWR_E_CREATE; c--) {
        EXPECT_STRNE(orbawr_error_name(c), "unknown") << c;
        names.insert(orbawr_error_name(c));
    }
    // A set drops repeats, so the full count, the three codes above plus one for each step of the
    // loop, is reached only if no two codes share a name.
    EXPECT_EQ(names.size(), 3u + size_t(-ORBAWR_E_CREATE));
    EXPECT_STREQ(orbawr_error_name(ORBAWR_E_DUPLICATE), "duplicate");
    EXPECT_STREQ(orbawr_error_name(-100), "unknown");
}

TEST(ReproRules, OrderEpochAndTimes) {
    const struct {
        const char *a, *b;
        // Letters compare as lower case: "[" (0x5B) sorts before "a" (0x61), and "Z" counts as "z"
        // (0x7A), after "_" (0x5F). Folding to upper case would reverse both rows.
        int cmp;
    } order[] = {{"a", "B", -1}, {"B", "a", 1}, {"Abc", "aBC", 0}, {"ab", "abc", -1},
                 {"a/b", "a_b", -1}, {"[", "a", -1}, {"Z", "_", 1}, {"", "", 0}};
    for (const auto &o : order)
        EXPECT_EQ(orbawr_compare_member_names(o.a, o.b), o.cmp) << o.a << " " << o.b;
    EXPECT_LT(orbawr_compare_member_names(nullptr, ""), 0);

    const struct {
        const char *text;
        int32_t rc;
        // What v must hold after the call. On a refusal that is the -1 it started with, so a
        // failed parse leaves the output alone; one above INT64_MAX is refused instead of
        // wrapping.
        int64_t value;
    } epochs[] = {{"0", 0, 0},
                  {"1800000000", 0, 1800000000},
                  {"9223372036854775807", 0, INT64_MAX},
                  {"9223372036854775808", ORBAWR_E_INVALID_ARG, -1},
                  {"", ORBAWR_E_INVALID_ARG, -1},
                  {"-1", ORBAWR_E_INVALID_ARG, -1},
                  {"12 ", ORBAWR_E_INVALID_ARG, -1}};
    for (const auto &e : epochs) {
        int64_t v = -1;
        EXPECT_EQ(orbawr_parse_epoch(e.text, &v), e.rc) << e.text;
        EXPECT_EQ(v, e.value) << e.text;
    }
    // The earlier of the two times wins: a member newer than the epoch is pulled back to it, an
    // older one keeps its own time.
    EXPECT_EQ(orbawr_epoch_mtime(5, 3), 3);
    EXPECT_EQ(orbawr_epoch_mtime(2, 3), 2);
}

// The key from the calls is the seeded fill of the whole seed text: the
// epoch, then per member its name, a zero byte, size and time (8 bytes
// each, least significant first).
TEST(ReproRules, TheUnsignedKeyIsTheSeededFillOfTheMemberList) {
    orbawr_repro_key k;
    orbawr_repro_key_begin(&k, 1800000000);
    // Nothing separates the epoch text from the first member's name that follows it.
    std::string seed = "SOURCE_DATE_EPOCH=1800000000";
    const struct {
        const char *name;
        uint64_t size;
        int64_t mtime;
    } members[] = {{"a.txt", 5, 1700000000}, {"docs/b", 70000, 1800000000}};
    for (const auto &m : members) {
        orbawr_repro_key_add(&k, m.name, m.size, m.mtime);
        seed.append(m.name);
        seed.push_back('\0');
        // Size first, then time. 70000 is 0x11170, so its eight bytes are 70 11 01 and five zeros,
        // whatever the byte order of the machine.
        for (uint64_t v : {m.size, uint64_t(m.mtime)})
            for (int i = 0; i < 8; i++) seed.push_back(char(v >> (8 * i)));
    }
    uint8_t key[32], want[32];
    orbawr_repro_key_finish(&k, key);
    orbawr_fill_from_seed(seed.data(), seed.size(), want, 32);
    ASSERT_TRUE(orbawr_is_good_privkey(want));  // else the rule draws again
    EXPECT_EQ(0, std::memcmp(key, want, 32));
    uint8_t again[32];
    // Finishing must not use up the state: a second call on the same k gives the same key.
    orbawr_repro_key_finish(&k, again);
    EXPECT_EQ(0, std::memcmp(key, again, 32));
}

}  // namespace
