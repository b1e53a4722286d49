// SPDX-License-Identifier: BSD-2-Clause
// The output file: replaced only by a complete archive that keeps the
// replaced one's permissions (and owner, for root), never written through a
// link, and never left half-written when the run is killed.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

mode_t current_umask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

struct stat stat_of(const fs::path &p) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(Output, NewArchiveHasUsualPermissionsAReplacedOneKeepsItsOwn) {
    for (const mode_t mode : {0600u, 0640u, 0604u}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        write_file(dir / "src/a.txt", "first");
        ASSERT_EQ(run_arcmake({"-o", "new.orba", "src"}, dir.path()).status, 0);
        EXPECT_EQ(stat_of(dir / "new.orba").st_mode & 0777, 0666u & ~current_umask());

        write_file(dir / "out.orba", "previous archive");
        chmod((dir / "out.orba").c_str(), mode);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown((dir / "out.orba").c_str(), 65534, 65534), 0);
        }
        const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const struct stat st = stat_of(dir / "out.orba");
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
        const ArchiveContents c = read_archive(dir / "out.orba");
        ASSERT_EQ(c.members.size(), 1u);
        EXPECT_EQ(c.members[0].data, "first");
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

// A link at the output path is refused before the scan, whatever it points
// at; what it points at stays as it was.
TEST(Output, LinkAtTheOutputPathIsRefused) {
    for (const char *target : {"store/real.orba", "store/missing.orba", "latest.orba"}) {
        SCOPED_TRACE(target);
        ScratchDir dir;
        write_file(dir / "src/a.txt", "a");
        write_file(dir / "store/real.orba", "previous archive");
        fs::create_symlink(target, dir / "latest.orba");
        const RunResult r = run_arcmake({"-o", "latest.orba", "src"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "FATAL: output file is not a regular file\n");
        EXPECT_TRUE(fs::is_symlink(dir / "latest.orba"));
        EXPECT_EQ(read_file(dir / "store/real.orba"), "previous archive");
        EXPECT_FALSE(fs::exists(dir / "store/missing.orba"));
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        EXPECT_TRUE(dot_entries(dir / "store").empty());
    }
}

// Starts prog packing "@list" in dir, where list is a FIFO, and returns once
// the run is blocked reading it: the temporary archive exists by then. The
// FIFO's writing end is returned in *writer.
pid_t start_blocked_run(const std::string &prog, const ScratchDir &dir, int *writer) {
    const pid_t pid = spawn_prog(prog, {"-o", "out.orba", "@list"}, dir.path());
    // Opening the writing end without blocking succeeds only once the run
    // has opened the reading end.
    *writer = -1;
    for (int i = 0; i < 1000 && *writer < 0; i++) {
        *writer = open((dir / "list").c_str(), O_WRONLY | O_NONBLOCK);
        if (*writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(*writer, 0);
    return pid;
}

// A signal that ends the run takes the temporary file with it; SIGKILL
// cannot be caught, so only an unnamed temporary file survives it without a
// trace. An ignored SIGHUP (as under nohup) stays ignored.
TEST(Output, KilledRunLeavesNoTemporaryFile) {
    struct {
        const char *prog;
        int sig;
    } cases[] = {
        {"arcmake", SIGTERM}, {"arcmake", SIGINT}, {"arcmake", SIGKILL},
        {"arcmake_namedtemp", SIGTERM}, {"arcmake_namedtemp", SIGINT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.prog) + " " + strsignal(c.sig));
        ScratchDir dir;
        write_file(dir / "out.orba", "previous archive");
        ASSERT_EQ(mkfifo((dir / "list").c_str(), 0644), 0);
        const PathState before = path_state(dir / "out.orba");
        int writer = -1;
        const pid_t pid = start_blocked_run(program_path(c.prog), dir, &writer);
        const bool named = std::string(c.prog) == "arcmake_namedtemp";
        EXPECT_EQ(dot_entries(dir.path()).size(), named ? 1u : 0u);
        kill(pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int st = 0;
        EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "SIGHUP was ignored before the run";
        kill(pid, c.sig);
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (writer >= 0) close(writer);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        EXPECT_EQ(path_state(dir / "out.orba"), before);
    }
}

// Both ways to the archive give the same result.
TEST(Output, NamedTemporaryFileGivesTheSameArchive) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", make_bytes(100000, 1, true));
    write_file(dir / "out.orba", "previous archive");
    chmod((dir / "out.orba").c_str(), 0640);
    const RunResult r = run_prog("arcmake_namedtemp", {"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stat_of(dir / "out.orba").st_mode & 0777, 0640u);
    const ArchiveContents c = read_archive(dir / "out.orba");
    ASSERT_EQ(c.members.size(), 1u);
    EXPECT_EQ(c.members[0].data, make_bytes(100000, 1, true));
    EXPECT_TRUE(dot_entries(dir.path()).empty());
}

}  // namespace
