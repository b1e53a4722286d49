// SPDX-License-Identifier: BSD-2-Clause
// arcmake -k load: a key file that must exist, or env:NAME. A key that cannot
// be had stops the run before anything is made; the key text never shows.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// A fixed good key and its text.
struct FixedKey {
    uint8_t bytes[32];
    char text[46];
    FixedKey() {
        for (int i = 0; i < 32; i++) bytes[i] = static_cast<uint8_t>(i * 11 + 5);
        orbawr_z85_encode_key(bytes, text);
    }
    std::string raw() const { return std::string(reinterpret_cast<const char *>(bytes), 32); }
};

std::string public_of(const FixedKey &k, const fs::path &dir) {
    // The signer's key of an archive made with the key text.
    const RunResult r = run_arcmake({"-k", k.text, "-o", "ref.orba", "src"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_archive(dir / "ref.orba").pubkey;
}

struct Refusal {
    const char *label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
};

TEST(KeyLoad, RefusalsMakeNoKeyAndNoArchive) {
    const Refusal cases[] = {
        {"missing file", {"-k", "load", "none.key"}, {}, "FATAL: cannot read private key file \"none.key\"\n"},
        {"missing folder", {"-k", "load", "no/k.key"}, {}, "FATAL: cannot read private key file \"no/k.key\"\n"},
        {"short file", {"-k", "load", "short.key"}, {}, "FATAL: cannot read private key file \"short.key\"\n"},
        {"a directory", {"-k", "load", "src"}, {}, "FATAL: cannot read private key file \"src\"\n"},
        {"no name", {"-k", "load"}, {}, "FATAL: empty \"-k\" file name argument\n"},
        {"empty name", {"--key=load", ""}, {}, "FATAL: empty \"-k\" file name argument\n"},
        {"unset variable", {"-k", "load", "env:ORBA_NO_SUCH_KEY"}, {},
         "FATAL: environment variable \"ORBA_NO_SUCH_KEY\" is not set\n"},
        {"empty variable", {"-k", "load", "env:K"}, {{"K", ""}}, "FATAL: cannot decode private key from \"env:K\"\n"},
        {"malformed text", {"-k", "load", "env:K"}, {{"K", "not a key"}},
         "FATAL: cannot decode private key from \"env:K\"\n"},
        {"printing a key from the environment", {"-k", "print", "-k", "load", "env:K"}, {{"K", FixedKey().text}},
         "FATAL: \"-k print\" would show the private key from \"env:K\"\n"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        write_file(dir / "src/a.txt", "a");
        write_file(dir / "short.key", "0123456789");
        std::vector<std::string> args = {"-o", "out.orba", "src"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions opt;
        opt.env = c.env;
        const RunResult r = run_arcmake(args, dir.path(), opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "out.orba"));
        EXPECT_FALSE(fs::exists(dir / "none.key"));
        EXPECT_FALSE(fs::exists(dir / "no"));
        EXPECT_TRUE(dot_entries(dir.path()).empty());
        for (const auto &[name, value] : c.env)
            if (value.size() > 4) {
                EXPECT_EQ(r.out.find(value), std::string::npos);
                EXPECT_EQ(r.err.find(value), std::string::npos);
            }
    }
}

// A weak key text decodes, and is refused as any weak key is.
TEST(KeyLoad, WeakKeyFromTheEnvironmentIsRefused) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    uint8_t zeros[32] = {};
    char text[46];
    orbawr_z85_encode_key(zeros, text);
    RunOptions opt;
    opt.env = {{"K", text}};
    const RunResult r = run_arcmake({"-k", "load", "env:K", "-o", "out.orba", "src"}, dir.path(), opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FATAL: given private key is not good\n");
    EXPECT_FALSE(fs::exists(dir / "out.orba"));
}

// A file and the environment give the same signature as the key text; the
// key file is not packed; the text shows nowhere.
TEST(KeyLoad, FileAndEnvironmentSignWithTheKey) {
    const FixedKey k;
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    const std::string want = public_of(k, dir.path());
    ASSERT_EQ(want.size(), 32u);
    write_file(dir / "src/release.key", k.raw());

    RunOptions opt;
    // Secrets often carry a line end; it is ignored.
    opt.env = {{"RELEASE_KEY", std::string(k.text) + "\n"}};
    const std::vector<std::vector<std::string>> runs = {
        {"-k", "load", "src/release.key", "-o", "f.orba", "src"},
        {"-k", "load", "env:RELEASE_KEY", "-o", "e.orba", "src"},
    };
    for (const auto &args : runs) {
        const RunResult r = run_arcmake(args, dir.path(), opt);
        SCOPED_TRACE(args[2]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("loaded private key.\n", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(k.text), std::string::npos);
        EXPECT_EQ(r.err.find(k.text), std::string::npos);
        const ArchiveContents c = read_archive(dir / args[4]);
        EXPECT_TRUE(c.authenticated);
        EXPECT_EQ(c.pubkey, want);
        // The key file is never packed; with env: it is just a file.
        const std::vector<std::string> names =
            args[2] == "env:RELEASE_KEY" ? std::vector<std::string>{"a.txt", "release.key"}
                                         : std::vector<std::string>{"a.txt"};
        EXPECT_EQ(member_names(c), names);
    }
}

// -k file keeps its meaning: "env:NAME" is a file of that name, made when
// missing.
TEST(KeyLoad, KeyFileNamedLikeAVariableIsAFile) {
    ScratchDir dir;
    write_file(dir / "src/a.txt", "a");
    RunOptions opt;
    opt.env = {{"NAME", FixedKey().text}};
    const RunResult r = run_arcmake({"-k", "file", "env:NAME", "-o", "out.orba", "src"}, dir.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("generated new private key, and written to \"env:NAME\"\n", 0), 0u);
    EXPECT_EQ(fs::file_size(dir / "env:NAME"), 32u);
}

}  // namespace
