// SPDX-License-Identifier: BSD-2-Clause
// arcmake --patch-from: a base and a patch of a changed tree (files changed,
// added first and last, removed, renamed in letter case, one changed but
// keeping its size and time) stacked by tester and merged by arcmerge into
// the final tree; an unchanged tree's patch; and the runs refused before
// anything is written.
#include <sys/stat.h>

#include <map>
#include <set>

#include "arcmake_fixture.h"
#include "test_keys.h"

namespace {

namespace fs = std::filesystem;
using arcfx::make_bytes;
using arcfx::read_file;
using arcfx::run_arcmake;
using arcfx::run_prog;
using arcfx::RunOptions;
using arcfx::RunResult;
using arcfx::write_file;

constexpr time_t kOld = 1500000000;

std::string key_text(const orbatest::Key32 &k) {
    char out[46];
    return orbawr_z85_encode_key(k.data(), out);
}

struct File {
    std::string name;
    std::string data;
};

const std::vector<File> kBase = {
    {"a/big.bin", make_bytes(150000, 1, false)}, {"a/x.txt", make_bytes(70000, 2, true)},
    {"b/same.txt", make_bytes(5000, 3, true)},   {"gone.txt", make_bytes(300, 4, true)},
    {"m/keep.txt", make_bytes(9000, 5, true)},   {"top.txt", make_bytes(20, 6, true)},
};
// b/same.txt keeps its size and time: only --checksum sees the change.
const std::vector<File> kFinal = {
    {"0first", make_bytes(1000, 7, true)},     {"a/big.bin", kBase[0].data},
    {"a/x.txt", make_bytes(80000, 8, true)},   {"b/same.txt", make_bytes(5000, 9, true)},
    {"m/keep.txt", kBase[4].data},             {"Top.txt", make_bytes(20, 6, true)},
    {"zz/last", make_bytes(4000, 10, false)},
};

void write_tree(const fs::path &dir, const std::vector<File> &files) {
    fs::remove_all(dir);
    for (const File &f : files) {
        fs::create_directories((dir / f.name).parent_path());
        write_file(dir / f.name, f.data);
        arcfx::set_mtime(dir / f.name, kOld);
    }
}

// The names of an archive's members in order and its deletion list.
struct Listing {
    std::vector<std::string> names;
    std::string deleted;
};

Listing listing(const fs::path &p) {
    Listing l;
    orba_handle wad = orba_open_path(p.c_str(), 0, nullptr, nullptr);
    EXPECT_NE(wad, nullptr) << p;
    if (wad == nullptr) return l;
    for (orba_uint i = 0; i < orba_get_archive_file_count(wad); i++) {
        const std::string name = orba_get_file_name(wad, i);
        if (name != ".orba/deleted") {
            l.names.push_back(name);
            continue;
        }
        const orba_fd fd = orba_fopen(wad, i);
        l.deleted.resize(size_t(orba_get_file_size(wad, i)));
        EXPECT_EQ(orba_read(wad, fd, l.deleted.data(), int32_t(l.deleted.size())), int32_t(l.deleted.size()));
        orba_fclose(wad, fd);
    }
    orba_close_archive(&wad);
    return l;
}

struct Patch : ::testing::Test {
    arcfx::ScratchDir dir;
    const std::string key = key_text(orbatest::kTestKey);
    fs::path at(const std::string &name) const { return dir.path() / name; }
    RunResult make(std::vector<std::string> args, const RunOptions &opt = {}) const {
        args.insert(args.begin(), "-q");
        return run_arcmake(args, dir.path(), opt);
    }
    // tester's extraction of base with the layers over it equals files.
    void expect_stack_gives(const std::vector<std::string> &layers, const std::vector<File> &files) {
        fs::remove_all(at("out"));
        std::vector<std::string> args = {"-x", "-d", "out", "-i", "base.orba"};
        for (const std::string &l : layers) args.insert(args.end(), {"--layer", l});
        const RunResult r = run_prog("tester", args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::set<std::string> want;
        for (const File &f : files) {
            want.insert(f.name);
            EXPECT_EQ(read_file(at("out") / f.name), f.data) << f.name;
        }
        std::set<std::string> got;
        for (const auto &e : fs::recursive_directory_iterator(at("out")))
            if (e.is_regular_file()) got.insert(fs::relative(e.path(), at("out")).string());
        EXPECT_EQ(got, want);
    }
};

TEST_F(Patch, StackAndMergeGiveTheFinalTree) {
    write_tree(at("base"), kBase);
    write_tree(at("final"), kFinal);
    RunResult r = make({"-k", key, "-o", "base.orba", "base"});
    ASSERT_EQ(r.status, 0) << r.err;

    // By times: the file that kept its size and time is not seen.
    r = make({"-k", key, "--patch-from", "base.orba", "-o", "p.orba", "final"});
    ASSERT_EQ(r.status, 0) << r.err;
    Listing l = listing(at("p.orba"));
    EXPECT_EQ(l.names, (std::vector<std::string>{"0first", "a/x.txt", "Top.txt", "zz/last"}));
    EXPECT_EQ(l.deleted, "gone.txt\ntop.txt\n");

    // By contents, and so under SOURCE_DATE_EPOCH without --checksum.
    const RunOptions epoch{.env = {{"SOURCE_DATE_EPOCH", "1600000000"}}};
    for (const bool by_epoch : {false, true}) {
        SCOPED_TRACE(by_epoch ? "SOURCE_DATE_EPOCH" : "--checksum");
        r = by_epoch ? make({"-k", key, "--patch-from", "base.orba", "-o", "p.orba", "final"}, epoch)
                     : make({"-k", key, "--checksum", "--patch-from", "base.orba", "-o", "p.orba", "final"});
        ASSERT_EQ(r.status, 0) << r.err;
        l = listing(at("p.orba"));
        EXPECT_EQ(l.names, (std::vector<std::string>{"0first", "a/x.txt", "b/same.txt", "Top.txt", "zz/last"}));
        EXPECT_EQ(l.deleted, "gone.txt\ntop.txt\n");
    }
    r = make({"-k", key, "--checksum", "--patch-from", "base.orba", "-o", "p.orba", "final"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_prog("tester", {"-t", "-i", "p.orba"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_stack_gives({"p.orba"}, kFinal);

    // The merge is the bytes arcmake makes of the final tree.
    r = run_prog("arcmerge", {"-o", "merged.orba", "-k", key, "base.orba", "p.orba"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = make({"-k", key, "-o", "fresh.orba", "final"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("merged.orba")), read_file(at("fresh.orba")));

    // A patch of the final tree over that patch: nothing changed, an empty
    // deletion list, and the stack and merge as before.
    r = make({"-k", key, "--checksum", "--patch-from", "fresh.orba", "-o", "none.orba", "final"});
    ASSERT_EQ(r.status, 0) << r.err;
    l = listing(at("none.orba"));
    EXPECT_TRUE(l.names.empty());
    EXPECT_EQ(l.deleted, "");
    r = run_prog("tester", {"-t", "-i", "none.orba"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_stack_gives({"p.orba", "none.orba"}, kFinal);
    r = run_prog("arcmerge", {"-o", "merged.orba", "-k", key, "base.orba", "p.orba", "none.orba"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("merged.orba")), read_file(at("fresh.orba")));
}

// -P: the metadata member goes into the patch whole when it differs, and
// only then.
TEST_F(Patch, MetadataMemberOnlyWhenItDiffers) {
    write_tree(at("base"), kBase);
    const RunOptions epoch{.env = {{"SOURCE_DATE_EPOCH", "1600000000"}}};
    ASSERT_EQ(make({"-P", "-o", "base.orba", "base"}, epoch).status, 0);
    RunResult r = make({"-P", "--patch-from", "base.orba", "-o", "p.orba", "base"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(listing(at("p.orba")).names.empty());
    fs::permissions(at("base") / "a/x.txt", fs::perms::owner_read | fs::perms::owner_write);
    r = make({"-P", "--patch-from", "base.orba", "-o", "p.orba", "base"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(at("p.orba")).names, std::vector<std::string>{".orba/meta"});
}

// What a folder holds, links not followed: path -> kind, mode, bytes or
// target, and the time of files.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
        std::string v = std::to_string(st.st_mode & 0170777) + " ";
        if (S_ISREG(st.st_mode)) v += read_file(e.path()) + " " + std::to_string(st.st_mtime);
        if (S_ISLNK(st.st_mode)) v += fs::read_symlink(e.path()).string();
        out[e.path().lexically_relative(root).string()] = v;
    }
    return out;
}

// -P links, folders and modes through a patch: the deletion list names the
// older archive's links and folders the new tree lacks, and the stack
// extracts what a fresh -P archive of the new tree extracts.
TEST_F(Patch, MetadataPathsFollowThePatch) {
    write_tree(at("base"), kBase);
    fs::create_directories(at("base") / "empty");
    fs::create_directories(at("base") / "gone_dir/sub");
    fs::create_symlink("top.txt", at("base") / "ln");
    fs::create_symlink("../a/x.txt", at("base") / "m/rel");
    ASSERT_EQ(make({"-P", "-o", "base.orba", "base"}).status, 0);
    fs::rename(at("base"), at("final"));
    fs::remove_all(at("final") / "gone_dir");
    fs::remove(at("final") / "ln");
    fs::create_symlink("a/big.bin", at("final") / "new_ln");
    fs::permissions(at("final") / "m/keep.txt", fs::perms::owner_all);   // a mode only
    fs::permissions(at("final") / "empty", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_file(at("final") / "a/x.txt", make_bytes(100, 11, true));
    arcfx::set_mtime(at("final") / "a/x.txt", kOld + 1);
    RunResult r = make({"-P", "--patch-from", "base.orba", "-o", "p.orba", "final"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Listing l = listing(at("p.orba"));
    EXPECT_EQ(l.names, (std::vector<std::string>{".orba/meta", "a/x.txt"}));
    EXPECT_EQ(l.deleted, "gone_dir\ngone_dir/sub\nln\n");
    ASSERT_EQ(make({"-P", "-o", "fresh.orba", "final"}).status, 0);
    r = run_prog("tester", {"-x", "-d", "want", "-i", "fresh.orba"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_prog("tester", {"-x", "-d", "got", "-i", "base.orba", "--layer", "p.orba"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(snapshot(at("got")), snapshot(at("want")));
    // arcmerge keeps refusing -P layers rather than drop their metadata.
    r = run_prog("arcmerge", {"-o", "merged.orba", "base.orba", "p.orba"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(at("merged.orba")));
}

// Flips one byte of the file at offset.
void flip(const fs::path &p, size_t offset) {
    std::string b = read_file(p);
    b[offset] = char(b[offset] ^ 0x40);
    write_file(p, b);
}

TEST_F(Patch, RefusedRunsWriteNothing) {
    write_tree(at("base"), kBase);
    write_tree(at("final"), kFinal);
    const std::string other = key_text(orbatest::kRfc8032Key);
    struct Case {
        const char *what;
        std::vector<std::string> base_args;  // how base.orba is made
        std::vector<std::string> args;
        const char *message;  // in stderr
        bool damage;          // a byte inside a/big.bin's chunk flipped
    };
    const std::vector<Case> cases = {
        {"damaged signed base", {"-k", key}, {"--patch-from", "base.orba", "-o", "out.orba", "final"},
         "FATAL: cannot open \"--patch-from\" archive \"base.orba\"", true},
        {"damaged unsigned base", {}, {"--patch-from", "base.orba", "-o", "out.orba", "final"},
         "FATAL: \"--patch-from\" archive \"base.orba\": member \"a/big.bin\" is damaged", true},
        {"other signer", {"-k", other}, {"-k", key, "--patch-from", "base.orba", "-o", "out.orba", "final"},
         "FATAL: \"--patch-from\" archive \"base.orba\" is signed by another key", false},
        {"missing base", {}, {"--patch-from", "none.orba", "-o", "out.orba", "final"},
         "FATAL: cannot open \"--patch-from\" archive \"none.orba\"", false},
        {"empty value", {}, {"--patch-from", "", "-o", "out.orba", "final"}, "FATAL: empty \"--patch-from\" argument",
         false},
        {"twice", {}, {"--patch-from", "base.orba", "--patch-from", "base.orba", "-o", "out.orba", "final"},
         "FATAL: duplicate \"--patch-from\"", false},
        {"--checksum alone", {}, {"--checksum", "-o", "out.orba", "final"},
         "FATAL: \"--checksum\" without \"--patch-from\"", false},
        {"output is the base", {}, {"--patch-from", "base.orba", "-o", "base.orba", "final"},
         "FATAL: output file is also the input file \"base.orba\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> base_args = c.base_args;
        base_args.insert(base_args.end(), {"-o", "base.orba", "base"});
        RunResult r = make(base_args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.damage) flip(at("base.orba"), 2000);
        write_file(at("out.orba"), std::string("previous"));
        const std::string base_before = read_file(at("base.orba"));
        r = run_arcmake(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file(at("out.orba")), "previous");
        EXPECT_EQ(read_file(at("base.orba")), base_before);
        EXPECT_TRUE(arcfx::dot_entries(dir.path()).empty());
    }
}

}  // namespace
