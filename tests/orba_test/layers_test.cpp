// SPDX-License-Identifier: BSD-2-Clause
// --layer: archives stacked over the -i archive are listed, tested and
// extracted as one tree; each layer is checked as the -i archive is.
#include <sys/stat.h>

#include <map>

#include "stack_layers.h"
#include "tester_fixture.h"

namespace {

using namespace testerfx;

// The patched stack in l0.orba (the -i archive), l1.orba and l2.orba.
std::vector<std::string> write_stack(const ScratchDir &dir, const uint8_t *privkey = nullptr) {
    // Element 0 is the bottom of the stack; the names returned keep that order, so l[0] goes to -i
    // and the rest to --layer.
    const std::vector<Bytes> layers = orbatest::patched_stack(privkey);
    std::vector<std::string> names;
    for (size_t l = 0; l < layers.size(); l++) {
        names.push_back("l" + std::to_string(l) + ".orba");
        write_file(dir / names.back(), layers[l]);
    }
    return names;
}

TEST(Layers, ExtractListAndTestTheStackedTree) {
    ScratchDir dir;
    const std::vector<std::string> l = write_stack(dir);
    // The layers stack in the order given, wherever they stand.
    const RunResult x = run_tester({"--layer", l[1], "-x", "-d", "out", "-i", l[0], "--layer", l[2]}, dir.path());
    // Stop here on failure, as iterating over a missing out directory below would throw.
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    std::map<std::string, std::string> seen;
    for (const auto &e : fs::recursive_directory_iterator(dir / "out"))
        if (e.is_regular_file()) seen[fs::relative(e.path(), dir / "out").string()] = orbatest::read_file(e.path());
    // Both maps go from relative path to contents, so the one comparison at the end catches a
    // missing file, a changed one and an extra one, such as a file that an upper layer should have
    // hidden.
    std::map<std::string, std::string> want;
    for (const auto &[path, f] : orbatest::patched_stack_tree()) {
        want[path] = f.data;
        struct stat st{};
        ASSERT_EQ(stat((dir / "out" / path).c_str(), &st), 0) << path;
        // Extraction must also restore the time stored with the visible version of each file.
        EXPECT_EQ(uint64_t(st.st_mtime), f.mtime) << path;
    }
    EXPECT_EQ(seen, want);

    const RunResult list = run_tester({"-l", "-i", l[0], "--layer", l[1], "--layer", l[2]}, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    for (const auto &[path, f] : orbatest::patched_stack_tree())
        EXPECT_NE(list.out.find(path), std::string::npos) << path << "\n" << list.out;
    // These are searched for as plain substrings of the whole listing, so none of them may occur
    // inside a visible path either.
    for (const char *hidden : {"new.txt", "Docs/Readme.md", "dir/x", ".orba"})
        EXPECT_EQ(list.out.find(hidden), std::string::npos) << hidden << "\n" << list.out;
    // A mask selects through the stack: only the visible a.txt.
    const RunResult t = run_tester({"-t", "a.txt", "-i", l[0], "--layer", l[1], "--layer", l[2]}, dir.path());
    EXPECT_EQ(t.status, 0) << t.err;
    // new.txt is hidden by the stack, so the mask matches nothing. With --require-match that fails
    // the run, with a warning on standard output and an error on standard error.
    const RunResult none = run_tester({"-t", "new.txt", "--require-match", "-i", l[0], "--layer", l[1], "--layer", l[2]},
                                      dir.path());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("WARNING: no files!\n"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find("ERROR: no member matches \"new.txt\""), std::string::npos) << none.err;
}

// -P metadata through a stack, and folders of layers in different letter
// case: -x makes the tree arcmount shows (tests/orba_mount/handlers_test.cpp
// checks the same tree), -l lists it.
TEST(Layers, ExtractedMetadataAndFoldersFollowTheStack) {
    ScratchDir dir;
    const std::vector<Bytes> layers = orbatest::metadata_stack();
    std::vector<std::string> args = {"-x", "-d", "out"};
    for (size_t l = 0; l < layers.size(); l++) {
        const std::string name = "l" + std::to_string(l) + ".orba";
        write_file(dir / name, layers[l]);
        // The first archive becomes -i and each later one a --layer, in stack order.
        args.insert(args.end(), {l == 0 ? "-i" : "--layer", name});
    }
    const RunResult x = run_tester(args, dir.path());
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    std::map<std::string, orbatest::StackNode> seen;
    for (const auto &e : fs::recursive_directory_iterator(dir / "out")) {
        // fs::relative would resolve symbolic links and give the path of the target;
        // lexically_relative works on the text of the path alone.
        const std::string path = e.path().lexically_relative(dir / "out").string();   // links not followed
        struct stat st{};
        // lstat describes a link itself, where stat would follow it and report the target's kind
        // and mode.
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0) << path;
        const char kind = S_ISDIR(st.st_mode) ? 'D' : S_ISLNK(st.st_mode) ? 'L' : 'F';
        // What is compared depends on the kind: the contents of a file, the target text of a link,
        // nothing for a directory.
        const std::string data = kind == 'F' ? orbatest::read_file(e.path()) : kind == 'L' ? fs::read_symlink(e.path()).string() : "";
        seen[path] = {kind, int(st.st_mode & 07777), data};
    }
    const std::map<std::string, orbatest::StackNode> want = orbatest::metadata_stack_tree();
    std::string names;
    for (const auto &[path, n] : seen) names += path + " ";
    // Equal sizes here, together with finding every wanted path below, prove that nothing extra
    // was extracted.
    ASSERT_EQ(seen.size(), want.size()) << names;
    for (const auto &[path, n] : want) {
        SCOPED_TRACE(path);
        ASSERT_EQ(seen.count(path), 1u);
        EXPECT_EQ(seen[path].kind, n.kind);
        // A negative mode in the expected tree means that the mode is not checked for that entry.
        if (n.mode >= 0) {
            EXPECT_EQ(seen[path].mode, n.mode);
        }
        EXPECT_EQ(seen[path].data, n.data);
    }
    // The same arguments serve again, with -x replaced by -l.
    args[0] = "-l";
    const RunResult list = run_tester(args, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char *shown : {"DOCS/a", "DOCS/b", "DOCS/c", "keep_ln"})
        EXPECT_NE(list.out.find(shown), std::string::npos) << shown << "\n" << list.out;
    // The space before "ln" matters: it finds a member named ln without matching the end of
    // keep_ln, which must be listed.
    for (const char *hidden : {"Docs/", "docs/", "old_ln", "gone_dir", " ln"})
        EXPECT_EQ(list.out.find(hidden), std::string::npos) << hidden << "\n" << list.out;
}

// Any refused layer refuses the run: a changed byte, another signer, a
// deletion list that is not one; --json describes one archive only.
TEST(Layers, RefusedLayers) {
    ScratchDir dir;
    const std::vector<std::string> l = write_stack(dir, orbatest::kTestKey.data());
    // One bit is changed in the middle byte of a signed layer; the rest stays as it was.
    Bytes flipped = orbatest::patched_stack(orbatest::kTestKey.data())[1];
    flipped[flipped.size() / 2] ^= 1;
    write_file(dir / "flipped.orba", flipped);
    // The same top layer, signed with a different key, so that only the signer sets it apart from
    // l[2].
    write_file(dir / "other.orba", orbatest::patched_stack(orbatest::kRfc8032Key.data())[2]);
    ArchivePlan bad;
    bad.members = {Member(".orba/deleted", text("a"))};
    write_file(dir / "bad.orba", make_archive(bad));
    const RunResult pub = run_tester({"-t", "--show-signer", "-q", "-i", l[0]}, dir.path());
    // The first 45 characters of what --show-signer prints are passed back as the value of
    // --signer.
    const std::string mine = pub.out.substr(0, 45);
    // bad.orba appears twice on purpose. Without options it is refused when stacked; with
    // --require-signature the missing signature is reported instead. In that case l[0] is signed,
    // so the error must name the layer.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-t", "-i", l[0], "--layer", "flipped.orba"}, "FATAL: cannot open ORBA archive \"flipped.orba\"!\n"},
        {{"-t", "--signer", mine, "-i", l[0], "--layer", l[1], "--layer", "other.orba"},
         "FATAL: archive \"other.orba\" is signed by another key"},
        {{"-t", "-i", l[0], "--layer", "bad.orba"}, "FATAL: cannot stack \"bad.orba\"!\n"},
        {{"-t", "--require-signature", "-i", l[0], "--layer", "bad.orba"}, "FATAL: archive \"bad.orba\" is not signed"},
        {{"-l", "--json", "-i", l[0], "--layer", l[1]}, "FATAL: --json takes no --layer!\n"},
        {{"-t", "-i", l[0], "--layer", "missing.orba"}, "FATAL: cannot open file \"missing.orba\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = run_tester(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.out << r.err;
    }
    // The control run: the same --signer value accepts the three untouched layers, so the refusals
    // above come from the layer that was swapped in.
    const RunResult good = run_tester({"-t", "--signer", mine, "-i", l[0], "--layer", l[1], "--layer", l[2]}, dir.path());
    EXPECT_EQ(good.status, 0) << good.out << good.err;
}

// 64 archives: each adds a file and replaces a shared one.
TEST(Layers, SixtyFourLayers) {
    ScratchDir dir;
    // l0.orba is named here already, so the loop adds a --layer only from l = 1 on.
    std::vector<std::string> args = {"-x", "-d", "out", "-i", "l0.orba"};
    for (int l = 0; l < 64; l++) {
        ArchivePlan p;
        // The layer number seeds the shared file and is the one byte of the layer's own file, f0
        // to f63.
        p.members = {Member("common", orbatest::text_bytes(5000, uint64_t(l))),
                     Member("f" + std::to_string(l), Bytes{uint8_t(l)})};
        write_file(dir / ("l" + std::to_string(l) + ".orba"), make_archive(p));
        if (l > 0) args.insert(args.end(), {"--layer", "l" + std::to_string(l) + ".orba"});
    }
    const RunResult x = run_tester(args, dir.path());
    ASSERT_EQ(x.status, 0) << x.err;
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir / "out")) n++;
    // 64 files of their own plus the one shared file make 65; a shared file is not counted once
    // per layer.
    EXPECT_EQ(n, 65u);
    const std::string common = orbatest::read_file(dir / "out/common");
    // Seed 63 belongs to the last layer given, which must win over the 63 below it.
    EXPECT_TRUE(Bytes(common.begin(), common.end()) == orbatest::text_bytes(5000, 63));
}

}  // namespace
