// SPDX-License-Identifier: BSD-2-Clause
// Standard output that cannot be written (a full disk, /dev/full): tester
// ends with an error line on stderr and status 1, whatever the command.
#include "tester_fixture.h"

namespace {

using namespace testerfx;

TEST(StandardOutput, FullDiskIsAnError) {
    ScratchDir dir;
    ArchivePlan p;
    p.members = {{"a.txt", text("hello\n"), "", 1700000000, -1}};
    write_file(dir / "a.orba", make_archive(p));
    orbatest::RunOptions full;
    full.stdout_path = "/dev/full";
    const std::vector<std::vector<std::string>> cases = {
        {"-l", "-i", "a.orba"}, {"-t", "-i", "a.orba"}, {"-x", "-d", "out", "-i", "a.orba"},
        {"-l", "nothing", "-i", "a.orba"},   // only "WARNING: no files!"
        {"-h"},
    };
    for (const auto &args : cases) {
        const orbatest::RunResult r = orbatest::run_program("tester", args, dir.path(), full);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("FATAL: cannot write to standard output\n"), std::string::npos)
            << args[0] << ": " << r.err;
    }
    // A quiet run writes nothing to stdout and still succeeds.
    EXPECT_EQ(orbatest::run_program("tester", {"-t", "-q", "-i", "a.orba"}, dir.path(), full).status, 0);
}

}  // namespace
