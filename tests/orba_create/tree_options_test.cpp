// SPDX-License-Identifier: BSD-2-Clause
// The tree options: --exclude and --exclude-from, --hidden,
// --on-collision=skip, --skip-bad-names, -q and -v; and that a tree none of
// them touches packs as it did without them.
#include <unistd.h>

#include "arcmake_fixture.h"
#include "test_keys.h"

namespace {

using namespace arcfx;
using Names = std::vector<std::string>;

const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac.txt";  // outside the format's set
const std::string kLatinUpper = "\xc3\x89t\xc3\xa9.txt";        // Été.txt
const std::string kLatinLower = "\xc3\xa9T\xc3\x89.txt";        // éTÉ.txt: equal but for case

std::string key_text() {
    char text[46];
    orbawr_z85_encode_key(orbatest::kTestKey.data(), text);
    return text;
}

// A tree with every case the scan options are for.
void make_tree(const fs::path &src) {
    write_file(src / "Index.html", "upper");
    write_file(src / "index.html", "lower");
    write_file(src / kLatinUpper, "latin upper");
    write_file(src / kLatinLower, "latin lower");
    write_file(src / "Docs/a.txt", "docs upper");  // a folder pair: its files collide
    write_file(src / "docs/a.txt", "docs lower");
    write_file(src / kJapanese, "japanese");
    write_file(src / ".bashrc", "dot file");
    write_file(src / ".config/app/rc", "dot folder");
    write_file(src / "build/out.o", "excluded folder");
    write_file(src / "sub/build", "a file named like the folder mask");
    write_file(src / "sub/keep.txt", "kept");
    write_file(src / "sub/x.log", "excluded by name");
    write_file(src / "notes.txt", "kept");
}

TEST(TreeOptions, FixtureTreePacksWithEveryOption) {
    ScratchDir dir;
    make_tree(dir / "src");
    write_file(dir / "ex.txt", "# comment\n\n*.LOG\r\n");
    const RunResult r = run_arcmake({"-o", "out.orba", "--hidden", "--on-collision=skip", "--skip-bad-names",
                                     "--exclude", "build/", "--exclude-from", "ex.txt", "-v", "src"},
                                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const ArchiveContents c = read_archive(dir / "out.orba");
    ASSERT_TRUE(c.opened);
    // The first of each pair in byte order stays, whatever order the folder
    // listed them in.
    EXPECT_EQ(member_names(c), (Names{".bashrc", ".config/app/rc", "Docs/a.txt", "Index.html", "notes.txt",
                                      "sub/build", "sub/keep.txt", kLatinUpper}));
    for (const ArchiveMember &m : c.members)
        if (m.name == "Index.html") {
            EXPECT_EQ(m.data, "upper");
        }
    // One WARNING per skipped file, naming both of a pair.
    EXPECT_NE(r.err.find("WARNING: skipped \"src/" + kJapanese + "\": a name the archive cannot hold\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("WARNING: skipped \"src/index.html\": its name differs from \"src/Index.html\" "
                         "only in letter case\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("WARNING: skipped \"src/docs/a.txt\": its name differs from \"src/Docs/a.txt\""),
              std::string::npos);
    EXPECT_NE(r.err.find("WARNING: skipped \"src/" + kLatinLower + "\": its name differs from \"src/" +
                         kLatinUpper + "\""),
              std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    // -v names what the masks left out; the summary counts the skipped files.
    EXPECT_NE(r.out.find("left out (excluded): build\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left out (excluded): sub/x.log\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("archive created, final ratio: "), std::string::npos);
    EXPECT_NE(r.out.find("%\nskipped 4 files (see the WARNING lines)\n"), std::string::npos) << r.out;
}

// Without the options the same tree fails as it always did: before anything
// is packed, with the writer's messages; and dot names are left out silently.
TEST(TreeOptions, WithoutTheOptionsTheTreeFailsAsBefore) {
    ScratchDir dir;
    make_tree(dir / "src");
    write_file(dir / "out.orba", "previous");
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("packing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: duplicate file name: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: bad file name: \"" + kJapanese + "\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("left out"), std::string::npos);
    EXPECT_EQ(read_file(dir / "out.orba"), "previous");

    // --hidden alone: the dot names are there, the pairs still fail the run.
    const RunResult h = run_arcmake({"-o", "out.orba", "--hidden", "--exclude", "*.txt", "src"}, dir.path());
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(read_file(dir / "out.orba"), "previous");
}

// A tree the options have nothing to do in packs to the same bytes and the
// same output with them as without them.
TEST(TreeOptions, AnUntouchedTreePacksTheSameBytes) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", make_bytes(100000, 1, true));
    write_file(dir / "src/b/c.bin", make_bytes(70000, 2, false));
    set_mtime(dir / "src/a.txt", 1600000000);
    set_mtime(dir / "src/b/c.bin", 1600000000);
    const std::string key = key_text();
    const RunResult plain = run_arcmake({"-o", "plain.orba", "-k", key, "-j", "1", "src"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult opts =
        run_arcmake({"-o", "opts.orba", "-k", key, "-j", "1", "--hidden", "--on-collision=skip",
                     "--skip-bad-names", "--exclude", "*.nothing", "src"},
                    dir.path());
    ASSERT_EQ(opts.status, 0) << opts.err;
    EXPECT_EQ(read_file(dir / "plain.orba"), read_file(dir / "opts.orba"));
    EXPECT_EQ(without_notes(plain.out), without_notes(opts.out));
    EXPECT_EQ(plain.err, opts.err);
}

// -q: stdout holds the key lines and nothing else; errors stay on stderr.
TEST(TreeOptions, QuietLeavesOnlyTheKeyLines) {
    ScratchDir dir;
    make_tree(dir / "src");
    const RunResult r =
        run_arcmake({"-q", "-k", "new", "-k", "print", "-o", "out.orba", "--on-collision=skip", "--skip-bad-names", "src"},
                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The key lines of -k new and -k print, and nothing between or after.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "generated new private key.");
    EXPECT_EQ(lines[1].rfind("private key: ", 0), 0u);
    EXPECT_EQ(lines[3].rfind(" public key: ", 0), 0u);
    EXPECT_NE(r.err.find("WARNING: skipped"), std::string::npos);
    EXPECT_EQ(r.err.find("NOTE"), std::string::npos) << r.err;
    const RunResult bad = run_arcmake({"-q", "-o", "out2.orba", "src"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("ERROR: duplicate file name"), std::string::npos) << bad.err;
}

// List files: --hidden lets a line begin with ".", the masks apply to the
// line's path, and --skip-bad-names skips an overlong line.
TEST(TreeOptions, ListFiles) {
    ScratchDir dir;
    write_file(dir / ".profile", "p");
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.log", "b");
    write_file(dir / "list", ".profile\na.txt\nb.log\n" + std::string(300, 'n') + "\n");
    const RunResult before = run_arcmake({"-o", "out.orba", "@list"}, dir.path());
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.err, "FATAL: bad name: \".profile\"\n");
    const RunResult r =
        run_arcmake({"-o", "out.orba", "--hidden", "--skip-bad-names", "--exclude", "*.log", "@list"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")), (Names{".profile", "a.txt"}));
    EXPECT_NE(r.out.find("skipped 1 files"), std::string::npos) << r.out;
}

// Bad values of each new option: a FATAL line, status 1, nothing written.
TEST(TreeOptions, BadValues) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    fs::create_directory(dir / "adir");
    write_file(dir / "badpat", "ok\n[unclosed\n");
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"--on-collision=maybe"}, "FATAL: bad \"--on-collision\" value \"maybe\" (skip or fail)\n"},
        {{"--on-collision="}, "FATAL: bad \"--on-collision\" value \"\" (skip or fail)\n"},
        {{"--exclude", ""}, "FATAL: empty \"--exclude\" pattern\n"},
        {{"--exclude=[a-"}, "FATAL: bad \"--exclude\" pattern \"[a-\"\n"},
        {{"--exclude-from", "missing"}, "FATAL: cannot open exclude file \"missing\"\n"},
        {{"--exclude-from", "adir"}, "FATAL: cannot open exclude file \"adir\"\n"},
        {{"--exclude-from", ""}, "FATAL: empty \"--exclude-from\" argument\n"},
        {{"--exclude-from", "badpat"}, "FATAL: bad \"--exclude\" pattern \"[unclosed\"\n"},
        {{"--hidden=yes"}, "FATAL: option \"--hidden\" doesn't need a value!\n"},
        {{"-q", "-v"}, "FATAL: \"-q\" and \"-v\" together\n"},
        {{"--preserve=1"}, "FATAL: option \"--preserve\" doesn't need a value!\n"},
        {{"--skip-bad-names=1"}, "FATAL: option \"--skip-bad-names\" doesn't need a value!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"-o", "out.orba"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("src");
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "out.orba"));
    }
    const RunResult out_is_list = run_arcmake({"-o", "badpat", "--exclude-from", "badpat", "src"}, dir.path());
    EXPECT_EQ(out_is_list.status, 1);
}

}  // namespace
