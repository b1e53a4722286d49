// SPDX-License-Identifier: BSD-2-Clause
// Runs of arcmake that stop after the command line: at the output file, in
// the scan or list file, at archive creation or part-way through packing.
// After every one the output path must be exactly as it was and no
// temporary file may be left beside it.
#include <sys/stat.h>

#include <functional>

#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// Drives arcmake in scratch directories and checks its exit status, its printed text and what it
// left on disk. A table of rows, each with arguments, expected stderr and an optional setup step,
// feeds one loop that runs the whole table with and without a previous archive. The later tests
// stand alone because they also check stdout, compare member names or start the program by hand.
// The common order is to build the tree, record the state of out.orba, run, then compare, so
// anything that alters the tree must come before the recording.
struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string err;                    // exact, or one of err_alt
    // Runs after the base tree, and any previous archive, has been written, so it may add to or
    // replace either. A null value means the base tree is used as it is.
    std::function<void(const ScratchDir &)> setup = nullptr;
    RunOptions opt = {};
    // Needed where directory order decides which of two names is reported. While it is empty, only
    // err is accepted.
    std::string err_alt = {};
};

// The count 2 stands for src/a.txt and src/b.txt, so it fits only runs over the unmodified base
// tree.
const char kScanned[] = "scanning dirs...\nsorting 2 files...\n";

// The result is a std::string with its own characters, so it outlives the local buffer the encoder
// fills.
std::string zero_key_text() {
    const uint8_t zero[32] = {};
    char text[46];
    return orbawr_z85_encode_key(zero, text);
}

// Text is written exactly as given, which lets a row leave out the final newline. The file name
// must match the @files.lst argument in the rows.
void list(const ScratchDir &d, const std::string &text) { write_file(d / "files.lst", text); }

std::vector<Case> failure_cases() {
    // Captured by value below, because the setup functions are called after this function has
    // returned and a reference would dangle.
    const std::string long_line(1100, 'x');
    return {
        {"output directory missing", {"-o", "nodir/out.orba", "src"}, "FATAL: cannot create output file\n"},
        {"output is a directory", {"-o", "src", "src"}, "FATAL: cannot create output file\n"},
        {"output ends with /", {"-o", "new/", "src"}, "FATAL: cannot create output file\n"},
        {"output is a device", {"-o", "/dev/null", "src"}, "FATAL: output file is not a regular file\n"},
        {"output is a fifo", {"-o", "pipe", "src"}, "FATAL: output file is not a regular file\n",
         [](const ScratchDir &d) { mkfifo((d / "pipe").c_str(), 0644); }},
        {"output that may not be written", {"-o", "out.orba", "src"}, "FATAL: cannot create output file\n",
         [](const ScratchDir &d) {
             // Setup puts this file in place in both rounds, so out.orba exists here even in the
             // round without a previous archive. The content goes in first, since mode 0444 could
             // block the write.
             write_file(d / "out.orba", "read-only archive");
             chmod((d / "out.orba").c_str(), 0444);
         },
         RunOptions{true, -1}},
        {"output is a link loop", {"-o", "loop", "src"}, "FATAL: output file is not a regular file\n",
         [](const ScratchDir &d) { fs::create_symlink("loop", d / "loop"); }},
        {"list file missing", {"-o", "out.orba", "@nolist"}, "ERROR: cannot open list file \"nolist\"!\n"},
        {"list file is a directory", {"-o", "out.orba", "@src"}, "ERROR: cannot open list file \"src\"!\n"},
        {"last line without newline", {"-o", "out.orba", "@files.lst"},
         "ERROR: invalid line in list file \"files.lst\"!\n",
         [](const ScratchDir &d) { list(d, "src/a.txt\nsrc/b.txt"); }},
        {"line longer than the buffer", {"-o", "out.orba", "@files.lst"},
         "ERROR: invalid line in list file \"files.lst\"!\n",
         [long_line](const ScratchDir &d) { list(d, "src/a.txt\n" + long_line + "\n"); }},
        {"prefix and line above 255", {"-o", "out.orba", "-p", "pfx", "@files.lst"},
         "ERROR: overlong line in list file \"files.lst\"! (" + std::string(253, 'y') + ")\n",
         [](const ScratchDir &d) { list(d, "src/a.txt\n" + std::string(253, 'y') + "\n"); }},
        {"list line with ..", {"-o", "out.orba", "@files.lst"}, "FATAL: bad name: \"../x\"\n",
         [](const ScratchDir &d) { list(d, "src/a.txt\n../x\n"); }},
        {"list line with .name", {"-o", "out.orba", "@files.lst"}, "FATAL: bad name: \"./.git/x\"\n",
         [](const ScratchDir &d) { list(d, "./.git/x\n"); }},
        {"empty directory", {"-o", "out.orba", "empty"}, "FATAL: no files found!\n",
         [](const ScratchDir &d) { fs::create_directory(d / "empty"); }},
        {"source missing", {"-o", "out.orba", "nosuchdir"}, "FATAL: no files found!\n"},
        {"source is a file", {"-o", "out.orba", "src/a.txt"}, "FATAL: no files found!\n"},
        {"list naming only directories", {"-o", "out.orba", "@files.lst"}, "FATAL: no files found!\n",
         [](const ScratchDir &d) { list(d, "# only a directory\n\nsrc\n"); }},
        {"file above 1 GiB", {"-o", "out.orba", "src"}, "FATAL: file \"src/huge.bin\" too big\n",
         [](const ScratchDir &d) {
             // resize_file needs an existing file, hence the empty write first.
             write_file(d / "src/huge.bin", "");
             // 0x40000000 is 1,073,741,824 bytes, exactly 1 GiB, so the limit itself is already
             // refused. The directory test further down uses one byte less and gets past this
             // check.
             fs::resize_file(d / "src/huge.bin", 0x40000000);
         }},
        {"file above 1 GiB in a list", {"-o", "out.orba", "@files.lst"}, "FATAL: file \"huge.bin\" too big\n",
         [](const ScratchDir &d) {
             write_file(d / "huge.bin", "");
             fs::resize_file(d / "huge.bin", 0x40000000);
             // The file lies beside src and is listed without a prefix, so the expected message
             // names huge.bin and not src/huge.bin.
             list(d, "huge.bin\n");
         }},
        {"key that is not good", {"-o", "out.orba", "-k", zero_key_text(), "src"},
         "FATAL: given private key is not good\n"},
        {"author the writer refuses", {"-o", "out.orba", "-A", "a\tb", "src"}, "FATAL: cannot init header\n"},
        {"names equal but for case", {"-o", "out.orba", "src"}, "\nFATAL: cannot create file \"src/B.TXT\"\n",
         [](const ScratchDir &d) { write_file(d / "src/B.TXT", "B"); },
         {}, "\nFATAL: cannot create file \"src/b.txt\"\n"},
        {"file that cannot be read", {"-o", "out.orba", "src"}, "\nFATAL: cannot read file \"src/mem\"\n",
         [](const ScratchDir &d) { fs::create_symlink("/proc/self/mem", d / "src/mem"); }},
        {"file that cannot be opened", {"-o", "out.orba", "src"}, "FATAL: cannot open file \"src/c.txt\"\n",
         [](const ScratchDir &d) {
             write_file(d / "src/c.txt", "c");
             // Mode 0 does not hide the file from the scan, as stat needs no read permission on
             // the file itself; only opening it fails. Root ignores mode bits, and the rows that
             // depend on them pass true as the first run option.
             chmod((d / "src/c.txt").c_str(), 0);
         },
         RunOptions{true, -1}},
        {"archive larger than the file-size limit", {"-o", "out.orba", "src"},
         "\nFATAL: cannot write file \"src/c.bin\"\n",
         [](const ScratchDir &d) { write_file(d / "src/c.bin", make_bytes(300000, 5, false)); },
         RunOptions{false, 200000}},
    };
}

TEST(RunFailures, OutputPathIsLeftAsItWas) {
    for (const bool prior : {true, false}) {
        for (const Case &c : failure_cases()) {
            SCOPED_TRACE(std::string(c.label) + (prior ? ", previous archive" : ", no previous archive"));
            // A new directory for each row and round keeps one row's links, pipes and modes from
            // reaching the next.
            ScratchDir dir;
            write_file(dir / "src/a.txt", "a");
            write_file(dir / "src/b.txt", "b");
            // chmod is not subject to the umask, so the base tree is open to any user and only a
            // row's own setup can deny access.
            for (const char *d : {"src", "src/a.txt", "src/b.txt"}) chmod((dir / d).c_str(), 0777);
            if (prior) {
                write_file(dir / "out.orba", "previous archive");
                chmod((dir / "out.orba").c_str(), 0646);
            }
            if (c.setup) c.setup(dir);
            // Taken after setup, because a row may itself rewrite out.orba; taken earlier, that
            // change would be blamed on the run. Rows that send output elsewhere still check that
            // out.orba is untouched.
            const PathState before = path_state(dir / "out.orba");
            const RunResult r = run_arcmake(c.args, dir.path(), c.opt);
            EXPECT_EQ(r.status, 1);
            // The emptiness test matters: without it, a run that printed nothing would equal an
            // unset err_alt and skip the comparison. If the run names src/b.txt as the clash,
            // err_alt matches and the check below is skipped.
            if (c.err_alt.empty() || r.err != c.err_alt) {
                EXPECT_EQ(r.err, c.err);
            }
            EXPECT_EQ(path_state(dir / "out.orba"), before);
            // No setup creates a dot-named entry here or in src, so a hit comes from the run.
            EXPECT_TRUE(dot_entries(dir.path()).empty());
            EXPECT_TRUE(dot_entries(dir / "src").empty());
        }
    }
}

// What the run printed before stopping: the scan's lines and, for a member
// that the writer refused, the writer's own reason on stdout.
TEST(RunFailures, OutputBeforeTheStop) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/b.txt", "b");
    RunResult r = run_arcmake({"-o", "out.orba", "-k", zero_key_text(), "src"}, dir.path());
    // The exact match shows that the key is decoded before the scan, and that nothing more is
    // printed once creation fails.
    EXPECT_EQ(r.out, std::string("decoded private key.\n") + kScanned);

    // Differs from a.txt only in case, so the run now sorts 3 files and the writer refuses one of
    // the pair.
    write_file(dir / "src/A.TXT", "A");
    r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: "), std::string::npos) << r.out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("scanning dirs...\nsorting 3 files...\n", 0), 0u) << r.out;
}

// Entries that cannot be examined or are neither file nor directory are
// reported and skipped; the run goes on.
TEST(RunFailures, UnusableEntriesAreSkipped) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    // The link's target does not exist, so following it fails, while the FIFO below can be
    // examined but has the wrong type.
    fs::create_symlink("nowhere", dir / "src/dangling");
    mkfifo((dir / "src/pipe").c_str(), 0644);
    write_file(dir / "files.lst", "src/a.txt\nsrc/missing\n");

    RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Directory order is not fixed, so either order of the two reports is accepted.
    const std::string e1 = "SHIT: src/dangling\nWTF: src/pipe\n", e2 = "WTF: src/pipe\nSHIT: src/dangling\n";
    EXPECT_TRUE(r.err == e1 || r.err == e2) << r.err;
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")), std::vector<std::string>{"a.txt"});

    r = run_arcmake({"-o", "out.orba", "@files.lst"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "SHIT: src/missing\n");
    // Listed files keep their path, while scanning src gave plain a.txt. The differing name also
    // proves that this run replaced the first archive.
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")), std::vector<std::string>{"src/a.txt"});
}

}  // namespace

namespace {

using namespace arcfx;

// A subdirectory the user may not read is reported like an entry that
// cannot be examined; the rest is packed.
TEST(RunFailures, UnreadableSubdirectoryIsReported) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/locked/b.txt", "b");
    chmod((dir / "src/locked").c_str(), 0);
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path(), RunOptions{true, -1});
    // Access is restored before the checks so that the scratch directory can be removed whatever
    // they find.
    chmod((dir / "src/locked").c_str(), 0755);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "SHIT: src/locked\n");
    EXPECT_EQ(member_names(read_archive(dir / "out.orba")), std::vector<std::string>{"a.txt"});
}

}  // namespace

namespace {

using namespace arcfx;

// Standard output that cannot be written (a full disk): the run fails with
// status 1 and the previous archive stays; so does the usage text.
TEST(RunFailures, StandardOutputThatCannotBeWritten) {
    for (const bool help : {false, true}) {
        SCOPED_TRACE(help ? "-h" : "a run");
        ScratchDir dir;
        write_file(dir / "src/a.txt", "a");
        write_file(dir / "out.orba", "previous archive");
        const PathState before = path_state(dir / "out.orba");
        // /dev/full opens normally but fails each write with ENOSPC, so the error appears only
        // once output is really written.
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        const fs::path err_path = dir / "err.txt";
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<std::string> args =
            help ? std::vector<std::string>{"-h"} : std::vector<std::string>{"-o", "out.orba", "src"};
        // The stderr descriptor comes before the stdout one: messages go to err.txt and normal
        // output to the full device.
        const pid_t pid = spawn_prog(program_path("arcmake"), args, dir.path(), err, full);
        close(full);
        close(err);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // WEXITSTATUS has meaning only after a normal exit, so death by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
        EXPECT_EQ(read_file(err_path), "FATAL: cannot write to standard output\n");
        EXPECT_EQ(path_state(dir / "out.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

}  // namespace

namespace {

using namespace arcfx;

// Every name the writer would refuse is reported before anything is packed,
// with the messages packing prints for it; then the run stops on the first.
TEST(RunFailures, BadNamesStopTheRunBeforePacking) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    write_file(dir / "src/A.TXT", "A");
    write_file(dir / "src/big.bin", make_bytes(200000, 4, true));
    // The hex escape ends at x, which is no hex digit, so the name holds byte 1 followed by the
    // letter x.
    write_file(dir / "src/ctl\x01x", "control byte");
    write_file(dir / "src/\xE3\x81\x82.txt", "outside the allowed set");
    // 4 bytes of "sub/" plus 252 make 256, one above the 255 limit, while each path component
    // stays short enough for the file system to create.
    const std::string long_name = "sub/" + std::string(252, 'n');
    write_file(dir / "src" / long_name, "256 bytes as a member name");
    write_file(dir / "out.orba", "previous archive");
    const PathState before = path_state(dir / "out.orba");
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The two case variants sort as equal: the one found second is refused.
    const std::string second = r.err == "\nFATAL: cannot create file \"src/a.txt\"\n" ? "a.txt" : "A.TXT";
    const std::string first = second == "a.txt" ? "A.TXT" : "a.txt";
    // Four names are refused, but stderr carries just the first in sorted order, the case clash.
    EXPECT_EQ(r.err, "\nFATAL: cannot create file \"src/" + second + "\"\n");
    // The messages follow sort order: the clash, the control byte, the long name, then the
    // non-ASCII one. The valid big.bin sorts between the first two and adds no line.
    EXPECT_EQ(without_notes(r.out),
              "scanning dirs...\nsorting 6 files...\n"
              "ERROR: duplicate file name: \"" + second + "\" and \"" + first + "\"\n"
              "ERROR: cannot append file info\n"
              "ERROR: cannot append file info\n"
              "ERROR: bad file name: \"" + long_name + "\"\n"
              "ERROR: cannot append file info\n"
              "ERROR: bad file name: \"\xE3\x81\x82.txt\"\n"
              "ERROR: cannot append file info\n");
    EXPECT_EQ(path_state(dir / "out.orba"), before);
    EXPECT_TRUE(dot_entries(dir.path()).empty());
}

// Members whose directory could not fit one archive stop the collection
// before anything is packed: here links to one file of 1 GiB, each of
// whose 16,384 chunks takes a directory entry.
TEST(RunFailures, MembersThatCannotFitOneDirectory) {
    ScratchDir dir;
    write_file(dir / "huge.bin", "");
    // 0x3FFFFFFF is 1 GiB less one byte, the largest size still accepted, and it rounds up to
    // 16,384 chunks.
    fs::resize_file(dir / "huge.bin", 0x3FFFFFFF);
    fs::create_directory(dir / "src");
    // Link targets resolve from src, so ../huge.bin is the file above it, outside the scanned
    // tree. 600 links times 16,384 chunks ask for 9,830,400 directory entries without 600 real
    // files.
    for (int i = 0; i < 600; i++) fs::create_symlink("../huge.bin", dir / ("src/l" + std::to_string(i)));
    write_file(dir / "out.orba", "previous archive");
    const PathState before = path_state(dir / "out.orba");
    const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // No sorting line follows, so the stop comes while files are still being collected.
    EXPECT_EQ(r.out, "scanning dirs...\n");
    EXPECT_EQ(r.err, "FATAL: too many files: their directory would not fit one archive\n");
    EXPECT_EQ(path_state(dir / "out.orba"), before);
    EXPECT_TRUE(dot_entries(dir.path()).empty());
}

}  // namespace
