// SPDX-License-Identifier: BSD-2-Clause
// tester's signer policy: --require-signature, --signer and --signer-file
// refuse an archive before any member is listed or written.
#include "pem.h"
#include "sign.h"
#include "tester_fixture.h"

namespace {

using namespace testerfx;

// The key text arcmake -k print shows after "public key:" for a private key.
std::string public_key_text(const uint8_t priv[32]) {
    // The text serves both as the argument of --signer and as the key that the "signed by another
    // key" message must name.
    uint8_t pub[32];
    orba_public_key_from_private(priv, pub);
    char text[46];
    orba_z85_encode_key(pub, text);
    return text;
}

// Gives each test a fresh directory with three archives of the same member: plain.orba unsigned,
// mine.orba signed with kTestKey and rfc.orba with kRfc8032Key. A refusal can therefore come only
// from the signature.
class SignerPolicy : public testing::Test {
protected:
    void SetUp() override {
        ArchivePlan p;
        p.members = {{"a.txt", text("hello\n"), "", 1700000000, -1}};
        write_file(dir / "plain.orba", make_archive(p));
        // The plan is reused, so the unsigned archive has to be written before a key is set.
        p.privkey = orbatest::kTestKey.data();
        write_file(dir / "mine.orba", make_archive(p));
        p.privkey = orbatest::kRfc8032Key.data();
        write_file(dir / "rfc.orba", make_archive(p));
        // --signer-file's two forms: the key text line and PEM.
        uint8_t pub[32];
        orba_public_key_from_private(orbatest::kTestKey.data(), pub);
        write_file(dir / "mine.pem", orba_cli::public_key_pem(pub));
        // The key file ends in a newline, which the reader has to accept after the key text.
        write_file(dir / "mine.pub", public_key_text(orbatest::kTestKey.data()) + "\n");
        // Overwrites pub, so mine.pem must already have been written from it.
        orba_public_key_from_private(orbatest::kRfc8032Key.data(), pub);
        write_file(dir / "rfc.pem", orba_cli::public_key_pem(pub));
    }
    ScratchDir dir;
};

TEST_F(SignerPolicy, RefusedBeforeAnythingIsListedOrWritten) {
    const std::string mine = public_key_text(orbatest::kTestKey.data());
    const std::string rfc = public_key_text(orbatest::kRfc8032Key.data());
    // Printed on stdout once a signed archive's check starts. An unsigned archive is refused
    // before that, so its expected output is empty, while a wrong key is found only after the
    // note.
    const std::string note = "NOTE: checking digital signature...\n";
    // For an accepted case out is not compared, since what follows the note depends on the
    // command.
    struct Case {
        std::vector<std::string> args;
        std::string err;   // empty: accepted
        std::string out;   // before the refusal
    };
    // The archive name stays last in each args, because the failure text below takes it from
    // there.
    const std::vector<Case> cases = {
        {{"--require-signature", "-i", "plain.orba"}, "FATAL: archive \"plain.orba\" is not signed!\n", ""},
        {{"--require-signature", "-i", "mine.orba"}, "", note},
        {{"--signer", mine, "-i", "plain.orba"}, "FATAL: archive \"plain.orba\" is not signed!\n", ""},
        {{"--signer", mine, "-i", "mine.orba"}, "", note},
        {{"--signer=" + mine, "-i", "mine.orba"}, "", note},
        {{"--signer", mine, "-i", "rfc.orba"},
         "FATAL: archive \"rfc.orba\" is signed by another key: " + rfc + "!\n", note},
        {{"--signer", rfc, "--require-signature", "-i", "mine.orba"},
         "FATAL: archive \"mine.orba\" is signed by another key: " + mine + "!\n", note},
        {{"--signer-file", "mine.pub", "-i", "mine.orba"}, "", note},
        {{"--signer-file=mine.pem", "-i", "mine.orba"}, "", note},
        {{"--signer-file", "mine.pub", "-i", "rfc.orba"},
         "FATAL: archive \"rfc.orba\" is signed by another key: " + rfc + "!\n", note},
        {{"--signer-file", "rfc.pem", "-i", "plain.orba"}, "FATAL: archive \"plain.orba\" is not signed!\n", ""},
    };
    // The policy must act alike whether the command lists, tests or extracts, so each case runs
    // under all three.
    for (const char *cmd : {"-l", "-t", "-x"}) {
        for (const Case &c : cases) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), cmd);
            args.insert(args.end(), {"-d", "out"});
            const std::string what = std::string(cmd) + " " + c.args[0] + " " + c.args.back();
            // An accepted -x leaves out/a.txt behind, which would make the next refused case look
            // as if it had written the file.
            fs::remove_all(dir / "out");
            const RunResult r = run_tester(args, dir.path());
            // Holds for accepted cases too, where the expected stderr is empty.
            EXPECT_EQ(r.err, c.err) << what;
            if (c.err.empty()) {
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_NE(r.out.find("a.txt"), std::string::npos) << what;
            } else {
                EXPECT_EQ(r.status, 1) << what;
                // Exact equality: after the note, or after nothing, no member line may follow.
                EXPECT_EQ(r.out, c.out) << what;
                EXPECT_FALSE(fs::exists(dir / "out" / "a.txt")) << what;
            }
        }
    }
}

// Mistakes that end the run with one line on stderr. mine.orba would satisfy the policy, so it is
// the command line alone that is refused.
TEST_F(SignerPolicy, CommandLineMistakes) {
    const std::string mine = public_key_text(orbatest::kTestKey.data());
    // Dropping the first character leaves a key one character short, which must be refused and
    // quoted as given. A file that can't be opened and one that holds no key have separate
    // messages. --signer and --signer-file set the same thing, so giving both is a duplicate,
    // reported under the later option's name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-l", "--signer", "not a key", "-i", "mine.orba"}, "FATAL: invalid signer key \"not a key\"!\n"},
        {{"-l", "--signer", mine.substr(1), "-i", "mine.orba"},
         "FATAL: invalid signer key \"" + mine.substr(1) + "\"!\n"},
        {{"-l", "--signer", mine, "--signer", mine, "-i", "mine.orba"}, "FATAL: duplicate \"--signer\" option!\n"},
        {{"-l", "--require-signature", "--noauth", "-i", "mine.orba"},
         "FATAL: --require-signature and --signer need the signature check (no --noauth)!\n"},
        {{"-l", "--signer", mine, "--no-auth", "-i", "mine.orba"},
         "FATAL: --require-signature and --signer need the signature check (no --noauth)!\n"},
        {{"-l", "--signer-file", "nofile", "-i", "mine.orba"}, "FATAL: cannot read public key file \"nofile\"\n"},
        {{"-l", "--signer-file", "mine.orba", "-i", "mine.orba"},
         "FATAL: no public key in file \"mine.orba\"\n"},
        {{"-l", "--signer", mine, "--signer-file", "mine.pub", "-i", "mine.orba"},
         "FATAL: duplicate \"--signer-file\" option!\n"},
        {{"-l", "--signer-file", "mine.pem", "--noauth", "-i", "mine.orba"},
         "FATAL: --require-signature and --signer need the signature check (no --noauth)!\n"},
    };
    for (const auto &[args, err] : cases) {
        const RunResult r = run_tester(args, dir.path());
        // The third argument labels a failure, so each case needs at least three.
        EXPECT_EQ(r.err, err) << args[2];
        // Not even the note about checking the signature may appear, so the mistake has to be
        // found before that check starts.
        EXPECT_EQ(r.out, "") << args[2];
        EXPECT_EQ(r.status, 1) << args[2];
    }
}

}  // namespace
