// SPDX-License-Identifier: BSD-2-Clause
// The scripting options: -O (member bytes on standard output), --json, with
// standard output carrying nothing else, --require-match and --show-signer.
#include <cstdio>

#include "sign.h"
#include "test_keys.h"
#include "tester_fixture.h"

namespace {

using namespace testerfx;

// Runs a shell command and returns its standard output; status in *status.
std::string shell(const std::string &cmd, int *status) {
    // If popen fails, *status is left as it was and the result is empty, so callers preset the
    // status to a failing value such as -1.
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    // Appends exactly the count fread reports, so the output may be longer than the buffer. A
    // count of 0, at end of file or on an error, ends the loop.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    // The status is what pclose gives, a wait status rather than a plain exit code; comparing it
    // with 0 is the portable test for success.
    return out;
}

// Returns the Z85 text of the public key that belongs to priv, the form --show-signer prints and
// --signer accepts. The text is copied into the returned string, so the local buffer may go.
std::string pubkey_text(const uint8_t priv[32]) {
    uint8_t pub[32];
    orba_public_key_from_private(priv, pub);
    char text[46];
    orba_z85_encode_key(pub, text);
    return text;
}

const std::string kQuote = "q\"uote's.txt";
// The literal is split after \xae because a hex escape takes every hex digit that follows: the
// first e of "evil" would otherwise become part of the escape.
const std::string kC1 = "c1\xc2\x85name\xe2\x80\xae" "evil";  // U+0085 and U+202E in a name
const std::string kComment = "line one\n\ttabbed \"quoted\" back\\slash\nend";

// Names, group and texts a JSON writer must escape; parsed by two parsers.
TEST(Json, ParsesForHostileNames) {
    ScratchDir dir;
    ArchivePlan p;
    p.privkey = orbatest::kTestKey.data();
    p.author = "a \"b\" \\c";
    p.title = "t\xc3\xaetle";
    p.comment = kComment;
    // The three times cover an ordinary one, zero, and 4102444800, which is above 2147483647 and
    // so does not fit a signed 32-bit time; it must come out as 2100-01-01.
    p.members = {{kQuote, text("1"), "g\\\"roup", 1700000000, 3},
                 {kC1, text("22"), "", 0, 3},
                 {"plain/b.txt", text("333"), "", 4102444800ull, 3}};
    write_file(dir / "a.orba", make_archive(p));
    for (const char *cmd : {"-l", "-t", "-x"}) {
        SCOPED_TRACE(cmd);
        const RunResult r = run_tester({cmd, "--json", "-i", "a.orba", "-d", "out"}, dir.path());
        // Stops the test here, since parsing the output of a failed run would only add misleading
        // failures.
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir / "doc.json", r.out);
        int st = -1;
        // json.tool exits non-zero on malformed input, so the status alone tells whether the
        // document parses; its output is thrown away.
        shell("/usr/bin/python3 -m json.tool " + (dir / "doc.json").string() + " >/dev/null", &st);
        EXPECT_EQ(st, 0) << r.out;
        // With -r jq prints the decoded strings, so equality below means each name survived
        // escaping and unescaping byte for byte, and in archive order.
        const std::string names = shell("jq -r '.members[].name' " + (dir / "doc.json").string(), &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(names, kQuote + "\n" + kC1 + "\nplain/b.txt\n");
        // Gathers the fields into one compact array, so that a single string comparison checks
        // their values and types. The CRC is tested only for its length of 8, not its value.
        const std::string fields = shell(
            "jq -c '[.archive.signature, .archive.signer, .archive.author, .archive.comment, .archive.members, "
            ".members[0].group, .members[0].size, .members[0].mtime, .members[0].mtime_utc, "
            ".members[2].mtime_utc, .members[1].group, (.members[0].crc32 | length), .members[0].result]' " +
                (dir / "doc.json").string(),
            &st);
        // A listing reports no result for a member, while a test or an extraction reports "ok".
        const std::string result = std::string(cmd) == "-l" ? "null" : "\"ok\"";
        // The expected text is escaped twice, once for JSON and once for C++: the group g\"roup is
        // g\\\"roup in JSON, and each of those backslashes and the quote take a backslash more
        // here. An empty group appears as null.
        EXPECT_EQ(fields, "[\"signed\",\"" + pubkey_text(orbatest::kTestKey.data()) +
                              "\",\"a \\\"b\\\" \\\\c\",\"line one\\n\\ttabbed \\\"quoted\\\" back\\\\slash\\nend\","
                              "3,\"g\\\\\\\"roup\",1,1700000000,\"2023-11-14T22:13:20Z\",\"2100-01-01T00:00:00Z\","
                              "null,8," + result + "]\n");
        // The listing lines are not on stdout, nor anywhere: the document replaces them.
        EXPECT_EQ(r.err.find("plain/b.txt"), std::string::npos) << r.err;
    }
    // Checked after the loop because only its last command, -x, extracts.
    EXPECT_EQ(read_file(dir / "out/plain/b.txt"), "333");
}

// --json and -O keep the lines tester prints on stdout, moved to stderr.
TEST(Json, LinesMoveToStderrUnchanged) {
    ScratchDir dir;
    ArchivePlan p;
    p.members = {{"a.txt", text("hello\n"), "", 1700000000, 3}};
    write_file(dir / "a.orba", make_archive(p));
    // "nothing" is a mask here, not a value of -O. It selects no member, which is a warning and
    // not a failure, and stdout stays empty.
    const RunResult plain = run_tester({"-x", "-O", "nothing", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_NE(plain.err.find("WARNING: no files!\n"), std::string::npos) << plain.err;
    // The plain -t run gives the reference text on stdout; the -O run must print the same bytes on
    // stderr.
    const RunResult listed = run_tester({"-t", "-i", "a.orba"}, dir.path());
    const RunResult moved = run_tester({"-x", "-O", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(moved.out, "hello\n");
    EXPECT_EQ(moved.err, listed.out) << "the -t listing and the -O lines are one text";
    const RunResult json = run_tester({"-l", "--json", "nothing", "-i", "a.orba"}, dir.path());
    EXPECT_NE(json.err.find("WARNING: no files!\n"), std::string::npos);
    // Even with no member selected the document is complete, with empty arrays rather than absent
    // keys. The string also fixes the order of these keys and the indentation.
    EXPECT_NE(json.out.find("\"members\": [],\n  \"folders\": [],\n  \"links\": []\n}\n"), std::string::npos)
        << json.out;
}

// -O writes the selected members' bytes in archive order; a damaged chunk
// ends the run at once, with no byte of it or after it on stdout.
TEST(ToStdout, MemberBytesAndADamagedChunk) {
    ScratchDir dir;
    // A chunk holds 65536 bytes: three make 196608, and the remaining 3392 need a fourth.
    const Bytes big = orbatest::text_bytes(200000, 7);  // four chunks
    std::vector<Member> members = {{"a.txt", text("first\n")}, {"b.bin", big}, {"c.txt", text("last\n")}};
    ArchivePlan p;
    p.members = members;
    write_file(dir / "a.orba", make_archive(p));
    const std::string all = "first\n" + std::string(big.begin(), big.end()) + "last\n";
    // One thread and four must give the same bytes, so chunks finished out of order may not reach
    // stdout out of order.
    for (const char *j : {"1", "4"}) {
        const RunResult r = run_tester({"-x", "-O", "-j", j, "-i", "a.orba"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not some 200000 bytes
        // of text.
        EXPECT_TRUE(r.out == all) << "-j " << j << ": " << r.out.size() << " bytes";
        const RunResult some = run_tester({"--to-stdout", "-x", "*.txt", "-j", j, "-i", "a.orba"}, dir.path());
        EXPECT_EQ(some.out, "first\nlast\n");
    }
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    // A byte of b.bin's first chunk record.
    write_file(dir / "bad.orba", damaged_archive(members, 1, 10));
    // The damage is in member 1, so a.txt before it and c.txt after it are intact. -O must stop at
    // the damage, while -t must go on and report on c.txt.
    for (const char *j : {"1", "4"}) {
        SCOPED_TRACE(j);
        const RunResult r = run_tester({"-x", "-O", "-j", j, "-i", "bad.orba"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // c.txt is intact yet absent: once a chunk fails, later output would no longer be the
        // members' bytes in sequence.
        EXPECT_EQ(r.out, "first\n");
        EXPECT_NE(r.err.find("ERROR READING AT 0"), std::string::npos) << r.err;
        const RunResult json = run_tester({"-t", "--json", "-j", j, "-i", "bad.orba"}, dir.path());
        EXPECT_EQ(json.status, 1);
        write_file(dir / "bad.json", json.out);
        int st = -1;
        const std::string results = shell("jq -c '[.members[].result]' " + (dir / "bad.json").string(), &st);
        EXPECT_EQ(results, "[\"ok\",\"read error at 0\",\"ok\"]\n") << json.out;
    }
}

// Each mask has to select something by itself; one that matches does not make up for another that
// doesn't.
TEST(RequireMatch, EachMaskSelectsAMember) {
    ScratchDir dir;
    ArchivePlan p;
    p.members = {{"a.txt", text("a")}, {"docs/b.md", text("b")}};
    write_file(dir / "a.orba", make_archive(p));
    const RunResult ok = run_tester({"-l", "--require-match", "*.txt", "docs/", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err;
    const RunResult r =
        run_tester({"-t", "--require-match", "*.txt", "nothing", "*.c", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a.txt ... OK\n"), std::string::npos) << r.out;  // the rest done as usual
    // One line for each unmatched mask, in command-line order. Equality also shows that "*.txt",
    // which matched, is not reported.
    EXPECT_EQ(r.err, "ERROR: no member matches \"nothing\"\nERROR: no member matches \"*.c\"\n");
    const RunResult none = run_tester({"-l", "--require-match", "x", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("WARNING: no files!\n"), std::string::npos);
    // Without the option a mask that selects nothing is no failure.
    EXPECT_EQ(run_tester({"-l", "*.txt", "nothing", "-i", "a.orba"}, dir.path()).status, 0);
}

TEST(ShowSigner, KeyTextOrUnsigned) {
    ScratchDir dir;
    ArchivePlan p;
    p.members = {{"a.txt", text("a")}};
    write_file(dir / "plain.orba", make_archive(p));
    // The same plan is written again with a key, so the two archives differ only in being signed.
    p.privkey = orbatest::kTestKey.data();
    write_file(dir / "signed.orba", make_archive(p));
    const std::string key = pubkey_text(orbatest::kTestKey.data());
    EXPECT_EQ(run_tester({"--show-signer", "-q", "-l", "-i", "signed.orba"}, dir.path()).out, key + "\n");
    EXPECT_EQ(run_tester({"--show-signer", "-q", "-l", "-i", "plain.orba"}, dir.path()).out, "unsigned\n");
    // With --noauth the signature is not verified, so the key must not be shown as if it were.
    EXPECT_EQ(run_tester({"--show-signer", "--noauth", "-q", "-l", "-i", "signed.orba"}, dir.path()).out,
              "not checked\n");
    // The text is what --signer takes.
    EXPECT_EQ(run_tester({"--signer", key, "-q", "-l", "-i", "signed.orba"}, dir.path()).status, 0);
}

TEST(ScriptingOptions, BadValues) {
    ScratchDir dir;
    ArchivePlan p;
    p.members = {{"a.txt", text("a")}};
    write_file(dir / "a.orba", make_archive(p));
    // Each args needs at least two entries, as the trace below reads the first two; err is the
    // whole of the expected stderr.
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-O", "-t"}, "FATAL: -O needs -x!\n"},
        {{"-O", "-l"}, "FATAL: -O needs -x!\n"},
        {{"-O", "-x", "-d", "out"}, "FATAL: -O writes no files: no -d!\n"},
        {{"-O", "-x", "-F"}, "FATAL: -O writes no files: no -F!\n"},
        {{"-O", "-x", "--json"}, "FATAL: -O and --json both need standard output!\n"},
        {{"--json=yes", "-l"}, "FATAL: option \"--json\" doesn't need a value!\n"},
        {{"--to-stdout=1", "-x"}, "FATAL: option \"--to-stdout\" doesn't need a value!\n"},
        {{"--require-match=1", "-l"}, "FATAL: option \"--require-match\" doesn't need a value!\n"},
        {{"--show-signer=1", "-l"}, "FATAL: option \"--show-signer\" doesn't need a value!\n"},
        {{"--unsafe-links=1", "-x"}, "FATAL: option \"--unsafe-links\" doesn't need a value!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        // The archive named is a valid one, so the only thing wrong with the run is its options.
        args.insert(args.end(), {"-i", "a.orba"});
        const RunResult r = run_tester(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // Empty stdout and no files show that the options are refused before any work on the
        // archive begins.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "a.txt"));
    }
}

}  // namespace
