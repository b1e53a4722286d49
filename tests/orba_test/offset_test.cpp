// SPDX-License-Identifier: BSD-2-Clause
// tester --offset N: an archive inside a larger file (behind a program, say)
// lists, tests and extracts as the archive on its own does; a bad value
// ends the run before anything is opened.
#include "tester_fixture.h"

namespace {

using namespace testerfx;

class Offset : public testing::Test {
protected:
    void SetUp() override {
        ArchivePlan p;
        p.members = {{"docs/a.txt", text("hello\n"), "", 1700000000, -1},
                     {"b.bin", orbatest::random_bytes(70000, 3), "", 1700000001, 3}};
        p.privkey = orbatest::kTestKey.data();
        archive = make_archive(p);
        write_file(dir / "plain.orba", archive);
    }
    ScratchDir dir;
    Bytes archive;
};

TEST_F(Offset, AnArchiveInsideALargerFileReadsAsOnItsOwn) {
    const RunResult plain = run_tester({"-l", "-i", "plain.orba"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (size_t offset : {size_t(1), size_t(4096)}) {
        Bytes f(offset, 0x7F);
        f.insert(f.end(), archive.begin(), archive.end());
        f.insert(f.end(), 100, 0xEE);  // bytes after the archive are no part of it
        write_file(dir / "embedded.bin", f);
        const std::string n = std::to_string(offset);
        const RunResult l = run_tester({"-l", "--offset", n, "-i", "embedded.bin"}, dir.path());
        EXPECT_EQ(l.status, 0) << l.err;
        // The listing names the file it read; the rest is the same.
        EXPECT_EQ(l.out.substr(l.out.find('\n')), plain.out.substr(plain.out.find('\n')));
        const RunResult t = run_tester({"-t", "-q", "--offset", n, "-i", "embedded.bin"}, dir.path());
        EXPECT_EQ(t.status, 0) << t.err;
        const RunResult x =
            run_tester({"-x", "--offset", n, "-d", "out" + n, "-i", "embedded.bin"}, dir.path());
        EXPECT_EQ(x.status, 0) << x.err;
        const Bytes want = orbatest::random_bytes(70000, 3);
        EXPECT_EQ(read_file(dir / ("out" + n) / "b.bin"), std::string(want.begin(), want.end()));
        // Without the offset (or with another) there is no archive there.
        EXPECT_EQ(run_tester({"-l", "-i", "embedded.bin"}, dir.path()).status, 1);
        EXPECT_EQ(run_tester({"-l", "--offset", std::to_string(offset + 1), "-i", "embedded.bin"},
                             dir.path())
                      .status,
                  1);
    }
}

TEST_F(Offset, BadValues) {
    for (const char *bad : {"", "+1", "x", "12k", "99999999999999999999", "4611686018427387905"}) {
        const RunResult r = run_tester({"-l", "--offset", bad, "-i", "plain.orba"}, dir.path());
        EXPECT_EQ(r.err, std::string("FATAL: bad offset \"") + bad + "\"!\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
    const RunResult r =
        run_tester({"-l", "--offset", "0", "--offset", "0", "-i", "plain.orba"}, dir.path());
    EXPECT_EQ(r.err, "FATAL: duplicate \"--offset\" option!\n");
    EXPECT_EQ(run_tester({"-t", "--offset", "0", "-i", "plain.orba"}, dir.path()).status, 0);
}

}  // namespace
