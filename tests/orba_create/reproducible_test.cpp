// SPDX-License-Identifier: BSD-2-Clause
// SOURCE_DATE_EPOCH: later member times are stored as the epoch, an archive
// without a key is the same on every run and in every place, keys that
// sign still come from the system's random source, and a malformed value
// stops the run.
#include "arcmake_fixture.h"

namespace {

using namespace arcfx;

// SOURCE_DATE_EPOCH for the runs of one scope (the programs inherit it).
struct Epoch {
    // An empty value is still set, so "" reaches the program as a variable that exists but holds
    // nothing, which is not the same as leaving it unset. The final 1 replaces a value already
    // there.
    explicit Epoch(const char *value) { setenv("SOURCE_DATE_EPOCH", value, 1); }
    // The variable is removed, not put back to an earlier value, so two of these objects must not
    // be nested: the inner one would end the setting of the outer.
    ~Epoch() { unsetenv("SOURCE_DATE_EPOCH"); }
};

// The times lie on both sides of 1600000000, the epoch most tests here use: old.txt and empty are
// older, new.txt is newer. Each time is set after its file is written, since writing would move it
// to the present.
void make_tree(const fs::path &root) {
    write_file(root / "src/old.txt", make_bytes(90000, 1, true));
    write_file(root / "src/new.txt", "written after the epoch");
    write_file(root / "src/sub/empty", "");
    set_mtime(root / "src/old.txt", 1000000000);
    set_mtime(root / "src/new.txt", 1700000000);
    set_mtime(root / "src/sub/empty", 1500000000);
}

// Returns the bytes, not the path, because each call for the same dir writes over the same
// out.orba and callers compare one run with the next. The extra options go in before "src", the
// input.
std::string pack(const fs::path &dir, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"-o", "out.orba"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("src");
    const RunResult r = run_arcmake(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "out.orba");
}

TEST(SourceDateEpoch, UnsignedArchivesAreTheSameEverywhere) {
    ScratchDir a, b;
    make_tree(a.path());
    make_tree(b.path() / "elsewhere");
    // Both runs must come before the Epoch object below, under which they would give equal
    // archives.
    const std::string without1 = pack(a.path()), without2 = pack(a.path());
    EXPECT_NE(without1, without2) << "without the epoch the keystream key is random";

    const Epoch epoch("1600000000");
    const std::string first = pack(a.path());
    EXPECT_EQ(pack(a.path()), first);
    EXPECT_EQ(pack(b.path() / "elsewhere", {"-j", "3"}), first) << "another place, other threads";
    const ArchiveContents c = read_archive(a / "out.orba");
    ASSERT_TRUE(c.opened);
    EXPECT_FALSE(c.signed_);

    // Another member list (a time, a name) gives another archive.
    set_mtime(b / "elsewhere/src/old.txt", 1000000001);
    // The new time is one second later but still before the epoch, so it is stored as it is.
    // Moving new.txt from 1700000000 to another time past the epoch would not do, as both are
    // stored as 1600000000.
    EXPECT_NE(pack(b.path() / "elsewhere"), first);
    fs::rename(b / "elsewhere/src/sub/empty", b / "elsewhere/src/sub/empty2");
    // With the old time back, the new name is the only thing left that differs from the tree
    // behind "first".
    set_mtime(b / "elsewhere/src/old.txt", 1000000000);
    EXPECT_NE(pack(b.path() / "elsewhere"), first);
}

TEST(SourceDateEpoch, LaterTimesAreStoredAsTheEpoch) {
    ScratchDir dir;
    make_tree(dir.path());
    const Epoch epoch("1600000000");
    pack(dir.path(), {"-k", "new"});
    const ArchiveContents c = read_archive(dir / "out.orba");
    ASSERT_EQ(c.members.size(), 3u);
    for (const ArchiveMember &m : c.members) {
        SCOPED_TRACE(m.name);
        // Only new.txt, at 1700000000, is past the epoch and comes back as 1600000000; the other
        // two keep their own times.
        const uint64_t want = m.name == "new.txt" ? 1600000000u : m.name == "old.txt" ? 1000000000u : 1500000000u;
        EXPECT_EQ(m.mtime, want);
    }
}

// A key arcmake makes to sign with never comes from the epoch.
TEST(SourceDateEpoch, SigningKeysStayRandom) {
    ScratchDir dir;
    make_tree(dir.path());
    const Epoch epoch("1600000000");
    const RunResult r1 = run_arcmake({"-o", "one.orba", "-k", "new", "-k", "print", "src"}, dir.path());
    const RunResult r2 = run_arcmake({"-o", "two.orba", "-k", "new", "-k", "print", "src"}, dir.path());
    ASSERT_EQ(r1.status, 0);
    ASSERT_EQ(r2.status, 0);
    EXPECT_NE(r1.out.find("private key: "), std::string::npos);
    EXPECT_NE(r1.out, r2.out);
    EXPECT_NE(read_file(dir / "one.orba"), read_file(dir / "two.orba"));
    EXPECT_TRUE(read_archive(dir / "one.orba").authenticated);

    // Neither k1 nor k2 exists yet, so each run has to make a key and write it. The archive name
    // is reused because only the key files are compared.
    ASSERT_EQ(run_arcmake({"-o", "k.orba", "-k", "file", "k1", "src"}, dir.path()).status, 0);
    ASSERT_EQ(run_arcmake({"-o", "k.orba", "-k", "file", "k2", "src"}, dir.path()).status, 0);
    EXPECT_NE(read_file(dir / "k1"), read_file(dir / "k2"));
}

TEST(SourceDateEpoch, MalformedValueStopsTheRun) {
    ScratchDir dir;
    make_tree(dir.path());
    write_file(dir / "out.orba", "previous archive");
    // Taken once before the loop: no bad value may touch the archive that is already there.
    const PathState before = path_state(dir / "out.orba");
    // Besides signs, spaces, fractions and trailing letters, the list has 9223372036854775808,
    // which is 2^63 and one more than a signed 64-bit number holds, and a value too long for 64
    // bits of either kind.
    for (const char *value : {"", "abc", "-1", "+5", "12x", " 12", "1.5", "9223372036854775808",
                              "99999999999999999999999"}) {
        SCOPED_TRACE(value);
        const Epoch epoch(value);
        const RunResult r = run_arcmake({"-o", "out.orba", "src"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("FATAL: invalid SOURCE_DATE_EPOCH value \"") + value + "\"\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(path_state(dir / "out.orba"), before);
        EXPECT_TRUE(dot_entries(dir.path()).empty());
    }
    // The accepted limits: zero, 2^63 - 1, and leading zeros, which do not make a value malformed.
    for (const char *value : {"0", "9223372036854775807", "0001600000000"}) {
        SCOPED_TRACE(value);
        const Epoch epoch(value);
        EXPECT_EQ(run_arcmake({"-o", "out.orba", "src"}, dir.path()).status, 0);
    }
}

}  // namespace
