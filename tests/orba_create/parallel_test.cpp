// SPDX-License-Identifier: BSD-2-Clause
// arcmake -j: the same archive bytes and the same printed lines for every
// thread count, and every failure ending as the serial run ends it. The
// runs use the fast-clock builds, which print every progress line, so the
// printed text is compared whole.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <thread>

#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

std::string key_text() {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 7 + 3);
    char text[46];
    return orbawr_z85_encode_key(key, text);
}

struct Outcome {
    RunResult run;
    PathState archive;
};

// One run with "-j threads" in front of args, writing dir/out.orba over
// whatever is there.
Outcome pack(const fs::path &dir, std::vector<std::string> args, int threads,
             const char *prog = "arcmake_fastclock", const RunOptions &opt = {}) {
    args.insert(args.begin(), {"-j", std::to_string(threads), "-o", "out.orba"});
    Outcome o;
    o.run = run_prog(prog, args, dir, opt);
    o.archive = path_state(dir / "out.orba");
    return o;
}

// Members of every awkward size: empty, 1 byte, exactly one chunk, one
// chunk and a byte, noise that is stored, text in several chunks.
void make_tree(const ScratchDir &d) {
    write_file(d / "src/empty", "");
    write_file(d / "src/one", "x");
    write_file(d / "src/exact64k", make_bytes(65536, 1, true));
    write_file(d / "src/exact64k-plus1", make_bytes(65537, 2, true));
    write_file(d / "src/noise.bin", make_bytes(200000, 3, false));
    write_file(d / "src/text.txt", make_bytes(400000, 4, true));
    write_file(d / "src/sub/deeper/b.txt", make_bytes(70000, 5, true));
    write_file(d / "src/sub/c", make_bytes(131072, 6, true));
    for (int i = 0; i < 40; i++) write_file(d / ("src/many/f" + std::to_string(i)), make_bytes(size_t(i) * 97, uint64_t(i), true));
    write_file(d / "files.lst", "src/text.txt\nsrc/one\nsrc/empty\nsrc/sub/c\nsrc/exact64k\n");
    write_file(d / "comment.txt", "a comment\nof two lines");
    for (const auto &e : fs::recursive_directory_iterator(d / "src"))
        if (e.is_regular_file()) set_mtime(e.path(), 1600000000);
}

TEST(Parallel, SameArchiveAndLinesForEveryThreadCount) {
    ScratchDir dir;
    make_tree(dir);
    const std::string key = key_text();
    const std::vector<std::vector<std::string>> configs = {
        {"-z-", "-k", key, "src"},
        {"-z0", "-k", key, "src"},
        {"-z1", "-k", key, "src"},
        {"-z2", "-k", key, "src"},
        {"-z3", "-k", key, "src"},
        {"-z3", "-k", key, "-k", "noauth", "src"},
        {"-z1", "-k", key, "-k", "noauth", "--force-fat", "-p", "/pre/fix", "src"},
        {"-z2", "-k", key, "-C", "comment text", "-A", "author", "-T", "title", "src"},
        {"-z3", "-k", key, "-c", "comment.txt", "-p", "lst", "@files.lst"},
    };
    for (const auto &args : configs) {
        std::string label;
        for (const auto &a : args) label += a + " ";
        SCOPED_TRACE(label);
        const Outcome serial = pack(dir.path(), args, 1);
        ASSERT_EQ(serial.run.status, 0) << serial.run.err;
        ASSERT_TRUE(read_archive(dir / "out.orba").opened);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const Outcome o = pack(dir.path(), args, threads);
            EXPECT_EQ(o.run.status, 0);
            EXPECT_EQ(o.run.out, serial.run.out);
            EXPECT_EQ(o.run.err, serial.run.err);
            EXPECT_TRUE(o.archive == serial.archive);
        }
    }
}

// Many members of one chunk or none: the ring holds far fewer slots than
// there are members, so it wraps many times.
TEST(Parallel, FiftyThousandSmallMembers) {
    ScratchDir dir;
    for (int k = 0; k < 100; k++) fs::create_directories(dir / ("src/d" + std::to_string(k)));
    for (int i = 0; i < 50000; i++) {
        const std::string name = "src/d" + std::to_string(i % 100) + "/f" + std::to_string(i);
        std::ofstream(dir / name, std::ios::binary) << std::string(size_t(i % 7 == 0 ? 0 : i % 300), char('a' + i % 26));
    }
    const std::vector<std::string> args = {"-z1", "-k", key_text(), "src"};
    const Outcome serial = pack(dir.path(), args, 1, "arcmake");
    ASSERT_EQ(serial.run.status, 0) << serial.run.err;
    EXPECT_EQ(read_archive(dir / "out.orba").members.size(), 50000u);
    for (int threads : {2, 3, 8}) {
        const Outcome o = pack(dir.path(), args, threads, "arcmake");
        EXPECT_EQ(o.run.status, 0);
        EXPECT_TRUE(o.archive == serial.archive) << threads;
    }
}

// The largest member the program takes: a sparse file with a little data,
// so that it packs quickly (a few seconds; over a minute under the
// sanitizers, which find nothing here that the smaller members do not show).
TEST(Parallel, LargestMember) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    ScratchDir dir;
    write_file(dir / "src/big", "");
    {
        std::fstream f(dir / "src/big", std::ios::in | std::ios::out | std::ios::binary);
        for (long at : {0L, 65535L, 65536L, 300000000L, 0x3FFFFFFFL - 5}) {
            f.seekp(at);
            f << "data!";
        }
    }
    fs::resize_file(dir / "src/big", 0x3FFFFFFF);
    write_file(dir / "src/small", "after the big one");
    const std::vector<std::string> args = {"-z1", "-k", key_text(), "src"};
    const Outcome serial = pack(dir.path(), args, 1, "arcmake");
    ASSERT_EQ(serial.run.status, 0) << serial.run.err;
    const Outcome o = pack(dir.path(), args, 8, "arcmake");
    EXPECT_EQ(o.run.status, 0);
    EXPECT_TRUE(o.archive == serial.archive);
}

// --- failures -------------------------------------------------------------

constexpr size_t kTrapSize = 1234567;  // as in faults_main.cpp

struct Failure {
    const char *label;
    std::function<void(const ScratchDir &)> setup;
    std::string err;
    RunOptions opt = {};
    std::string err_alt = {};  // where the scan order decides between two
};

// Runs args at -j 1 and -j 4 over the tree (with the failure's setup) and a
// previous archive; both must fail alike and leave everything as it was.
void expect_same_failure(const Failure &f, const std::vector<std::string> &args,
                         const std::function<RunResult(const ScratchDir &, int)> &run = nullptr) {
    SCOPED_TRACE(f.label);
    std::optional<RunResult> first;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir dir;
        make_tree(dir);
        f.setup(dir);
        write_file(dir / "out.orba", "previous archive");
        if (f.opt.as_nobody) chmod((dir / "out.orba").c_str(), 0666);
        const PathState before = path_state(dir / "out.orba");
        const RunResult r = run ? run(dir, threads) : pack(dir.path(), args, threads, "arcmake_faults", f.opt).run;
        EXPECT_EQ(r.status, 1);
        if (f.err_alt.empty() || r.err != f.err_alt) {
            EXPECT_EQ(r.err, f.err);
        }
        EXPECT_EQ(path_state(dir / "out.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        if (first) {
            EXPECT_EQ(r.out, first->out);
            EXPECT_EQ(r.err, first->err);
        } else {
            first = r;
        }
    }
}

TEST(Parallel, FailuresEndAsSerialRunsEnd) {
    const std::vector<Failure> failures = {
        {"names equal but for case",
         [](const ScratchDir &d) { write_file(d / "src/sub/C", "C"); },
         "\nFATAL: cannot create file \"src/sub/c\"\n", {}, "\nFATAL: cannot create file \"src/sub/C\"\n"},
        {"file unreadable part-way",
         [](const ScratchDir &d) { write_file(d / "src/sub/bad", make_bytes(kTrapSize, 9, true)); },
         "\nFATAL: cannot read file \"src/sub/bad\"\n"},
        {"file that cannot be opened",
         [](const ScratchDir &d) {
             fs::create_symlink("nowhere", d / "src/many/zz");
             for (const auto &e : fs::recursive_directory_iterator(d.path()))
                 chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
             chmod((d / "src/many/f9").c_str(), 0);
         },
         "SHIT: src/many/zz\nFATAL: cannot open file \"src/many/f9\"\n", RunOptions{true, -1}},
        {"archive above the file-size limit", [](const ScratchDir &) {},
         "\nFATAL: cannot write file \"src/noise.bin\"\n", RunOptions{false, 100000}},
    };
    for (const Failure &f : failures) expect_same_failure(f, {"-z1", "src"});
}

// A full disk: the output directory on a small tmpfs in a mount namespace
// of the child's own (skipped where that cannot be set up).
TEST(Parallel, FullDiskEndsAsSerialRunEnds) {
    const auto run_on_small_disk = [](const ScratchDir &dir, int threads) {
        fs::create_directory(dir / "disk");
        std::vector<std::string> args = {"-j", std::to_string(threads), "-z-", "-o", "disk/out.orba", "src"};
        const std::string prog = program_path("arcmake_faults");
        int err_pipe[2];
        if (pipe(err_pipe) != 0) std::abort();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err_pipe[1], 2);
            close(err_pipe[0]);
            const int n = open("/dev/null", O_WRONLY);
            dup2(n, 1);
            if (chdir(dir.path().c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "disk", "tmpfs", 0, "size=256k") != 0 ||
                (write_file("disk/out.orba", "previous archive"), false))
                _exit(99);
            std::vector<char *> argv{const_cast<char *>(prog.c_str())};
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        close(err_pipe[1]);
        RunResult r;
        char buf[4096];
        for (ssize_t got; (got = read(err_pipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(got));
        close(err_pipe[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    };
    {
        ScratchDir probe;
        write_file(probe / "src/a", "a");
        if (run_on_small_disk(probe, 1).status == 99) GTEST_SKIP() << "no mount namespace with tmpfs here";
    }
    // The previous archive lives on the small disk; check it from there.
    const Failure f{"full disk", [](const ScratchDir &) {}, "\nFATAL: cannot write file \"src/noise.bin\"\n"};
    expect_same_failure(f, {}, run_on_small_disk);
}

// SIGINT and SIGTERM part-way through packing, with the workers busy: the
// run dies by the signal, the temporary file goes and the previous
// archive stays.
TEST(Parallel, SignalsPartWayLeaveNoTemporaryFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        make_tree(dir);
        write_file(dir / "src/sub/stall", make_bytes(kTrapSize, 9, true));
        write_file(dir / "out.orba", "previous archive");
        const PathState before = path_state(dir / "out.orba");
        setenv("ARCMAKE_TEST_STALL", "1", 1);
        const pid_t pid = spawn_prog(program_path("arcmake_faults"), {"-j", "4", "-o", "out.orba", "src"}, dir.path());
        unsetenv("ARCMAKE_TEST_STALL");
        bool stalled = false;
        for (int i = 0; i < 1000 && !stalled; i++) {
            stalled = fs::exists(dir / "stalled");
            if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(stalled);
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        EXPECT_EQ(path_state(dir / "out.orba"), before);
    }
}

TEST(Parallel, ThreadOption) {
    ScratchDir dir;
    write_file(dir / "src/a", "a");
    const auto bad = [](const std::string &v) { return "FATAL: bad number of threads \"" + v + "\"!\n"; };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-j"}, "FATAL: option \"-j\" requires a value!\n"},
        {{"--threads"}, "FATAL: option \"--threads\" requires a value!\n"},
        {{"-j", ""}, bad("")},
        {{"--threads="}, bad("")},
        {{"-j", "0"}, bad("0")},
        {{"-j", "-3"}, bad("-3")},
        {{"-j", "257"}, bad("257")},
        {{"-j", "99999999999999999999"}, bad("99999999999999999999")},
        {{"-j", "four"}, bad("four")},
        {{"-j", "4x"}, bad("4x")},
        {{"--threads=+4"}, bad("+4")},
        {{"-j", " 4"}, bad(" 4")},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-o", "out.orba", "src"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_FALSE(fs::exists(dir / "out.orba"));
    }
    for (const std::vector<std::string> &ok : {std::vector<std::string>{"-j", "1"}, {"-j", "256"}, {"--threads", "2"},
                                               {"--threads=3"}, {"-j", "007"}}) {
        std::vector<std::string> args = {"-o", "out.orba", "src"};
        args.insert(args.end(), ok.begin(), ok.end());
        const RunResult r = run_arcmake(args, dir.path());
        EXPECT_EQ(r.status, 0) << ok.back() << r.err;
        EXPECT_EQ(member_names(read_archive(dir / "out.orba")), std::vector<std::string>{"a"});
    }
    // -jN and other spellings stay unknown options.
    const RunResult r = run_arcmake({"-o", "out.orba", "-j4", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FATAL: unknown option \"-j4\"\n");
}

}  // namespace
