// SPDX-License-Identifier: BSD-2-Clause
// A run whose chunk records pass the chunk-area limit (1.75 GiB) stops at
// the record that crosses it, with the lines of a finish that found the
// archive too big, and packs nothing after it. Sparse inputs of zeros,
// stored, reach the limit without compressible shortcuts; the output file
// grows to the limit, so the test is labelled slow.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

TEST(ChunkAreaLimit, RunStopsAtTheCrossingRecord) {
    ScratchDir dir;
    fs::create_directories(dir / "src");
    for (const char *name : {"src/a.bin", "src/b.bin"}) {
        write_file(dir / name, "");
        fs::resize_file(dir / name, (uintmax_t(1) << 30) - (uintmax_t(1) << 20));  // sparse
    }
    write_file(dir / "src/c.txt", "after the limit\n");
    // Stored records (the parallel packer's levels would make zeros tiny).
    const RunResult r = run_arcmake({"-z-", "-o", "out.orba", "src"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("archive too big\n"), std::string::npos) << all;
    const std::string last = "FATAL: cannot write directory\n";
    EXPECT_TRUE(r.err.size() >= last.size() && r.err.compare(r.err.size() - last.size(), last.size(), last) == 0)
        << r.err;
    EXPECT_EQ(all.find("c.txt"), std::string::npos) << all;  // never reached
    EXPECT_FALSE(fs::exists(dir / "out.orba"));
}

}  // namespace
