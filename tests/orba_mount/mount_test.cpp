// SPDX-License-Identifier: BSD-2-Clause
// Real mounts of archives that arcmake made: the tree against the source,
// extended attributes, refusals of writes, --ignore-case, concurrent and
// random reads, damaged chunks, refused archives. Every case unmounts, also
// when it fails. Without a usable /dev/fuse the cases are skipped.
#include <sys/time.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "archive_builder.h"
#include "writer_archive.h"
#include "stack_layers.h"
#include "test_keys.h"
#include "mount_fixture.h"

using namespace mountfx;

namespace {

// Where chunk k of member name lies in an archive without author, title or
// comment: the records lie back to back from offset 130, member by member.
bool chunk_record(const fs::path &archive, const char *name, int32_t k, uint64_t *ofs,
                  orba_uint *len) {
    ArchiveFile probe;
    if (!probe.open(archive.string(), ORBA_OPEN_NO_SIGNATURE_CHECK)) return false;
    orba_handle h = probe.handle();
    const int32_t want = orba_find_file(h, name);
    uint64_t at = 130;
    for (orba_fidx f = 0; f < orba_get_archive_file_count(h); f++) {
        for (int32_t c = 0; c < orba_get_file_chunk_count(h, f); c++) {
            orba_uint stored = 0;
            if (orba_get_file_chunk_size(h, f, orba_uint(c), &stored, nullptr, nullptr) != 0) return false;
            if (int32_t(f) == want && c == k) {
                *ofs = at;
                *len = stored;
                return true;
            }
            at += stored;
        }
    }
    return false;
}

class MountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        why_not_ = mount_unavailable();
        if (why_not_.empty()) {
            // /dev/fuse may be there while mounting is not allowed (a container
            // without the right): libfuse then says so, and only that skips.
            orbatest::ScratchDir d("arcmount-probe");
            orbatest::write_file(d / "p.orba", orbatest::make_archive({orbatest::Member("a", {1})}).build());
            Mount m(d / "p.orba", d / "mnt");
            if (!m.mounted()) {
                const std::string err = m.err();
                if (err.find("fuse: ") != std::string::npos || err.find("fusermount") != std::string::npos)
                    why_not_ = err.substr(0, err.find('\n'));
            }
        }
        if (!why_not_.empty()) std::printf("arcmount mount tests skipped: %s\n", why_not_.c_str());
    }
    void SetUp() override {
        if (!why_not_.empty()) GTEST_SKIP();
        files_ = source_files();
        write_source_tree(dir_ / "src", files_);
    }

    // arcmake's archive of the source tree with extra options.
    fs::path make(const std::string &name, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"-o", (dir_ / name).string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((dir_ / "src").string());
        const orbatest::RunResult r = orbatest::run_program("arcmake", args, dir_.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return dir_ / name;
    }
    const SourceFile *source(const std::string &rel) const {
        for (const SourceFile &f : files_)
            if (f.path == rel) return &f;
        return nullptr;
    }

    static std::string why_not_;
    orbatest::ScratchDir dir_{"arcmount-mount"};
    std::vector<SourceFile> files_;
};
std::string MountTest::why_not_;

TEST_F(MountTest, TreeMatchesTheSource) {
    const fs::path a = make("a.orba");
    Mount m(a, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    std::set<std::string> seen;
    for (const auto &e : fs::recursive_directory_iterator(m.path())) {
        const std::string rel = fs::relative(e.path(), m.path()).string();
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0) << rel;
        const struct stat *src_st = nullptr;
        struct stat sst;
        if (stat((dir_ / "src" / rel).c_str(), &sst) == 0) src_st = &sst;
        ASSERT_NE(src_st, nullptr) << "not in the source: " << rel;
        EXPECT_EQ(S_ISDIR(st.st_mode), S_ISDIR(sst.st_mode)) << rel;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0555u) << rel;
            continue;
        }
        seen.insert(rel);
        const SourceFile *f = source(rel);
        ASSERT_NE(f, nullptr) << rel;
        EXPECT_EQ(st.st_mode & 07777, 0444u) << rel;
        EXPECT_EQ(st.st_size, off_t(f->data.size())) << rel;
        EXPECT_EQ(st.st_mtime, f->mtime) << rel;
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_TRUE(read_bytes(e.path()) == f->data) << rel;
    }
    EXPECT_EQ(seen.size(), files_.size());
    // Directories take the newest time below them.
    struct stat st;
    ASSERT_EQ(stat((m.path() / "docs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, std::max(source("docs/Guide.md")->mtime, source("docs/deep/a/b/c.bin")->mtime));
    // du: what the archive holds (text packs, random data does not).
    ASSERT_EQ(stat((m.path() / "data/big.txt").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, st.st_size / 2);
    ASSERT_EQ(stat((m.path() / "bin/noise.dat").c_str(), &st), 0);
    EXPECT_GE(st.st_blocks * 512, st.st_size);
    EXPECT_EQ(m.unmount(), 0) << m.err();
    EXPECT_FALSE(is_mounted(dir_ / "mnt"));
}

TEST_F(MountTest, ExtendedAttributesAndWritesRefused) {
    const fs::path a = make("a.orba", {"-k", "new", "-A", "Ann", "-T", "Release 1", "-C", "two\nlines"});
    Mount m(a, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    EXPECT_NE(m.out().find("NOTE: checking digital signature..."), std::string::npos) << m.out();
    auto get = [](const fs::path &p, const char *name) {
        char buf[256];
        const ssize_t n = getxattr(p.c_str(), name, buf, sizeof buf);
        return n < 0 ? std::string("<") + std::strerror(errno) + ">" : std::string(buf, size_t(n));
    };
    const fs::path guide = m.path() / "docs/Guide.md";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", orba_crc32_final(orba_crc32_part(
                                               orba_crc32_init(), source("docs/Guide.md")->data.data(), 150000)));
    EXPECT_EQ(get(guide, "user.orba.crc32"), crc);
    const std::string packed = get(guide, "user.orba.packed_size");
    EXPECT_GT(std::stoul(packed), 1000u);
    EXPECT_LT(std::stoul(packed), 150000u);
    EXPECT_EQ(get(m.path(), "user.orba.author"), "Ann");
    EXPECT_EQ(get(m.path(), "user.orba.title"), "Release 1");
    EXPECT_EQ(get(m.path(), "user.orba.comment"), "two\nlines");
    EXPECT_EQ(get(m.path(), "user.orba.signature"), "verified");
    EXPECT_EQ(get(m.path(), "user.orba.signer").size(), 45u);

    // Every way of changing the tree fails with EROFS.
    const fs::path f = m.path() / "readme.txt";
    errno = 0;
    EXPECT_LT(::open(f.c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::open((m.path() / "new").c_str(), O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_EQ(errno, EROFS);
    const struct {
        const char *what;
        int res;
    } ops[] = {
        {"rename", ::rename(f.c_str(), (m.path() / "moved").c_str())},
        {"chmod", ::chmod(f.c_str(), 0777)},
        {"unlink", ::unlink(f.c_str())},
        {"mkdir", ::mkdir((m.path() / "dir").c_str(), 0755)},
        {"rmdir", ::rmdir((m.path() / "bin").c_str())},
        {"truncate", ::truncate(f.c_str(), 0)},
        {"setxattr", ::setxattr(f.c_str(), "user.x", "1", 1, 0)},
        {"symlink", ::symlink("readme.txt", (m.path() / "ln").c_str())},
    };
    for (const auto &op : ops) EXPECT_EQ(op.res, -1) << op.what;
    EXPECT_EQ(errno, EROFS);
    EXPECT_TRUE(read_bytes(f) == source("readme.txt")->data);
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

TEST_F(MountTest, IgnoreCase) {
    const fs::path a = make("a.orba");
    {
        Mount m(a, dir_ / "exact");
        ASSERT_TRUE(m.mounted()) << m.err();
        EXPECT_FALSE(fs::exists(m.path() / "DOCS/guide.md"));
        EXPECT_TRUE(fs::exists(m.path() / "docs/Guide.md"));
    }
    Mount m(a, dir_ / "ci", {"--ignore-case"});
    ASSERT_TRUE(m.mounted()) << m.err();
    EXPECT_TRUE(read_bytes(m.path() / "DOCS/guide.MD") == source("docs/Guide.md")->data);
    EXPECT_TRUE(read_bytes(m.path() / "Docs/Deep/A/B/C.BIN") == source("docs/deep/a/b/c.bin")->data);
    EXPECT_FALSE(fs::exists(m.path() / "docs/guide.m"));
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(m.path() / "DOCS")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Guide.md", "deep"}));
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

// Eight readers hash every file at once, each in its own order; then random
// offsets with pread.
TEST_F(MountTest, ConcurrentAndRandomReads) {
    const fs::path a = make("a.orba");
    Mount m(a, dir_ / "mnt", {"--cache=2"});
    ASSERT_TRUE(m.mounted()) << m.err();
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; t++) {
        readers.emplace_back([&, t] {
            for (size_t i = 0; i < files_.size(); i++) {
                const SourceFile &f = files_[(i * 7 + size_t(t) * 5) % files_.size()];
                const Bytes got = read_bytes(m.path() / f.path);
                const uint32_t want = orba_crc32_final(orba_crc32_part(orba_crc32_init(), f.data.data(), uint32_t(f.data.size())));
                const uint32_t have = orba_crc32_final(orba_crc32_part(orba_crc32_init(), got.data(), uint32_t(got.size())));
                if (got.size() != f.data.size() || have != want) bad++;
            }
        });
    }
    for (auto &r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);

    const SourceFile &big = *source("data/big.txt");
    const int fd = ::open((m.path() / big.path).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint64_t seed = 5;
    std::vector<uint8_t> buf(70000);
    for (int i = 0; i < 300; i++) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const size_t off = (seed >> 20) % (big.data.size() + 100);
        const size_t len = 1 + (seed >> 44) % buf.size();
        const ssize_t n = ::pread(fd, buf.data(), len, off_t(off));
        const size_t want = off >= big.data.size() ? 0 : std::min(len, big.data.size() - off);
        ASSERT_EQ(n, ssize_t(want)) << off << "+" << len;
        ASSERT_EQ(std::memcmp(buf.data(), big.data.data() + std::min(off, big.data.size()), want), 0)
            << off << "+" << len;
    }
    ::close(fd);
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

// A damaged chunk gives EIO for reads that touch it, with one line logged;
// every other byte of the archive stays readable.
TEST_F(MountTest, DamagedChunkGivesEioAndTheRestStaysReadable) {
    const fs::path a = make("a.orba");
    uint64_t target = 0;
    orba_uint target_len = 0;
    ASSERT_TRUE(chunk_record(a, "docs/Guide.md", 1, &target, &target_len));
    Bytes bytes = read_bytes(a);
    bytes[target + target_len / 2] ^= 0x40;
    orbatest::write_file(dir_ / "bad.orba", bytes);

    Mount m(dir_ / "bad.orba", dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.err();
    const fs::path p = m.path() / "docs/Guide.md";
    const int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> buf(4096);
    const Bytes &src = source("docs/Guide.md")->data;
    EXPECT_EQ(::pread(fd, buf.data(), 4096, 0), 4096);
    EXPECT_EQ(std::memcmp(buf.data(), src.data(), 4096), 0);
    for (int i = 0; i < 3; i++) {
        errno = 0;
        EXPECT_EQ(::pread(fd, buf.data(), 4096, 70000 + i * 8192), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(::pread(fd, buf.data(), 4096, 140000), 4096);
    EXPECT_EQ(std::memcmp(buf.data(), src.data() + 140000, 4096), 0);
    ::close(fd);
    for (const SourceFile &f : files_) {
        if (f.path != "docs/Guide.md") {
            EXPECT_TRUE(read_bytes(m.path() / f.path) == f.data) << f.path;
        }
    }
    EXPECT_EQ(m.unmount(), 0);
    const std::string err = m.err();
    EXPECT_EQ(err.rfind("ERROR: cannot read \"docs/Guide.md\" at "), 0u) << err;
    EXPECT_NE(err.find("read_chunk: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line for the chunk:\n" << err;
}

// Archives that fail their checks are refused with the reader's message and
// status 1, and nothing is mounted.
TEST_F(MountTest, RefusedArchives) {
    const fs::path good = make("s.orba", {"-k", "new"});
    Bytes signed_bytes = read_bytes(good);
    Bytes flipped = signed_bytes;
    flipped[200] ^= 1;                     // inside a chunk record: the signature fails
    orbatest::write_file(dir_ / "flipped.orba", flipped);
    orbatest::write_file(dir_ / "cut.orba", Bytes(signed_bytes.begin(), signed_bytes.begin() + 108));
    orbatest::write_file(dir_ / "junk.orba", orbatest::text_bytes(5000, 1));
    const struct {
        const char *file;
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"flipped.orba", {}, "ERROR: orba_open_archive: invalid digital signature"},
        {"cut.orba", {}, "ERROR: orba_open_archive: cannot read title padding"},
        {"junk.orba", {}, "ERROR: orba_open_archive: invalid signature"},
        {"missing.orba", {}, "FATAL: cannot open file"},
        {"s.orba", {"-o", "no_such_option"}, "FATAL: bad mount options!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Mount m(dir_ / c.file, dir_ / "mnt", c.options);
        EXPECT_FALSE(m.mounted());
        EXPECT_EQ(m.unmount(), 1);
        EXPECT_NE((m.out() + m.err()).find(c.message), std::string::npos) << m.out() << m.err();
        EXPECT_FALSE(is_mounted(dir_ / "mnt"));
    }
    // With --noauth the changed chunk is found when it is read.
    Mount m(dir_ / "flipped.orba", dir_ / "mnt", {"--noauth"});
    ASSERT_TRUE(m.mounted()) << m.err();
    EXPECT_EQ(m.unmount(), 0);
}

// --signer-file and --signer: only an archive whose checked signature is by
// the key in the file (key text line or PEM) or given is mounted;
// --require-signature: only a signed one. All refused before the mount.
TEST_F(MountTest, SignerOptionsAcceptOnlyThatSigner) {
    orbatest::write_file(dir_ / "mine.key", std::string(reinterpret_cast<const char *>(orbatest::kTestKey.data()), 32));
    orbatest::write_file(dir_ / "other.key", std::string(reinterpret_cast<const char *>(orbatest::kRfc8032Key.data()), 32));
    make("mine.orba", {"-k", "load", "mine.key"});
    make("other.orba", {"-k", "load", "other.key"});
    make("plain.orba");
    const orbatest::RunResult pub = orbatest::run_program("arckey", {"pub", "mine.key"}, dir_.path());
    const orbatest::RunResult pem = orbatest::run_program("arckey", {"pem", "mine.key"}, dir_.path());
    ASSERT_EQ(pub.status, 0) << pub.err;
    orbatest::write_file(dir_ / "mine.pub", pub.out);
    orbatest::write_file(dir_ / "mine.pem", pem.out);
    // arcmount runs elsewhere: the files by their full paths.
    auto at = [&](const char *name) { return (dir_ / name).string(); };
    const std::string mine_text = pub.out.substr(0, 45);
    for (const std::vector<std::string> &opts :
         {std::vector<std::string>{"--signer-file", at("mine.pub")}, {"--signer-file", at("mine.pem")},
          {"--signer", mine_text}, {"--require-signature"}, {"--require-signature", "--signer=" + mine_text}}) {
        Mount m(dir_ / "mine.orba", dir_ / "mnt", opts);
        ASSERT_TRUE(m.mounted()) << m.err();
        EXPECT_EQ(m.unmount(), 0);
    }
    const std::string other_text = orbatest::run_program("arckey", {"pub", "other.key"}, dir_.path()).out;
    const std::string usage = "usage: arcmount [options] LAYER... MOUNTPOINT\n";
    const struct {
        const char *archive;
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        {"other.orba", {"--signer-file", at("mine.pub")},
         "FATAL: archive \"" + (dir_ / "other.orba").string() + "\" is signed by another key: " +
             other_text.substr(0, 45) + "!\n"},
        {"plain.orba", {"--signer-file", at("mine.pem")},
         "FATAL: archive \"" + (dir_ / "plain.orba").string() + "\" is not signed!\n"},
        {"mine.orba", {"--signer-file", at("none.pub")}, "FATAL: cannot read public key file \"" + at("none.pub") + "\"\n"},
        {"mine.orba", {"--signer-file", at("mine.key")}, "FATAL: no public key in file \"" + at("mine.key") + "\"\n"},
        {"mine.orba", {"--signer-file", at("mine.pub"), "--noauth"},
         "FATAL: --signer-file needs the signature check (no --noauth)!\n"
         "usage: arcmount [options] LAYER... MOUNTPOINT\n"},
        {"mine.orba", {"--signer-file", at("mine.pub"), "--signer-file", at("mine.pem")},
         "FATAL: duplicate \"--signer-file\" option!\nusage: arcmount [options] LAYER... MOUNTPOINT\n"},
        {"other.orba", {"--signer", mine_text},
         "FATAL: archive \"" + (dir_ / "other.orba").string() + "\" is signed by another key: " +
             other_text.substr(0, 45) + "!\n"},
        {"plain.orba", {"--require-signature"}, "FATAL: archive \"" + (dir_ / "plain.orba").string() + "\" is not signed!\n"},
        {"mine.orba", {"--signer", "not-a-key"}, "FATAL: invalid signer key \"not-a-key\"!\n" + usage},
        {"mine.orba", {"--signer="}, "FATAL: invalid signer key \"\"!\n" + usage},
        {"mine.orba", {"--signer", mine_text, "--signer-file", at("mine.pub")},
         "FATAL: duplicate \"--signer-file\" option!\n" + usage},
        {"mine.orba", {"--require-signature", "--noauth"},
         "FATAL: --require-signature and --signer need the signature check (no --noauth)!\n" + usage},
        {"mine.orba", {"--require-signature=1"}, "FATAL: option \"--require-signature\" doesn't need a value!\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.message);
        Mount m(dir_ / c.archive, dir_ / "mnt", c.options);
        EXPECT_FALSE(m.mounted());
        EXPECT_EQ(m.unmount(), 1);
        EXPECT_NE(m.err().find(c.message), std::string::npos) << m.err();
        EXPECT_FALSE(is_mounted(dir_ / "mnt"));
    }
}

// The archive file is held open: replacing it at its path changes nothing,
// and an archive changed in place serves no byte once the change is seen.
TEST_F(MountTest, ReplacingOrChangingTheFileNeverServesOtherBytes) {
    const fs::path a = make("a.orba");
    {
        Mount m(a, dir_ / "mnt");
        ASSERT_TRUE(m.mounted()) << m.err();
        fs::remove(a);
        orbatest::write_file(a, orbatest::text_bytes(100000, 9));
        for (const SourceFile &f : files_) EXPECT_TRUE(read_bytes(m.path() / f.path) == f.data) << f.path;
        EXPECT_EQ(m.unmount(), 0);
    }
    // Checked by the pass over the whole file, then by a block index.
    for (const bool index : {false, true}) {
        SCOPED_TRACE(index ? "block index" : "whole-file check");
        std::vector<std::string> opts = {"-k", "new"};
        if (index) opts.push_back("--index");
        const fs::path s = make(index ? "si.orba" : "s.orba", opts);
        uint64_t ofs = 0;
        orba_uint len = 0;
        ASSERT_TRUE(chunk_record(s, "docs/deep/a/b/c.bin", 2, &ofs, &len));   // stored raw
        const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimes(s.c_str(), old);   // so that the write below changes the time whatever the clock's tick
        Mount m(s, dir_ / "mnt");
        ASSERT_TRUE(m.mounted()) << m.err();
        {
            const int w = ::open(s.c_str(), O_WRONLY);
            ASSERT_GE(w, 0);
            const uint8_t x = 0x55;
            ASSERT_EQ(::pwrite(w, &x, 1, off_t(ofs + len / 2)), 1);
            ::close(w);
        }
        Bytes got(400000);
        const int fd = ::open((m.path() / "docs/deep/a/b/c.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        size_t have = 0;
        ssize_t n;
        while ((n = ::read(fd, got.data() + have, 4096)) > 0) have += size_t(n);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(errno, EIO);
        ::close(fd);
        got.resize(have);
        EXPECT_LE(have, size_t(2) * 65536);
        const Bytes &src = source("docs/deep/a/b/c.bin")->data;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
        // Once the change is seen nothing is served, and one line says why.
        const int other = ::open((m.path() / "readme.txt").c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        errno = 0;
        EXPECT_EQ(::read(other, got.data(), 100), -1);
        EXPECT_EQ(errno, EIO);
        ::close(other);
        EXPECT_EQ(m.unmount(), 0);
        EXPECT_EQ(m.err(), "ERROR: cannot read \"docs/deep/a/b/c.bin\" at 0: the archive file changed since it was mounted\n");
    }
}

// 40,000 empty members, each 120 folders deep under a folder of its own
// (4.8 million folders from a 10 MB name table): the tree fits 256 MB of
// heap, and when it does not fit at all (40 MB, where the archive itself
// still opens) the program says so and mounts nothing.
// An unsigned or --noauth mount has no signature to catch a file changed in
// place: a signed archive rebuilt with the same key (one member's bytes
// changed, nothing else, chunks stored raw) copied over the mounted file
// must give EIO, not the other archive's bytes.
TEST_F(MountTest, AnArchiveCopiedOverTheMountedFileServesNothing) {
    const std::vector<std::string> opts = {"-k", "file", (dir_ / "k.key").string(), "-z-"};
    const fs::path a = make("a.orba", opts);
    const SourceFile &readme = *source("readme.txt");
    Bytes other = readme.data;
    for (auto &c : other) c = uint8_t(c ^ 1);
    orbatest::write_file(dir_ / "src" / readme.path, other);
    const timeval tv[2] = {{readme.mtime, 0}, {readme.mtime, 0}};
    utimes((dir_ / "src" / readme.path).c_str(), tv);
    const fs::path b = make("b.orba", opts);
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes(a.c_str(), old);   // so that the copy changes the time whatever the clock's tick
    Mount m(a, dir_ / "mnt", {"--noauth"});
    ASSERT_TRUE(m.mounted()) << m.err();
    fs::copy_file(b, a, fs::copy_options::overwrite_existing);   // in place, as cp does
    const int fd = ::open((m.path() / readme.path).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[100];
    errno = 0;
    EXPECT_EQ(::read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_EQ(m.err(), "ERROR: cannot read \"readme.txt\" at 0: the archive file changed since it was mounted\n");
}

// SIGINT, SIGTERM and SIGHUP unmount and end the program with status 0, in
// the foreground and in the background (where the daemon has changed to
// "/"), with the archive and the mount point named relative to the folder
// it was started in; the mount point is a usable folder again afterwards.
TEST_F(MountTest, SignalsUnmountCleanlyAlsoWithARelativeMountPoint) {
    // A name of this run's own, by which the daemon is found.
    const std::string name = dir_.path().filename().string() + ".orba";
    fs::copy_file(make("a.orba"), dir_ / name);
    fs::create_directories(dir_ / "m");
    auto find_daemon = [&](const std::vector<std::string> &args) -> pid_t {
        std::string want;
        for (const std::string &a : args) want.append(a).push_back('\0');
        for (const auto &e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (orbatest::read_file(e.path() / "cmdline") == want) return pid_t(std::stol(pid));
        }
        return -1;
    };
    for (bool foreground : {true, false}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(foreground ? "-f, " : "background, ") + strsignal(sig));
            std::vector<std::string> args = {bin("arcmount")};
            if (foreground) args.push_back("-f");
            args.insert(args.end(), {name, "m"});
            const pid_t pid = spawn(args, dir_ / "sig.out", dir_ / "sig.err", 0, dir_.path());
            pid_t target = pid;
            if (!foreground) {
                ASSERT_EQ(wait_for_exit(pid, 30), 0) << orbatest::read_file(dir_ / "sig.err");
                target = find_daemon(args);
                ASSERT_GT(target, 0);
            }
            ASSERT_TRUE(wait_for_mount(dir_ / "m", true, 30)) << orbatest::read_file(dir_ / "sig.err");
            kill(target, sig);
            const bool gone = wait_for_mount(dir_ / "m", false, 10);
            if (foreground) {
                EXPECT_EQ(wait_for_exit(pid, 10), 0);
            } else {
                for (int i = 0; i < 1000 && kill(target, 0) == 0; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_NE(kill(target, 0), 0) << "the daemon still runs";
            }
            if (!gone) {   // leave nothing behind
                const std::string cmd = "fusermount3 -u -z '" + (dir_ / "m").string() + "' 2>/dev/null";
                EXPECT_EQ(std::system(cmd.c_str()), 0);
                kill(target, SIGKILL);
                if (foreground) wait_for_exit(pid, 10);
            }
            ASSERT_TRUE(gone) << orbatest::read_file(dir_ / "sig.err");
            struct stat st;
            EXPECT_EQ(stat((dir_ / "m").c_str(), &st), 0) << std::strerror(errno);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(orbatest::read_file(dir_ / "sig.err"), "");
        }
    }
}

// A mount point that is not a folder, or not there, is refused before
// anything is mounted.
TEST_F(MountTest, AMountPointThatIsNotAFolderIsRefused) {
    const fs::path a = make("a.orba");
    orbatest::write_file(dir_ / "file", Bytes{1});
    {
        Mount m(a, dir_ / "file");
        EXPECT_FALSE(m.mounted());
        EXPECT_EQ(m.unmount(), 1);
        EXPECT_EQ(m.err(), "FATAL: cannot mount on \"" + (dir_ / "file").string() + "\": not a folder!\n");
    }
    const orbatest::RunResult r = orbatest::run_program("arcmount", {a.string(), "no/such"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FATAL: cannot mount on \"no/such\": No such file or directory!\n");
    EXPECT_FALSE(is_mounted(dir_ / "file"));
}

// "-o rw" cannot make the mount writable: the read-only option comes last,
// and an open for writing fails with EROFS even after the kernel stopped
// asking the program about opens.
TEST_F(MountTest, OptionRwStillMountsReadOnly) {
    Mount m(make("a.orba"), dir_ / "mnt", {"-o", "rw"});
    ASSERT_TRUE(m.mounted()) << m.err();
    const std::string options = mount_options(m.path());
    EXPECT_EQ(options.substr(0, 3), "ro,") << options;
    const fs::path f = m.path() / "readme.txt";
    EXPECT_TRUE(read_bytes(f) == source("readme.txt")->data);
    for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC}) {
        errno = 0;
        const int fd = ::open(f.c_str(), flags);
        EXPECT_LT(fd, 0) << flags;
        EXPECT_EQ(errno, EROFS) << flags;
        if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

TEST_F(MountTest, ADeepArchiveMountsInBoundedMemory) {
    if (kSanitized) GTEST_SKIP() << "a data limit leaves no room for a sanitizer's shadow memory";
    orbatest::WriterPlan plan;
    std::string down;
    for (int d = 1; d < 120; d++) down += "a/";
    for (int i = 0; i < 40000; i++) {
        char top[16];
        std::snprintf(top, sizeof top, "t%05d/", i);
        plan.members.emplace_back(top + down + "m", Bytes{}, "", uint64_t(1600000000 + i));
    }
    orbatest::write_file(dir_ / "deep.orba", orbatest::write_archive(plan));
    {
        Mount m(dir_ / "deep.orba", dir_ / "mnt", {}, rlim_t(256) << 20);
        ASSERT_TRUE(m.mounted()) << m.err();
        struct stat st;
        ASSERT_EQ(stat((m.path() / ("t39999/" + down + "m")).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600039999);
        EXPECT_EQ(m.unmount(), 0) << m.err();
    }
    Mount m(dir_ / "deep.orba", dir_ / "mnt", {}, rlim_t(40) << 20);
    EXPECT_FALSE(m.mounted());
    EXPECT_EQ(m.unmount(), 1);
    EXPECT_EQ(m.err(), "FATAL: not enough memory for the tree of \"" + (dir_ / "deep.orba").string() + "\"!\n");
    EXPECT_FALSE(is_mounted(dir_ / "mnt"));
}

// A base and two patches mounted as one tree: exactly the stack's files,
// each attributed to its layer; signer options hold for every layer, and
// any refused layer refuses the mount.
TEST_F(MountTest, StackedLayersMountAsTheFinalTree) {
    orbatest::write_file(dir_ / "mine.key", std::string(reinterpret_cast<const char *>(orbatest::kTestKey.data()), 32));
    const orbatest::RunResult pub = orbatest::run_program("arckey", {"pub", "mine.key"}, dir_.path());
    ASSERT_EQ(pub.status, 0) << pub.err;
    const std::string mine = pub.out.substr(0, 45);
    const std::vector<Bytes> layers = orbatest::patched_stack(orbatest::kTestKey.data());
    std::vector<fs::path> paths;
    for (size_t l = 0; l < layers.size(); l++) {
        paths.push_back(dir_ / ("l" + std::to_string(l) + ".orba"));
        orbatest::write_file(paths.back(), layers[l]);
    }
    {
        Mount m(paths, dir_ / "mnt", {"--signer", mine});
        ASSERT_TRUE(m.mounted()) << m.out() << m.err();
        std::map<std::string, std::string> seen;
        for (const auto &e : fs::recursive_directory_iterator(m.path()))
            if (e.is_regular_file()) seen[fs::relative(e.path(), m.path()).string()] = orbatest::read_file(e.path());
        std::map<std::string, std::string> want;
        for (const auto &[path, f] : orbatest::patched_stack_tree()) {
            want[path] = f.data;
            char buf[512];
            const ssize_t n = getxattr((m.path() / path).c_str(), "user.orba.layer", buf, sizeof buf);
            EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), paths[size_t(f.layer)].string()) << path;
        }
        EXPECT_EQ(seen, want);
        EXPECT_EQ(m.unmount(), 0) << m.err();
    }
    // Refused layers: a changed byte, another signer, a bad deletion list.
    Bytes flipped = layers[1];
    flipped[flipped.size() / 2] ^= 1;
    orbatest::write_file(dir_ / "flipped.orba", flipped);
    orbatest::write_file(dir_ / "other.orba", orbatest::patched_stack(orbatest::kRfc8032Key.data())[2]);
    orbatest::WriterPlan bad;
    bad.members = {orbatest::Member(".orba/deleted", Bytes{'a'})};
    orbatest::write_file(dir_ / "bad.orba", orbatest::write_archive(bad));
    const struct {
        std::vector<fs::path> layers;
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        {{paths[0], dir_ / "flipped.orba", paths[2]}, {}, "ERROR: orba_open_archive: invalid digital signature"},
        {{paths[0], paths[1], dir_ / "other.orba"}, {"--signer", mine},
         "FATAL: archive \"" + (dir_ / "other.orba").string() + "\" is signed by another key: "},
        {{paths[0], dir_ / "bad.orba"}, {}, "FATAL: cannot stack \"" + (dir_ / "bad.orba").string() + "\"!\n"},
        {{paths[0], dir_ / "bad.orba"}, {"--require-signature"},
         "FATAL: archive \"" + (dir_ / "bad.orba").string() + "\" is not signed!\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.message);
        Mount m(c.layers, dir_ / "mnt", c.options);
        EXPECT_FALSE(m.mounted());
        EXPECT_EQ(m.unmount(), 1);
        EXPECT_NE((m.out() + m.err()).find(c.message), std::string::npos) << m.out() << m.err();
    }
}

// arcmake's patch of a changed tree over its base: files changed (one
// keeping its size and time, seen by --checksum), added first and last,
// removed, renamed in letter case; the mount shows the changed tree, times
// included.
TEST_F(MountTest, PatchOverItsBaseMountsAsTheChangedTree) {
    const fs::path base = make("base.orba");
    std::vector<SourceFile> changed;
    for (SourceFile f : files_) {
        if (f.path == "bin/empty") continue;
        if (f.path == "docs/Guide.md") f.path = "docs/GUIDE.md";
        if (f.path == "readme.txt") f.data = orbatest::text_bytes(1200, 90);
        if (f.path == "many/f3") f.data = orbatest::text_bytes(f.data.size(), 91);
        changed.push_back(f);
    }
    changed.push_back({"0first", orbatest::text_bytes(500, 92), 1650000000});
    changed.push_back({"zz/last", orbatest::random_bytes(3000, 93), 1650000000});
    write_source_tree(dir_ / "new", changed);
    const orbatest::RunResult r = orbatest::run_program(
        "arcmake", {"-q", "--checksum", "--patch-from", "base.orba", "-o", "patch.orba", "new"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    Mount m({base, dir_ / "patch.orba"}, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    std::map<std::string, std::pair<std::string, int64_t>> seen, want;
    for (const auto &e : fs::recursive_directory_iterator(m.path())) {
        struct stat st{};
        if (e.is_regular_file() && stat(e.path().c_str(), &st) == 0)
            seen[fs::relative(e.path(), m.path()).string()] = {orbatest::read_file(e.path()), int64_t(st.st_mtime)};
    }
    for (const SourceFile &f : changed) want[f.path] = {std::string(f.data.begin(), f.data.end()), f.mtime};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

// arcmake --split-size's parts, in the order a glob lists them, mount as
// the source tree.
TEST_F(MountTest, SplitSetMountsAsTheTree) {
    make("set.orba", {"--split-size", "64K"});
    std::vector<fs::path> parts;
    for (const auto &e : fs::directory_iterator(dir_.path()))
        if (e.path().filename().string().rfind("set.", 0) == 0) parts.push_back(e.path());
    std::sort(parts.begin(), parts.end());
    ASSERT_GE(parts.size(), 2u);
    Mount m(parts, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    size_t seen = 0;
    for (const auto &e : fs::recursive_directory_iterator(m.path())) {
        if (!e.is_regular_file()) continue;
        const SourceFile *f = source(fs::relative(e.path(), m.path()).string());
        ASSERT_NE(f, nullptr) << e.path();
        EXPECT_TRUE(read_bytes(e.path()) == f->data) << e.path();
        seen++;
    }
    EXPECT_EQ(seen, files_.size());
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

// What a tree holds, links not followed: path -> "D" for a folder, or a
// file's bytes and modification time.
std::map<std::string, std::string> tree_snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
        out[e.path().lexically_relative(root).string()] =
            S_ISDIR(st.st_mode) ? "D" : orbatest::read_file(e.path()) + "@" + std::to_string(st.st_mtime);
    }
    return out;
}

// Three releases as a base and two signed patches (a file and a folder
// deleted, a folder renamed in letter case, a file deleted and added again
// later, a file renamed in letter case): mounted and extracted the stack is
// the last release's tree, times too, and merged it is the fresh archive.
TEST_F(MountTest, BaseAndTwoPatchesAreTheLastRelease) {
    struct File {
        const char *name;
        const char *data;
        time_t mtime;
    };
    const std::vector<std::vector<File>> releases = {
        {{"a.txt", "a0", 1000}, {"Docs/readme", "r0", 1000}, {"dir/x", "x0", 1000}, {"gone.txt", "g0", 1000},
         {"keep/k", "k0", 1000}},
        {{"a.txt", "a1 longer", 2000}, {"docs/readme", "r0", 1000}, {"gone.txt", "g0", 1000}, {"keep/k", "k0", 1000},
         {"new.txt", "n1", 2000}},
        {{"A.txt", "a1 longer", 2000}, {"DIR/y", "y2", 3000}, {"docs/readme", "r2", 3000}, {"gone.txt", "g2", 3000},
         {"keep/k", "k0", 1000}},
    };
    char key[46];
    orba_z85_encode_key(orbatest::kTestKey.data(), key);
    for (size_t v = 0; v < releases.size(); v++) {
        const fs::path root = dir_ / ("t" + std::to_string(v));
        for (const File &f : releases[v]) {
            fs::create_directories((root / f.name).parent_path());
            orbatest::write_file(root / f.name, std::string(f.data));
            const timeval t[2] = {{f.mtime, 0}, {f.mtime, 0}};
            ASSERT_EQ(utimes((root / f.name).c_str(), t), 0);
        }
    }
    const auto run = [&](const std::string &prog, std::vector<std::string> args) {
        const orbatest::RunResult r = orbatest::run_program(prog, args, dir_.path());
        EXPECT_EQ(r.status, 0) << prog << "\n" << r.out << r.err;
    };
    run("arcmake", {"-q", "-k", key, "-o", "v0.orba", "t0"});
    run("arcmake", {"-q", "-k", key, "--patch-from", "v0.orba", "-o", "p1.orba", "t1"});
    run("arcmerge", {"-k", key, "-o", "v1.orba", "v0.orba", "p1.orba"});
    run("arcmake", {"-q", "-k", key, "--patch-from", "v1.orba", "-o", "p2.orba", "t2"});
    const std::map<std::string, std::string> want = tree_snapshot(dir_ / "t2");

    Mount m({dir_ / "v0.orba", dir_ / "p1.orba", dir_ / "p2.orba"}, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    EXPECT_EQ(tree_snapshot(m.path()), want);
    EXPECT_EQ(m.unmount(), 0) << m.err();

    run("tester", {"-x", "-d", "out", "-i", "v0.orba", "--layer", "p1.orba", "--layer", "p2.orba"});
    EXPECT_EQ(tree_snapshot(dir_ / "out"), want);

    run("arcmerge", {"-k", key, "-o", "merged.orba", "v0.orba", "p1.orba", "p2.orba"});
    run("arcmake", {"-q", "-k", key, "-o", "fresh.orba", "t2"});
    EXPECT_TRUE(orbatest::read_file(dir_ / "merged.orba") == orbatest::read_file(dir_ / "fresh.orba"));
}

// 64 layers: each adds a file and replaces a shared one.
TEST_F(MountTest, SixtyFourLayersMount) {
    std::vector<fs::path> paths;
    for (int l = 0; l < 64; l++) {
        orbatest::WriterPlan plan;
        plan.members = {orbatest::Member("common", orbatest::text_bytes(5000, uint64_t(l))),
                        orbatest::Member("f" + std::to_string(l), {uint8_t(l)})};
        paths.push_back(dir_ / ("l" + std::to_string(l) + ".orba"));
        orbatest::write_file(paths.back(), orbatest::write_archive(plan));
    }
    Mount m(paths, dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.out() << m.err();
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(m.path())) n++;
    EXPECT_EQ(n, 65u);
    EXPECT_TRUE(read_bytes(m.path() / "common") == orbatest::text_bytes(5000, 63));
    EXPECT_TRUE(read_bytes(m.path() / "f17") == Bytes{17});
    EXPECT_EQ(m.unmount(), 0) << m.err();
}

TEST(MountCommandLine, RefusalsBeforeAnythingIsMounted) {
    orbatest::ScratchDir dir("arcmount-cli");
    const std::string usage = "usage: arcmount [options] LAYER... MOUNTPOINT\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 1, "FATAL: no archive and no mount point!\n" + usage},
        {{"a.orba"}, 1, "FATAL: no mount point!\n" + usage},
        {{"a", "b", "c"}, 1, "FATAL: cannot open file \"a\"\n"},   // two layers
        {{"--offset=8", "a", "b", "c"}, 1, "FATAL: --offset takes one archive!\n" + usage},
        {{"--bogus", "a", "b"}, 1, "FATAL: unknown option \"--bogus\"!\n" + usage},
        {{"-x", "a", "b"}, 1, "FATAL: unknown option \"-x\"!\n" + usage},
        {{"a", "b", "-o"}, 1, "FATAL: option \"-o\" requires a value!\n" + usage},
        {{"--cache=0", "a", "b"}, 1, "FATAL: bad --cache value \"0\" (1..128)!\n" + usage},
        {{"--cache=129", "a", "b"}, 1, "FATAL: bad --cache value \"129\" (1..128)!\n" + usage},
        {{"--cache=x", "a", "b"}, 1, "FATAL: bad --cache value \"x\" (1..128)!\n" + usage},
        {{"--cache", "a", "b"}, 1, "FATAL: bad --cache value \"a\" (1..128)!\n" + usage},
        {{"-f=1", "a", "b"}, 1, "FATAL: unknown option \"-f=1\"!\n" + usage},
        {{"--foreground=1", "a", "b"}, 1, "FATAL: option \"--foreground\" doesn't need a value!\n" + usage},
        {{"missing.orba", "b"}, 1, "FATAL: cannot open file \"missing.orba\"\n"},
        {{".", "b"}, 1, "FATAL: cannot open file \".\"\n"},
    };
    for (const auto &c : cases) {
        const orbatest::RunResult r = orbatest::run_program("arcmount", c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args.size();
        EXPECT_EQ(r.err, c.err);
    }
    {
        // A FIFO is refused at once, not waited on for a writer.
        orbatest::FifoGuard fifo(dir / "fifo");
        const orbatest::RunResult r = orbatest::run_program("arcmount", {"fifo", "b"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FATAL: cannot open file \"fifo\"\n");
        EXPECT_FALSE(fifo.had_to_release()) << "arcmount blocked on the FIFO";
    }
    const orbatest::RunResult help = orbatest::run_program("arcmount", {"-h"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    const orbatest::RunResult version = orbatest::run_program("arcmount", {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("arcmount ", 0), 0u);
}

}  // namespace

// An archive made with arcmake -P shows its modes, links and folders (empty
// ones too), and never its metadata member.
TEST_F(MountTest, PreservedTreeShowsModesLinksAndFolders) {
    const fs::path src = dir_ / "ptree";
    orbatest::write_file(src / "run.sh", "#!/bin/sh\n");
    chmod((src / "run.sh").c_str(), 0750);
    orbatest::write_file(src / "d/f.txt", "in d");
    chmod((src / "d").c_str(), 0711);
    fs::create_directories(src / "empty/deeper");
    fs::create_symlink("run.sh", src / "to_file");
    fs::create_symlink("d", src / "to_dir");
    fs::create_symlink("nowhere", src / "dangling");
    fs::create_symlink("../outside", src / "d/escape");
    const orbatest::RunResult r = orbatest::run_program(
        "arcmake", {"-P", "-o", (dir_ / "p.orba").string(), src.string()}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Mount m(dir_ / "p.orba", dir_ / "mnt");
    ASSERT_TRUE(m.mounted()) << m.err();
    const fs::path mp = m.path();
    auto perms = [](const fs::path &p) {
        struct stat st{};
        lstat(p.c_str(), &st);
        return unsigned(st.st_mode & 07777);
    };
    EXPECT_EQ(perms(mp / "run.sh"), 0750u);
    EXPECT_EQ(perms(mp / "d/f.txt"), 0644u);
    EXPECT_EQ(perms(mp / "d"), 0711u);
    EXPECT_TRUE(fs::is_directory(mp / "empty/deeper"));
    EXPECT_TRUE(fs::is_empty(mp / "empty/deeper"));
    for (const auto &[link, target] : {std::pair<const char *, const char *>{"to_file", "run.sh"},
                                       {"to_dir", "d"}, {"dangling", "nowhere"}, {"d/escape", "../outside"}}) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(mp / link))) << link;
        EXPECT_EQ(fs::read_symlink(mp / link).string(), target);
    }
    EXPECT_EQ(orbatest::read_file(mp / "to_dir/f.txt"), "in d");  // followed by the kernel, stored once
    std::vector<std::string> top;
    for (const auto &e : fs::directory_iterator(mp)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"d", "dangling", "empty", "run.sh", "to_dir", "to_file"}));
    EXPECT_FALSE(fs::exists(mp / ".orba"));
    EXPECT_EQ(m.unmount(), 0);
}
