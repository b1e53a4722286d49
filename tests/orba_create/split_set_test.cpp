// SPDX-License-Identifier: BSD-2-Clause
// --split-size: a set of archives NAME.001.orba, ..., each below the size
// (a member too big for that alone in a part of its own), that stacked
// gives the tree back and merged equals one archive of the tree; refused
// sizes and names write nothing; a failed run leaves the previous set as it
// was, and a shorter new set removes an older set's higher parts.
#include <map>

#include "arcmake_fixture.h"
#include "test_keys.h"

namespace {

using namespace arcfx;

constexpr uint64_t kSplit = 400 * 1024;

std::string key_text() {
    char text[64] = {};
    orbawr_z85_encode_key(orbatest::kTestKey.data(), text);
    return text;
}

// Noise (stored, so that sizes are what they say): six files of 150 KB, one
// of 700 KB (above the split size), two small ones.
std::map<std::string, std::string> make_tree(const fs::path &src) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; i++) files["a/f" + std::to_string(i)] = make_bytes(150000, uint64_t(i), false);
    files["b/big"] = make_bytes(700000, 99, false);
    files["b/small"] = "small\n";
    files["c.txt"] = make_bytes(3000, 7, true);
    for (const auto &[name, data] : files) {
        fs::create_directories((src / name).parent_path());
        write_file(src / name, data);
        set_mtime(src / name, 1600000000);
    }
    return files;
}

std::vector<fs::path> parts_in(const fs::path &dir, const std::string &stem) {
    std::vector<fs::path> parts;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(stem + ".", 0) == 0 && n.size() == stem.size() + 9) parts.push_back(e.path());
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

TEST(SplitSet, PartsBelowTheSizeStackAndMergeBackToTheTree) {
    ScratchDir dir;
    const auto files = make_tree(dir / "src");
    const std::string key = key_text();
    const RunResult r = run_arcmake({"-k", key, "-T", "the set", "-C", "one comment", "--split-size", "400K", "-o",
                                 "set.orba", "src"},
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fs::path> parts = parts_in(dir.path(), "set");
    ASSERT_GE(parts.size(), 4u);
    EXPECT_FALSE(fs::exists(dir / "set.orba"));
    std::map<std::string, std::string> seen;
    std::string previous;
    for (size_t i = 0; i < parts.size(); i++) {
        char want[32];
        std::snprintf(want, sizeof want, "set.%03zu.orba", i + 1);
        EXPECT_EQ(parts[i].filename(), want);
        const ArchiveContents c = read_archive(parts[i]);
        ASSERT_TRUE(c.opened && c.authenticated) << parts[i];
        EXPECT_EQ(c.title, "the set");
        EXPECT_EQ(c.comment, "one comment");
        ASSERT_FALSE(c.members.empty());
        const bool big = c.members.front().name == "b/big";
        if (big) {
            EXPECT_EQ(c.members.size(), 1u) << "the big member shares its part";
        } else {
            EXPECT_LT(fs::file_size(parts[i]), kSplit) << parts[i];
        }
        for (const ArchiveMember &m : c.members) {
            EXPECT_LT(previous, m.name) << "members out of order";
            previous = m.name;
            seen[m.name] = m.data;
        }
    }
    EXPECT_EQ(seen, files);

    // Stacked, the parts extract as the tree.
    std::vector<std::string> args{"-q", "-i", parts[0].filename()};
    for (size_t i = 1; i < parts.size(); i++) args.insert(args.end(), {"--layer", parts[i].filename()});
    args.insert(args.end(), {"-d", "x", "-x"});
    const RunResult t = run_prog("tester", args, dir.path());
    ASSERT_EQ(t.status, 0) << t.err;
    for (const auto &[name, data] : files) EXPECT_EQ(read_file(dir / "x" / name), data) << name;

    // Merged, they are byte for byte the archive of the whole tree.
    std::vector<std::string> margs{"-k", key, "-T", "the set", "-C", "one comment", "-o", "merged.orba"};
    for (const fs::path &p : parts) margs.push_back(p.filename());
    ASSERT_EQ(run_prog("arcmerge", margs, dir.path()).status, 0);
    ASSERT_EQ(run_arcmake({"-k", key, "-T", "the set", "-C", "one comment", "-o", "one.orba", "src"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "merged.orba"), read_file(dir / "one.orba"));
}

TEST(SplitSet, UnsignedPartsUnderTheEpochEqualRunsOnTheirOwnMembers) {
    ScratchDir dir;
    make_tree(dir / "src");
    const RunOptions epoch{.env = {{"SOURCE_DATE_EPOCH", "1700000000"}}};
    ASSERT_EQ(run_arcmake({"--split-size", "400K", "-o", "set.orba", "src"}, dir.path(), epoch).status, 0);
    const std::vector<fs::path> parts = parts_in(dir.path(), "set");
    ASSERT_GE(parts.size(), 2u);
    // Each part is the archive a normal run makes of just its members.
    for (size_t i = 0; i < parts.size(); i++) {
        const ArchiveContents c = read_archive(parts[i]);
        ASSERT_TRUE(c.opened);
        EXPECT_FALSE(c.signed_);
        const fs::path one = dir / ("one" + std::to_string(i));
        for (const ArchiveMember &m : c.members) {
            fs::create_directories((one / m.name).parent_path());
            fs::copy_file(dir / "src" / m.name, one / m.name);
            set_mtime(one / m.name, 1600000000);
        }
        const std::string out = "one" + std::to_string(i) + ".orba";
        ASSERT_EQ(run_arcmake({"-o", out, one.filename()}, dir.path(), epoch).status, 0);
        EXPECT_EQ(read_file(parts[i]), read_file(dir / out)) << parts[i];
    }
}

TEST(SplitSet, RefusedSizesAndNamesWriteNothing) {
    const struct {
        const char *size;
        const char *out;
        bool patch = false;  // with --patch-from, which makes one archive
    } cases[] = {
        {"0", "set.orba"},  {"0K", "set.orba"},     {"-5", "set.orba"},
        {"", "set.orba"},   {"12X", "set.orba"},    {"1k", "set.orba"},
        {"K", "set.orba"},  {"4 K", "set.orba"},    {"99999999999999999999", "set.orba"},
        {"17179869184G", "set.orba"},               {"400K", "set.tar"},
        {"400K", ".orba"},  {"400K", "d/.orba"},    {"400K", "set.orba", true},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "d");
        write_file(dir / "src/a", "a\n");
        std::vector<std::string> args{"--split-size", c.size, "-o", c.out, "src"};
        if (c.patch) args.insert(args.begin(), {"--patch-from", "old.orba"});
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 1) << c.size << " " << c.out;
        EXPECT_EQ(r.err.rfind("FATAL: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        size_t entries = 0;
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) entries += e.is_regular_file();
        EXPECT_EQ(entries, 1u) << c.size << " " << c.out;
    }
}

// A file the run reads that is a part of the set (to be written, or an
// older set's to be removed) is refused as -o naming it is.
TEST(SplitSet, InputsThatArePartsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"-k", "file", "set.001.orba"},  // the key file written, then replaced
        {"-c", "set.003.orba"},          // an older set's part
        {"--exclude-from", "set.002.orba"},
    };
    for (const auto &options : cases) {
        ScratchDir dir;
        fs::create_directories(dir / "src");
        write_file(dir / "src/a", "a\n");
        write_file(dir / "set.002.orba", "*.x\n");
        write_file(dir / "set.003.orba", "old\n");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--split-size", "400K", "-o", "set.orba", "src"});
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 1) << options.back();
        EXPECT_NE(r.err.find("FATAL: output file is also the input file \"" + options.back() + "\"\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "set.001.orba"));
        EXPECT_EQ(read_file(dir / "set.003.orba"), "old\n");
    }
}

TEST(SplitSet, FailedRunKeepsTheOldSetAndAShorterSetRemovesItsTail) {
    // The set lies in the folder it packs: its parts are never packed.
    ScratchDir dir;
    make_tree(dir / "src");
    const fs::path src = dir / "src";
    ASSERT_EQ(run_arcmake({"--split-size", "200K", "-o", "src/set.orba", "src"}, dir.path()).status, 0);
    const std::vector<fs::path> old_parts = parts_in(src, "set");
    ASSERT_GE(old_parts.size(), 6u);
    std::vector<PathState> old_states;
    for (const fs::path &p : old_parts) old_states.push_back(path_state(p));

    // A run that fails in the middle of the set (the big member's part
    // passes the file-size limit, after the parts before it were written)
    // leaves the old set as it was, and no temporary file.
    const std::vector<std::string> again{"--split-size", "200K", "-o", "src/set.orba", "src"};
    const RunResult cut = run_arcmake(again, dir.path(), RunOptions{.fsize_limit = 500000, .ignore_xfsz = true});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("FATAL: cannot write file \"src/b/big\"\n"), std::string::npos) << cut.err;
    // A member above the member limit is refused as without the option.
    write_file(src / "z.bin", "");
    fs::resize_file(src / "z.bin", uintmax_t(0x40000000));  // sparse
    const RunResult big = run_arcmake(again, dir.path());
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.err.find("FATAL: file \"src/z.bin\" too big\n"), std::string::npos) << big.err;
    fs::remove(src / "z.bin");
    EXPECT_EQ(parts_in(src, "set"), old_parts);
    for (size_t i = 0; i < old_parts.size(); i++) EXPECT_TRUE(path_state(old_parts[i]) == old_states[i]);
    EXPECT_TRUE(dot_entries(src).empty());

    // A larger size: fewer parts, and the old set's higher parts go.
    const RunResult r = run_arcmake({"--split-size", "1M", "-o", "src/set.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("archive set created: 2 parts"), std::string::npos) << r.out;
    const std::vector<fs::path> parts = parts_in(src, "set");
    ASSERT_EQ(parts.size(), 2u);
    size_t members = 0;
    for (const fs::path &p : parts) {
        const ArchiveContents c = read_archive(p);
        ASSERT_TRUE(c.opened);
        for (const ArchiveMember &m : c.members) EXPECT_EQ(m.name.find("set."), std::string::npos) << m.name;
        members += c.members.size();
    }
    EXPECT_EQ(members, 9u);
}

}  // namespace
