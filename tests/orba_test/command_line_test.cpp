// SPDX-License-Identifier: BSD-2-Clause
// The built program's command line: every refusal, the usage text, and the
// option combinations that parse (those stop at the missing archive file).
#include "tester_fixture.h"
#include "orba/version.h"

namespace {

using testerfx::run_tester;
using testerfx::ScratchDir;

// Compared whole with standard output, so a change to the program's help text, even in spacing,
// has to be made here as well.
const char kUsage[] =
    "usage: tester infile [options]\noptions:\n  -i infile  -- input file (--infile)\n"
    "  -d outdir  -- directory to extract (--destdir)\n  -t [mask]  -- test files (--test)\n"
    "  -l [mask]  -- list files (--list)\n  -x [mask]  -- extract files (--extract)\n"
    "  -F         -- allow overwrite (--overwrite, --force)\n"
    "  -j N       -- threads for test and extract, 1..256 (--threads)\n"
    "  --require-signature -- refuse an archive without a checked signature\n"
    "  --signer KEY        -- refuse any signer but KEY (public key text of arcmake -k print)\n"
    "  --signer-file FILE  -- refuse any signer but the key in FILE (arckey's FILE.pub or PEM)\n"
    "  -q         -- quiet\n"
    "  --timing   -- quiet, time test\n";

// Serves as proof that parsing succeeded: the archive is opened only after the whole command line
// has been accepted, so a bad option would give another message.
const char kNoFile[] = "FATAL: cannot open file \"none.orba\"\n";

// One command line with all it must produce. Both streams are compared in full, so an empty string
// means that nothing may be printed there.
struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

TEST(CommandLine, MessagesAndExitStatus) {
    // Arguments are handled from left to right and the first one that ends the run decides: "-h
    // -Z" prints the usage, while "-Z -h" fails on the unknown option. A missing command is
    // reported before a missing input file, as the empty command line shows. For -j the value must
    // be plain digits from 1 to 256, so "+4", " 4" and "4x" are refused. A separate value that
    // starts with a dash counts as no value ("-j -3"), but one joined with "=" is taken as it is
    // ("--threads=-1" reaches the number check).
    const std::vector<Case> cases = {
        {{}, "", "FATAL: i don't know what to do.\n", 1},
        {{"-i", "none.orba"}, "", "FATAL: i don't know what to do.\n", 1},
        {{"--"}, "", "FATAL: i don't know what to do.\n", 1},
        {{"-l"}, "", "FATAL: i don't know what to read.\n", 1},
        {{"none.orba", "-l"}, "", "FATAL: i don't know what to read.\n", 1},
        {{"-h"}, kUsage, "", 0},
        {{"--help"}, kUsage, "", 0},
        {{"-h", "-Z"}, kUsage, "", 0},
        {{"-l", "-i", "none.orba", "-h"}, kUsage, "", 0},
        {{"-Z", "-h"}, "", "FATAL: unknown option \"-Z\"!\n", 1},
        {{"--version"}, "tester " ORBA_VERSION_STRING "\n", "", 0},
        {{"-l", "--version", "-h"}, "tester " ORBA_VERSION_STRING "\n", "", 0},
        {{"--version=1"}, "", "FATAL: option \"--version\" doesn't need a value!\n", 1},
        {{"--help=yes"}, "", "FATAL: option \"--help\" doesn't need a value!\n", 1},
        {{"--infile", "none.orba"}, "", "FATAL: unknown option \"--infile\"!\n", 1},
        {{"--timing=1"}, "", "FATAL: option \"--timing\" doesn't need a value!\n", 1},
        {{"--timingx"}, "", "FATAL: unknown option \"--timingx\"!\n", 1},
        {{"-qq"}, "", "FATAL: unknown option \"-qq\"!\n", 1},
        {{"-"}, "", "FATAL: unknown option \"-\"!\n", 1},
        {{"-tx"}, "", "FATAL: unknown option \"-tx\"!\n", 1},
        {{"-l", "-x"}, "", "FATAL: conflicting commands!\n", 1},
        {{"-t", "a", "-x"}, "", "FATAL: conflicting commands!\n", 1},
        {{"-x", "-t"}, "", "FATAL: conflicting commands!\n", 1},
        {{"-t", "-l"}, "", "FATAL: conflicting commands!\n", 1},
        {{"--extract", "--list=a"}, "", "FATAL: conflicting commands!\n", 1},
        {{"-d", "a", "-d", "b"}, "", "FATAL: duplicate dest dirs!\n", 1},
        {{"--destdir=", "-d", "b"}, "", "FATAL: duplicate dest dirs!\n", 1},
        {{"-i", "a", "-i", "b"}, "", "FATAL: duplicate \"-i\" option!\n", 1},
        {{"-i", "a", "--input=b"}, "", "FATAL: duplicate \"--input=b\" option!\n", 1},
        {{"--input=-"}, "", "FATAL: cannot read from stdin (yet)!\n", 1},
        {{"-i", "-"}, "", "FATAL: option \"--input\" requires a value!\n", 1},
        {{"-i"}, "", "FATAL: option \"-i\" requires a value!\n", 1},
        {{"--input"}, "", "FATAL: option \"--input\" requires a value!\n", 1},
        {{"-d", "-x"}, "", "FATAL: option \"--destdir\" requires a value!\n", 1},
        {{"-x", "-d"}, "", "FATAL: option \"-d\" requires a value!\n", 1},
        {{"-j"}, "", "FATAL: option \"-j\" requires a value!\n", 1},
        {{"--threads"}, "", "FATAL: option \"--threads\" requires a value!\n", 1},
        {{"-j", "-3"}, "", "FATAL: option \"--threads\" requires a value!\n", 1},
        {{"-j", "0", "-t"}, "", "FATAL: bad number of threads \"0\"!\n", 1},
        {{"-j", "257"}, "", "FATAL: bad number of threads \"257\"!\n", 1},
        {{"-j", "99999999999"}, "", "FATAL: bad number of threads \"99999999999\"!\n", 1},
        {{"--threads=-1"}, "", "FATAL: bad number of threads \"-1\"!\n", 1},
        {{"--threads="}, "", "FATAL: bad number of threads \"\"!\n", 1},
        {{"-j", "4x"}, "", "FATAL: bad number of threads \"4x\"!\n", 1},
        {{"-j", " 4"}, "", "FATAL: bad number of threads \" 4\"!\n", 1},
        {{"-j", "+4"}, "", "FATAL: bad number of threads \"+4\"!\n", 1},
        {{"-j4"}, "", "FATAL: unknown option \"-j4\"!\n", 1},
        // Options stop being options after "--"; the rest are masks.
        {{"--", "-h"}, "", "FATAL: i don't know what to do.\n", 1},
        {{"-l", "--", "-q", "-i", "x"}, "", "FATAL: i don't know what to read.\n", 1},
        // Everything below parses; the run then stops at the missing file.
        {{"-l", "-i", "none.orba"}, "", kNoFile, 1},
        {{"--input=none.orba", "--list"}, "", kNoFile, 1},
        {{"-t", "a", "-t", "b", "-i", "none.orba"}, "", kNoFile, 1},
        {{"-x", "--destdir=-out", "-i", "none.orba"}, "", kNoFile, 1},
        {{"-x", "-d", "", "-i", "none.orba"}, "", kNoFile, 1},
        {{"-j", "1", "-t", "-i", "none.orba"}, "", kNoFile, 1},
        {{"--threads=256", "-x", "-i", "none.orba"}, "", kNoFile, 1},
        {{"--threads", "7", "-l", "-i", "none.orba"}, "", kNoFile, 1},
        {{"-q", "-q", "--timing", "--debug-buffering", "--noauth", "--no-auth", "--nocrc",
          "--no-crc", "-F", "--force", "--overwrite", "-t", "-i", "none.orba"},
         "", kNoFile, 1},
    };
    // One directory serves all the cases. That works because no case gets as far as writing
    // anything, and none.orba must never exist in it.
    ScratchDir dir;
    for (const Case &c : cases) {
        std::string line;
        // The brackets make empty arguments and blanks visible in a failure message, for example "
        // [-j] [ 4]".
        for (const std::string &a : c.args) line += " [" + a + "]";
        const testerfx::RunResult r = run_tester(c.args, dir.path());
        // EXPECT rather than ASSERT, so one wrong message does not hide the results of the cases
        // after it.
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.status, c.status) << line;
    }
}

TEST(CommandLine, UnreadableArchiveFile) {
    ScratchDir dir;
    // The file exists and can be read, so the run gets past the kNoFile refusal and fails on the
    // contents instead.
    testerfx::write_file(dir / "junk.orba", "not an archive at all, just some text\n");
    const testerfx::RunResult r = run_tester({"-t", "-i", "junk.orba"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The library gives its reason through the log hook first.
    EXPECT_NE(r.out.find("ERROR: "), std::string::npos) << r.out;
    // Only the tester's own closing line is compared exactly; of the library's reason just the
    // "ERROR: " prefix is required, so its wording may change without breaking this test.
    EXPECT_EQ(r.err, "FATAL: cannot open ORBA archive \"junk.orba\"!\n");
}

// A FIFO (or anything but a regular file) as the archive is refused with
// the line for a file that cannot be opened, at once: the open does not
// wait for a writer.
TEST(CommandLine, AFifoIsRefusedWithoutBlocking) {
    ScratchDir dir;
    // Declared after dir, so it is destroyed first, while the directory that holds the FIFO still
    // exists.
    orbatest::FifoGuard fifo(dir / "fifo");
    const testerfx::RunResult r = run_tester({"-i", "fifo", "-l"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The same wording as kNoFile, with the name of the FIFO in it.
    EXPECT_EQ(r.err, "FATAL: cannot open file \"fifo\"\n");
    // The guard tells whether it had to free a reader stuck in the open. Without this check a
    // tester that waited and was then released could still pass on its status and message alone.
    EXPECT_FALSE(fifo.had_to_release()) << "tester blocked on the FIFO";
}

}  // namespace
