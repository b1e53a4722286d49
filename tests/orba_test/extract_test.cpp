// SPDX-License-Identifier: BSD-2-Clause
// Extraction by the built program: directories, contents, modification
// times, overwriting, and refusals of every way out of the destination.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <ctime>

#include "archive_builder.h"
#include "output_dir.h"
#include "tester_fixture.h"

using namespace tester;

namespace {

using namespace testerfx;

// Gives a member of an unsigned archive another name of the same length,
// one the writer would refuse or change (a ".." component, a backslash):
// unscrambles, unpacks and patches the directory, then packs it back.
void rename_member(Bytes &a, const std::string &from, const std::string &to) {
    ASSERT_EQ(from.size(), to.size());
    const orbatest::ParsedArchive p = orbatest::parse_archive(a);
    ASSERT_TRUE(p.ok) << p.why;
    Bytes plain = p.dir;
    const std::string needle = std::string(1, '\0') + from + '\0';
    auto at = std::search(plain.begin(), plain.end(), needle.begin(), needle.end());
    ASSERT_NE(at, plain.end()) << from;
    std::copy(to.begin(), to.end(), at + 1);
    orbatest::replace_directory(a, p, plain);
}

std::string listing_prefix(const std::string &size) {
    return " " + std::string(13 - size.size(), ' ') + size + " " + std::string(13 - size.size(), ' ') +
           size + " 100%  ";
}

// Names below dir that are left-over temporary files of an extraction.
std::vector<std::string> temp_files(const fs::path &dir) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".orba-tmp", 0) == 0) found.push_back(e.path().string());
    return found;
}

class Extract : public testing::Test {
protected:
    void SetUp() override {
        ArchivePlan plan;
        plan.members = {
            {"a/b/c", text("deep file\n"), "", 1234567890, -1},
            {"a/top.txt", orbatest::random_bytes(140000, 3), "", 1700000000, 3},
            {"empty", {}, "", 0, -1},
            {"zero-time", text("no time\n"), "", 0, -1},
        };
        archive = make_archive(plan);
        write_file(dir / "x.orba", archive);
        top = plan.members[1].data;
    }
    RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"-i", (dir / "x.orba").string()});
        return run_tester(args, dir.path());
    }
    static time_t mtime_of(const fs::path &p) {
        struct stat st{};
        return lstat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    ScratchDir dir;
    Bytes archive, top;
};

TEST_F(Extract, NestedDirectoriesContentsAndTimes) {
    const time_t before = time(nullptr);
    const RunResult r = run({"-x", "-d", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  a/b/c ... OK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind(listing_prefix("10") + "2009/02/13 23:31:30", 0), 0u) << r.out;

    EXPECT_EQ(read_file(dir / "out/a/b/c"), "deep file\n");
    EXPECT_EQ(read_file(dir / "out/a/top.txt"), std::string(top.begin(), top.end()));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/empty"));
    EXPECT_EQ(fs::file_size(dir / "out/empty"), 0u);
    EXPECT_EQ(mtime_of(dir / "out/a/b/c"), 1234567890);
    EXPECT_EQ(mtime_of(dir / "out/a/top.txt"), 1700000000);
    // A stored time of 0 leaves the time of creation.
    EXPECT_GE(mtime_of(dir / "out/zero-time"), before - 1);
}

TEST_F(Extract, DestinationForms) {
    // "out/" gives the same paths as "out"; no -d means the current directory.
    RunResult r = run({"-x", "c", "-d", "d2/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "d2/a/b/c"), "deep file\n");
    r = run({"-x", "c", "-d", "d3/", "-q"});
    EXPECT_EQ(r.status, 0);
    r = run({"-x", "c", "-d", "d3/"});
    EXPECT_EQ(r.err, "FATAL: cannot overwrite file 'd3/a/b/c'!\n");
    r = run({"-x", "c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "a/b/c"), "deep file\n");
    // An absolute destination directory.
    r = run({"-x", "c", "-d", (dir / "abs").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "abs/a/b/c"), "deep file\n");
}

TEST_F(Extract, OverwriteOnlyWithForce) {
    fs::create_directories(dir / "out/a/b");
    write_file(dir / "out/a/b/c", "older and longer content\n");

    RunResult r = run({"-x", "-d", "out"});
    EXPECT_EQ(r.err, "FATAL: cannot overwrite file 'out/a/b/c'!\n");
    // The pending listing line is ended before the stop.
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen("  a/b/c ... \n")), "  a/b/c ... \n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out/a/b/c"), "older and longer content\n");

    r = run({"-x", "-q", "-d", "out"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    // A directory in the way is "existing" too.
    fs::create_directories(dir / "o2/empty");
    r = run({"-x", "empty", "-q", "-d", "o2"});
    EXPECT_EQ(r.err, "FATAL: cannot overwrite file 'o2/empty'!\n");
    r = run({"-x", "empty", "-q", "-F", "-d", "o2"});
    EXPECT_EQ(r.err, "FATAL: cannot create file \"o2/empty\"!\n");
    EXPECT_EQ(r.status, 1);

    for (const char *force : {"-F", "--force", "--overwrite"}) {
        write_file(dir / "out/a/b/c", "older and longer content\n");
        r = run({"-x", force, "-d", "out"});
        EXPECT_EQ(r.err, "") << force;
        EXPECT_EQ(r.status, 0) << force;
        EXPECT_EQ(read_file(dir / "out/a/b/c"), "deep file\n") << force;
        EXPECT_EQ(mtime_of(dir / "out/a/b/c"), 1234567890) << force;
    }
}

// An overwrite replaces the name, not the file behind it: a hard link
// planted at the output path keeps the outside file as it was.
TEST_F(Extract, OverwriteDoesNotWriteThroughAHardLink) {
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "precious\n");
    fs::create_directories(dir / "out/a/b");
    fs::create_hard_link(dir / "outside/victim", dir / "out/a/b/c");

    const RunResult r = run({"-x", "a/b/c", "-q", "-F", "-d", "out"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out/a/b/c"), "deep file\n");
    EXPECT_EQ(read_file(dir / "outside/victim"), "precious\n");
    EXPECT_EQ(fs::hard_link_count(dir / "outside/victim"), 1u);
}

// Links planted in the destination never carry a write outside it.
TEST_F(Extract, SymbolicLinksAreRefused) {
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "precious\n");

    struct Plant {
        const char *link;     // below out/
        const char *target;
        const char *mask;
        const char *message_path;
    };
    const std::vector<Plant> plants = {
        {"a/b/c", "../../../outside/victim", "a/b/c", "out/a/b/c"},           // at the output path
        {"a/b/c", "../../../outside/missing", "a/b/c", "out/a/b/c"},          // dangling
        {"a", "../outside", "a/b/c", "out/a/b/c"},                            // a directory component
        {"a/b", "../../outside", "a/b/c", "out/a/b/c"},                       // a deeper component
        {"empty", "../outside/victim", "empty", "out/empty"},
    };
    for (const Plant &p : plants) {
        for (bool force : {false, true}) {
            fs::remove_all(dir / "out");
            const fs::path link = dir / "out" / p.link;
            fs::create_directories(link.parent_path());
            fs::create_symlink(p.target, link);
            std::vector<std::string> args = {"-x", p.mask, "-q", "-d", "out"};
            if (force) args.push_back("-F");
            const RunResult r = run(args);
            EXPECT_EQ(r.err, std::string("FATAL: cannot create file \"") + p.message_path + "\"!\n")
                << p.link << (force ? " -F" : "");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(dir / "outside/victim"), "precious\n");
            EXPECT_FALSE(fs::exists(dir / "outside/missing"));
            EXPECT_FALSE(fs::exists(dir / "outside/c"));
            EXPECT_FALSE(fs::exists(dir / "outside/b"));
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

TEST_F(Extract, WriteFailureStops) {
    const RunResult r = run_tester({"-x", "top.txt", "-d", "out", "-i", "x.orba"}, dir.path(), 70000);
    EXPECT_EQ(r.err, "FATAL: cannot write to file \"out/a/top.txt\"!\n");
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen("  a/top.txt ... \n")), "  a/top.txt ... \n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Extract, FifoInTheWayDoesNotHang) {
    fs::create_directories(dir / "out");
    ASSERT_EQ(mkfifo((dir / "out/empty").c_str(), 0644), 0);
    const RunResult r = run({"-x", "empty", "-q", "-F", "-d", "out"});
    EXPECT_EQ(r.err, "FATAL: cannot create file \"out/empty\"!\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Extract, FileWhereADirectoryIsNeeded) {
    fs::create_directories(dir / "out");
    write_file(dir / "out/a", "a file, not a directory\n");
    const RunResult r = run({"-x", "c", "-q", "-F", "-d", "out"});
    EXPECT_EQ(r.err, "FATAL: cannot create file \"out/a/b/c\"!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out/a"), "a file, not a directory\n");
}

TEST_F(Extract, ReadErrorKeepsGoingAndFails) {
    write_file(dir / "d.orba", damaged_archive({{"a/b/c", text("deep file\n"), "", 1234567890, -1},
                                                 {"bad", orbatest::random_bytes(5000, 1), "", 1700000000, -1},
                                                 {"z", text("z\n"), "", 1700000000, -1}},
                                                1, 100));

    const RunResult r = run_tester({"-x", "-q", "-d", "out", "-i", "d.orba"}, dir.path());
    EXPECT_EQ(r.out, "ERROR: read_chunk: corrupted chunk 1 data (crc32)\n  ERROR READING FILE 'bad' AT 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out/z"), "z\n");
    EXPECT_FALSE(fs::exists(dir / "out/bad"));   // no partial output
    EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{});
}

// A member that fails in any way (a read error, a CRC-32 failure, a full
// disk) leaves what was at its path as it was, also with -F, and no
// temporary file behind.
TEST_F(Extract, FailureLeavesWhatWasThere) {
    const std::vector<orbatest::Member> members = {{"bad", orbatest::random_bytes(5000, 1), "", 1700000000, -1}};
    write_file(dir / "d.orba", damaged_archive(members, 0, 100));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        long fsize_limit;
        const char *path;   // below out/
    };
    const std::vector<Case> cases = {
        {"read error", {"-x", "-q", "-F", "-d", "out", "-i", "d.orba"}, -1, "bad"},
        {"CRC-32 failure", {"-x", "-q", "-F", "--nocrc", "-d", "out", "-i", "d.orba"}, -1, "bad"},
        {"full disk", {"-x", "top.txt", "-F", "-d", "out", "-i", "x.orba"}, 70000, "a/top.txt"},
    };
    for (const Case &c : cases) {
        fs::remove_all(dir / "out");
        fs::create_directories((dir / "out" / c.path).parent_path());
        write_file(dir / "out" / c.path, "precious\n");
        const RunResult r = run_tester(c.args, dir.path(), c.fsize_limit);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(read_file(dir / "out" / c.path), "precious\n") << c.what;
        EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{}) << c.what;
    }
}

// The reader refuses names with a leading "/", so this is checked on the
// output side alone: such a name still lands below the destination.
TEST(OutputDir, LeadingSlashStaysInside) {
    ScratchDir dir;
    OutputDir out((dir / "out").string(), false);
    for (const char *name : {"/abs/x", "//y", "/./z"}) {
        FILE *f = nullptr;
        ASSERT_EQ(out.create(name, &f), OutputDir::Result::ok) << name;
        std::fputs("data", f);
        EXPECT_EQ(out.commit(1234567890), OutputDir::Result::ok) << name;
    }
    EXPECT_EQ(read_file(dir / "out/abs/x"), "data");
    EXPECT_EQ(read_file(dir / "out/y"), "data");
    EXPECT_EQ(read_file(dir / "out/z"), "data");
}

struct CraftedName {
    std::string stand_in;   // what the writer stores
    std::string name;       // what the archive then holds
    bool refused;
    std::string lands_at;   // below out/, when extracted
};

TEST(ExtractCrafted, NamesThatCouldEscape) {
    const std::vector<CraftedName> cases = {
        {"zz/evil", "../evil", true, ""},
        {"a/zz/evil", "a/../evil", true, ""},
        {"zz", "..", true, ""},
        {"a/b/zz", "a/b/..", true, ""},
        // A backslash is an ordinary character of a name here.
        {"zz_evil", "..\\evil", false, "..\\evil"},
        {"a_b", "a\\b", false, "a\\b"},
        {"d/q/f", "d/./f", false, "d/f"},
        {"d/qg", "d//g", false, "d/g"},
    };
    for (const CraftedName &c : cases) {
        ScratchDir dir;
        ArchivePlan plan;
        plan.members = {{c.stand_in, text("payload\n"), "", 1700000000, -1},
                        {"after", text("after\n"), "", 1700000000, -1}};
        Bytes archive = make_archive(plan);
        rename_member(archive, c.stand_in, c.name);
        write_file(dir / "c.orba", archive);
        fs::create_directories(dir / "work/out");

        // Listing and testing show the name as it is stored.
        RunResult r = run_tester({"-t", "-i", "../c.orba"}, dir / "work");
        EXPECT_NE(r.out.find("  " + c.name + " ... OK\n"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;

        r = run_tester({"-x", "-q", "-d", "out", "-i", "../c.orba"}, dir / "work");
        if (c.refused) {
            EXPECT_EQ(r.err, "FATAL: cannot create file \"out/" + c.name + "\"!\n") << c.name;
            EXPECT_EQ(r.status, 1) << c.name;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(read_file(dir / "work/out" / c.lands_at), "payload\n") << c.name;
        }
        // Nothing outside out/, whatever happened.
        std::vector<std::string> outside;
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
            const std::string rel = fs::relative(e.path(), dir.path()).string();
            if (rel != "c.orba" && rel != "work" && rel.rfind("work/out", 0) != 0 &&
                e.path().filename().string().rfind(".std", 0) != 0)
                outside.push_back(rel);
        }
        EXPECT_TRUE(outside.empty()) << c.name << ": " << outside.front();
    }
}

// Two members whose names are one path ("./a" and "a", "p//q" and "p/q"):
// the second is refused with an error line, the first file stays, and the
// run fails; with -F too.
TEST(ExtractCrafted, TwoSpellingsOfOnePathAreWrittenOnce) {
    const struct {
        std::string first, stand_in, second, path;
    } cases[] = {
        {"a", "zza", "./a", "a"},
        {"p/q", "pxxq", "p//q", "p/q"},
        {"./b", "b", "b", "b"},   // the odd spelling first
    };
    for (const auto &c : cases) {
        for (const bool force : {false, true}) {
            const std::string what = c.second + (force ? " -F" : "");
            ScratchDir dir;
            ArchivePlan plan;
            const std::string first_stand_in = c.first == "./b" ? "zzb" : c.first;
            plan.members = {{first_stand_in, text("first\n"), "", 1700000000, -1},
                            {c.stand_in, text("second\n"), "", 1700000000, -1}};
            Bytes archive = make_archive(plan);
            if (first_stand_in != c.first) rename_member(archive, first_stand_in, c.first);
            if (c.stand_in != c.second) rename_member(archive, c.stand_in, c.second);
            write_file(dir / "c.orba", archive);
            std::vector<std::string> args = {"-x", "-q", "-d", "out", "-i", "c.orba"};
            if (force) args.push_back("-F");
            const RunResult r = run_tester(args, dir.path());
            EXPECT_EQ(r.err, "ERROR: \"out/" + c.second + "\" was already written by this run, not extracted again\n")
                << what;
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(read_file(dir / "out" / c.path), "first\n") << what;
            EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{}) << what;
        }
    }
}

}  // namespace

// A run that a signal ends while a member is being written leaves neither
// its temporary file nor a partial output file behind, threaded or not.
TEST(ExtractSignals, TheTemporaryFileGoesWithTheRun) {
    ScratchDir dir;
    ArchivePlan plan;
    plan.members = {{"big", orbatest::text_bytes(24u << 20, 5), "", 1700000000, 0}};
    write_file(dir / "x.orba", make_archive(plan));
    const std::string tester = tester_path(), cwd = dir.path().string();
    struct Case {
        int sig;
        const char *threads;
    };
    for (const Case &c : {Case{SIGINT, "--threads=1"}, Case{SIGTERM, "--threads=4"}}) {
        fs::remove_all(dir / "out");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (chdir(cwd.c_str()) != 0 || null < 0) _exit(127);
            dup2(null, 1);
            dup2(null, 2);
            orbatest::default_ending_signals();
            execl(tester.c_str(), "tester", c.threads, "-x", "-q", "-d", "out", "-i", "x.orba",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        bool seen = false;
        for (int i = 0; i < 40000 && !seen; i++) {
            seen = !temp_files(dir / "out").empty();
            if (!seen) usleep(250);
        }
        kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << c.threads;
        // A run that finished first has nothing to clean up either.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.sig) << c.threads;
            EXPECT_FALSE(fs::exists(dir / "out" / "big")) << c.threads;
        }
        EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{}) << c.threads;
    }
}
