// SPDX-License-Identifier: BSD-2-Clause
// -j: tests and extractions with worker threads print, write and end exactly
// as the serial run does, on good and damaged archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <map>

#include "archive_builder.h"
#include "tester_fixture.h"

namespace {

namespace fs = std::filesystem;
using orbatest::Bytes;
using testerfx::RunResult;
using testerfx::run_tester;

// Members that cover the chunk edges: empty, one byte, exactly one chunk,
// one byte more, several chunks packed and stored, and many small ones.
std::vector<orbatest::Member> members() {
    std::vector<orbatest::Member> m = {
        {"a/text.txt", orbatest::text_bytes(300000, 1), "docs", 1700000000},
        {"a/noise.bin", orbatest::random_bytes(3 * 65536 + 7, 2), "", 1600000000},
        {"b/empty", {}, "", 1500000000},
        {"b/one", {'x'}, "", 1700000001},
        {"b/chunk", orbatest::text_bytes(65536, 3), "", 1700000002},
        {"b/chunk1", orbatest::text_bytes(65537, 4), "", 1700000003},
    };
    for (int i = 0; i < 40; i++)
        m.emplace_back("c/small" + std::to_string(100 + i), orbatest::text_bytes(size_t(50 + 97 * i), 10 + i),
                       "", 1700000100 + uint64_t(i));
    m.emplace_back("d/tail.txt", orbatest::text_bytes(200000, 5), "", 1700000200);
    return m;
}

// The index of chunk record k of member f in a plan made without the FAT.
size_t record_of(const orbatest::ArchivePlan &p, size_t f, uint32_t k) {
    return p.dir.files[f].firstChunk + k;
}

struct Damage {
    const char *name;
    void (*edit)(orbatest::ArchivePlan &);
};

const Damage kDamages[] = {
    {"intact", [](orbatest::ArchivePlan &) {}},
    // The second chunk of the text fails its CRC-32; so does the last one
    // of the stored member.
    {"chunk crc",
     [](orbatest::ArchivePlan &p) {
         p.records[record_of(p, 0, 1)].crc = 0x12345678u;
         p.records[record_of(p, 1, 3)].crc = 0x9ABCDEF0u;
     }},
    // A packed stream that does not unpack, in the middle of a member.
    {"packed stream",
     [](orbatest::ArchivePlan &p) {
         orbatest::BuildChunk &c = p.records[record_of(p, 0, 2)];
         for (size_t i = 8; i < c.payload.size(); i += 3) c.payload[i] ^= 0x5A;
     }},
    // The whole-member CRC-32 is wrong: the run stops there.
    {"member crc", [](orbatest::ArchivePlan &p) { p.dir.files[5].crc ^= 1; }},
    // Scrambled under the wrong nonce: every check of that chunk fails.
    {"nonce",
     [](orbatest::ArchivePlan &p) { p.records[record_of(p, 46, 0)].nonce = 7; }},
};

struct Command {
    const char *name;
    std::vector<std::string> args;
    bool extracts;
};

const Command kCommands[] = {
    {"test", {"-t"}, false},
    {"test quiet", {"-t", "-q"}, false},
    {"test masks", {"-t", "*.txt", "b/"}, false},
    {"timing", {"--timing", "-t"}, false},
    {"no crc", {"-t", "--nocrc"}, false},
    {"extract", {"-x", "-d", "out"}, true},
    {"extract quiet", {"-x", "-q", "-d", "out"}, true},
    {"list", {"-l"}, false},
};

// Elapsed times differ from run to run.
std::string without_times(std::string s) {
    const std::string head = "time taken: ";
    for (size_t at = s.find(head); at != std::string::npos; at = s.find(head, at + 1)) {
        const size_t end = s.find(" sec", at);
        if (end != std::string::npos) s.erase(at + head.size(), end - at - head.size());
    }
    return s;
}

// Every file below root: its bytes and modification time.
std::map<std::string, std::pair<std::string, int64_t>> tree(const fs::path &root) {
    std::map<std::string, std::pair<std::string, int64_t>> t;
    if (!fs::exists(root)) return t;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        struct stat st{};
        stat(e.path().c_str(), &st);
        t[fs::relative(e.path(), root).string()] = {testerfx::read_file(e.path()),
                                                    int64_t(st.st_mtime)};
    }
    return t;
}

TEST(Threads, SameOutputFilesAndStatusAsSerial) {
    testerfx::ScratchDir dir;
    for (const Damage &d : kDamages) {
        orbatest::ArchivePlan plan = orbatest::make_archive(members());
        d.edit(plan);
        testerfx::write_file(dir.path() / "a.orba", plan.build());
        for (const Command &c : kCommands) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-i", "a.orba"});
            RunResult serial;
            std::map<std::string, std::pair<std::string, int64_t>> serial_tree;
            for (const char *j : {"1", "2", "3", "8"}) {
                fs::remove_all(dir.path() / "out");
                std::vector<std::string> a = args;
                a.insert(a.begin(), {"-j", j});
                RunResult r = run_tester(a, dir.path());
                r.out = without_times(r.out);
                const auto t = tree(dir.path() / "out");
                const std::string what = std::string(d.name) + " / " + c.name + " / -j " + j;
                if (std::string(j) == "1") {
                    serial = r;
                    serial_tree = t;
                    if (c.extracts && std::string(d.name) == "intact") {
                        EXPECT_EQ(t.size(), 47u) << what;
                    }
                    continue;
                }
                EXPECT_EQ(r.out, serial.out) << what;
                EXPECT_EQ(r.err, serial.err) << what;
                EXPECT_EQ(r.status, serial.status) << what;
                EXPECT_TRUE(t == serial_tree) << what;
            }
            // Each kind of damage shows in the serial run (wrong chunk CRCs
            // over intact data only when they are checked).
            const bool shows = std::string(d.name) != "intact" && c.name != std::string("list") &&
                               !(d.name == std::string("chunk crc") && c.name == std::string("no crc"));
            if (shows) {
                EXPECT_EQ(serial.status, 1) << d.name << " / " << c.name << "\n" << serial.out;
            }
        }
    }
}

// Members after the first of one output path are refused without being
// read; their chunks, already in flight, must not reach the next member.
TEST(Threads, RefusedTargetsInARow) {
    testerfx::ScratchDir dir;
    const std::vector<orbatest::Member> m = {
        {"a", orbatest::text_bytes(150000, 1), "", 1700000000},
        {"./a", orbatest::text_bytes(200000, 2), "", 1700000000},
        {".//a", orbatest::random_bytes(200000, 3), "", 1700000000},
        {"z", orbatest::text_bytes(100000, 4), "", 1700000000},
    };
    testerfx::write_file(dir.path() / "a.orba", orbatest::make_archive(m).build());
    RunResult serial;
    for (const char *j : {"1", "2", "8"}) {
        fs::remove_all(dir.path() / "out");
        RunResult r = run_tester({"-j", j, "-x", "-d", "out", "-i", "a.orba"}, dir.path());
        const auto t = tree(dir.path() / "out");
        EXPECT_EQ(t.size(), 2u) << j;
        EXPECT_EQ(t.count("z"), 1u) << j;
        if (std::string(j) == "1") {
            serial = r;
            EXPECT_EQ(r.status, 1);
            continue;
        }
        EXPECT_EQ(r.out, serial.out) << j;
        EXPECT_EQ(r.err, serial.err) << j;
        EXPECT_EQ(r.status, serial.status) << j;
    }
}

// The default (no -j) is the threaded path on a machine with several CPUs,
// and one CPU makes it serial: the same output either way.
TEST(Threads, DefaultAndOneCpu) {
    testerfx::ScratchDir dir;
    orbatest::ArchivePlan plan = orbatest::make_archive(members());
    kDamages[1].edit(plan);
    testerfx::write_file(dir.path() / "a.orba", plan.build());
    const RunResult serial = run_tester({"-j", "1", "-t", "-i", "a.orba"}, dir.path());
    const RunResult def = run_tester({"-t", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(def.out, serial.out);
    EXPECT_EQ(def.status, 1);
    const RunResult many = run_tester({"--threads=256", "-t", "-i", "a.orba"}, dir.path());
    EXPECT_EQ(many.out, serial.out);
    EXPECT_EQ(many.status, 1);
}

// Small members over several folders: the ones written on the workers.
std::vector<orbatest::Member> small_members() {
    std::vector<orbatest::Member> m;
    for (int d = 0; d < 6; d++)
        for (int k = 0; k < 10; k++)
            m.emplace_back("f" + std::to_string(d) + "/m" + std::to_string(k),
                           orbatest::text_bytes(size_t(40 + 13 * k + d), uint64_t(100 + 10 * d + k)), "",
                           1700000000 + uint64_t(10 * d + k));
    return m;
}

size_t member_index(const std::vector<orbatest::Member> &m, const std::string &name) {
    for (size_t i = 0; i < m.size(); i++)
        if (m[i].name == name) return i;
    ADD_FAILURE() << name;
    return 0;
}

void insert_before(std::vector<orbatest::Member> &m, const std::string &name, orbatest::Member add) {
    m.insert(m.begin() + std::ptrdiff_t(member_index(m, name)), std::move(add));
}

// Gives everything a case put below root beforehand one fixed time, so that
// the runs compared, each with its own copy made a moment apart, differ only
// in what tester did.
void fix_times(const fs::path &root) {
    if (!fs::exists(root)) return;
    const struct timespec fixed[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const auto &e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), fixed, AT_SYMLINK_NOFOLLOW), 0) << e.path();
}

// Everything below root: folders, files (bytes, time), links, temporary files.
std::map<std::string, std::string> entries(const fs::path &root) {
    std::map<std::string, std::string> t;
    if (!fs::exists(root)) return t;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        struct stat st{};
        lstat(e.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) t[rel] = "link " + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode)) t[rel] = "folder";
        else t[rel] = "file " + std::to_string(st.st_mtime) + " " + testerfx::read_file(e.path());
    }
    return t;
}

// The failures of an extraction whose members are written on the workers:
// each must print, leave on disk and end exactly as the serial run, with
// nothing of the members after a failure that ends the run.
TEST(Threads, ExtractionFailuresAsSerial) {
    using Members = std::vector<orbatest::Member>;
    struct Case {
        const char *what;
        std::function<void(Members &)> members;
        std::function<void(orbatest::ArchivePlan &, const Members &)> damage;
        std::function<void(const fs::path &)> before;  // the destination before the run
        std::vector<std::string> args;
        long fsize_limit;
    };
    const auto none = [](Members &) {};
    const auto intact = [](orbatest::ArchivePlan &, const Members &) {};
    const auto empty = [](const fs::path &) {};
    const std::vector<Case> cases = {
        {"intact", none, intact, empty, {}, -1},
        {"folder in the way", none, intact, [](const fs::path &o) { fs::create_directories(o / "f2/m5"); }, {}, -1},
        {"link in the way", none, intact,
         [](const fs::path &o) {
             fs::create_directories(o / "f3");
             fs::create_symlink("elsewhere", o / "f3/m2");
         },
         {}, -1},
        {"file where a folder is needed", none, intact,
         [](const fs::path &o) {
             fs::create_directories(o);
             testerfx::write_file(o / "f4", "not a folder\n");
         },
         {}, -1},
        {"damaged chunk", none,
         [](orbatest::ArchivePlan &p, const Members &m) {
             p.records[record_of(p, member_index(m, "f1/m3"), 0)].crc = 0x12345678u;
         },
         empty, {}, -1},
        {"member crc", none,
         [](orbatest::ArchivePlan &p, const Members &m) { p.dir.files[member_index(m, "f2/m7")].crc ^= 1; }, empty,
         {}, -1},
        {"member crc, overwriting", none,
         [](orbatest::ArchivePlan &p, const Members &m) { p.dir.files[member_index(m, "f2/m7")].crc ^= 1; },
         [](const fs::path &o) {
             fs::create_directories(o / "f3");
             testerfx::write_file(o / "f3/m1", "precious\n");
             testerfx::write_file(o / "f2/m1", "precious\n");
         },
         {"-F"}, -1},
        {"full disk",
         [](Members &m) { m[member_index(m, "f2/m5")].data = orbatest::text_bytes(5000, 9); }, intact, empty, {},
         3000},
        {"two spellings of a path",
         [](Members &m) { insert_before(m, "f1/m5", {"./f1/m4", orbatest::text_bytes(77, 8), "", 1700000500}); },
         intact, empty, {}, -1},
        {"a file where a later member needs a folder",
         [](Members &m) { insert_before(m, "f5/m0", {"f5", orbatest::text_bytes(30, 8), "", 1700000500}); },
         intact, empty, {}, -1},
        {"a folder where a later member is a file",
         [](Members &m) { insert_before(m, "f5/m0", {"f5/m0/x", orbatest::text_bytes(30, 8), "", 1700000500}); },
         intact, empty, {}, -1},
    };
    testerfx::ScratchDir dir;
    for (const Case &c : cases) {
        Members m = small_members();
        c.members(m);
        orbatest::ArchivePlan plan = orbatest::make_archive(m);
        c.damage(plan, m);
        testerfx::write_file(dir.path() / "a.orba", plan.build());
        RunResult serial;
        std::map<std::string, std::string> serial_tree;
        for (const char *j : {"1", "3", "8"}) {
            fs::remove_all(dir.path() / "out");
            c.before(dir.path() / "out");
            fix_times(dir.path() / "out");
            std::vector<std::string> args = {"-j", j, "-x", "-d", "out", "-i", "a.orba"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = run_tester(args, dir.path(), c.fsize_limit);
            const auto t = entries(dir.path() / "out");
            const std::string what = std::string(c.what) + " / -j " + j;
            if (std::string(j) == "1") {
                serial = r;
                serial_tree = t;
                EXPECT_EQ(r.status, std::string(c.what) == "intact" ? 0 : 1) << what << "\n" << r.out << r.err;
                continue;
            }
            EXPECT_EQ(r.out, serial.out) << what;
            EXPECT_EQ(r.err, serial.err) << what;
            EXPECT_EQ(r.status, serial.status) << what;
            EXPECT_EQ(t, serial_tree) << what;
        }
    }
}

}  // namespace
