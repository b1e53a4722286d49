// SPDX-License-Identifier: BSD-2-Clause
// Which files a run packs and under which names: the directory scan, the
// list file, prefixes, the sort order and the files that are never packed.
#include <unistd.h>

#include "file_list.h"
#include "packer.h"
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;
using Names = std::vector<std::string>;

// Packs args in a scratch directory and returns the member names.
Names packed_names(const ScratchDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", "out.orba"});
    const RunResult r = run_arcmake(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const ArchiveContents c = read_archive(dir / "out.orba");
    EXPECT_TRUE(c.opened);
    return member_names(c);
}

TEST(Scan, OrderAndPrefixes) {
    ScratchDir dir;
    write_file(dir / "src/b.txt", "b");
    write_file(dir / "src/A.txt", "A");
    write_file(dir / "src/c/d.txt", "d");
    write_file(dir / "src/c/E/f.txt", "f");
    write_file(dir / "src/c_x", "underscore sorts after the slash of c/");
    struct {
        std::vector<std::string> args;
        Names names;
    } cases[] = {
        {{"src"}, {"A.txt", "b.txt", "c/d.txt", "c/E/f.txt", "c_x"}},
        {{"src/"}, {"A.txt", "b.txt", "c/d.txt", "c/E/f.txt", "c_x"}},
        {{"-p", "pkg", "src"}, {"pkg/A.txt", "pkg/b.txt", "pkg/c/d.txt", "pkg/c/E/f.txt", "pkg/c_x"}},
        {{"-p", "./pkg/sub", "src/c"}, {"pkg/sub/d.txt", "pkg/sub/E/f.txt"}},
        {{"-p", "\\\\pkg", "src/c/E"}, {"pkg/f.txt"}},
        {{"-p", ".", "src/c"}, {"d.txt", "E/f.txt"}},
        {{"--prefix=./", "src/c/E"}, {"f.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(packed_names(dir, c.args), c.names);
    }
}

// Names beginning with "." are never packed, at any depth; nor is the
// archive being replaced when it lies inside the tree.
TEST(Scan, DotEntriesAndTheOutputItselfAreSkipped) {
    ScratchDir dir;
    write_file(dir / "src/keep.txt", "k");
    write_file(dir / "src/.hidden", "h");
    write_file(dir / "src/.git/config", "g");
    write_file(dir / "src/sub/.env", "e");
    write_file(dir / "src/sub/x.", "dot at the end is fine");
    const RunResult first = run_arcmake({"-o", "src/out.orba", "src"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(member_names(read_archive(dir / "src/out.orba")), (Names{"keep.txt", "sub/x."}));

    // Second run over the same tree: the previous archive is in the tree now.
    const RunResult second = run_arcmake({"-o", "src/out.orba", "src"}, dir.path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(member_names(read_archive(dir / "src/out.orba")), (Names{"keep.txt", "sub/x."}));
}

TEST(Scan, LinksAreFollowedButNeverLoop) {
    ScratchDir dir;
    write_file(dir / "data/real.txt", "real");
    write_file(dir / "src/a/file.txt", "file");
    fs::create_symlink("../data/real.txt", dir / "src/link.txt");
    fs::create_symlink("..", dir / "src/a/up");          // back to src
    fs::create_symlink(dir / "src", dir / "src/a/root");  // back to src, absolute
    fs::create_symlink("../../data", dir / "src/a/data");  // outside the tree
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const ArchiveContents c = read_archive(dir / "out.orba");
    EXPECT_EQ(member_names(c), (Names{"a/data/real.txt", "a/file.txt", "link.txt"}));
    ASSERT_EQ(c.members.size(), 3u);
    EXPECT_EQ(c.members[2].data, "real");
}

TEST(Scan, ListFiles) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/B.txt", "B");
    write_file(dir / "src/sub/c.txt", "c");
    write_file(dir / "top.txt", "t");
    const std::string name252(252, 'n');
    struct {
        const char *label;
        std::string list;
        std::vector<std::string> args;
        Names names;
    } cases[] = {
        {"comments, blank lines, a directory", "# files\n\nsrc/a.txt\nsrc\n#src/B.txt\nsrc/sub/c.txt\n",
         {}, {"src/a.txt", "src/sub/c.txt"}},
        // Sorted by the lines as written ("./" before "/"); the writer then
        // drops the leading parts from the names.
        {"sorted, leading parts cleaned", "top.txt\n/src/a.txt\n./src/B.txt\n", {},
         {"src/B.txt", "src/a.txt", "top.txt"}},
        {"backslashes", "src\\sub\\c.txt\n", {}, {"src/sub/c.txt"}},
        {"prefix", "src/a.txt\n", {"-p", "pkg"}, {"pkg/src/a.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "files.lst", c.list);
        std::vector<std::string> args = c.args;
        args.push_back("@files.lst");
        EXPECT_EQ(packed_names(dir, args), c.names);
    }

    // Prefix plus line of exactly 255 is not overlong (the "/" is not
    // counted); the missing file is reported and skipped.
    write_file(dir / "files.lst", "src/a.txt\n" + name252 + "\n");
    const RunResult r = run_arcmake({"-o", "out.orba", "-p", "pfx", "@files.lst"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "SHIT: " + name252 + "\n");

    // "@" alone is a directory named "@".
    write_file(dir / "@/at.txt", "@");
    EXPECT_EQ(packed_names(dir, {"@"}), Names{"at.txt"});
}

TEST(Sort, MemberNameOrder) {
    using arcmake::compare_member_names;
    struct {
        const char *a, *b;
        int cmp;
    } cases[] = {
        {"A", "a", 0},          {"abc", "ABD", -1},  {"ab", "abc", -1},   {"", "a", -1},
        {"Z", "_", 1},         {"z", "_", 1},       {"a/b", "a_b", -1},  {"a\xC3\xA9", "a\xC3\x89", 1},
        {"\xC3\x89", "z", 1},   {"B", "a", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compare_member_names(c.a, c.b), c.cmp) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_member_names(c.b, c.a), -c.cmp) << c.b << " vs " << c.a;
    }
}

TEST(Sort, EqualNamesKeepDiscoveryOrder) {
    std::vector<arcmake::FileNode> nodes;
    const char *names[] = {"b", "B", "a", "c", "b", "A"};
    for (int i = 0; i < 6; i++) nodes.push_back({std::to_string(i), names[i], i});
    arcmake::sort_file_list(nodes);
    std::string order;
    for (const auto &n : nodes) order += n.disk_path;
    EXPECT_EQ(order, "250143");
}

TEST(Display, LongTextsShowTheirEnd) {
    const std::string s63(63, 'x');
    EXPECT_EQ(arcmake::shorten_for_display(s63), s63);
    std::string texts[5];
    const char *shown[5];
    for (int i = 0; i < 5; i++) {
        texts[i] = std::string(70, 'a' + i) + "/tail-" + std::to_string(i);
        shown[i] = arcmake::shorten_for_display(texts[i]);
    }
    // Four buffers rotate: the last four results are all still intact.
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(std::string(shown[i]), "..." + texts[i].substr(texts[i].size() - 60));
}

}  // namespace

namespace {

// The least directory space of a member: file entry, chunk entries and the
// name as the writer will store it (never longer than this counts).
TEST(Scan, MemberDirectoryBytes) {
    struct {
        const char *name;
        int64_t size;
        uint64_t bytes;
    } cases[] = {
        {"a", 0, 40 + 4},          {"a", 1, 40 + 8 + 4},         {"abc", 65536, 40 + 8 + 4},
        {"abcd", 65537, 40 + 16 + 8}, {"d/e.txt", 0, 40 + 8},   {"./d//e.txt", 0, 40 + 8},
        {"/d\\e.txt", 0, 40 + 8},    {".hidden", 0, 40 + 8},    {"x", 0x3FFFFFFF, 40 + 8 * 16384 + 4},
    };
    for (const auto &c : cases) EXPECT_EQ(arcmake::member_directory_bytes(c.name, c.size), c.bytes) << c.name;
}

}  // namespace
