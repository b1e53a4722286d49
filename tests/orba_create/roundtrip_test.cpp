// SPDX-License-Identifier: BSD-2-Clause
// Archives made by arcmake, read back through the reader library and
// extracted by tester: bytes, names and modification times equal the
// source at every level, signed and unsigned; the signature verifies with
// OpenSSL under the public key that "-k print" shows.
#include <openssl/evp.h>

#include <map>

#include "file_list.h"
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// The time is in whole seconds, and the checks compare it at that precision, both in the archive
// and on disk.
struct SourceFile {
    std::string name;
    std::string data;
    time_t mtime;
};

// Nested directories, empty files, the chunk boundary and a larger file.
std::vector<SourceFile> sample_tree() {
    // The pieces add up to 2623457 bytes, which is 40 times 65536 and 2017 over, so the file spans
    // many chunks and ends in a partial one. The run of 300000 zero bytes sits between pieces
    // generated with different settings.
    std::string large = make_bytes(1500000, 1, true) + make_bytes(700000, 2, false) +
                        std::string(300000, '\0') + make_bytes(123457, 3, true);
    return {
        {"README", "top level\n", 1000000000},
        {"empty.dat", "", 1100000000},
        {"docs/deep/er/empty", "", 1200000000},
        {"docs/deep/er/note.txt", make_bytes(5000, 4, true), 1300000000},
        {"docs/guide.md", make_bytes(70000, 5, true), 1400000000},
        {"bin/exact.bin", make_bytes(65536, 6, false), 1500000000},
        {"bin/one-more.bin", make_bytes(65537, 7, true), 1600000000},
        {"bin/large.bin", large, 1700000000},
        {"Mixed Case/UPPER.TXT", "upper", 1234567890},
    };
}

// The time is set after the data, as writing the file would change it again.
void write_tree(const fs::path &root, const std::vector<SourceFile> &files) {
    for (const SourceFile &f : files) {
        write_file(root / f.name, f.data);
        set_mtime(root / f.name, f.mtime);
    }
}

// The count is compared first because the loop goes over the members only and would not notice a
// source file that was left out. A failed ASSERT ends this helper, not the test that called it.
void expect_members_equal_tree(const ArchiveContents &c, const std::vector<SourceFile> &files) {
    std::map<std::string, const SourceFile *> by_name;
    for (const SourceFile &f : files) by_name[f.name] = &f;
    ASSERT_EQ(c.members.size(), files.size());
    for (const ArchiveMember &m : c.members) {
        ASSERT_TRUE(by_name.count(m.name)) << m.name;
        const SourceFile &f = *by_name[m.name];
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
        // data.
        EXPECT_TRUE(m.data == f.data) << m.name << ": " << m.data.size() << " vs " << f.data.size();
        EXPECT_EQ(m.mtime, static_cast<uint64_t>(f.mtime)) << m.name;
    }
}

// Goes from the source list to the disk, so a file that was not extracted fails at stat, and the
// helper stops there.
void expect_tree_equal(const fs::path &root, const std::vector<SourceFile> &files) {
    for (const SourceFile &f : files) {
        const fs::path p = root / f.name;
        struct stat st{};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(read_file(p) == f.data) << p;
        EXPECT_EQ(st.st_mtime, f.mtime) << p;
    }
}

// The printed keys: label -> 32 bytes, from the text and from the hex line,
// which must agree.
std::map<std::string, std::string> printed_keys(const std::string &out) {
    // The labels are the map's keys as they stand, so callers must ask for " public" with its
    // leading space.
    std::map<std::string, std::string> keys;
    for (const char *label : {"private", " public"}) {
        const std::string head = std::string(label) + " key: ";
        const size_t at = out.find(head);
        // A key that was not printed is just absent from the map; callers count the entries to
        // learn what was shown.
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(out).substr(at + head.size());
        std::vector<std::string> text;
        // The shape takes the key's text and stops after the opening brace, leaving the hex bytes
        // in rest. A text that is not 45 characters long also leaves its label out of the map.
        if (!consume_shape(rest, "{s}\n  {", &text) || text[0].size() != 45) continue;
        uint8_t key[32];
        EXPECT_EQ(orbawr_z85_decode_key(text[0].c_str(), key), 0);
        std::string bytes;
        for (int i = 0; i < 32; i++) {
            char hex[8];
            // Each byte decoded from the text is written the way the hex line should show it, 10
            // as "0x0A,", and must come next in rest. This is how the two forms are held against
            // each other.
            std::snprintf(hex, sizeof hex, "0x%02X,", key[i]);
            EXPECT_TRUE(consume_shape(rest, hex)) << label << " byte " << i;
            bytes.push_back(static_cast<char>(key[i]));
        }
        EXPECT_TRUE(consume_shape(rest, "}\n")) << label;
        keys[label] = bytes;
    }
    return keys;
}

// Checks the signature without the reader library: 64 bytes at offset 4 sign everything from
// offset 100 to the end. The length test comes first, because the subtraction below would wrap
// around for a shorter archive.
bool openssl_verifies(const std::string &archive, const std::string &pubkey) {
    if (archive.size() < 100 || pubkey.size() != 32) return false;
    EVP_PKEY *pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(pubkey.data()), 32);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The chain stops at the first failure, so a null key or context is never used. The digest
    // argument is null because Ed25519 does its own hashing, and only a result of 1 counts, as
    // OpenSSL may also return 0 or a negative number. Both free calls accept null.
    bool ok = pk != nullptr && ctx != nullptr &&
              EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(archive.data()) + 4, 64,
                               reinterpret_cast<const unsigned char *>(archive.data()) + 100,
                               archive.size() - 100) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pk);
    return ok;
}

// The source tree is written once for the suite and shared through static members. Tests must
// leave src as it is and may put their own archives and folders beside it.
class RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        files_ = sample_tree();
        write_tree(*dir_ / "src", files_);
    }
    static void TearDownTestSuite() {
        // The folder is held by pointer so that its life ends here and not at program exit;
        // SetUpTestSuite must have run before a test uses it.
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchDir *dir_;
    static std::vector<SourceFile> files_;
};
ScratchDir *RoundTrip::dir_ = nullptr;
std::vector<SourceFile> RoundTrip::files_;

TEST_F(RoundTrip, EveryLevelSignedAndUnsignedThroughReaderAndTester) {
    // Long and short spellings of the level take turns, and the rows cover all four combinations
    // of signed and fat.
    struct {
        const char *level;
        bool sign;
        bool fat;
    } cases[] = {
        {"--no-compression", true, false}, {"-z-", false, true}, {"--fastest", false, false},
        {"-z0", true, true},               {"--fast", true, false}, {"-z1", false, true},
        {"--medium", false, false},        {"-z2", true, false},    {"--max", true, true},
        {"-z9", false, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.level) + (c.sign ? " signed" : " unsigned") + (c.fat ? " fat" : ""));
        // The counter moves on here, so the first case writes a0.orba and later extracts it into
        // x1.
        const std::string out = "a" + std::to_string(n++) + ".orba";
        std::vector<std::string> args = {"-o", out, c.level, "-A", "The Author", "-T", "A Title",
                                         "-C", "line one\nline two\tend", "src"};
        // Inserted at the front, so the pairs already in the list, such as "-o" and its value,
        // stay together.
        if (c.sign) args.insert(args.begin(), {"-k", "new", "-k", "print"});
        if (c.fat) args.insert(args.begin(), "--force-fat");
        const RunResult r = run_arcmake(args, dir_->path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;

        const ArchiveContents a = read_archive(*dir_ / out);
        ASSERT_TRUE(a.opened);
        EXPECT_EQ(a.signed_, c.sign);
        // An unsigned archive must not be reported as authenticated, and a signed one must be, so
        // both flags follow the same column.
        EXPECT_EQ(a.authenticated, c.sign);
        EXPECT_EQ(a.author, "The Author");
        EXPECT_EQ(a.title, "A Title");
        EXPECT_EQ(a.comment, "line one\nline two\tend");
        expect_members_equal_tree(a, files_);
        // The order is checked with the packer's own comparison function, which need not agree
        // with a plain byte order of the names.
        EXPECT_TRUE(std::is_sorted(a.members.begin(), a.members.end(), [](const auto &x, const auto &y) {
            return arcmake::compare_member_names(x.name, y.name) < 0;
        }));
        if (c.sign) {
            const auto keys = printed_keys(r.out);
            // Asserted before at() is called below, which would throw if the key had not been
            // printed.
            ASSERT_EQ(keys.count(" public"), 1u) << r.out;
            EXPECT_TRUE(openssl_verifies(read_file(*dir_ / out), keys.at(" public")));
        }

        // Extraction is a second way to read the archive: the checks above use the reader library
        // in this process, these look at what tester leaves on disk.
        const std::string dest = "x" + std::to_string(n);
        const RunResult t = run_prog("tester", {"-q", "-i", out, "-x", "-d", dest}, dir_->path());
        ASSERT_EQ(t.status, 0) << t.out << t.err;
        expect_tree_equal(*dir_ / dest, files_);
        // The archive and the extracted copy go before the next case, so the shared folder does
        // not fill up with ten copies of the tree.
        fs::remove_all(*dir_ / dest);
        fs::remove(*dir_ / out);
    }
}

// Which key options sign, and which keys get printed.
TEST(Signing, KeyOptionsDecideSigningAndPrinting) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "some text");
    uint8_t key[32];
    // Gives 32 different bytes from 0x40 to 0xDB (64 + 31 * 5 = 219), so none overflows and a
    // swapped or lost byte would show.
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(0x40 + i * 5);
    // Room for the 45 characters of the text and the closing NUL.
    char text[46];
    orbawr_z85_encode_key(key, text);
    struct {
        std::vector<std::string> keyargs;
        bool signs;
        bool prints;
    } cases[] = {
        {{}, false, false},
        {{"-k", "print"}, false, false},
        {{"-k", "new"}, true, false},
        {{"-k", "print", "-k", "new"}, true, true},
        {{"-k", "new", "-k", "noauth", "-k", "print"}, false, true},
        {{"-k", "noauth", "-k", "new"}, true, false},
        {{"--key", text, "--key=print"}, true, true},
    };
    for (const auto &c : cases) {
        std::string label;
        for (const std::string &a : c.keyargs) label += a + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = c.keyargs;
        args.insert(args.end(), {"-o", "out.orba", "src"});
        const RunResult r = run_arcmake(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
        const ArchiveContents a = read_archive(dir / "out.orba");
        ASSERT_TRUE(a.opened);
        EXPECT_EQ(a.signed_, c.signs);
        EXPECT_EQ(a.authenticated, c.signs);
        const auto keys = printed_keys(r.out);
        // The private and the public key are printed together or not at all, hence 2 or 0.
        EXPECT_EQ(keys.size(), c.prints ? 2u : 0u) << r.out;
        // The row with "noauth" last prints keys but does not sign, so its archive is not asked
        // for a matching public key.
        if (c.prints && c.signs) {
            EXPECT_EQ(keys.at(" public"), a.pubkey);
        }
        // Finds the row that passes the key as text, the only one whose private key is known
        // beforehand. The size test guards the index, as the first row has no arguments.
        if (c.keyargs.size() > 1 && c.keyargs[1] == text) {
            EXPECT_EQ(keys.at("private"), std::string(reinterpret_cast<char *>(key), 32));
        }
    }
}

// The first run finds no key file and makes one, the second must load it. The file's name starts
// with a dash to show that the word after "file" is taken as a name and not as an option.
TEST(Signing, KeyFileSignsWithTheSameKeyEveryRun) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "some text");
    std::string pub;
    for (int run = 0; run < 2; run++) {
        const RunResult r = run_arcmake({"-k", "file", "-dash.key", "-k", "print", "-o", "out.orba", "src"},
                                        dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // With a start position of 0, rfind can match only at the very beginning, so the message
        // must be the first thing printed.
        EXPECT_EQ(r.out.rfind(run == 0 ? "generated new private key, and written to \"-dash.key\"\n"
                                       : "loaded private key.\n", 0), 0u) << r.out;
        const auto keys = printed_keys(r.out);
        ASSERT_EQ(keys.size(), 2u);
        // The key file holds the 32 raw bytes, not the text form.
        EXPECT_EQ(keys.at("private"), read_file(dir / "-dash.key"));
        // Kept from the first run; the second must print and store the same public key.
        if (run == 0) pub = keys.at(" public");
        EXPECT_EQ(keys.at(" public"), pub);
        EXPECT_EQ(read_archive(dir / "out.orba").pubkey, pub);
    }
}

// The signature covers every byte from offset 100 on and nothing before.
TEST(Signing, OpenSslSeesTheSignedRange) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", make_bytes(100000, 9, true));
    const RunResult r = run_arcmake({"-k", "new", "-k", "print", "-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pub = printed_keys(r.out).at(" public");
    std::string archive = read_file(dir / "out.orba");
    ASSERT_TRUE(openssl_verifies(archive, pub));
    // The first byte of the signed range, one in the middle and the last one; each is changed
    // alone in a fresh copy.
    for (const size_t at : {size_t{100}, archive.size() / 2, archive.size() - 1}) {
        std::string bad = archive;
        bad[at] ^= 0x01;
        EXPECT_FALSE(openssl_verifies(bad, pub)) << at;
    }
    std::string outside = archive;
    // The signature fills offsets 4 to 67, so 70 is past it and still before 100. The check passes
    // because the key comes from the printed text and not from the archive.
    outside[70] ^= 0x01;  // the stored public key field is not part of the message
    EXPECT_TRUE(openssl_verifies(outside, pub));
}

// Values that look like options are taken as values of the option before.
TEST(Options, NextWordIsAlwaysTheValue) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    // Read in pairs: "-o" takes "-k", "-C" takes "-x", "-A" takes "-T", the second "-T" takes
    // "--max", and src is left as the input. No key option remains, so the archive is unsigned.
    const RunResult r = run_arcmake({"-o", "-k", "-C", "-x", "-A", "-T", "-T", "--max", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const ArchiveContents a = read_archive(dir / "-k");
    ASSERT_TRUE(a.opened);
    EXPECT_EQ(a.comment, "-x");
    EXPECT_EQ(a.author, "-T");
    EXPECT_EQ(a.title, "--max");
    EXPECT_FALSE(a.signed_);

    // An author of exactly 127 bytes and an empty comment (no comment).
    const RunResult r2 = run_arcmake({"-o", "o2", "-A", std::string(127, 'a'), "-C", "", "src"}, dir.path());
    ASSERT_EQ(r2.status, 0) << r2.err;
    const ArchiveContents b = read_archive(dir / "o2");
    EXPECT_EQ(b.author, std::string(127, 'a'));
    EXPECT_EQ(b.comment, "");
}

}  // namespace
