// SPDX-License-Identifier: BSD-2-Clause
// Under a file-size limit (ulimit -f) both programs report the failed write
// and end with status 1 instead of dying of SIGXFSZ.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

TEST(FileSizeLimit, BothProgramsReportTheFailedWrite) {
    ScratchDir dir;
    const std::string data = make_bytes(300000, 9, false);
    write_file(dir / "src/c.bin", data);
    ASSERT_EQ(run_arcmake({"-o", "big.orba", "src"}, dir.path()).status, 0);

    const RunOptions limited{false, 200000};
    RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path(), limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFATAL: cannot write file \"src/c.bin\"\n");
    EXPECT_FALSE(fs::exists(dir / "out.orba"));

    r = run_prog("tester", {"-i", "big.orba", "-x", "-d", "out"}, dir.path(), limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("FATAL: cannot write"), std::string::npos) << r.err;
}

}  // namespace
