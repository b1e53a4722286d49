// SPDX-License-Identifier: BSD-2-Clause
// The files a run reads besides the tree: the key file, the comment file and
// the list file. The archive never replaces one of them, the key file is
// never packed, and a key file that is not a regular file is refused.
#include <sys/stat.h>

#include <functional>

#include "arcmake_fixture.h"

namespace {

using namespace arcfx;
using Names = std::vector<std::string>;

std::string key_bytes() {
    std::string k(32, '\0');
    for (int i = 0; i < 32; i++) k[i] = static_cast<char>(0x40 + i);
    return k;
}

// Every input named as the output, under the same spelling or another: the
// run stops before anything is written, the input and the output path as
// they were, no key file made.
TEST(Inputs, OutputThatIsAnInputIsRefused) {
    struct Case {
        const char *label;
        std::vector<std::string> args;
        std::string input;  // the input's path in the scratch directory
        std::string out;
        std::function<void(const ScratchDir &)> setup;
    } cases[] = {
        {"existing key file", {"-k", "file", "k.key", "-o", "k.key", "src"}, "k.key", "loaded private key.\n",
         [](const ScratchDir &d) { write_file(d / "k.key", key_bytes()); }},
        {"key file through a link", {"-o", "k.key", "-k", "file", "link.key", "src"}, "link.key",
         "loaded private key.\n",
         [](const ScratchDir &d) {
             write_file(d / "k.key", key_bytes());
             fs::create_symlink("k.key", d / "link.key");
         }},
        {"key file not made yet", {"-k", "file", "new.key", "-o", "new.key", "src"}, "new.key", "", nullptr},
        {"key file not made yet, other spelling", {"-k", "file", "src/../new.key", "-o", "./new.key", "src"},
         "src/../new.key", "", nullptr},
        {"list file", {"-o", "files.lst", "@files.lst"}, "files.lst", "",
         [](const ScratchDir &d) { write_file(d / "files.lst", "src/a.txt\n"); }},
        {"comment file", {"-c", "./note.txt", "-o", "note.txt", "src"}, "./note.txt", "",
         [](const ScratchDir &d) { write_file(d / "note.txt", "a comment"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        write_file(dir / "src/a.txt", "a");
        if (c.setup) c.setup(dir);
        const PathState before = path_state(dir / "k.key"), before_list = path_state(dir / "files.lst"),
                        before_note = path_state(dir / "note.txt");
        const RunResult r = run_arcmake(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "FATAL: output file is also the input file \"" + c.input + "\"\n");
        EXPECT_EQ(path_state(dir / "k.key"), before);
        EXPECT_EQ(path_state(dir / "files.lst"), before_list);
        EXPECT_EQ(path_state(dir / "note.txt"), before_note);
        EXPECT_FALSE(fs::exists(dir / "new.key"));
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

// Made before the run, or by it: the key file inside the tree stays out of
// the archive; a list file naming it (by any path) stops the run.
TEST(Inputs, KeyFileIsNeverPacked) {
    for (const bool made_by_run : {false, true}) {
        SCOPED_TRACE(made_by_run ? "made by the run" : "existing");
        ScratchDir dir;
        write_file(dir / "proj/a.txt", "a");
        if (!made_by_run) write_file(dir / "proj/release.key", key_bytes());
        const RunResult r = run_arcmake({"-k", "file", "proj/release.key", "-o", "rel.orba", "proj"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(member_names(read_archive(dir / "rel.orba")), Names{"a.txt"});

        fs::create_symlink("proj/release.key", dir / "alias.key");
        write_file(dir / "files.lst", "proj/a.txt\nalias.key\n");
        const PathState before = path_state(dir / "rel.orba");
        const RunResult l = run_arcmake({"-k", "file", "proj/release.key", "-o", "rel.orba", "@files.lst"}, dir.path());
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.err, "FATAL: list file \"files.lst\" names the private key file \"alias.key\"\n");
        EXPECT_EQ(path_state(dir / "rel.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

// A FIFO as the key file is refused without waiting on it. The test holds
// the FIFO open for reading and writing with a key in it, so that a run
// that read it would take that key instead of hanging.
TEST(Inputs, KeyFileThatIsAFifoIsRefused) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    ASSERT_EQ(mkfifo((dir / "k.key").c_str(), 0600), 0);
    const int fd = open((dir / "k.key").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string key = key_bytes();
    ASSERT_EQ(write(fd, key.data(), key.size()), 32);
    const RunResult r = run_arcmake({"-k", "file", "k.key", "-o", "out.orba", "src"}, dir.path());
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: cannot read private key file \"k.key\"\n");
    EXPECT_FALSE(fs::exists(dir / "out.orba"));
}

}  // namespace
