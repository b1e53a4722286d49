// The output file: replaced only by a complete archive, with the usual
// permissions, through a link to the file the link names, and never left
// half-written when the run is killed.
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

TEST(Output, ReplacesThePreviousArchiveWithUsualPermissions) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "first");
    write_file(dir / "out.orba", "previous archive");
    chmod((dir / "out.orba").c_str(), 0600);
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(stat((dir / "out.orba").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~current_umask());
    const ArchiveContents c = read_archive(dir / "out.orba");
    ASSERT_EQ(c.members.size(), 1u);
    EXPECT_EQ(c.members[0].data, "first");
    EXPECT_TRUE(dot_entries(dir.path()).empty());
}

TEST(Output, LinkKeepsPointingAtTheNewArchive) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "store/real.orba", "previous archive");
    fs::create_symlink("store/real.orba", dir / "latest.orba");
    const RunResult r = run_arcmake({"-o", "latest.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "latest.orba"));
    EXPECT_TRUE(read_archive(dir / "store/real.orba").opened);
    EXPECT_TRUE(dot_entries(dir.path()).empty());
    EXPECT_TRUE(dot_entries(dir / "store").empty());
}

// The run blocks opening a list file that is a FIFO, after the temporary
// archive exists; a signal then must take the temporary file with it. An
// ignored SIGHUP (as under nohup) stays ignored.
TEST(Output, KilledRunLeavesNoTemporaryFile) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        write_file(dir / "out.orba", "previous archive");
        ASSERT_EQ(mkfifo((dir / "list").c_str(), 0644), 0);
        const PathState before = path_state(dir / "out.orba");
        const std::string prog = bin_path("arcmake");
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            const int n = open("/dev/null", O_WRONLY);
            dup2(n, 1);
            dup2(n, 2);
            signal(SIGHUP, SIG_IGN);
            execl(prog.c_str(), prog.c_str(), "-o", "out.orba", "@list", static_cast<char *>(nullptr));
            _exit(127);
        }
        bool temp_seen = false;
        for (int i = 0; i < 500 && !temp_seen; i++) {
            temp_seen = !dot_entries(dir.path()).empty();
            if (!temp_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(temp_seen);
        kill(pid, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int st = 0;
        EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "SIGHUP was ignored before the run";
        kill(pid, sig);
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        EXPECT_EQ(path_state(dir / "out.orba"), before);
    }
}

}  // namespace
