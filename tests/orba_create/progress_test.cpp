// SPDX-License-Identifier: BSD-2-Clause
// What a run prints on standard output: plain lines when it is redirected,
// one line rewritten in place ("\r", "\e[K") on a terminal, the progress
// suffix of a large member, and the final ratio line.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// Runs arcmake on a pseudo-terminal and returns all it printed.
RunResult run_on_terminal(const std::vector<std::string> &args, const fs::path &cwd,
                          const char *program = "arcmake") {
    RunOptions opt;
    opt.terminal = true;
    RunResult r = run_prog(program, args, cwd, opt);
    r.out = without_notes(r.out);
    return r;
}

TEST(Progress, RedirectedOutputHasPlainThrottledLines) {
    ScratchDir dir;
    write_file(dir / "src/000-empty", "");
    constexpr int kFiles = 400;
    for (int i = 1; i < kFiles; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "src/f%03d.txt", i);
        write_file(dir / name, make_bytes(200 + i, i, true));
    }
    RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r.out = without_notes(r.out);
    EXPECT_EQ(r.out.find_first_of("\r\x1b\b"), std::string::npos);

    const std::string head = "scanning dirs...\nsorting 400 files...\n"
                             "[1/400] 100%: packing: src/000-empty -> 000-empty ... 100%\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    std::string_view rest = std::string_view(r.out).substr(head.size());
    std::vector<std::string> caps;
    int last = 1;
    while (consume_shape(rest, "[{n}/400] {n}%: packing: src/{s} -> {s} ... {n}%\n", &caps)) {
        const int pos = std::stoi(caps[0]);
        EXPECT_GT(pos, last);
        EXPECT_EQ(caps[2], caps[3]);
        last = pos;
        caps.clear();
    }
    EXPECT_TRUE(matches_shape(rest, "archive created, final ratio: {n}%\n")) << rest;
}

TEST(Progress, RatiosAndShortenedNames) {
    ScratchDir dir;
    const std::string long_name = std::string(50, 'n') + "-" + std::string(30, 'm') + ".txt";
    write_file(dir / "src" / long_name, make_bytes(300000, 3, true));
    RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r.out = without_notes(r.out);
    const std::string disk = "src/" + long_name;
    const std::string shown_disk = "..." + disk.substr(disk.size() - 60);
    const std::string shown_name = "..." + long_name.substr(long_name.size() - 60);
    std::vector<std::string> m;
    ASSERT_TRUE(matches_shape(r.out,
                              "scanning dirs...\n[1/1] 100%: packing: {s} -> {s} ... {n}%\n"
                              "archive created, final ratio: {n}%\n",
                              &m))
        << r.out;
    EXPECT_EQ(m[0], shown_disk);
    EXPECT_EQ(m[1], shown_name);
    // One member: its ratio is the archive's.
    EXPECT_EQ(m[2], m[3]);
    EXPECT_LT(std::stoi(m[2]), 100);

    // Nothing but empty files: 100% everywhere.
    ScratchDir empty;
    write_file(empty / "src/a", "");
    write_file(empty / "src/b", "");
    r = run_arcmake({"-o", "out.orba", "src"}, empty.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // (The second line shows only if the machine stalled for 333 ms.)
    const std::string out = without_notes(r.out);
    const std::string first = "scanning dirs...\nsorting 2 files...\n[1/2] 100%: packing: src/a -> a ... 100%\n";
    const std::string second = "[2/2] 100%: packing: src/b -> b ... 100%\n";
    const std::string last = "archive created, final ratio: 100%\n";
    EXPECT_TRUE(out == first + last || out == first + second + last) << out;
}

TEST(Progress, TerminalRewritesOneLine) {
    ScratchDir dir;
    write_file(dir / "src/a", "");
    write_file(dir / "src/b", "bb");
    const RunResult r = run_on_terminal({"-o", "out.orba", "src"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string first = "scanning dirs...\nsorting 2 files...\n"
                              "\r[1/2] 100%: packing: src/a -> a ... \x1b[K100%";
    const std::string second = "\r[2/2] {n}%: packing: src/b -> b ... \x1b[K{n}%";
    const std::string last = "\r\x1b[Karchive created, final ratio: {n}%\n";
    EXPECT_TRUE(matches_shape(r.out, first + last) || matches_shape(r.out, first + second + last))
        << r.out;
}

// A member that takes longer than 1.4 s shows "[read%] (ratio%)" after its
// line, each new one written over the last with backspaces, and erased at
// the end before the member's percentage. The clock of this build moves
// half a second at every reading, so the member need not be slow to pack.
TEST(Progress, TerminalSuffixOfALargeMember) {
    ScratchDir dir;
    write_file(dir / "src/big.txt", make_bytes(8 << 20, 11, true));
    const RunResult r =
        run_on_terminal({"--max", "-o", "out.orba", "src"}, dir.path(), "arcmake_fastclock");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string line = "\r[1/1] 100%: packing: src/big.txt -> big.txt ... \x1b[K";
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string_view rest = std::string_view(r.out).substr(at + line.size());
    std::vector<std::string> m;
    int suffixes = 0, last_done = -1;
    size_t prev_len = 0, start = rest.size();
    while (consume_shape(rest, "{b}[{n}%] ({n}%)", &m)) {
        // Each suffix first backs over the previous one.
        EXPECT_EQ(m[0].size(), prev_len);
        const int done = std::stoi(m[1]);
        EXPECT_GT(done, last_done);
        EXPECT_LE(done, 100);
        last_done = done;
        prev_len = start - rest.size() - m[0].size();
        start = rest.size();
        m.clear();
        suffixes++;
    }
    ASSERT_GE(suffixes, 1) << "packing took less than 1.4 s: " << r.out;
    EXPECT_TRUE(matches_shape(rest, std::string(prev_len, '\b') +
                                        "\x1b[K{n}%\r\x1b[Karchive created, final ratio: {n}%\n"))
        << rest;
}

}  // namespace
