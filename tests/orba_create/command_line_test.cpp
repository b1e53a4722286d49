// SPDX-License-Identifier: BSD-2-Clause
// The command line of arcmake, run as a program: every message the options
// can produce, with its stream and exit status, and that a refused command
// line leaves the output path as it was.
#include <functional>

#include "arcmake_fixture.h"
#include "orba/version.h"

namespace {

using namespace arcfx;

// Runs the built program in a scratch directory and compares exit status, stdout and stderr with
// the exact text expected. A table of rows drives one loop, which also checks that an archive
// already at the output path is untouched; separate tests cover key files and key text. Options
// act as they are read from left to right, so a key note can appear on stdout although the run
// then fails. Where a run gives no source, "no source dir" shows that its options were accepted
// first.
const char kUsage[] =
    "usage: arcmake [options] srcdir\noptions:\n  -o outfile\n"
    "  -p pfx          -- directory prefix for packed files\n"
    "  -k <z85key>     -- private key for signing\n"
    "  -k new          -- generate new private key for signing\n"
    "  -k file <fname> -- read private key from <fname> (no file: generate new key and write)\n"
    "  -k load <fname> -- read private key from <fname> or env:NAME (none: stop, make no key)\n"
    "  -k print        -- print used private and public keys\n"
    "  -c <fname>      -- read comment from file\n"
    "  -C text         -- comment text\n"
    "  -A author       -- author text\n"
    "  -T title        -- title text\n"
    "  -j N            -- threads for packing, 1..256 (--threads)\n";

// One run and its expected outcome. Rows fill the fields by position, so out (stdout) must stay
// before err (stderr), and setup stays last because rows that need no extra files omit it.
struct Case {
    const char *label;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::function<void(const ScratchDir &)> setup = nullptr;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Rows with two faults fix which one is reported. With -p x both source and output are missing,
// and the source is named; --bogus -h stops at the unknown option without printing the help; -k
// new -k new prints the note for the first key before the second is refused.
std::vector<Case> parse_cases() {
    const std::string s128 = repeat('a', 128);
    // Duplicates are judged by whether an option was given, not by its value: an empty -C followed
    // by -C y is refused, and -c and -C count as one option, reported as -c. For -k only a key
    // counts, so print and noauth may stand around it. The name after -log is taken as it stands,
    // so in -log -h no help is printed and the run goes on to the missing source.
    return {
        {"no arguments", {}, 1, "", "FATAL: no source dir\n"},
        {"no source", {"-o", "out.orba"}, 1, "", "FATAL: no source dir\n"},
        {"no output", {"src"}, 1, "", "FATAL: no output file\n"},
        {"source is checked before output", {"-p", "x"}, 1, "", "FATAL: no source dir\n"},
        {"-h", {"-h"}, 0, kUsage, ""},
        {"--help after other options", {"-o", "out.orba", "src", "--help"}, 0, kUsage, ""},
        {"a bad option before -h wins", {"--bogus", "-h"}, 1, "", "FATAL: unknown option \"--bogus\"\n"},
        {"--version", {"--version"}, 0, "arcmake " ORBA_VERSION_STRING "\n", ""},
        {"--version before -h", {"-o", "out.orba", "--version", "-h"}, 0, "arcmake " ORBA_VERSION_STRING "\n", ""},
        {"--version with a value", {"--version=1"}, 1, "", "FATAL: option \"--version\" doesn't need a value!\n"},
        {"flag with a value", {"--help=1"}, 1, "", "FATAL: option \"--help\" doesn't need a value!\n"},
        {"level word with a value", {"--max=1"}, 1, "", "FATAL: option \"--max\" doesn't need a value!\n"},
        {"force-fat with a value", {"--force-fat="}, 1, "", "FATAL: option \"--force-fat\" doesn't need a value!\n"},
        {"longer word than a level", {"--maximum"}, 1, "", "FATAL: unknown option \"--maximum\"\n"},
        {"short value missing", {"src", "-o"}, 1, "", "FATAL: option \"-o\" requires a value!\n"},
        {"long value missing", {"src", "--out"}, 1, "", "FATAL: option \"--out\" requires a value!\n"},
        {"-k missing", {"-k"}, 1, "", "FATAL: option \"-k\" requires a value!\n"},
        {"duplicate -o", {"-o", "a", "--out=b"}, 1, "", "FATAL: duplicate \"-o\"\n"},
        {"empty -o", {"-o", "", "src"}, 1, "", "FATAL: empty \"-o\" argument\n"},
        {"empty --out=", {"--out=", "src"}, 1, "", "FATAL: empty \"-o\" argument\n"},
        {"duplicate -p", {"-p", "a", "--prefix", "b"}, 1, "", "FATAL: duplicate \"-p\"\n"},
        {"empty -p", {"-p", ""}, 1, "", "FATAL: empty \"-p\" argument\n"},
        {"log without name", {"src", "-log"}, 1, "", "FATAL: log filename?\n"},
        {"second log", {"-log", "a", "--log", "b"}, 1, "", "FATAL: duplicate log filename!\n"},
        {"log with =", {"--log=a"}, 1, "", "FATAL: unknown option \"--log=a\"\n"},
        {"log name may begin with -", {"-log", "-h"}, 1, "", "FATAL: no source dir\n"},
        {"empty -k", {"-k", ""}, 1, "", "FATAL: empty \"-k\" command\n"},
        {"-k new twice", {"-k", "new", "-k", "new"}, 1, "generated new private key.\n",
         "FATAL: duplicate \"-k\"\n"},
        {"print and noauth pass, a second key does not", {"-k", "print", "-k", "new", "-k", "print", "-k", "noauth", "-k", "x"}, 1,
         "generated new private key.\n", "FATAL: duplicate \"-k\"\n"},
        {"noauth first does not count", {"-k", "noauth", "-k", "new", "-o", "o"}, 1,
         "generated new private key.\n", "FATAL: no source dir\n"},
        {"bad key text", {"-k", "not-a-key"}, 1, "", "FATAL: cannot decode private key\n"},
        {"key text of 44 characters", {"-k", repeat('0', 44)}, 1, "", "FATAL: cannot decode private key\n"},
        {"-k file without name", {"-k", "file"}, 1, "", "FATAL: empty \"-k\" file name argument\n"},
        {"-k file with empty name", {"--key=file", ""}, 1, "", "FATAL: empty \"-k\" file name argument\n"},
        {"-k file that is too short", {"-k", "file", "short.key"}, 1, "",
         "FATAL: cannot read private key file \"short.key\"\n",
         [](const ScratchDir &d) { write_file(d / "short.key", "0123456789"); }},
        {"-k file that is a directory", {"-k", "file", "src"}, 1, "",
         "FATAL: cannot read private key file \"src\"\n"},
        {"-k file that cannot be created", {"-k", "file", "nodir/new.key"}, 1, "",
         "FATAL: cannot create private key file \"nodir/new.key\"\n"},
        {"empty -c", {"-c", ""}, 1, "", "FATAL: empty \"-c\" argument\n"},
        {"missing comment file", {"-c", "nofile"}, 1, "", "FATAL: cannot open comment file \"nofile\"\n"},
        {"comment file that is a directory", {"-c", "src"}, 1, "",
         "FATAL: cannot open comment file \"src\"\n"},
        {"comment file of 65536 bytes", {"-c", "big.txt"}, 1, "", "FATAL: comment file \"big.txt\" too big\n",
         [](const ScratchDir &d) { write_file(d / "big.txt", repeat('c', 65536)); }},
        {"-C then -c", {"-C", "x", "-c", "src/a.txt"}, 1, "", "FATAL: duplicate \"-c\" option\n"},
        {"empty -C still counts", {"-C", "", "-C", "y"}, 1, "", "FATAL: duplicate \"-c\" option\n"},
        {"comment of 65536 bytes", {"-C", repeat('c', 65536)}, 1, "", "FATAL: comment too big\n"},
        {"duplicate -A", {"-A", "a", "--author", "b"}, 1, "", "FATAL: duplicate \"-A\" option\n"},
        {"author of 128 bytes", {"-A", s128}, 1, "", "FATAL: author too big\n"},
        {"duplicate -T", {"-T", "a", "--title=b"}, 1, "", "FATAL: duplicate \"-T\" option\n"},
        {"title of 128 bytes", {"-T", s128}, 1, "", "FATAL: title too big\n"},
        {"-z alone", {"-z"}, 1, "", "FATAL: \"-z\" option without an argument\n"},
        {"-z with two digits", {"-z55"}, 1, "", "FATAL: \"-z\" option without an argument\n"},
        {"-z with a letter", {"-zq"}, 1, "", "FATAL: invalid \"-z\" option argument\n"},
        {"unknown short option", {"-x"}, 1, "", "FATAL: unknown option \"-x\"\n"},
        {"lone --", {"--", "src"}, 1, "", "FATAL: unknown option \"--\"\n"},
        {"lone -", {"-"}, 1, "", "FATAL: unknown option \"-\"\n"},
        {"bundled short options", {"-oA"}, 1, "", "FATAL: unknown option \"-oA\"\n"},
        {"second source", {"src", "other"}, 1, "", "FATAL: duplicate input dir (other) (src)\n"},
        {"prefix ..", {"-o", "o", "-p", "../x", "src"}, 1, "", "FATAL: bad name: \"../x\"\n"},
        {"prefix .name", {"-o", "o", "-p", "\\.x", "src"}, 1, "", "FATAL: bad name: \"\\.x\"\n"},
    };
}

TEST(CommandLineTable, EveryMessageStreamAndStatus) {
    for (const Case &c : parse_cases()) {
        SCOPED_TRACE(c.label);
        // A new directory for each row, so that a key file left by one run can't change the next.
        ScratchDir dir;
        write_file(dir / "src/a.txt", "a");
        write_file(dir / "out.orba", "previous archive");
        // Setup comes before the snapshot, so what it makes belongs to the starting state.
        if (c.setup) c.setup(dir);
        const PathState before = path_state(dir / "out.orba");
        const RunResult r = run_arcmake(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Compares existence, type, permissions and bytes, so a deleted, truncated or re-moded
        // archive fails the row even when the run was refused with the right message.
        EXPECT_EQ(path_state(dir / "out.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
}

// The key sub-commands that load or make a key print their note even when
// the run stops later; the key file made by "file" stays.
TEST(CommandLineKeys, KeyFileIsCreatedOwnerOnlyAndReadBack) {
    ScratchDir dir;
    // No source is given, so the run fails after -k has already made the key: status 1 and a new
    // key file together.
    RunResult r = run_arcmake({"-k", "file", "my.key", "-o", "o"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "generated new private key, and written to \"my.key\"\n");
    EXPECT_EQ(r.err, "FATAL: no source dir\n");
    struct stat st{};
    ASSERT_EQ(stat((dir / "my.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Kept to tell loading from generating: a newly made key would change the file.
    const std::string key = read_file(dir / "my.key");

    r = run_arcmake({"-k", "file", "my.key", "-o", "o"}, dir.path());
    EXPECT_EQ(r.out, "loaded private key.\n");
    EXPECT_EQ(read_file(dir / "my.key"), key);

    // A key file longer than 32 bytes is read for its first 32.
    write_file(dir / "long.key", key + "trailing");
    // The file has 40 bytes, the key and 8 more; the run must load it and leave it at 40, not cut
    // it down to the key.
    r = run_arcmake({"-k", "file", "long.key", "-o", "o"}, dir.path());
    EXPECT_EQ(r.out, "loaded private key.\n");
    EXPECT_EQ(read_file(dir / "long.key"), key + "trailing");
}

TEST(CommandLineKeys, KeyTextIsDecodedWithItsStandInCharacters) {
    ScratchDir dir;
    uint8_t key[32];
    // The values run from 3 to 220, so no byte wraps. The two spellings below differ only where
    // the encoding of these bytes holds '.' or ':', so another formula can change what the second
    // run covers.
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 7 + 3);
    char text[46];
    orbawr_z85_encode_key(key, text);
    // Spells the same key with ',' for '.' and ';' for ':', which must decode alike.
    std::string alt = text;
    for (char &c : alt) {
        if (c == '.') c = ',';
        if (c == ':') c = ';';
    }
    for (const std::string &t : {std::string(text), alt}) {
        const RunResult r = run_arcmake({"-k", t, "-k", "print", "-o", "o"}, dir.path());
        // The keys asked for by -k print are not in the output: the run stops for want of a source
        // before they are printed.
        EXPECT_EQ(r.out, "decoded private key.\n") << t;
        EXPECT_EQ(r.err, "FATAL: no source dir\n");
    }
    // Both letters belong to the Z85 alphabet, so the refusal rests on a check of the key text's
    // content, not on an illegal character. The condition makes sure that the character really
    // changes.
    text[10] = text[10] == 'a' ? 'b' : 'a';
    const RunResult r = run_arcmake({"-k", text}, dir.path());
    EXPECT_EQ(r.err, "FATAL: cannot decode private key\n");
}

TEST(CommandLineKeys, KeyFileWriteFailureIsReported) {
    ScratchDir dir;
    RunOptions opt;
    // Less than the 32 bytes of a key but above zero, so the file can be created and the write
    // then fails; the message differs from the one for a file that cannot be created.
    opt.fsize_limit = 16;
    const RunResult r = run_arcmake({"-k", "file", "k.key"}, dir.path(), opt);
    EXPECT_EQ(r.status, 1);
    // The note about a generated key must not appear when the key could not be written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: cannot write private key file \"k.key\"\n");
}

}  // namespace
