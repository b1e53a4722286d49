// SPDX-License-Identifier: BSD-2-Clause
// arcmake when the system's random source fails (the test build
// arcmake_weakseed): no signing key is ever made from the fallback seed,
// while an unsigned archive only gets a warning.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// Compared with the whole error output, so a refused run must print this line and nothing before
// or after it, not even the weak-seed warning.
const char kRefused[] = "FATAL: random seed is not strong enough to generate a signing key!\n";

TEST(WeakSeed, SigningKeysAreRefused) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "out.orba", "previous archive");
    const PathState before = path_state(dir / "out.orba");
    // The two ways to have a key generated: "new", and "file" with a name that does not exist. The
    // directory is shared by both rows, so new.key must still be absent after each.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-k", "new", "-o", "out.orba", "src"},
             {"-o", "out.orba", "-k", "file", "new.key", "src"},
         }) {
        const RunResult r = run_prog("arcmake_weakseed", args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kRefused);
        EXPECT_FALSE(fs::exists(dir / "new.key"));
        EXPECT_EQ(path_state(dir / "out.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

TEST(WeakSeed, UnsignedArchiveIsMadeWithAWarning) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "some text");
    const RunResult r = run_prog("arcmake_weakseed", {"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("WARNING! random seed is not stroung enough!\n"), 0u) << r.err;
    // The first warning starts at position 0, so a search from 1 finds only a second one.
    EXPECT_EQ(r.err.find("WARNING!", 1), std::string::npos) << "printed once";
    const ArchiveContents c = read_archive(dir / "out.orba");
    ASSERT_TRUE(c.opened);
    EXPECT_FALSE(c.signed_);
    ASSERT_EQ(c.members.size(), 1u);
    EXPECT_EQ(c.members[0].data, "some text");
}

// Keys that need no generation still work, without the warning.
TEST(WeakSeed, GivenKeysStillSign) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    // The ordinary arcmake makes the key file here. It writes the key before it notices that no
    // source directory was given, so the FATAL line is expected and good.key exists afterwards for
    // the weak-seed build to load.
    const RunResult made = run_arcmake({"-k", "file", "good.key"}, dir.path());
    ASSERT_EQ(made.err, "FATAL: no source dir\n");
    const RunResult r =
        run_prog("arcmake_weakseed", {"-k", "file", "good.key", "-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("WARNING!"), std::string::npos) << r.err;
    // Shows that the key was loaded and not generated, which is why the weak seed does not matter
    // for signing.
    EXPECT_EQ(r.out.rfind("loaded private key.\n", 0), 0u);
    const ArchiveContents c = read_archive(dir / "out.orba");
    EXPECT_TRUE(c.signed_);
    EXPECT_TRUE(c.authenticated);
}

}  // namespace
