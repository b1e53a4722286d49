// SPDX-License-Identifier: BSD-2-Clause
// Key helpers shared by arcmake and arckey: the key-quality rule, key files (read rules,
// owner-only creation, never overwriting) and the printed form.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys.h"
#include "orba/orbawrite.h"
#include "test_support.h"

namespace {

using Key = std::vector<uint8_t>;
using orba_cli::KeyFileRead;
using orba_cli::KeyFileWrite;

// The bytes run 2, 9, 16 up to 219 without wrapping, so no value repeats and neither 0 nor 1
// occurs. The quality cases rely on this: the repeats they count come from their own overrides.
Key distinct_key() {
    Key k(32);
    for (int i = 0; i < 32; i++) k[i] = (uint8_t)(i * 7 + 2);
    return k;
}

TEST(PrivateKeyQuality, Rules) {
    // The rows pin the limits from both sides: 0 and 1 may each occur twice but not three times,
    // while other values may occur four times but not five. The last row shows that two values at
    // their limit don't add up.
    struct Case {
        const char *what;
        std::vector<std::pair<int, uint8_t>> set;  // (position, value) over distinct_key()
        int want;
    } cases[] = {
        {"distinct bytes", {}, 1},
        {"two zero bytes", {{0, 0}, {5, 0}}, 1},
        {"three zero bytes", {{0, 0}, {5, 0}, {31, 0}}, 0},
        {"two one bytes", {{3, 1}, {9, 1}}, 1},
        {"three one bytes", {{3, 1}, {9, 1}, {30, 1}}, 0},
        {"a value four times", {{1, 0x77}, {2, 0x77}, {20, 0x77}, {31, 0x77}}, 1},
        {"a value five times", {{0, 0x77}, {2, 0x77}, {20, 0x77}, {30, 0x77}, {31, 0x77}}, 0},
        {"two values four times each",
         {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {10, 8}, {11, 8}, {12, 8}, {13, 8}}, 1},
    };
    for (const auto &c : cases) {
        Key k = distinct_key();
        // In the last row, position 1 already holds 9 in the base key and is overwritten with 9,
        // so that value still occurs exactly four times.
        for (auto [pos, v] : c.set) k[pos] = v;
        EXPECT_EQ(orbawr_is_good_privkey(k.data()), c.want) << c.what;
    }
    EXPECT_EQ(orbawr_is_good_privkey(nullptr), 0);
}

class KeyFile : public ::testing::Test {
protected:
    orbatest::ScratchDir scratch{"orba-keys"};
    // Returns a temporary string, so path(...).c_str() is good only within the same full
    // expression. Tests that need the path longer keep the string.
    std::string path(const char *name) const { return (scratch / name).string(); }
    void put(const std::string &p, const std::string &bytes) { orbatest::write_file(p, bytes); }
    std::string get(const std::string &p) { return orbatest::read_file(p); }
};

TEST_F(KeyFile, ReadRules) {
    const std::string key(32, 'k'), longer = std::string(32, 'x') + "tail";
    put(path("exact"), key);
    put(path("longer"), longer);
    put(path("short"), std::string(31, 's'));
    put(path("empty"), "");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);

    uint8_t out[32];
    EXPECT_EQ(orba_cli::read_key_file(path("exact").c_str(), out), KeyFileRead::Loaded);
    EXPECT_EQ(std::string((char *)out, 32), key);
    // A longer file loads by its first 32 bytes, and the tail is ignored.
    EXPECT_EQ(orba_cli::read_key_file(path("longer").c_str(), out), KeyFileRead::Loaded);
    EXPECT_EQ(std::string((char *)out, 32), std::string(32, 'x'));

    // Zeroed here so that the check after the failing reads can tell whether one of them wrote to
    // the buffer, for example the 31 bytes of the short file.
    std::memset(out, 0, sizeof out);
    // Exactly32 (arckey, strict) refuses what AtLeast32 (arcmake -k file) reads.
    EXPECT_EQ(orba_cli::read_key_file(path("longer").c_str(), out, orba_cli::KeySize::Exactly32),
              KeyFileRead::WrongSize);
    EXPECT_EQ(orba_cli::read_key_file(path("short").c_str(), out), KeyFileRead::WrongSize);
    EXPECT_EQ(orba_cli::read_key_file(path("empty").c_str(), out), KeyFileRead::WrongSize);
    EXPECT_EQ(orba_cli::read_key_file(path("dir").c_str(), out), KeyFileRead::Unreadable);
    EXPECT_EQ(orba_cli::read_key_file(path("missing").c_str(), out), KeyFileRead::Missing);
    // A missing parent directory counts as Missing too, whereas the directory itself, which
    // exists, is Unreadable.
    EXPECT_EQ(orba_cli::read_key_file(path("missing/below").c_str(), out), KeyFileRead::Missing);
    EXPECT_EQ(std::string((char *)out, 32), std::string(32, '\0'));  // untouched on failure
    if (geteuid() != 0) {  // root reads anything
        put(path("locked"), key);
        ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
        EXPECT_EQ(orba_cli::read_key_file(path("locked").c_str(), out), KeyFileRead::Unreadable);
    }
}

TEST_F(KeyFile, WriteCreatesOwnerOnlyAndNeverOverwrites) {
    const Key k = distinct_key();
    const std::string p = path("new.key");
    ASSERT_EQ(orba_cli::write_key_file(p.c_str(), k.data()), KeyFileWrite::Written);
    EXPECT_EQ(get(p), std::string(k.begin(), k.end()));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint8_t back[32];
    EXPECT_EQ(orba_cli::read_key_file(p.c_str(), back), KeyFileRead::Loaded);
    EXPECT_EQ(Key(back, back + 32), k);

    // An existing file, or a symlink to one, is left exactly as it was.
    const std::string other = path("other");
    put(other, "precious contents");
    ASSERT_EQ(symlink(other.c_str(), path("link").c_str()), 0);
    EXPECT_EQ(orba_cli::write_key_file(other.c_str(), k.data()), KeyFileWrite::CannotCreate);
    EXPECT_EQ(orba_cli::write_key_file(path("link").c_str(), k.data()), KeyFileWrite::CannotCreate);
    // Uses a different key from the one in the file, so that an overwrite would show in the
    // content check below.
    EXPECT_EQ(orba_cli::write_key_file(p.c_str(), Key(32, 1).data()), KeyFileWrite::CannotCreate);
    EXPECT_EQ(get(other), "precious contents");
    EXPECT_EQ(get(p), std::string(k.begin(), k.end()));
    EXPECT_EQ(orba_cli::write_key_file(path("no/such/dir").c_str(), k.data()),
              KeyFileWrite::CannotCreate);
}

// A file-size limit makes the write itself fail after the file exists.
TEST_F(KeyFile, FailedWriteLeavesNoFile) {
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tiny = old;
    // Lowers only the soft limit to half a key. The hard limit stays as it was, which lets the old
    // soft limit be put back without privileges.
    tiny.rlim_cur = 16;
    // By default SIGXFSZ ends the process. With it ignored, a write past the limit returns an
    // error that write_key_file can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const std::string p = path("partial.key");
    KeyFileWrite got = orba_cli::write_key_file(p.c_str(), distinct_key().data());
    // The limit and the signal action apply to the whole process, so both are restored before the
    // result is checked; a failed check then can't leave them set for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(got, KeyFileWrite::CannotWrite);
    EXPECT_NE(access(p.c_str(), F_OK), 0);
}

TEST(KeyPrint, Format) {
    Key k(32);
    // 0xAB shows that hex letters are upper case, and the small values that follow show the zero
    // padding, as in 0x01.
    for (int i = 0; i < 32; i++) k[i] = (uint8_t)(i == 0 ? 0xAB : i);
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_NE(mem, nullptr);
    orba_cli::print_key(mem, " public", k.data());
    // Closing the stream flushes it and settles buf and len, so neither may be read earlier. The
    // buffer stays allocated and is freed at the end.
    std::fclose(mem);
    char text[46];
    orbawr_z85_encode_key(k.data(), text);
    std::string want = std::string(" public key: ") + text + "\n  {0xAB,";
    for (int i = 1; i < 32; i++) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X,", i);
        want += b;
    }
    want += "}\n";
    EXPECT_EQ(std::string(buf, len), want);
    // Checks the expected string itself: the loop must have reached byte 31, and the comma after
    // the last byte stays before the brace.
    EXPECT_NE(want.find("0x1F,}"), std::string::npos);
    std::free(buf);
}

}  // namespace
