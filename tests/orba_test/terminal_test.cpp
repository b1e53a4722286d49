// SPDX-License-Identifier: BSD-2-Clause
// Names shaped for the terminal: on a terminal tester shows C1 controls,
// bidirectional controls and zero-width characters escaped, the way ls
// quotes names; into a file or pipe the bytes go as they are.
#include "tester_fixture.h"

namespace {

using namespace testerfx;

TEST(TerminalNames, EscapedOnATerminalOnly) {
    ScratchDir dir;
    const struct {
        std::string name, shown;
    } cases[] = {
        {"evil\u202Etxt.exe", "evil\\u202Etxt.exe"},          // right-to-left override
        {"csi\u009B31m", "csi\\u009B31m"},                    // C1 control: CSI
        {"zero\u200Bwidth\u200D", "zero\\u200Bwidth\\u200D"}, // zero-width space, joiner
        {"iso\u2066late\u2069", "iso\\u2066late\\u2069"},     // isolates
        {"caf\u00e9", "caf\u00e9"},                          // ordinary letters stay
    };
    ArchivePlan p;
    p.author = "by \u202Eme";
    for (const auto &c : cases) p.members.push_back({c.name, text("x\n"), "", 1700000000, -1});
    write_file(dir / "t.orba", make_archive(p));

    orbatest::RunOptions tty;
    tty.terminal = true;
    const orbatest::RunResult onTerminal = orbatest::run_program("tester", {"-l", "-i", "t.orba"}, dir.path(), tty);
    const RunResult onPipe = run_tester({"-l", "-i", "t.orba"}, dir.path());
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.out;
    ASSERT_EQ(onPipe.status, 0);
    for (const auto &c : cases) {
        EXPECT_NE(onTerminal.out.find("  " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << onTerminal.out;
        EXPECT_NE(onPipe.out.find("  " + c.name + "\n"), std::string::npos) << c.shown;
    }
    // The information lines too.
    const orbatest::RunResult info =
        orbatest::run_program("tester", {"-l", "-q", "-q", "-i", "t.orba"}, dir.path(), tty);
    EXPECT_NE(info.out.find("AUTHOR: by \\u202Eme"), std::string::npos) << info.out;
}

}  // namespace
