// SPDX-License-Identifier: BSD-2-Clause
// Archive creation, the head it writes, the error state and the queries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "shared/sign.h"
#include "wr_fixture.h"

using namespace wrtest;
using orbatest::LogCapture;

namespace {

// Creates archives over memory and stdio streams and checks the bytes, codes, log lines and live
// allocations that result. Build supplies most tests with a counting memory manager, a memory
// stream and the archive handle; open writes the head, whose fields are then read at fixed
// offsets. The error tests break an archive once and then put further calls to it. The struct
// holds one row of creation arguments and the code they must give.
struct CreateCase {
    const char *what;
    bool stream;
    bool key;  // false: no key; the weak key is a separate row
    bool weak;
    const char *author, *title, *comment;
    uint32_t flags;
    int32_t code;
};

// Rows with several bad arguments fix the order of the checks. The first has no stream, a weak key
// and control characters in its texts, and must answer for the stream; the third has a weak key
// and bad texts and must answer for the key.
TEST(Creation, ArgumentChecksGiveTheirCodeInOrder) {
    const std::string a127(127, 'a'), a128(128, 'a'), c65536(65536, 'c');
    const CreateCase cases[] = {
        {"null stream first", false, false, true, "\x01", "\x01", "\x01", 0x1, ORBAWR_E_ERRORED},
        {"no key", true, false, false, nullptr, nullptr, nullptr, 0, ORBAWR_E_BAD_KEY},
        {"weak key before bad texts", true, true, true, "\x01", "\x01", nullptr, 0,
         ORBAWR_E_BAD_KEY},
        {"author 128", true, true, false, a128.c_str(), nullptr, nullptr, 0, ORBAWR_E_BAD_AUTHOR},
        {"author control", true, true, false, "a\tb", nullptr, nullptr, 0, ORBAWR_E_BAD_AUTHOR},
        {"title 128", true, true, false, nullptr, a128.c_str(), nullptr, 0, ORBAWR_E_BAD_TITLE},
        {"comment 65536", true, true, false, nullptr, nullptr, c65536.c_str(), 0,
         ORBAWR_E_BAD_COMMENT},
        {"comment control", true, true, false, nullptr, nullptr, "a\rb", 0, ORBAWR_E_BAD_COMMENT},
        {"flag 0x4001", true, true, false, nullptr, nullptr, nullptr, 0x4001, ORBAWR_E_BAD_FLAGS},
        {"flag 0x8000", true, true, false, nullptr, nullptr, nullptr, 0x8000, ORBAWR_E_BAD_FLAGS},
        {"author 127", true, true, false, a127.c_str(), nullptr, nullptr, 0, 0},
        {"unsigned", true, true, false, nullptr, nullptr, "multi\nline\ttext", 0x4000, 0},
    };
    for (const CreateCase &c : cases) {
        SCOPED_TRACE(c.what);
        orbatest::CountingMemman mm;
        orbatest::MemOStream os;
        auto key = orbatest::kTestKey;
        std::vector<uint8_t> weak(32, 0);
        uint8_t pub[32];
        // Filling pub with 0xEE gives the later zero check its meaning, as a zero can then only
        // come from the call. err starts at 12345 likewise, because success must store 0 in it.
        std::memset(pub, 0xEE, sizeof pub);
        int32_t err = 12345;
        LogCapture log;
        orbawr_archive *wad = orbawr_new_archive(
            mm.wr(), c.stream ? os.os() : nullptr, c.author, c.title, c.comment, c.flags,
            c.weak ? weak.data() : c.key ? key.data() : nullptr, pub, &err);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(wad != nullptr, c.code == 0);
        if (c.code != 0) {
            EXPECT_EQ(mm.live, 0);
            EXPECT_EQ(pub[0], 0);  // zero-filled before any check
            EXPECT_TRUE(log.lines().empty()) << log.dump();
            EXPECT_TRUE(os.data.empty());
        }
        orbawr_free_archive(&wad);
        EXPECT_EQ(wad, nullptr);
        EXPECT_EQ(mm.live, 0);
    }
}

// Magic 4, signature 64, public key 32, two length bytes and 8 of padding make 110; the 20-byte
// main header ends at 130. A null author and an empty one must give the same layout.
TEST(Creation, HeadLayoutAndKeyChain) {
    // Empty author and title: main header at 110, first record at 130.
    for (const char *author : {(const char *)nullptr, ""}) {
        Build b;
        LogCapture log;
        ASSERT_TRUE(b.open(author, nullptr));
        EXPECT_TRUE(log.has(0, "generating public key"));
        const Bytes &f = b.os.data;
        ASSERT_EQ(f.size(), 130u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "ORBA");
        EXPECT_EQ(f[100], 0);
        EXPECT_EQ(f[101], 0);
        const uint8_t pads[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x0D, 0x0A, 0x1B, 0x00};
        EXPECT_EQ(0, std::memcmp(&f[102], pads, 8));
        // The public key output is the Ed25519 key of the private key.
        uint8_t expect[32];
        orba_public_key_from_private(orbatest::kTestKey.data(), expect);
        EXPECT_EQ(0, std::memcmp(b.pub, expect, 32));
        // The stored key descrambles under H(seed, placeholder field).
        uint8_t pub[32];
        // orba_scramble works in place, hence the copy. Its key hashes the 64 bytes at offset 4,
        // which is why the finish, on putting the signature there, has to write the public key
        // again.
        std::memcpy(pub, &f[68], 32);
        orba_scramble(orba_mix_hash(ORBA_SEED_PUBKEY, &f[4], 64), ORBA_NONCE_PUBKEY, pub, 32);
        EXPECT_EQ(0, std::memcmp(pub, expect, 32));
        // The main header placeholder is written in plain form.
        EXPECT_EQ(orba_load_le16(&f[110 + 6]), ORBA_HDR_FLAG_DELTA_NAMES);
        EXPECT_EQ(orba_load_le32(&f[110 + 8]), 0u);
        EXPECT_EQ(orbawr_check_dir(b.wad), ORBAWR_E_NAMES_SIZE);
    }
}

// The author starts at 104, behind the lengths and a CR LF; 127 bytes end at 230, another CR LF
// takes 231 and 232, and the title follows at 233. The 128 text bytes shift the main header to 110
// + 128 = 238 and its flags to 244.
TEST(Creation, TextsAndUnsignedFlag) {
    const std::string a127(127, 'x');
    Build b;
    ASSERT_TRUE(b.open(a127.c_str(), "T", nullptr, ORBAWR_NEW_DONT_SIGN));
    const Bytes &f = b.os.data;
    EXPECT_EQ(f[100], 127);
    EXPECT_EQ(f[101], 1);
    EXPECT_EQ(std::string(f.begin() + 104, f.begin() + 231), a127);
    EXPECT_EQ(f[231], 0x0D);
    EXPECT_EQ(f[233], 'T');
    EXPECT_EQ(f.size(), 110u + 128 + 20);
    EXPECT_EQ(orba_load_le16(&f[110 + 128 + 6]), ORBA_HDR_FLAG_DELTA_NAMES | ORBA_HDR_FLAG_UNSIGNED);
}

// A packed size of 0 marks a comment stored as it is, and the plain size then gives the block's
// length: "x" makes a file of 130 + 1 = 131 bytes. The CRC-32 covers the plain text in both cases.
TEST(Creation, CommentStoredRawOrPacked) {
    struct {
        std::string text;
        bool packs;
    } cases[] = {{"x", false}, {std::string(4000, 'a') + "tail", true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        Build b;
        LogCapture log;
        ASSERT_TRUE(b.open(nullptr, nullptr, c.text.c_str()));
        const Bytes &f = b.os.data;
        const uint16_t csz = orba_load_le16(&f[110 + 12]), pcsz = orba_load_le16(&f[110 + 14]);
        EXPECT_EQ(csz, c.text.size());
        EXPECT_EQ(orba_load_le32(&f[110 + 16]), orba_crc32(c.text.data(), uint32_t(c.text.size())));
        if (c.packs) {
            EXPECT_GT(pcsz, 0);
            EXPECT_LT(pcsz, csz);
            EXPECT_TRUE(log.has(0, "comment: packed from " + std::to_string(csz) + " to " +
                                       std::to_string(pcsz)));
        } else {
            EXPECT_EQ(pcsz, 0);
            EXPECT_TRUE(log.has(0, "comment: cannot pack, write uncompressed"));
        }
        EXPECT_EQ(f.size(), 130u + (pcsz ? pcsz : csz));
        // The data key is chained over the stored block (never equal to the
        // header key).
        Bytes blk(f.begin() + 130, f.end());
        EXPECT_NE(blk, Bytes(c.text.begin(), c.text.end()));
        EXPECT_EQ(b.mm.live, 1);  // the comment buffer is gone again
    }
}

TEST(ErrorState, EveryCallAnswersErroredAfterAFailure) {
    Build b;
    ASSERT_TRUE(b.open());
    const int32_t fd = orbawr_create_file(b.wad, 1, "a", "g", 0);
    ASSERT_GE(fd, 0);
    // One chunk of 65536 goes out and 4464 bytes stay buffered, so memory besides the archive
    // object is live when the failure comes. The check for one live block afterwards depends on
    // that.
    const Bytes data = orbatest::text_bytes(70000, 1);
    ASSERT_EQ(orbawr_write(b.wad, fd, data.data(), int32_t(data.size())), 0);
    EXPECT_GT(b.mm.live, 1);
    EXPECT_EQ(orbawr_is_error(b.wad), 0);
    EXPECT_EQ(orbawr_get_memman(b.wad), b.mm.wr());
    EXPECT_EQ(orbawr_get_outstrm(b.wad), b.os.os());

    // The negative length reports its own code just once; the calls below see the error state. The
    // failure frees the buffers at once and does not wait for the release.
    EXPECT_EQ(orbawr_write(b.wad, fd, data.data(), -1), ORBAWR_E_STREAM);
    EXPECT_EQ(b.mm.live, 1);  // only the object itself is left
    EXPECT_EQ(orbawr_is_error(b.wad), 1);
    EXPECT_EQ(orbawr_get_memman(b.wad), nullptr);
    EXPECT_EQ(orbawr_get_outstrm(b.wad), nullptr);
    EXPECT_EQ(orbawr_is_fat(orbawr_force_fat(b.wad)), 0);
    EXPECT_EQ(orbawr_is_valid_dir(b.wad), 0);
    EXPECT_EQ(orbawr_check_dir(b.wad), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_create_file(b.wad, 1, "b", nullptr, 0), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_create_raw_file(b.wad, "b", nullptr, 0, 0), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_write(b.wad, fd, "x", 1), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_flush_file(b.wad, fd), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_register_file(b.wad, fd), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_write_raw_chunk(b.wad, fd, "12345", 5, 1, 0), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_get_file_packed_size(b.wad, fd), 0xFFFFFFFFu);
    EXPECT_EQ(orbawr_get_file_unpacked_size(b.wad, fd), 0xFFFFFFFFu);
    EXPECT_EQ(orbawr_get_file_chunk_count(b.wad, fd), 0xFFFFFFFFu);
    LogCapture log;
    // A finish that refuses still releases the object and clears the handle, so nothing is left to
    // free.
    EXPECT_EQ(b.finish(), ORBAWR_E_ERRORED);
    EXPECT_TRUE(log.has(2, "trying to finish errored archive"));
    EXPECT_EQ(b.wad, nullptr);
    EXPECT_EQ(b.mm.live, 0);
}

// For a null archive the member calls answer as for a broken one, while check_dir and
// write_directory call it a bad argument. write_directory and the release take a pointer to the
// handle, so either level may be null.
TEST(ErrorState, NullArchiveAndQueries) {
    EXPECT_EQ(orbawr_is_error(nullptr), 1);
    EXPECT_EQ(orbawr_get_memman(nullptr), nullptr);
    EXPECT_EQ(orbawr_get_outstrm(nullptr), nullptr);
    EXPECT_EQ(orbawr_force_fat(nullptr), nullptr);
    EXPECT_EQ(orbawr_is_fat(nullptr), 0);
    EXPECT_EQ(orbawr_check_dir(nullptr), ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(orbawr_create_file(nullptr, 1, "a", nullptr, 0), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_write(nullptr, 0, "a", 1), ORBAWR_E_ERRORED);
    EXPECT_EQ(orbawr_write_directory(nullptr), ORBAWR_E_INVALID_ARG);
    orbawr_archive *none = nullptr;
    EXPECT_EQ(orbawr_write_directory(&none), ORBAWR_E_INVALID_ARG);
    orbawr_free_archive(nullptr);
    orbawr_free_archive(&none);

    // Comments may hold line feeds, which group names may not, and must stay under 65536 so that
    // the length fits its 16-bit field.
    EXPECT_EQ(orbawr_is_valid_group_name(nullptr), 1);
    EXPECT_EQ(orbawr_is_valid_group_name(""), 1);
    EXPECT_EQ(orbawr_is_valid_group_name(std::string(255, 'g').c_str()), 1);
    EXPECT_EQ(orbawr_is_valid_group_name(std::string(256, 'g').c_str()), 0);
    EXPECT_EQ(orbawr_is_valid_group_name("a\nb"), 0);
    EXPECT_EQ(orbawr_is_valid_comment(nullptr), 1);
    EXPECT_EQ(orbawr_is_valid_comment("a\nb\tc"), 1);
    EXPECT_EQ(orbawr_is_valid_comment(std::string(65536, 'c').c_str()), 0);
    EXPECT_EQ(orbawr_is_valid_file_name("a/b"), 1);
    EXPECT_EQ(orbawr_is_valid_file_name("/a"), 0);
}

TEST(ErrorState, HeapIsUsedWithoutAMemoryManager) {
    orbatest::MemOStream os;
    auto key = orbatest::kTestKey;
    orbawr_archive *wad =
        orbawr_new_archive(nullptr, os.os(), "a", "t", "c", 0, key.data(), nullptr, nullptr);
    ASSERT_NE(wad, nullptr);
    // Null here comes from a healthy archive, so a null manager alone does not show the error
    // state; orbawr_is_error does.
    EXPECT_EQ(orbawr_get_memman(wad), nullptr);
    const int32_t fd = orbawr_create_file(wad, 2, "m", nullptr, 0);
    ASSERT_EQ(orbawr_write(wad, fd, "hello", 5), 0);
    ASSERT_EQ(orbawr_register_file(wad, fd), 0);
    EXPECT_EQ(orbawr_write_directory(&wad), 0);
    EXPECT_TRUE(parse(os.data).ok);
}

TEST(FileStream, OperationsOverStdio) {
    FILE *fl = std::tmpfile();
    ASSERT_NE(fl, nullptr);
    orbawr_ostream *s = orbawr_new_file_stream(fl);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->udata, fl);
    EXPECT_EQ(s->write(s, "abcdef", 6), 0);
    EXPECT_EQ(s->tell(s), 6);
    // stdio demands a repositioning between writing and reading the same stream, so the seek
    // cannot be dropped.
    EXPECT_EQ(s->seek(s, 2), 0);
    char buf[8] = {};
    // From offset 2 of 6 only 4 of the 8 bytes exist: the end of the file gives a short count, not
    // a failure. The zeroed buffer terminates them for the string comparison.
    EXPECT_EQ(s->read(s, buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(s->seek(s, -5), -1);
    EXPECT_EQ(orbawr_close_file_stream(s), 0);
    EXPECT_EQ(orbawr_close_file_stream(nullptr), 0);

    FILE *keep = std::tmpfile();
    orbawr_ostream *t = orbawr_new_file_stream(keep);
    orbawr_free_file_stream(t);
    EXPECT_EQ(std::fputc('x', keep), 'x');  // still open
    std::fclose(keep);
}

TEST(FileStream, WholeArchiveThroughAFile) {
    FILE *fl = std::tmpfile();
    ASSERT_NE(fl, nullptr);
    orbawr_ostream *s = orbawr_new_file_stream(fl);
    auto key = orbatest::kTestKey;
    orbawr_archive *wad =
        orbawr_new_archive(nullptr, s, "au", "ti", nullptr, 0, key.data(), nullptr, nullptr);
    const int32_t fd = orbawr_create_file(wad, 3, "x/y", nullptr, 7);
    const Bytes data = orbatest::text_bytes(100000, 3);
    ASSERT_EQ(orbawr_write(wad, fd, data.data(), int32_t(data.size())), 0);
    ASSERT_EQ(orbawr_register_file(wad, fd), 0);
    ASSERT_EQ(orbawr_write_directory(&wad), 0);
    // The finish ends just behind the public key, at 68 + 32 = 100, so the position is not the
    // file size; that needs a seek to the end.
    EXPECT_EQ(s->tell(s), 100);
    std::fseek(fl, 0, SEEK_END);
    Bytes f(size_t(std::ftell(fl)));
    std::rewind(fl);
    ASSERT_EQ(std::fread(f.data(), 1, f.size(), fl), f.size());
    EXPECT_TRUE(parse(f).ok) << parse(f).why;
    EXPECT_EQ(orbawr_close_file_stream(s), 0);
}

// A death test matches its pattern against stderr, so the hook prints there. It returns normally
// and leaves ending the process to its caller.
void print_assertion(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// EXPECT_DEATH runs the call in a child process, so the hook must be set beforehand. The parent
// lives on and clears it, or later tests would inherit it.
TEST(FileStreamDeathTest, NullFileIsAnAssertion) {
    orbawr_assertion_failed = print_assertion;
    EXPECT_DEATH(orbawr_new_file_stream(nullptr),
                 "file_stream\\.cpp:[0-9]+: Assertion in `orbawr_new_file_stream` failed: "
                 "fl != NULL\n");
    orbawr_assertion_failed = nullptr;
}

}  // namespace
