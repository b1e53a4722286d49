// SPDX-License-Identifier: BSD-2-Clause
// Files that change between the scan and the end of their packing: a file
// rewritten while it is read ends the run as a read error, a FIFO put in a
// file's place is skipped without being waited on.
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// A file that another writer keeps rewriting while the run packs it: the
// previous archive stays, the run ends with the read-error line.
TEST(ChangingFiles, FileRewrittenWhilePackedIsAReadError) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/busy.bin", make_bytes(8 << 20, 3, false));
    write_file(dir / "out.orba", "previous archive");
    const PathState before = path_state(dir / "out.orba");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = open((dir / "src/busy.bin").c_str(), O_WRONLY);
        for (unsigned i = 0; !done; i++) {
            const char c = static_cast<char>(i);
            if (pwrite(fd, &c, 1, (i * 4099) % (8 << 20)) != 1) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(fd);
    });
    const RunResult r = run_arcmake({"-o", "out.orba", "-z3", "src"}, dir.path());
    done = true;
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFATAL: cannot read file \"src/busy.bin\"\n");
    EXPECT_EQ(path_state(dir / "out.orba"), before);
    EXPECT_TRUE(dot_entries(dir.path()).empty());
}

// The state field of /proc/PID/stat.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The list file is a FIFO the test feeds. Once the run has taken the line
// naming src/b.txt (found a regular file then) and waits for more, b.txt is
// replaced by a FIFO; the run skips it with the scan's line for entries
// that are neither file nor directory and packs the rest.
TEST(ChangingFiles, FifoInAFilesPlaceIsSkipped) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/b.txt", "b");
    ASSERT_EQ(mkfifo((dir / "list").c_str(), 0644), 0);
    const std::string prog = program_path("arcmake");
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t pid = spawn_prog(prog, {"-o", "out.orba", "@list"}, dir.path(), err_pipe[1]);
    close(err_pipe[1]);
    const int list = open((dir / "list").c_str(), O_WRONLY);
    ASSERT_GE(list, 0);
    const std::string lines = "src/a.txt\nsrc/b.txt\n";
    ASSERT_EQ(write(list, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // Taken and examined: nothing left in the pipe and the run asleep again.
    for (int i = 0; i < 2000; i++) {
        int unread = -1;
        if (ioctl(list, FIONREAD, &unread) == 0 && unread == 0 && process_state(pid) == 'S') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::remove(dir / "src/b.txt");
    ASSERT_EQ(mkfifo((dir / "src/b.txt").c_str(), 0644), 0);
    close(list);

    // A run that waits on the FIFO would never end: give up on it after a
    // generous while.
    std::string err;
    char buf[256];
    pollfd pfd{err_pipe[0], POLLIN, 0};
    while (poll(&pfd, 1, 30000) > 0) {
        const ssize_t got = read(err_pipe[0], buf, sizeof buf);
        if (got <= 0) break;
        err.append(buf, static_cast<size_t>(got));
    }
    close(err_pipe[0]);
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
    EXPECT_EQ(err, "WTF: src/b.txt\n");
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")), std::vector<std::string>{"src/a.txt"});
}

}  // namespace
