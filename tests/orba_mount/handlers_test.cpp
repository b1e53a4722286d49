// SPDX-License-Identifier: BSD-2-Clause
// The request handlers without a kernel: the tree, attributes, listings,
// extended attributes, refusals and reads, also from several threads at
// once (this file runs under ThreadSanitizer too).
#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "archive_builder.h"
#include "stack_layers.h"
#include "mount_fixture.h"

using namespace mountfx;
using orbatest::Member;

namespace {

// Filled in the order in which the warnings arrive, and tests compare that order too. The
// constructor of Served empties it, so each archive starts with a clean list.
std::vector<std::pair<std::string, std::string>> g_warnings;
void record_warning(const char *name, const char *why) { g_warnings.emplace_back(name, why); }

// Atomic because reads in the concurrent test may report errors from eight threads at once.
std::atomic<int> g_read_errors{0};
std::string g_last_read_error;   // written by single-threaded cases only
void record_read_error(const char *member, uint64_t off, const char *why) {
    // The increment returns the old value, so exactly one caller after a reset sees 0 and writes
    // the string. Later errors are only counted, which means the text kept is that of the first
    // error, in the form "name@offset: reason".
    if (g_read_errors++ == 0)
        g_last_read_error = std::string(member) + "@" + std::to_string(off) + ": " + why;
}

// An archive in a scratch file, opened and served by the handlers.
struct Served {
    orbatest::ScratchDir dir{"arcmount-test"};
    ArchiveFile file;
    std::vector<std::unique_ptr<ArchiveFile>> upper;   // a stack's layers above file
    std::unique_ptr<MountFs> fs;

    // With s.offset, the file holds that many bytes before the archive (and
    // some after it), as an archive appended to a program does.
    explicit Served(const Bytes &archive, Settings s = {}) {
        Bytes bytes(s.offset, 0x7F);
        bytes.insert(bytes.end(), archive.begin(), archive.end());
        if (s.offset) bytes.insert(bytes.end(), 64, 0xEE);
        orbatest::write_file(dir / "a.orba", bytes);
        // An old time, so that any later write changes it (times are coarser
        // than a nanosecond: a rewrite within one tick could keep them).
        const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimes((dir / "a.orba").c_str(), old);
        g_warnings.clear();
        g_read_errors = 0;
        g_last_read_error.clear();
        if (!file.open((dir / "a.orba").string(), s.open_flags, s.offset)) return;
        fs = std::make_unique<MountFs>(file, s, record_warning);
        fs->log_read_error = record_read_error;
        orba_log = serving_log_hook;
    }
    // A stack: layers[0] at the bottom, in files l0.orba, l1.orba, ...
    // named so in s.layers.
    Served(const std::vector<Bytes> &layers, Settings s) {
        g_warnings.clear();
        std::vector<ArchiveFile *> open;
        for (size_t l = 0; l < layers.size(); l++) {
            const std::filesystem::path path = dir / ("l" + std::to_string(l) + ".orba");
            orbatest::write_file(path, layers[l]);
            s.layers.push_back(path.string());
            ArchiveFile *f = &file;
            if (l > 0) f = upper.emplace_back(std::make_unique<ArchiveFile>()).get();
            if (!f->open(path.string(), s.open_flags)) return;
            open.push_back(f);
        }
        fs = std::make_unique<MountFs>(open, s, record_warning);
        fs->log_read_error = record_read_error;
        orba_log = serving_log_hook;
    }
    ~Served() { orba_log = nullptr; }

    // Walks the path one component at a time, as a kernel would: "docs/sub" looks up "docs" in the
    // root and then "sub" in the result. An empty path gives the root. A failed lookup gives 0,
    // which is usable as "not found" because the handlers know no inode 0.
    uint64_t ino(const std::string &path) const {
        uint64_t at = kRootIno;
        for (size_t i = 0; i < path.size();) {
            const size_t end = std::min(path.find('/', i), path.size());
            struct stat st;
            uint64_t next = 0;
            if (fs->lookup(at, path.substr(i, end - i).c_str(), &st, &next) != 0) return 0;
            at = next;
            i = end + 1;
        }
        return at;
    }
    // The callback accepts each entry, so the listing runs to its end. A from other than 0 resumes
    // an earlier listing after that many entries.
    std::vector<std::string> list(uint64_t dir, uint64_t from = 0) const {
        std::vector<std::string> names;
        fs->readdir(dir, from, [&](const DirEntry &e) {
            names.emplace_back(e.name);
            return true;
        });
        return names;
    }
    Bytes read(uint64_t ino, uint64_t off, size_t len, ssize_t *res = nullptr) const {
        // The extra byte gives the handler a real buffer even when len is 0. On an error the
        // result is empty, just as at the end of a file, so callers who need to tell the two apart
        // pass res.
        Bytes b(len + 1);
        const ssize_t n = fs->read(ino, off, len, reinterpret_cast<char *>(b.data()));
        if (res) *res = n;
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
    // An error becomes text such as "<61>", the number of ENODATA on Linux, so values and failures
    // can be checked with the same string comparison.
    std::string xattr(uint64_t ino, const char *name) const {
        char buf[256];
        const ssize_t n = fs->getxattr(ino, name, buf, sizeof buf);
        return n < 0 ? "<" + std::to_string(-n) + ">" : std::string(buf, size_t(n));
    }
};

// What a correct read must return: cut off at the end of the data and empty beyond it. From 150000
// bytes, position 140000 and length 20000 give the last 10000.
Bytes slice(const Bytes &b, uint64_t pos, size_t len) {
    if (pos >= b.size()) return {};
    return Bytes(b.begin() + long(pos), b.begin() + long(std::min<uint64_t>(b.size(), pos + len)));
}

// No directory is listed; docs, docs/sub and bin arise from the paths. The sizes are chosen by
// chunk: 150000 bytes take three, 65537 take two with a single byte in the second, and "empty"
// takes none. readme.txt has to stay first, since tests refer to it as file 0 and to its records
// by position.
std::vector<Member> members() {
    return {Member("docs/readme.txt", orbatest::text_bytes(150000, 1), "docs", 1700000000),
            Member("bin/noise.bin", orbatest::random_bytes(65537, 2), "", 1600000000),
            Member("docs/sub/Notes.TXT", orbatest::text_bytes(10, 3), "", 1750000000),
            Member("empty", {}, "", 1500000000)};
}

TEST(MountHandlers, TreeAttributesAndListings) {
    Served s(orbatest::make_archive(members()).build());
    ASSERT_TRUE(s.fs);
    // Listings in name order (byte order).
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "bin", "docs", "empty"}));
    EXPECT_EQ(s.list(s.ino("docs")), (std::vector<std::string>{".", "..", "readme.txt", "sub"}));
    EXPECT_EQ(s.list(kRootIno, 3), (std::vector<std::string>{"docs", "empty"}));   // resumed
    EXPECT_EQ(s.list(kRootIno, 9), std::vector<std::string>{});

    struct stat st;
    const struct {
        const char *path;
        mode_t mode;
        off_t size;
        time_t mtime;
        nlink_t nlink;
    } cases[] = {
        {"docs/readme.txt", S_IFREG | 0444, 150000, 1700000000, 1},
        {"bin/noise.bin", S_IFREG | 0444, 65537, 1600000000, 1},
        {"empty", S_IFREG | 0444, 0, 1500000000, 1},
        {"docs", S_IFDIR | 0555, 0, 1750000000, 3},     // newest below, one subdirectory
        {"docs/sub", S_IFDIR | 0555, 0, 1750000000, 2},
        {"", S_IFDIR | 0555, 0, 1750000000, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const uint64_t ino = s.ino(c.path);
        ASSERT_NE(ino, 0u);
        ASSERT_EQ(s.fs->getattr(ino, &st), 0);
        EXPECT_EQ(st.st_mode, c.mode);
        EXPECT_EQ(st.st_size, c.size);
        EXPECT_EQ(st.st_mtime, c.mtime);
        EXPECT_EQ(st.st_nlink, c.nlink);
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_ino, ino);
    }
    // st_blocks: the stored chunk records, in 512-byte units.
    orba_handle h = s.file.handle();
    orba_uint stored = 0, total = 0;
    for (orba_uint k = 0; k < 3; k++) {
        ASSERT_EQ(orba_get_file_chunk_size(h, 0, k, &stored, nullptr, nullptr), 0);
        total += stored;
    }
    ASSERT_EQ(s.fs->getattr(s.ino("docs/readme.txt"), &st), 0);
    EXPECT_EQ(st.st_blocks, blkcnt_t((total + 511) / 512));
    EXPECT_LT(total, 150000u);

    uint64_t ino = 0;
    EXPECT_EQ(s.fs->lookup(kRootIno, "nothing", &st, &ino), -ENOENT);
    EXPECT_EQ(s.fs->lookup(s.ino("empty"), "x", &st, &ino), -ENOTDIR);
    EXPECT_EQ(s.fs->lookup(kRootIno, "DOCS", &st, &ino), -ENOENT);   // exact by default
    EXPECT_EQ(s.fs->lookup(999, "docs", &st, &ino), -ENOENT);
    EXPECT_EQ(s.fs->getattr(0, &st), -ENOENT);
    EXPECT_EQ(s.fs->readdir(s.ino("empty"), 0, [](const DirEntry &) { return true; }), -ENOTDIR);
}

TEST(MountHandlers, IgnoreCaseMatchesAnyLetterCase) {
    Settings set;
    set.ignore_case = true;
    std::vector<Member> m = members();
    m.emplace_back("Ärger/Öl", orbatest::text_bytes(5, 9));
    Served s(orbatest::make_archive(m).build(), set);
    ASSERT_TRUE(s.fs);
    // Comparing the inodes shows that both spellings reach the same file, not merely that some
    // file was found.
    EXPECT_EQ(s.ino("DOCS/SUB/notes.txt"), s.ino("docs/sub/Notes.TXT"));
    EXPECT_NE(s.ino("Docs/Readme.Txt"), 0u);
    // Case is also folded outside ASCII, in the directory name and in the file name.
    EXPECT_NE(s.ino("äRGER/öL"), 0u);
    EXPECT_EQ(s.ino("docs/readme.tx"), 0u);
    EXPECT_EQ(s.ino("docs/\xff\xfe"), 0u);   // not UTF-8: matches nothing
    EXPECT_EQ(s.list(s.ino("DOCS")), (std::vector<std::string>{".", "..", "readme.txt", "sub"}));
}

TEST(MountHandlers, PathsThatCannotBeShownAreLeftOutWithAWarning) {
    // The first member to claim a path keeps it. "./c" is cleaned to "c", so the later "c" is
    // dropped. "d//e/./f" becomes d/e/f and makes e a directory, so the file "d/e" has no place.
    // "a" is a file and can contain no "b". The refused "g/../h" does not leave a directory g
    // behind.
    Served s(orbatest::make_archive({Member("a", {1}), Member("a/b", {2}), Member("./c", {3}),
                                     Member("c", {4}), Member("d//e/./f", {5}), Member("g/../h", {6}),
                                     Member("d/e", {7})})
                 .build());
    ASSERT_TRUE(s.fs);
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "a", "c", "d"}));
    EXPECT_EQ(s.read(s.ino("c"), 0, 9), Bytes{3});
    EXPECT_EQ(s.read(s.ino("d/e/f"), 0, 9), Bytes{5});
    EXPECT_EQ(g_warnings, (std::vector<std::pair<std::string, std::string>>{
                              {"a/b", "another member already takes its path"},
                              {"c", "another member already takes its path"},
                              {"g/../h", "its path leaves the archive's root"},
                              {"d/e", "another member already takes its path"}}));
}

// Between a file and a folder of one path, the member first in the archive
// wins, whichever it is; the members it shadows are left out.
TEST(MountHandlers, TheFirstMemberOfAPathWinsOverAFolderOrAFileThere) {
    Served s(orbatest::make_archive({Member("x/y/z", {1}), Member("x/y", {2}), Member("x", {3}),
                                     Member("p", {4}), Member("p/q/r", {5}), Member("p/s", {6}),
                                     Member("m/n", {7}), Member("m/n/o", {8}), Member("m/k", {9})})
                 .build());
    ASSERT_TRUE(s.fs);
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "m", "p", "x"}));
    EXPECT_EQ(s.read(s.ino("x/y/z"), 0, 9), Bytes{1});
    EXPECT_EQ(s.read(s.ino("p"), 0, 9), Bytes{4});
    EXPECT_EQ(s.list(s.ino("m")), (std::vector<std::string>{".", "..", "k", "n"}));
    EXPECT_EQ(s.read(s.ino("m/n"), 0, 9), Bytes{7});
    EXPECT_EQ(g_warnings, (std::vector<std::pair<std::string, std::string>>{
                              {"x/y", "another member already takes its path"},
                              {"x", "another member already takes its path"},
                              {"p/q/r", "another member already takes its path"},
                              {"p/s", "another member already takes its path"},
                              {"m/n/o", "another member already takes its path"}}));
}

// The tree costs what the directory holds: one node per distinct folder and
// per member, not one per path component of every member, and a folder met
// by many paths is one node. Each child's parent and name lead back to it.
TEST(MountHandlers, TheTreeHasOneNodePerFolderAndMember) {
    std::vector<Member> m;
    constexpr int kTops = 300, kDepth = 60;
    for (int t = 0; t < kTops; t++) {
        std::string path = "t" + std::to_string(t);
        for (int d = 1; d < kDepth; d++) path += "/a";
        m.emplace_back(path + "/f", Bytes{}, "", uint64_t(1500000000 + t));
        m.emplace_back("shared/deep/" + std::to_string(t % 7) + "/g" + std::to_string(t), Bytes{});
    }
    Served s(orbatest::make_archive(m).build());
    ASSERT_TRUE(s.fs);
    const Tree &tree = s.fs->tree();
    // root; kTops x (kDepth folders + a file); shared, deep, 7 folders, kTops files
    EXPECT_EQ(tree.size(), 1u + kTops * (kDepth + 1) + 2 + 7 + kTops);
    EXPECT_LE(tree.memory(), tree.size() * 24);
    for (uint64_t ino = 1; ino <= tree.size(); ino++) {
        if (!tree.is_folder(ino)) continue;
        const auto [b, e] = tree.children(ino);
        for (uint64_t c = b; c < e; c++) {
            ASSERT_EQ(tree.parent(c), ino);
            ASSERT_EQ(tree.lookup(ino, tree.name(c)), c);
            if (c > b) {
                ASSERT_LT(std::strcmp(tree.name(c - 1), tree.name(c)), 0);
            }
        }
    }
    struct stat st;
    const uint64_t top = s.ino("t17");
    ASSERT_EQ(s.fs->getattr(top, &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000017);
    EXPECT_EQ(st.st_nlink, 3u);
    EXPECT_NE(s.ino("t299/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/f"), 0u);
    EXPECT_EQ(s.list(s.ino("shared/deep")), (std::vector<std::string>{".", "..", "0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_TRUE(g_warnings.empty());
}

// Memory that runs out while the tree is built: each allocation of the
// build failing in turn leaves an empty tree and no warning, and the build
// after it succeeds.
TEST(MountHandlers, EveryFailedAllocationOfTheBuildIsReported) {
    std::vector<Member> m = members();
    m.emplace_back("g/../h", Bytes{1});
    orbatest::ScratchDir dir("arcmount-test");
    orbatest::write_file(dir / "a.orba", orbatest::make_archive(m).build());
    ArchiveFile file;
    ASSERT_TRUE(file.open((dir / "a.orba").string(), 0));
    static int64_t left;
    tree_allocation_hook = [](size_t) { return left-- > 0; };
    int failures = 0;
    for (int64_t k = 0;; k++) {
        SCOPED_TRACE(k);
        left = k;
        g_warnings.clear();
        MountFs fs(file, Settings{}, record_warning);
        if (fs.built()) {
            EXPECT_EQ(g_warnings.size(), 1u);
            EXPECT_NE(fs.tree().lookup(kRootIno, "docs"), 0u);
            break;
        }
        failures++;
        EXPECT_EQ(fs.tree().size(), 0u);
        EXPECT_TRUE(g_warnings.empty());
        ASSERT_LT(k, 100);
    }
    tree_allocation_hook = nullptr;
    EXPECT_GE(failures, 5);
}

TEST(MountHandlers, ExtendedAttributes) {
    orbatest::MemberOptions opt;
    opt.privkey = orbatest::kTestKey;
    opt.author = "Ann Author";
    opt.title = "The Title";
    opt.comment = "line one\nline two";
    for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK}) {
        Settings set;
        set.open_flags = flags;
        Served s(orbatest::make_archive(members(), opt).build(), set);
        ASSERT_TRUE(s.fs);
        const uint64_t readme = s.ino("docs/readme.txt"), noise = s.ino("bin/noise.bin");
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", orba_get_fcrc32(s.file.handle(), 0));
        EXPECT_EQ(s.xattr(readme, "user.orba.group"), "docs");
        EXPECT_EQ(s.xattr(readme, "user.orba.crc32"), crc);
        struct stat st;
        s.fs->getattr(noise, &st);
        EXPECT_EQ(s.xattr(noise, "user.orba.group"), "<" + std::to_string(ENODATA) + ">");
        // Two raw records: the packed size is their data without the 4-byte
        // CRC-32s, as tester lists it; st_blocks counts the records' bytes.
        EXPECT_EQ(s.xattr(noise, "user.orba.packed_size"), "65537");
        EXPECT_EQ(st.st_blocks, blkcnt_t((65545 + 511) / 512));
        uint8_t key[32];
        char text[46];
        orba_get_pubkey(s.file.handle(), key);
        orba_z85_encode_key(key, text);
        EXPECT_EQ(s.xattr(kRootIno, "user.orba.author"), "Ann Author");
        EXPECT_EQ(s.xattr(kRootIno, "user.orba.title"), "The Title");
        EXPECT_EQ(s.xattr(kRootIno, "user.orba.comment"), "line one\nline two");
        EXPECT_EQ(s.xattr(kRootIno, "user.orba.signer"), text);
        EXPECT_EQ(s.xattr(kRootIno, "user.orba.signature"), flags ? "not checked" : "verified");
        EXPECT_EQ(s.xattr(s.ino("docs"), "user.orba.author"), "<" + std::to_string(ENODATA) + ">");

        char names[512];
        const ssize_t n = s.fs->listxattr(readme, names, sizeof names);
        EXPECT_EQ(std::string(names, size_t(std::max<ssize_t>(n, 0))),
                  std::string("user.orba.group\0user.orba.crc32\0user.orba.packed_size\0", 54));
        EXPECT_EQ(s.fs->listxattr(readme, nullptr, 0), n);
        EXPECT_EQ(s.fs->listxattr(readme, names, 10), -ERANGE);
        EXPECT_EQ(s.fs->getxattr(readme, "user.orba.group", nullptr, 0), 4);
        EXPECT_EQ(s.fs->getxattr(readme, "user.orba.group", names, 3), -ERANGE);
        EXPECT_EQ(s.fs->listxattr(s.ino("docs"), names, sizeof names), 0);
    }
    Served u(orbatest::make_archive(members()).build());
    ASSERT_TRUE(u.fs);
    EXPECT_EQ(u.xattr(kRootIno, "user.orba.signature"), "unsigned");
    EXPECT_EQ(u.xattr(kRootIno, "user.orba.signer"), "<" + std::to_string(ENODATA) + ">");
    EXPECT_EQ(u.xattr(kRootIno, "user.orba.author"), "<" + std::to_string(ENODATA) + ">");
}

TEST(MountHandlers, OpenRefusesEveryWayOfWriting) {
    Served s(orbatest::make_archive(members()).build());
    ASSERT_TRUE(s.fs);
    const uint64_t f = s.ino("empty");
    EXPECT_EQ(s.fs->open(f, O_RDONLY), 0);
    // O_RDONLY | O_TRUNC and O_RDONLY | O_APPEND have read-only access modes, so checking the
    // access mode alone would let them through.
    for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC, O_RDONLY | O_APPEND, O_WRONLY | O_CREAT})
        EXPECT_EQ(s.fs->open(f, flags), -EROFS) << flags;
    EXPECT_EQ(s.fs->open(s.ino("docs"), O_RDONLY), -EISDIR);
    EXPECT_EQ(s.fs->opendir(f), -ENOTDIR);
    EXPECT_EQ(s.fs->opendir(s.ino("docs")), 0);
    struct statvfs sv;
    s.fs->statfs(&sv);
    EXPECT_TRUE(sv.f_flag & ST_RDONLY);
}

TEST(MountHandlers, ReadsAtAnyOffsetAndDamagedChunksGiveEio) {
    const std::vector<Member> m = members();
    orbatest::ArchivePlan plan = orbatest::make_archive(m);
    plan.records[1].crc = 0x1234;   // readme.txt's second chunk
    for (uint32_t flags : {0u, ORBA_OPEN_NO_CRC_CHECKS}) {
        Settings set;
        set.open_flags = flags;
        Served s(plan.build(), set);
        ASSERT_TRUE(s.fs);
        const uint64_t readme = s.ino("docs/readme.txt"), noise = s.ino("bin/noise.bin");
        ssize_t n = 0;
        EXPECT_EQ(s.read(readme, 0, 4096), slice(m[0].data, 0, 4096));
        EXPECT_EQ(s.read(readme, 140000, 20000), slice(m[0].data, 140000, 20000));
        EXPECT_EQ(s.read(readme, 150000, 10, &n), Bytes{});
        EXPECT_EQ(n, 0);
        EXPECT_EQ(s.read(readme, uint64_t(1) << 40, 10, &n), Bytes{});
        const Bytes got = s.read(readme, 65536 + 100, 4096, &n);
        if (flags) {
            EXPECT_EQ(n, 4096);
            EXPECT_EQ(g_read_errors.load(), 0);
            continue;
        }
        EXPECT_EQ(n, -EIO);
        EXPECT_EQ(g_read_errors.load(), 1);
        EXPECT_EQ(g_last_read_error, "docs/readme.txt@65636: read_chunk: corrupted chunk 1 data (crc32)");
        s.read(readme, 60000, 10000, &n);   // spans the damaged chunk
        EXPECT_EQ(n, -EIO);
        s.read(readme, 65536, 100, &n);
        EXPECT_EQ(n, -EIO);
        EXPECT_EQ(g_read_errors.load(), 1);   // one line for the chunk, not one per read
        // The rest stays readable.
        EXPECT_EQ(s.read(readme, 131072, 1000), slice(m[0].data, 131072, 1000));
        EXPECT_EQ(s.read(noise, 65530, 100), slice(m[1].data, 65530, 100));
        EXPECT_EQ(s.read(s.ino("docs"), 0, 10, &n), Bytes{});
        EXPECT_EQ(n, -EISDIR);
    }
}

// An archive file overwritten in place by another archive of the same
// layout (names, sizes, stored chunks, the same keystream key: a second
// unsigned archive of the same member list) would pass every chunk check:
// its identity changed, so reads fail with EIO, cached chunks too, with
// one logged line.
// --offset N: an archive inside a larger file serves as on its own.
TEST(MountHandlers, AnArchiveAtAnOffsetInsideALargerFile) {
    const std::vector<Member> m = members();
    orbatest::MemberOptions signedBy;
    signedBy.privkey = orbatest::kTestKey;
    const Bytes archive = orbatest::make_archive(m, signedBy).build();
    for (uint64_t offset : {uint64_t(1), uint64_t(4096)}) {
        SCOPED_TRACE(offset);
        Settings set;
        set.offset = offset;
        Served s(archive, set);
        ASSERT_TRUE(s.fs);
        EXPECT_EQ(orba_is_authenticated(s.file.handle()), 1);
        EXPECT_EQ(s.read(s.ino("docs/readme.txt"), 70000, 5000), slice(m[0].data, 70000, 5000));
        EXPECT_EQ(s.read(s.ino("bin/noise.bin"), 0, 70000), m[1].data);
        EXPECT_EQ(g_read_errors.load(), 0);
    }
}

TEST(MountHandlers, AnArchiveFileChangedInPlaceServesNothing) {
    std::vector<Member> first, second;
    for (int i = 0; i < 3; i++) {
        first.emplace_back("m" + std::to_string(i), orbatest::random_bytes(150000, uint64_t(i)));
        second.emplace_back("m" + std::to_string(i), orbatest::random_bytes(150000, uint64_t(i + 7)));
    }
    orbatest::MemberOptions raw;
    raw.pack = false;
    const Bytes a = orbatest::make_archive(first, raw).build(), b = orbatest::make_archive(second, raw).build();
    ASSERT_EQ(a.size(), b.size());
    Served s(a);
    ASSERT_TRUE(s.fs);
    const uint64_t m0 = s.ino("m0"), m1 = s.ino("m1");
    EXPECT_EQ(s.read(m0, 0, 1000), slice(first[0].data, 0, 1000));   // now cached
    {
        const int fd = ::open((s.dir / "a.orba").c_str(), O_WRONLY | O_TRUNC);   // as cp does
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size()));
        ::close(fd);
    }
    ssize_t n = 0;
    for (uint64_t ino : {m1, m0, m1}) {
        s.read(ino, 70000, 1000, &n);
        EXPECT_EQ(n, -EIO);
    }
    s.read(m0, 0, 1000, &n);
    EXPECT_EQ(n, -EIO);
    EXPECT_EQ(g_read_errors.load(), 1);
    EXPECT_EQ(g_last_read_error, "m1@70000: the archive file changed since it was mounted");
}

// Eight threads read random ranges of every member through the handlers at
// once, each check against the source.
TEST(MountHandlers, ConcurrentReadersNeverSeeAnotherReadsBytes) {
    std::vector<Member> m;
    // Odd members are random data and even ones text, each from its own seed, so bytes that came
    // from another member would differ from the expected ones.
    for (int i = 0; i < 16; i++)
        m.emplace_back("d" + std::to_string(i % 3) + "/m" + std::to_string(i),
                       i % 2 ? orbatest::random_bytes(70000 + size_t(i) * 7000, uint64_t(i))
                             : orbatest::text_bytes(200000 + size_t(i) * 1000, uint64_t(i)));
    Settings set;
    set.cache = 2;
    Served s(orbatest::make_archive(m).build(), set);
    ASSERT_TRUE(s.fs);
    std::vector<uint64_t> inos;
    for (const Member &x : m) inos.push_back(s.ino(x.name));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // t is captured by value because the loop changes it while the threads run. Everything
        // else is shared by reference and must live until the joins below.
        threads.emplace_back([&, t] {
            // A separate seed for each thread gives the same requests on every run; only the
            // interleaving changes. File, offset and length are taken from higher bits, since the
            // low bits of such a generator repeat after a short period.
            uint64_t seed = uint64_t(t) * 7919 + 1;
            std::vector<char> buf(131072);
            for (int i = 0; i < 150; i++) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                const size_t f = (seed >> 33) % m.size();
                // The offset is inside the file and the length is from 1 to 131072, so each read
                // expects at least one byte. A long read that starts inside a chunk can touch
                // three chunks, and slice shortens the expected bytes at the end of the file.
                const uint64_t off = (seed >> 13) % m[f].data.size();
                const size_t len = 1 + (seed >> 40) % buf.size();
                const ssize_t n = s.fs->read(inos[f], off, len, buf.data());
                const Bytes want = slice(m[f].data, off, len);
                // The count is compared first, so the buffer is examined only when that many bytes
                // were returned; it still contains data from the previous round.
                if (n != ssize_t(want.size()) || std::memcmp(buf.data(), want.data(), want.size()) != 0)
                    bad++;
            }
        });
    }
    // The joins must come before the counters are read and before the buffers, inodes and handlers
    // that the threads use go out of scope.
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(g_read_errors.load(), 0);
}

}  // namespace

namespace {

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A hand-written metadata member: modes, an empty folder below a member's
// folder, links; a member in the reserved folder that is not the metadata;
// and a folder entry that collides with a file.
TEST(MountHandlers, MetadataGivesModesLinksAndEmptyFolders) {
    const std::string meta =
        "orba-meta 1\nD 0700 d\nF 0750 d/run\nD 0755 d/empty/deeper\nL 0777 d/up\t../top\n"
        "L 0777 ln\td/run\nF 0600 top\nD 0755 top\n";
    Served s(orbatest::make_archive({Member(".orba/meta", text_bytes(meta)), Member(".orba/deleted", {1}),
                                     Member("d/run", {2}), Member("top", {3})})
                 .build());
    ASSERT_TRUE(s.fs && s.fs->built());
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "d", "ln", "top"}));
    EXPECT_EQ(s.list(s.ino("d")), (std::vector<std::string>{".", "..", "empty", "run", "up"}));
    EXPECT_EQ(s.list(s.ino("d/empty/deeper")), (std::vector<std::string>{".", ".."}));
    struct stat st{};
    ASSERT_EQ(s.fs->getattr(s.ino("d"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFDIR | 0700));
    ASSERT_EQ(s.fs->getattr(s.ino("d/empty"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFDIR | 0555));  // no entry of its own
    ASSERT_EQ(s.fs->getattr(s.ino("d/run"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0750));
    ASSERT_EQ(s.fs->getattr(s.ino("top"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0600));  // the member wins over the folder entry
    ASSERT_EQ(s.fs->getattr(s.ino("ln"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFLNK | 0777));
    EXPECT_EQ(st.st_size, 5);
    std::string target;
    EXPECT_EQ(s.fs->readlink(s.ino("d/up"), target), 0);
    EXPECT_EQ(target, "../top");
    EXPECT_EQ(s.fs->readlink(s.ino("top"), target), -EINVAL);
    EXPECT_EQ(s.fs->open(s.ino("ln"), O_RDONLY), -ELOOP);
    EXPECT_EQ(s.read(s.ino("d/run"), 0, 10), Bytes{2});
    EXPECT_EQ(s.ino(".orba"), 0u);
    // The folder entry that lost to a member is warned; the reserved members are not.
    EXPECT_EQ(g_warnings, (std::vector<std::pair<std::string, std::string>>{
                              {"top", "another member already takes its path"}}));
}

// Metadata that is no metadata: the archive is shown as a plain one.
TEST(MountHandlers, MalformedMetadataIsIgnored) {
    Served s(orbatest::make_archive({Member(".orba/meta", text_bytes("orba-meta 1\nL 0777 x\n")),
                                     Member("a", {1})})
                 .build());
    ASSERT_TRUE(s.fs && s.fs->built());
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "a"}));
    struct stat st{};
    ASSERT_EQ(s.fs->getattr(s.ino("a"), &st), 0);
    EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0444));
}

// A base and two patches with deletion lists: the mount shows what the
// stack leaves visible, each file served by its own layer (which the
// user.orba.layer attribute names), folders merged, every -P mode from the
// highest layer whose metadata names the path (a patch without metadata
// keeps its base's).
TEST(MountHandlers, StackedLayersShowTheFinalTree) {
    Served s(orbatest::patched_stack(), Settings{});
    ASSERT_TRUE(s.fs && s.fs->built());
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "a.txt", "dir", "docs", "gone.txt", "keep"}));
    EXPECT_EQ(s.list(s.ino("keep")), (std::vector<std::string>{".", "..", "mid", "old"}));
    EXPECT_EQ(s.list(s.ino("docs")), (std::vector<std::string>{".", "..", "README.md"}));
    for (const auto &[path, f] : orbatest::patched_stack_tree()) {
        SCOPED_TRACE(path);
        const uint64_t ino = s.ino(path);
        ASSERT_NE(ino, 0u);
        EXPECT_EQ(s.read(ino, 0, 100), text_bytes(f.data));
        EXPECT_EQ(s.xattr(ino, "user.orba.layer"), (s.dir / ("l" + std::to_string(f.layer) + ".orba")).string());
        struct stat st{};
        ASSERT_EQ(s.fs->getattr(ino, &st), 0);
        // Only the base's metadata names modes: a.txt keeps its mode in layer 1.
        EXPECT_EQ(st.st_mode, S_IFREG | (path == "keep/old" ? 0640 : path == "a.txt" ? 0600 : 0444));
        EXPECT_EQ(uint64_t(st.st_mtime), f.mtime);
    }
    EXPECT_EQ(s.ino("new.txt"), 0u);
    EXPECT_EQ(s.ino("Docs/Readme.md"), 0u);
    EXPECT_EQ(s.ino(".orba"), 0u);
    EXPECT_EQ(s.xattr(s.ino("keep"), "user.orba.layer"), "<" + std::to_string(ENODATA) + ">");
    EXPECT_TRUE(g_warnings.empty());   // what the stack hides is no warning
}

// -P metadata through a stack: the mount shows exactly the tree tester
// --layer extracts (tests/orba_test/layers_test.cpp checks the same tree).
TEST(MountHandlers, StackedMetadataFollowsTheStack) {
    Served s(orbatest::metadata_stack(), Settings{});
    ASSERT_TRUE(s.fs && s.fs->built());
    std::map<std::string, orbatest::StackNode> seen;
    std::vector<std::pair<std::string, uint64_t>> todo = {{"", kRootIno}};
    while (!todo.empty()) {
        const auto [dir, ino] = todo.back();
        todo.pop_back();
        for (const std::string &name : s.list(ino)) {
            if (name == "." || name == "..") continue;
            const std::string path = dir.empty() ? name : dir + "/" + name;
            const uint64_t at = s.ino(path);
            struct stat st{};
            ASSERT_EQ(s.fs->getattr(at, &st), 0) << path;
            std::string data;
            char kind = 'F';
            if (S_ISDIR(st.st_mode)) {
                kind = 'D';
                todo.emplace_back(path, at);
            } else if (S_ISLNK(st.st_mode)) {
                kind = 'L';
                ASSERT_EQ(s.fs->readlink(at, data), 0);
            } else {
                const Bytes b = s.read(at, 0, 100);
                data.assign(b.begin(), b.end());
            }
            seen[path] = {kind, int(st.st_mode & 07777), data};
        }
    }
    std::map<std::string, orbatest::StackNode> want = orbatest::metadata_stack_tree();
    for (auto &[path, n] : want)
        if (n.mode < 0) n.mode = n.kind == 'D' ? 0555 : n.kind == 'L' ? 0777 : 0444;
    ASSERT_EQ(seen.size(), want.size());
    for (const auto &[path, n] : want) {
        SCOPED_TRACE(path);
        ASSERT_EQ(seen.count(path), 1u);
        EXPECT_EQ(seen[path].kind, n.kind);
        EXPECT_EQ(seen[path].mode, n.mode);
        EXPECT_EQ(seen[path].data, n.data);
    }
    EXPECT_TRUE(g_warnings.empty());
}

// Folders of several layers merge whatever their letter case, under the
// spelling of the highest layer's members below them.
TEST(MountHandlers, FoldersOfLayersMergeInAnyLetterCase) {
    Served s({orbatest::make_archive({Member("Docs/a", text_bytes("a")), Member("Docs/Sub/x", text_bytes("x"))}).build(),
              orbatest::make_archive({Member("docs/b", text_bytes("b")), Member("docs/SUB/y", text_bytes("y"))}).build()},
             Settings{});
    ASSERT_TRUE(s.fs && s.fs->built());
    EXPECT_EQ(s.list(kRootIno), (std::vector<std::string>{".", "..", "docs"}));
    EXPECT_EQ(s.list(s.ino("docs")), (std::vector<std::string>{".", "..", "SUB", "a", "b"}));
    EXPECT_EQ(s.list(s.ino("docs/SUB")), (std::vector<std::string>{".", "..", "x", "y"}));
    EXPECT_EQ(s.read(s.ino("docs/SUB/x"), 0, 10), text_bytes("x"));
    EXPECT_EQ(s.xattr(s.ino("docs/a"), "user.orba.layer"), (s.dir / "l0.orba").string());
    EXPECT_TRUE(g_warnings.empty());
}

// A single archive has no layer attribute; a deletion list that is not one
// (its last line unended)
// refuses the stack (the mount names the layer).
TEST(MountHandlers, LayerAttributeAndRefusedDeletionList) {
    {
        Served one({orbatest::make_archive({Member("a", {1})}).build()}, Settings{});
        ASSERT_TRUE(one.fs && one.fs->built());
        EXPECT_EQ(one.xattr(one.ino("a"), "user.orba.layer"), "<" + std::to_string(ENODATA) + ">");
    }
    Served bad({orbatest::make_archive({Member("a", {1})}).build(),
                orbatest::make_archive({Member(".orba/deleted", text_bytes("a\nb"))}).build()},
               Settings{});
    ASSERT_TRUE(bad.fs);
    EXPECT_EQ(bad.fs->refused_layer(), 1);
    EXPECT_FALSE(bad.fs->built());
}

// 64 layers, each adding a file and replacing a shared one, read from
// several threads at once.
TEST(MountHandlers, SixtyFourLayers) {
    std::vector<Bytes> layers;
    for (int l = 0; l < 64; l++)
        layers.push_back(orbatest::make_archive({Member("common", orbatest::text_bytes(70000, uint64_t(l))),
                                                 Member("f" + std::to_string(l), text_bytes(std::to_string(l)))})
                             .build());
    Served s(layers, Settings{});
    ASSERT_TRUE(s.fs && s.fs->built());
    EXPECT_EQ(s.list(kRootIno).size(), 2u + 65u);
    const uint64_t common = s.ino("common");
    const Bytes want = orbatest::text_bytes(70000, 63);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int l = t; l < 64; l += 4)
                if (s.read(s.ino("f" + std::to_string(l)), 0, 10) != text_bytes(std::to_string(l))) bad++;
            if (s.read(common, 0, 70000) != want) bad++;
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
