// SPDX-License-Identifier: BSD-2-Clause
// arckey on archives: verify, manifest and range, in the flow a release
// pipeline runs, and the documented OpenSSL recipe, run as written.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "arckey.h"
#include "arckey_fixture.h"

namespace {

using namespace keyfx;

// The source tree of a release: several folders, a member of two chunks,
// an empty one.
void write_tree(const fs::path &src) {
    write_file(src / "README", "release notes\n");
    write_file(src / "bin/tool", orbatest::random_bytes(70000, 3));
    write_file(src / "doc/a b.txt", orbatest::text_bytes(5000, 4));
    write_file(src / "empty", "");
}

RunOptions in_path() {
    RunOptions opt;
    const char *bin = std::getenv("ORBA_BIN");
    opt.env = {{"PATH", std::string(bin ? bin : "bin") + ":/usr/bin:/bin"}};
    return opt;
}

RunResult shell(const std::string &script, const fs::path &cwd) {
    return run("/bin/sh", {"-e", "-c", script}, cwd, in_path());
}

// The commands of the README's OpenSSL recipe: the sh block after its
// marker line.
std::string readme_recipe() {
    const char *src = std::getenv("ORBA_SOURCE");
    const std::string readme = read_file(fs::path(src ? src : ".") / "README.md");
    const size_t mark = readme.find("<!-- recipe: verify with openssl -->");
    EXPECT_NE(mark, std::string::npos);
    const size_t begin = readme.find("```sh\n", mark);
    const size_t end = readme.find("```\n", begin + 6);
    if (mark == std::string::npos || begin == std::string::npos || end == std::string::npos) return "false";
    return readme.substr(begin + 6, end - begin - 6);
}

// The same commands stand in orba(5), as roff writes them.
TEST(ArckeyRecipe, ManualPageShowsTheReadmeCommands) {
    const char *src = std::getenv("ORBA_SOURCE");
    std::string page = read_file(fs::path(src ? src : ".") / "docs/man/orba.5");
    for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    std::istringstream lines(readme_recipe());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) {
            EXPECT_NE(page.find(line), std::string::npos) << line;
        }
}

// The whole flow: a new key, a signed release with -k load, arckey verify,
// the manifest checked by sha256sum on the extracted tree, the OpenSSL
// recipe on the archive as made and with bytes appended. The private key
// shows in no output and in no file but its own.
TEST(ArckeyFlow, ReleasePipeline) {
    orbatest::ScratchDir dir("arckey", true);
    write_tree(dir / "src");
    std::vector<RunResult> runs;
    auto step = [&](const std::string &prog, const std::vector<std::string> &args) {
        runs.push_back(run(prog, args, dir.path()));
        EXPECT_EQ(runs.back().status, 0) << prog << " " << args[0] << ": " << runs.back().err;
        return runs.back();
    };
    step("arckey", {"new", "release.key"});
    const std::string priv = read_file(dir / "release.key");
    const std::string pubtext = read_file(dir / "release.key.pub").substr(0, 45);
    step("arcmake", {"-k", "load", "release.key", "-o", "site.orba", "src"});
    EXPECT_EQ(step("arckey", {"verify", "site.orba", "--signer-file", "release.key.pub"}).out,
              "site.orba: good signature by " + pubtext + "\n");
    EXPECT_EQ(step("arckey", {"verify", "site.orba", "--signer", pubtext}).out,
              "site.orba: good signature by " + pubtext + "\n");
    step("tester", {"--signer-file", "release.key.pub", "-i", "site.orba", "-x", "-d", "out"});
    const RunResult manifest = step("arckey", {"manifest", "site.orba"});
    EXPECT_EQ(std::count(manifest.out.begin(), manifest.out.end(), '\n'), 4);
    write_file(dir / "SHA256SUMS", manifest.out);
    runs.push_back(shell("cd out && sha256sum -c ../SHA256SUMS", dir.path()));
    EXPECT_EQ(runs.back().status, 0) << runs.back().out << runs.back().err;
    EXPECT_NE(runs.back().out.find("bin/tool: OK"), std::string::npos);

    // The recipe, on the archive as made and with bytes after its directory.
    fs::copy_file(dir / "site.orba", dir / "made.orba");
    for (const char *tail : {"", "appended, not signed\n"}) {
        SCOPED_TRACE(tail);
        std::ofstream(dir / "site.orba", std::ios::app) << tail;
        runs.push_back(shell(readme_recipe(), dir.path()));
        EXPECT_EQ(runs.back().status, 0) << runs.back().out << runs.back().err;
        EXPECT_NE(runs.back().out.find("Signature Verified Successfully"), std::string::npos);
        EXPECT_EQ(read_file(dir / "message.bin").size() + 100,
                  fs::file_size(dir / "made.orba"));
        step("arckey", {"verify", "site.orba", "--signer-file", "release.pem"});
        step("tester", {"--signer-file", "release.pem", "-i", "site.orba", "-t"});
    }
    // One byte changed inside the message: the recipe fails, as arckey does.
    std::string bytes = read_file(dir / "made.orba");
    bytes[bytes.size() - 3] ^= 1;
    write_file(dir / "site.orba", bytes);
    runs.push_back(shell(readme_recipe(), dir.path()));
    EXPECT_NE(runs.back().status, 0);

    for (size_t i = 0; i < runs.size(); i++) expect_no_private_key(runs[i], priv, "run " + std::to_string(i));
    char text[46];
    orbawr_z85_encode_key(reinterpret_cast<const uint8_t *>(priv.data()), text);
    for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file() || e.path().filename() == "release.key") continue;
        const std::string content = read_file(e.path());
        EXPECT_EQ(content.find(priv.substr(0, 12)), std::string::npos) << e.path();
        EXPECT_EQ(content.find(text), std::string::npos) << e.path();
    }
}

struct Refusal {
    const char *label;
    std::vector<std::string> args;
    std::string err;
};

// verify's status is 0 only for a good signature by the given key; every
// other case is one FATAL line. manifest and range refuse what they cannot
// stand behind and print nothing.
TEST(ArckeyArchives, RefusalsAreOneLineAndPrintNothing) {
    orbatest::ScratchDir dir("arckey", true);
    write_tree(dir / "src");
    const FixedKey k(1), other(2);
    write_file(dir / "k", k.raw());
    write_file(dir / "other", other.raw());
    ASSERT_EQ(run("arcmake", {"-k", "load", "k", "-o", "signed.orba", "src"}, dir.path()).status, 0);
    ASSERT_EQ(run("arcmake", {"-o", "unsigned.orba", "src"}, dir.path()).status, 0);
    std::string bytes = read_file(dir / "signed.orba");
    bytes[bytes.size() - 3] ^= 1;
    write_file(dir / "damaged.orba", bytes);
    std::string inner = read_file(dir / "signed.orba");
    inner[200] ^= 1;  // a chunk byte
    write_file(dir / "chunk.orba", inner);
    write_file(dir / "text.orba", "not an archive at all, not at all, not at all, not at all, not at all\n");
    const std::string pub = run_arckey({"pub", "k"}, dir.path()).out.substr(0, 45);
    const std::string other_pub = run_arckey({"pub", "other"}, dir.path()).out.substr(0, 45);
    write_file(dir / "other.pub", other_pub + "\n");

    const Refusal cases[] = {
        {"another key", {"verify", "signed.orba", "--signer-file", "other.pub"},
         "FATAL: archive \"signed.orba\" is signed by another key: " + pub + "\n"},
        {"unsigned", {"verify", "unsigned.orba", "--signer", pub}, "FATAL: archive \"unsigned.orba\" is not signed\n"},
        {"damaged directory", {"verify", "damaged.orba", "--signer", pub},
         "FATAL: \"damaged.orba\": orba_open_archive: invalid digital signature\n"},
        {"damaged chunk", {"verify", "chunk.orba", "--signer", pub},
         "FATAL: \"chunk.orba\": orba_open_archive: invalid digital signature\n"},
        {"not an archive", {"verify", "text.orba", "--signer", pub},
         "FATAL: \"text.orba\": orba_open_archive: invalid signature\n"},
        {"missing", {"verify", "none.orba", "--signer", pub}, "FATAL: \"none.orba\": orba_open_path: cannot open file\n"},
        {"manifest of a damaged chunk", {"manifest", "chunk.orba"},
         "FATAL: \"chunk.orba\": orba_open_archive: invalid digital signature\n"},
        {"manifest of no archive", {"manifest", "text.orba"},
         "FATAL: \"text.orba\": orba_open_archive: invalid signature\n"},
        {"range of an unsigned archive", {"range", "unsigned.orba"},
         "FATAL: archive \"unsigned.orba\" is not signed\n"},
        {"range of no archive", {"range", "text.orba"}, "FATAL: \"text.orba\": orba_open_archive: invalid signature\n"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult r = run_arckey(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // An unsigned archive has a manifest; range of a damaged signed one
    // still tells where to cut (the signature check is the reader's job).
    EXPECT_EQ(run_arckey({"manifest", "unsigned.orba"}, dir.path()).status, 0);
    EXPECT_EQ(run_arckey({"range", "chunk.orba"}, dir.path()).out,
              "message 100 " + std::to_string(inner.size() - 100) + "\nsignature 4 64\n");
}

// Names with a backslash are escaped as sha256sum escapes them, so
// sha256sum -c reads the line back.
TEST(ArckeyManifest, EscapesAsSha256sumDoes) {
    orbatest::ScratchDir dir("arckey");
    write_file(dir / "plain", "x");
    write_file(dir / "back\\slash", "y");
    const RunResult r = shell("sha256sum plain 'back\\slash'", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    uint8_t x[32], y[32];
    for (int i = 0; i < 32; i++) {
        x[i] = (uint8_t)std::strtoul(r.out.substr(2 * i, 2).c_str(), nullptr, 16);
        y[i] = (uint8_t)std::strtoul(r.out.substr(r.out.find('\n') + 2 + 2 * i, 2).c_str(), nullptr, 16);
    }
    EXPECT_EQ(arckey::manifest_line(x, "plain") + arckey::manifest_line(y, "back\\slash"), r.out);
    uint8_t zero[32] = {};
    EXPECT_EQ(arckey::manifest_line(zero, "a\nb\rc"), "\\" + std::string(64, '0') + "  a\\nb\\rc\n");
}

}  // namespace

// arckey index: the same bytes as arcmake --index, again over an old index,
// and refusals that leave the file as it was.
TEST(ArckeyIndex, AppendsWhatArcmakeWouldAndRefusesLeavingTheFile) {
    orbatest::ScratchDir dir("arckey", true);
    write_tree(dir / "src");
    const FixedKey k(1), other(2);
    write_file(dir / "k", k.raw());
    write_file(dir / "other", other.raw());
    ASSERT_EQ(run("arcmake", {"-k", "load", "k", "-o", "a.orba", "src"}, dir.path()).status, 0);
    ASSERT_EQ(run("arcmake", {"-k", "load", "k", "--index", "-o", "ai.orba", "src"}, dir.path()).status, 0);
    ASSERT_EQ(run("arcmake", {"-o", "u.orba", "src"}, dir.path()).status, 0);
    const std::string plain = read_file(dir / "a.orba"), indexed = read_file(dir / "ai.orba");
    const std::string pub = run_arckey({"pub", "k"}, dir.path()).out.substr(0, 45);

    // Plain, with its index already, with trailing junk: all end as ai.orba.
    for (const std::string &start : {plain, indexed, plain + "junk after the directory"}) {
        write_file(dir / "x.orba", start);
        const RunResult r = run_arckey({"index", "x.orba", "k"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(pub), std::string::npos) << r.out;
        EXPECT_TRUE(read_file(dir / "x.orba") == indexed);
    }
    const RunResult t = run("tester", {"-t", "-i", "x.orba"}, dir.path());
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(t.out.find("NOTE: checking block index..."), std::string::npos) << t.out;

    std::string changed = plain;
    changed[300] ^= 1;
    write_file(dir / "changed.orba", changed);
    const Refusal cases[] = {
        {"another key", {"index", "a.orba", "other"},
         "FATAL: archive \"a.orba\" is signed by another key: " + pub + "\n"},
        {"unsigned", {"index", "u.orba", "k"}, "FATAL: archive \"u.orba\" is not signed\n"},
        {"a changed byte", {"index", "changed.orba", "k"}, "FATAL: \"changed.orba\": invalid digital signature\n"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string before = read_file(dir / c.args[1]);
        const RunResult r = run_arckey(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(dir / c.args[1]) == before);
    }
}
