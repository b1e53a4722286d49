// SPDX-License-Identifier: BSD-2-Clause
// arcmake -P with tester -x: modes, symbolic links and folders come back as
// they were; the metadata member stays out of sight; the reserved folder.
#include <unistd.h>

#include <map>

#include "arcmake_fixture.h"
#include "writer_archive.h"

namespace {

using namespace arcfx;
using Names = std::vector<std::string>;

// What a tree holds, path by path: type, permission bits, bytes or target.
struct Entry {
    char type;  // 'f', 'd', 'l'
    unsigned mode;
    std::string content;
    bool operator==(const Entry &) const = default;
};
using Tree = std::map<std::string, Entry>;

// Walks with lstat, so that a link loop is an entry like any other.
void snapshot_into(const fs::path &root, const std::string &rel, Tree &t) {
    for (const auto &e : fs::directory_iterator(root / rel)) {
        const std::string name = (rel.empty() ? "" : rel + "/") + e.path().filename().string();
        struct stat st{};
        lstat(e.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            t[name] = {'l', 0, fs::read_symlink(e.path()).string()};
        } else if (S_ISDIR(st.st_mode)) {
            t[name] = {'d', static_cast<unsigned>(st.st_mode & 07777), ""};
            snapshot_into(root, name, t);
        } else {
            t[name] = {'f', static_cast<unsigned>(st.st_mode & 07777), read_file(e.path())};
        }
    }
}

Tree snapshot(const fs::path &root) {
    Tree t;
    snapshot_into(root, "", t);
    return t;
}

// Every case -P is for, and a few it leaves out.
void make_tree(const fs::path &src) {
    write_file(src / "run.sh", "#!/bin/sh\n");
    chmod((src / "run.sh").c_str(), 0755);
    write_file(src / "secret", "s");
    chmod((src / "secret").c_str(), 0600);
    write_file(src / "suid", "u");
    chmod((src / "suid").c_str(), 04755);  // stored as 0755
    write_file(src / "d/f.txt", "in d");
    write_file(src / ".hidden/x", "dot folder");
    fs::create_directories(src / "empty");
    fs::create_directories(src / "closed/inner");
    write_file(src / "closed/inner/y", "y");
    chmod((src / "closed").c_str(), 0700);
    fs::create_symlink("run.sh", src / "to_file");
    fs::create_symlink("d", src / "to_dir");            // not followed: d packed once
    fs::create_symlink("nowhere", src / "dangling");
    fs::create_symlink("loop", src / "loop");
    fs::create_symlink("../d/f.txt", src / "closed/up");  // climbs, stays inside
    fs::create_symlink("../outside", src / "escape");      // outside the tree
    fs::create_symlink("/etc/passwd", src / "absolute");
    fs::create_symlink("to_dir/../../x", src / "via_link");  // ".." through a link
    write_file(src / "skip.log", "excluded");
}

TEST(Preserve, TreeComesBackAsItWas) {
    ScratchDir dir;
    make_tree(dir / "src");
    const RunResult r = run_arcmake({"-P", "--hidden", "--exclude", "*.log", "-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The members: the files once each, and the metadata member.
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")),
              (Names{".hidden/x", ".orba/meta", "closed/inner/y", "d/f.txt", "run.sh", "secret", "suid"}));

    const RunResult x = run_prog("tester", {"-x", "-d", "out", "-i", "out.orba"}, dir.path());
    EXPECT_EQ(x.status, 0) << x.err;
    Tree want = snapshot(dir / "src");
    want.erase("skip.log");
    want["suid"].mode = 0755;
    // Links that leave the destination, or climb through a link, are reported
    // and not made.
    for (const char *name : {"escape", "absolute", "via_link"}) {
        want.erase(name);
        EXPECT_NE(x.err.find(std::string("WARNING: link \"out/") + name), std::string::npos) << x.err;
    }
    EXPECT_EQ(snapshot(dir / "out"), want);
    EXPECT_FALSE(fs::exists(dir / "out/.orba"));

    // --unsafe-links makes them all.
    const RunResult u = run_prog("tester", {"-x", "--unsafe-links", "-d", "all", "-i", "out.orba"}, dir.path());
    EXPECT_EQ(u.status, 0) << u.err;
    Tree all = snapshot(dir / "src");
    all.erase("skip.log");
    all["suid"].mode = 0755;
    EXPECT_EQ(snapshot(dir / "all"), all);

    // The listing: links and folders on lines of their own, no metadata member.
    const RunResult l = run_prog("tester", {"-l", "-i", "out.orba"}, dir.path());
    EXPECT_EQ(l.out.find(".orba/meta"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n        folder  empty/\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n          link  to_dir -> d\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n          link  escape -> ../outside\n"), std::string::npos) << l.out;
    const RunResult j = run_prog("tester", {"-l", "--json", "-i", "out.orba"}, dir.path());
    EXPECT_NE(j.out.find("{\"name\": \"to_dir\", \"target\": \"d\"}"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"folders\": [\n    \".hidden\",\n    \"closed\""), std::string::npos) << j.out;
    // Masks select folders and links too.
    const RunResult m = run_prog("tester", {"-x", "-d", "some", "-i", "out.orba", "empty", "to_*"}, dir.path());
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(fs::is_directory(dir / "some/empty"));
    EXPECT_TRUE(fs::is_symlink(dir / "some/to_dir"));
    EXPECT_FALSE(fs::exists(dir / "some/run.sh"));
}

// Folders are no members: two that differ only in letter case both pack
// and come back, as they do without -P (their members differ).
TEST(Preserve, FoldersEqualButForCaseBothStay) {
    ScratchDir dir;
    write_file(dir / "src/terminfo/a/ansi", "a");
    write_file(dir / "src/terminfo/A/Apple", "A");
    fs::create_directories(dir / "src/E");
    fs::create_directories(dir / "src/e");
    const RunResult r = run_arcmake({"-P", "-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult x = run_prog("tester", {"-x", "-d", "out", "-i", "out.orba"}, dir.path());
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(snapshot(dir / "out"), snapshot(dir / "src"));
}

// A user under a umask gets the stored modes less the umask, as from tar.
TEST(Preserve, ModesLessTheUmaskForUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    ScratchDir dir;
    write_file(dir / "src/all", "a");
    chmod((dir / "src/all").c_str(), 0777);
    fs::create_directories(dir / "src/open");
    chmod((dir / "src/open").c_str(), 0777);
    ASSERT_EQ(run_arcmake({"-P", "-o", "out.orba", "src"}, dir.path()).status, 0);
    RunOptions nobody;
    nobody.as_nobody = true;
    const mode_t old = umask(027);
    const RunResult x = run_prog("tester", {"-x", "-d", "out", "-i", "out.orba"}, dir.path(), nobody);
    umask(old);
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(fs::status(dir / "out/all").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(fs::status(dir / "out/open").permissions(), static_cast<fs::perms>(0750));
}

// The reserved folder: a user's files there are refused before anything is
// packed (with --hidden, the only way in); older runs never see them.
TEST(Preserve, ReservedFolderIsRefused) {
    ScratchDir dir;
    write_file(dir / "src/.ORBA/meta", "a user's file");
    write_file(dir / "src/a", "a");
    for (const std::vector<std::string> &opts : {std::vector<std::string>{"--hidden"}, {"--hidden", "-P"}}) {
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"-o", "out.orba", "src"});
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 1);
        // Under -P the folder itself is the first name in it.
        EXPECT_EQ(r.err, std::string("FATAL: \"src/.ORBA") + (opts.size() == 1 ? "/meta" : "") +
                             "\": the folder name \".orba\" is reserved for the archive's own members\n");
        EXPECT_EQ(r.out.find("packing"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "out.orba"));
    }
    // -P alone leaves dot names out, so the tree packs.
    EXPECT_EQ(run_arcmake({"-P", "-o", "out.orba", "src"}, dir.path()).status, 0);
}

// Metadata that is no metadata: an error line and status 1, the files
// still extracted; what is reserved stays hidden whatever it holds.
TEST(Preserve, MalformedMetadataIsAnError) {
    ScratchDir dir;
    for (const char *text : {"garbage\n", "orba-meta 1\nF 0999 a\n", "orba-meta 1\nL 0777 l\n", "orba-meta 1\nF 0644 a"}) {
        SCOPED_TRACE(text);
        orbatest::WriterPlan p;
        p.members = {{".orba/meta", orbatest::Bytes(text, text + std::strlen(text))}, {"a", {'a'}}};
        write_file(dir / "bad.orba", orbatest::write_archive(p));
        fs::remove_all(dir / "out");
        const RunResult x = run_prog("tester", {"-x", "-d", "out", "-i", "bad.orba"}, dir.path());
        EXPECT_EQ(x.status, 1);
        EXPECT_NE(x.err.find("ERROR: cannot read the metadata member \".orba/meta\""), std::string::npos) << x.err;
        EXPECT_EQ(read_file(dir / "out/a"), "a");
        EXPECT_FALSE(fs::exists(dir / "out/.orba"));
    }
}

}  // namespace
