// SPDX-License-Identifier: BSD-2-Clause
// arcmake --update-from: the update of an older archive is the bytes a
// fresh run of the same tree makes, at every level, signed and unsigned
// under SOURCE_DATE_EPOCH, at one thread and eight, whatever changed (no
// file, one, half of them, files added first and last and removed, a file
// changed but keeping its size and time, a mode under -P); with --index,
// --split-size and -o naming the older archive; and the runs refused
// before anything is written, a damaged older archive among them.
#include "arcmake_fixture.h"
#include "test_keys.h"

namespace {

namespace fs = std::filesystem;
using arcfx::make_bytes;
using arcfx::read_file;
using arcfx::run_arcmake;
using arcfx::RunOptions;
using arcfx::RunResult;
using arcfx::write_file;

// The SOURCE_DATE_EPOCH of EqualsAFreshRun, 1500050000, lies between these two times: untouched
// files are older than it, files rewritten with kNew are newer.
constexpr time_t kOld = 1500000000;
constexpr time_t kNew = 1500100000;

std::string key_text(const orbatest::Key32 &k) {
    char out[46];
    // The text is copied into the returned string, so nothing points at the local buffer
    // afterwards.
    return orbawr_z85_encode_key(k.data(), out);
}

// The base tree: a member of several chunks first (the one damaged below),
// then 99 small files, some of them noise.
void write_base(const fs::path &dir) {
    // Starts from nothing, so files that apply() added for an earlier case, such as 0first, cannot
    // leak into the next one.
    fs::remove_all(dir);
    fs::create_directories(dir / "d");
    // At 64 KB a chunk, as 65536 and 65537 bytes show in the scan test, 150000 bytes make three
    // chunks. The name sorts before "d/", which puts this member first.
    write_file(dir / "a.bin", make_bytes(150000, 1, false));
    arcfx::set_mtime(dir / "a.bin", kOld);
    for (int i = 0; i < 99; i++) {
        const fs::path p = dir / "d" / ("f" + std::to_string(100 + i));
        // Sizes run from 200 to 3826 bytes. Each i divisible by 7 gives noise (15 of the 99
        // files), the others compressible data.
        write_file(p, make_bytes(size_t(200 + 37 * i), uint64_t(10 + i), i % 7 != 0));
        arcfx::set_mtime(p, kOld);
    }
}

// Replaces or creates a file with compressible data. The time is set last because writing the file
// changes it.
void rewrite(const fs::path &p, size_t size, uint64_t seed, time_t t) {
    write_file(p, make_bytes(size, seed, true));
    arcfx::set_mtime(p, t);
}

// What is done to the base tree before the update.
enum class Change { none, one, half, added_removed, same_size_and_time, mode };

// Works on a tree fresh from write_base(). The number of files each change touches decides the
// "copied" counts in EqualsAFreshRun, so the two must be edited together.
void apply(const fs::path &dir, Change c) {
    switch (c) {
        case Change::none: break;
        case Change::one: rewrite(dir / "d/f150", 999, 500, kNew); break;
        case Change::half:
            // Even i from 0 to 98 are 50 files; with a.bin below, 51 of 100 change and 49 can be
            // copied.
            for (int i = 0; i < 99; i += 2) rewrite(dir / "d" / ("f" + std::to_string(100 + i)), 300, uint64_t(600 + i), kNew);
            rewrite(dir / "a.bin", 150000, 601, kNew);
            break;
        case Change::added_removed:
            // "0first" sorts before a.bin and "zz/last" after all of d/, so the old members shift
            // at both ends. Two files added and two removed keep the total at 100, of which 98 are
            // old.
            rewrite(dir / "0first", 5000, 700, kNew);
            rewrite(dir / "zz/last", 70000, 701, kNew);
            fs::remove(dir / "d/f120");
            fs::remove(dir / "d/f121");
            break;
        // f110 is i = 10 in write_base(), 200 + 370 = 570 bytes. The same size and kOld leave the
        // contents as the only difference.
        case Change::same_size_and_time: rewrite(dir / "d/f110", 200 + 37 * 10, 800, kOld); break;
        // Contents, size and modification time stay as they were, so the change matters only to a
        // run that records modes, hence -P in its case.
        case Change::mode: fs::permissions(dir / "d/f130", fs::perms::owner_read | fs::perms::owner_write); break;
    }
}

// Each test gets its own scratch directory. File names passed to the program are relative to it;
// at() gives the full path for the test's own file access.
struct Update : ::testing::Test {
    arcfx::ScratchDir dir;
    const std::string key = key_text(orbatest::kTestKey);
    fs::path at(const std::string &name) const { return dir.path() / name; }
    // Runs with -q and leaves checking the status to the caller. EqualsAFreshRun needs the
    // "update:" line from stdout and so calls run_arcmake itself.
    RunResult make(std::vector<std::string> args, const RunOptions &opt = {}) const {
        args.insert(args.begin(), "-q");
        return run_arcmake(args, dir.path(), opt);
    }
};

TEST_F(Update, EqualsAFreshRun) {
    const RunOptions epoch{.env = {{"SOURCE_DATE_EPOCH", "1500050000"}}};
    struct Signing {
        const char *what;
        std::vector<std::string> args;
        RunOptions opt;
    };
    const std::vector<Signing> signings = {{"signed", {"-k", key}, {}}, {"unsigned, SOURCE_DATE_EPOCH", {}, epoch}};
    struct Case {
        Change change;
        std::vector<std::string> args;  // of every run of the case
        bool found_by_times;            // without --checksum the update equals the fresh run
        bool epoch;                     // under SOURCE_DATE_EPOCH also when signed (-P's
                                        // metadata member stores the run's time)
        const char *copied;             // the line of a run with --checksum
    };
    // The mode case counts 101 files because -P adds a metadata member; that one is made anew
    // while the 100 tree files are copied.
    const std::vector<Case> cases = {
        {Change::none, {}, true, false, "update: 100 of 100 files copied"},
        {Change::one, {}, true, false, "update: 99 of 100 files copied"},
        {Change::half, {}, true, false, "update: 49 of 100 files copied"},
        {Change::added_removed, {}, true, false, "update: 98 of 100 files copied"},
        {Change::same_size_and_time, {}, false, false, "update: 99 of 100 files copied"},
        {Change::mode, {"-P"}, true, true, "update: 100 of 101 files copied"},
    };
    for (const char *level : {"-z-", "-z0", "-z1", "-z2", "-z3"}) {
        for (const Signing &sg : signings) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(level) + ", " + sg.what + ", change " + std::to_string(int(c.change)));
                const RunOptions &opt = c.epoch ? epoch : sg.opt;
                // Under SOURCE_DATE_EPOCH the update is expected to find a changed file even when
                // size and time match, so times are relied on only without it.
                const bool by_times = opt.env.empty();
                // The previous case left its change in the tree, and old.orba must be packed from
                // the unchanged one.
                write_base(at("tree"));
                std::vector<std::string> common = sg.args;
                common.push_back(level);
                common.insert(common.end(), c.args.begin(), c.args.end());
                // Every run of a case shares the key, level and case options, since bytes can only
                // be compared between runs with equal options. The lambda returns stdout, so it
                // has to use EXPECT: ASSERT works only in functions returning void.
                auto run = [&](std::vector<std::string> args, const std::string &out) {
                    args.insert(args.begin(), common.begin(), common.end());
                    args.insert(args.end(), {"-o", out, "tree"});
                    const RunResult r = run_arcmake(args, dir.path(), opt);
                    EXPECT_EQ(r.status, 0) << r.err;
                    return r.out;
                };
                // The order matters: the older archive is packed before the change, the reference
                // after it.
                run({}, "old.orba");
                apply(at("tree"), c.change);
                run({}, "fresh.orba");
                const std::string fresh = read_file(at("fresh.orba"));
                for (const char *threads : {"1", "8"}) {
                    const std::string out = run({"-j", threads, "--checksum", "--update-from", "old.orba"}, "new.orba");
                    EXPECT_NE(out.find(std::string(c.copied) + " from \"old.orba\"\n"), std::string::npos) << out;
                    // Compared inside EXPECT_TRUE so that a failure does not print whole archives.
                    EXPECT_TRUE(read_file(at("new.orba")) == fresh) << "--checksum -j " << threads;
                    run({"-j", threads, "--update-from", "old.orba"}, "new.orba");
                    if (c.found_by_times || !by_times) {
                        EXPECT_TRUE(read_file(at("new.orba")) == fresh) << "-j " << threads;
                    } else {
                        // Reached only by the signed same_size_and_time case: f110 looks
                        // unchanged, so its old contents are kept. Equal bytes here would mean
                        // that the contents were compared without --checksum.
                        EXPECT_FALSE(read_file(at("new.orba")) == fresh) << "-j " << threads;
                    }
                }
            }
        }
    }
}

// --index, --split-size and -o naming the older archive: the bytes of a
// fresh run too.
TEST_F(Update, WithIndexSplitSizeAndInPlace) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // compared with the fresh run's
        bool in_place;                     // -o names the older archive
    };
    // 100K is 102400 bytes, less than a.bin's 150000, so a.bin fills part 001 alone and the small
    // files follow in the later parts.
    const std::vector<Case> cases = {
        {"--index", {"--index"}, {"out.orba"}, false},
        {"--split-size", {"--split-size", "100K"}, {"out.001.orba", "out.002.orba", "out.003.orba"}, false},
        {"-o names the older archive", {}, {"out.orba"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_base(at("tree"));
        std::vector<std::string> args = {"-k", key};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Returns nothing, so ASSERT may be used, but a failure leaves only the lambda and the
        // test goes on.
        auto run = [&](std::vector<std::string> extra, const std::string &out) {
            extra.insert(extra.begin(), args.begin(), args.end());
            extra.insert(extra.end(), {"-o", out, "tree"});
            const RunResult r = make(extra);
            ASSERT_EQ(r.status, 0) << r.err;
        };
        run({}, "old.orba");
        apply(at("tree"), Change::one);
        run({}, "out.orba");
        std::vector<std::string> fresh;
        for (const std::string &o : c.outputs) fresh.push_back(read_file(at(o)));
        // Without this, an update that wrote nothing would still find the fresh run's files and
        // pass.
        for (const std::string &o : c.outputs) fs::remove(at(o));
        const std::string old_name = c.in_place ? "out.orba" : "old.orba";
        // The older archive takes the output's name, so the last run reads and replaces the same
        // file.
        if (c.in_place) fs::rename(at("old.orba"), at("out.orba"));
        run({"--update-from", old_name}, "out.orba");
        for (size_t i = 0; i < c.outputs.size(); i++) EXPECT_TRUE(read_file(at(c.outputs[i])) == fresh[i]) << c.outputs[i];
        // A name beginning with "." here would be a temporary file left behind.
        EXPECT_TRUE(arcfx::dot_entries(dir.path()).empty());
    }
}

// Flips one byte of the file at offset.
void flip(const fs::path &p, size_t offset) {
    std::string b = read_file(p);
    // XOR with a nonzero mask changes the byte whatever its value. The file must be longer than
    // offset.
    b[offset] = char(b[offset] ^ 0x40);
    write_file(p, b);
}

TEST_F(Update, RefusedRunsWriteNothing) {
    // Once is enough, as no case changes the tree; old.orba is packed again for each case.
    write_base(at("tree"));
    const std::string other = key_text(orbatest::kRfc8032Key);
    struct Case {
        const char *what;
        std::vector<std::string> old_args;  // how old.orba is made
        std::vector<std::string> args;
        const char *message;  // in stderr
        bool damage;          // a byte inside a.bin's first chunk flipped
    };
    // Damage shows at different points: a signed archive already fails to open, an unsigned one
    // opens and the damaged member is named.
    const std::vector<Case> cases = {
        {"damaged signed archive", {"-k", key}, {"-k", key, "--update-from", "old.orba", "-o", "out.orba", "tree"},
         "FATAL: cannot open \"--update-from\" archive \"old.orba\"", true},
        {"damaged unsigned archive", {}, {"--update-from", "old.orba", "-o", "out.orba", "tree"},
         "FATAL: \"--update-from\" archive \"old.orba\": member \"a.bin\" is damaged", true},
        {"damaged unsigned archive, -o naming it", {}, {"--update-from", "old.orba", "-o", "old.orba", "tree"},
         "FATAL: \"--update-from\" archive \"old.orba\": member \"a.bin\" is damaged", true},
        {"other signer", {"-k", other}, {"-k", key, "--update-from", "old.orba", "-o", "out.orba", "tree"},
         "FATAL: \"--update-from\" archive \"old.orba\" is signed by another key", false},
        {"missing archive", {}, {"--update-from", "none.orba", "-o", "out.orba", "tree"},
         "FATAL: cannot open \"--update-from\" archive \"none.orba\"", false},
        {"empty value", {}, {"--update-from", "", "-o", "out.orba", "tree"}, "FATAL: empty \"--update-from\" argument",
         false},
        {"twice", {}, {"--update-from", "old.orba", "--update-from", "old.orba", "-o", "out.orba", "tree"},
         "FATAL: duplicate \"--update-from\"", false},
        {"with --patch-from", {}, {"--update-from", "old.orba", "--patch-from", "old.orba", "-o", "out.orba", "tree"},
         "FATAL: \"--update-from\" and \"--patch-from\" together", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> old_args = c.old_args;
        old_args.insert(old_args.end(), {"-o", "old.orba", "tree"});
        RunResult r = make(old_args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.damage) flip(at("old.orba"), 2000);
        write_file(at("out.orba"), std::string("previous"));
        // Read after the flip, so the damaged bytes are what must survive.
        const std::string old_before = read_file(at("old.orba"));
        r = run_arcmake(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file(at("out.orba")), "previous");
        // This is the check that counts when -o names old.orba, because that run never touches
        // out.orba.
        EXPECT_EQ(read_file(at("old.orba")), old_before);
        EXPECT_TRUE(arcfx::dot_entries(dir.path()).empty());
    }
}

}  // namespace
