// SPDX-License-Identifier: BSD-2-Clause
// tester on archives with a block index: -l, -t and -x give what they give
// without one (the open checks the index instead of the whole file);
// --full-check checks the whole file; a damaged index is a warning and the
// whole file is checked; the signer options judge the index's signer.
#include "sign.h"
#include "tester_fixture.h"

namespace {

using namespace testerfx;

// Both notes are kept with their newline, so exchanging one for the other leaves the rest of the
// compared output as it was.
const std::string kWhole = "NOTE: checking digital signature...\n";
const std::string kIndex = "NOTE: checking block index...\n";

// Exchanges the first occurrence only and returns the text unchanged when there is none. The "-q
// -q" listing needs the second case, because quiet runs print no note.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

class TesterBlockIndex : public testing::Test {
protected:
    void SetUp() override {
        // One plan is changed step by step between the writes, so the five archives hold the same
        // members and differ only in key, index or damage.
        ArchivePlan p;
        p.members = {{"docs/a.txt", orbatest::text_bytes(100000, 1), "", 1700000000, 3},
                     {"b.bin", orbatest::random_bytes(50000, 2), "", 1700000001, 3},
                     {"c", {}, "", 0, 3}};
        p.privkey = orbatest::kTestKey.data();
        write_file(dir / "s.orba", make_archive(p));
        // Stays set for every archive written after this point, so ri.orba and ui.orba have an
        // index too.
        p.block_index = true;
        const Bytes indexed = make_archive(p);
        write_file(dir / "si.orba", indexed);
        Bytes damaged = indexed;
        damaged[damaged.size() - 50] ^= 1;  // in the signature
        write_file(dir / "sd.orba", damaged);
        p.privkey = orbatest::kRfc8032Key.data();
        write_file(dir / "ri.orba", make_archive(p));
        p.privkey = nullptr;
        write_file(dir / "ui.orba", make_archive(p));
    }
    // Removes what an earlier run extracted, so files found in "out" come from this run alone. The
    // arguments are taken by value: the "-d out" added here never reaches the caller's vector,
    // which is why a test can still reach the archive name with args.back().
    RunResult run(std::vector<std::string> args) {
        fs::remove_all(dir / "out");
        args.insert(args.end(), {"-d", "out"});
        return run_tester(args, dir.path());
    }
    ScratchDir dir;
};

TEST_F(TesterBlockIndex, ListTestAndExtractAsWithoutTheIndex) {
    for (const std::vector<std::string> &cmd : {std::vector<std::string>{"-l"}, {"-t"}, {"-x"},
                                               {"-x", "a.txt"}, {"-q", "-q", "-l"}}) {
        std::vector<std::string> args = cmd;
        args.insert(args.end(), {"-i", "s.orba"});
        const RunResult whole = run(args);
        ASSERT_EQ(whole.status, 0) << whole.err;
        args.back() = "si.orba";
        const RunResult index = run(args);
        EXPECT_EQ(index.status, 0) << index.err;
        EXPECT_EQ(index.err, whole.err);
        // Apart from the note, the two outputs must be equal.
        EXPECT_EQ(index.out, replaced(whole.out, kWhole, kIndex)) << cmd[0];
        if (cmd[0] == "-x") {
            // Holds for both -x commands, since the mask "a.txt" has no directory and so also
            // picks docs/a.txt.
            const Bytes want = orbatest::text_bytes(100000, 1);
            EXPECT_EQ(read_file(dir / "out" / "docs/a.txt"), std::string(want.begin(), want.end()));
        }
        // --full-check: exactly the run without an index.
        args.insert(args.begin(), "--full-check");
        // The archive is still si.orba here; only the option in front is new.
        const RunResult full = run(args);
        EXPECT_EQ(full.status, 0);
        EXPECT_EQ(full.out, whole.out) << cmd[0];
        EXPECT_EQ(full.err, whole.err) << cmd[0];
    }
}

TEST_F(TesterBlockIndex, ADamagedIndexIsAWarningAndTheWholeFileIsChecked) {
    const RunResult whole = run({"-t", "-i", "s.orba"});
    const RunResult r = run({"-t", "-i", "sd.orba"});
    EXPECT_EQ(r.status, 0);
    // whole.out begins with the note on the digital signature, so the expected text is the index
    // note, the warning, then a complete ordinary run.
    EXPECT_EQ(r.out, kIndex +
                         "WARNING: orba_open_archive: invalid block index signature; checking the whole archive\n" +
                         whole.out);
    EXPECT_EQ(r.err, "");
}

TEST_F(TesterBlockIndex, SignerOptionsJudgeTheIndexsSigner) {
    uint8_t pub[32];
    orba_public_key_from_private(orbatest::kTestKey.data(), pub);
    char mine[46];
    orba_z85_encode_key(pub, mine);
    // Overwrites pub, so the first key must already be encoded into mine.
    orba_public_key_from_private(orbatest::kRfc8032Key.data(), pub);
    char rfc[46];
    orba_z85_encode_key(pub, rfc);
    // si.orba is signed with kTestKey, ri.orba with kRfc8032Key and ui.orba with no key. A refusal
    // names the key that was found, not the one asked for.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--signer", mine, "-l", "-i", "si.orba"}, 0, ""},
        {{"--signer", mine, "-l", "-i", "ri.orba"}, 1,
         "FATAL: archive \"ri.orba\" is signed by another key: " + std::string(rfc) + "!\n"},
        {{"--require-signature", "-l", "-i", "ui.orba"}, 1, "FATAL: archive \"ui.orba\" is not signed!\n"},
        {{"--require-signature", "-t", "-i", "si.orba"}, 0, ""},
    };
    for (const auto &c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

}  // namespace
