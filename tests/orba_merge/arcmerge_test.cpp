// SPDX-License-Identifier: BSD-2-Clause
// arcmerge: a base and two patches (with deletion lists and a case rename)
// merged into the bytes arcmake makes of the final tree, at every level,
// signed and unsigned under SOURCE_DATE_EPOCH; and the runs it refuses,
// each with its FATAL line, status 1 and the previous output untouched.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "orba/orbawrite.h"
#include "run_program.h"
#include "test_keys.h"
#include "test_support.h"
#include "writer_archive.h"

namespace {

namespace fs = std::filesystem;
using orbatest::Bytes;
using orbatest::Member;

constexpr uint64_t kOld = 1500000000;   // before the epoch below
constexpr uint64_t kNew = 1700000000;   // after it: capped under SOURCE_DATE_EPOCH
constexpr const char *kEpoch = "1600000000";

// One file of a layer and of the final tree.
struct File {
    std::string name;
    Bytes data;
    uint64_t mtime;
};

Bytes text(size_t n, uint64_t seed) { return orbatest::text_bytes(n, seed); }

// The stack: base; patch 1 changes and adds files, deletes one and renames
// top.txt to Top.txt; patch 2 puts a file where patch 1 has a folder,
// deletes the base's empty file, and deletes a path it holds again itself
// (which hides only the layers below).
const std::vector<File> kBase = {
    {"a/big.bin", orbatest::random_bytes(150000, 1), kOld},
    {"a/text.txt", text(200000, 2), kNew},
    {"b/seq.txt", text(70000, 3), kOld},
    {"empty", {}, kOld},
    {"top.txt", text(10, 4), kOld},
};
const std::vector<File> kPatch1 = {
    {"a/text.txt", text(90000, 5), kNew},
    {"c/new.txt", text(140000, 6), kOld},
    {"Top.txt", text(12, 7), kNew},
    {".orba/deleted", {}, 0},  // filled by write_layer
};
const std::vector<File> kPatch2 = {
    {"c", text(3000, 8), kOld},
    {"d/late.bin", orbatest::random_bytes(70000, 9), kNew},
    {"z/empty", {}, kNew},
    {".orba/deleted", {}, 0},
};
const char *const kDeleted1 = "b/seq.txt\n";
const char *const kDeleted2 = "empty\nd/late.bin\n";
const std::vector<File> kFinal = {
    {"a/big.bin", kBase[0].data, kOld}, {"a/text.txt", kPatch1[0].data, kNew}, {"c", kPatch2[0].data, kOld},
    {"d/late.bin", kPatch2[1].data, kNew}, {"Top.txt", kPatch1[2].data, kNew}, {"z/empty", {}, kNew},
};

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A layer made by the writer at level, signed with key (none: unsigned).
void write_layer(const fs::path &p, std::vector<File> files, const std::string &deleted, int level,
                 const uint8_t *key) {
    orbatest::WriterPlan plan;
    plan.privkey = key;
    for (File &f : files) {
        if (f.name == ".orba/deleted") f.data = bytes_of(deleted);
        plan.members.emplace_back(f.name, f.data, "", f.mtime, level);
    }
    const Bytes b = orbatest::write_archive(plan);
    ASSERT_FALSE(b.empty());
    orbatest::write_file(p, b);
}

void write_tree(const fs::path &dir, const std::vector<File> &files) {
    for (const File &f : files) {
        fs::create_directories((dir / f.name).parent_path());
        orbatest::write_file(dir / f.name, f.data);
        const timeval tv[2] = {{time_t(f.mtime), 0}, {time_t(f.mtime), 0}};
        ASSERT_EQ(utimes((dir / f.name).c_str(), tv), 0);
    }
}

std::string key_text(const orbatest::Key32 &k) {
    char out[46];
    return orbawr_z85_encode_key(k.data(), out);
}

struct Merge : ::testing::Test {
    orbatest::ScratchDir dir{"arcmerge-test"};
    fs::path at(const std::string &name) const { return dir.path() / name; }

    // The three layers at level, signed with key or unsigned.
    void layers(int level, const uint8_t *key) {
        write_layer(at("base.orba"), kBase, "", level, key);
        write_layer(at("p1.orba"), kPatch1, kDeleted1, level, key);
        write_layer(at("p2.orba"), kPatch2, kDeleted2, level, key);
    }
    orbatest::RunResult merge(std::vector<std::string> args, const orbatest::RunOptions &opt = {}) const {
        return orbatest::run_program("arcmerge", args, dir.path(), opt);
    }
};

const char *level_word(int level) {
    static const char *const words[] = {"-z-", "-z0", "-z1", "-z2", "-z3"};
    return words[level + 1];
}

TEST_F(Merge, MergeEqualsFreshPackAtEveryLevel) {
    write_tree(at("final"), kFinal);
    const std::string key = key_text(orbatest::kTestKey);
    const orbatest::RunOptions epoch{.env = {{"SOURCE_DATE_EPOCH", kEpoch}}};
    for (int level = -1; level <= 3; level++) {
        SCOPED_TRACE(level_word(level));
        // Signed: the layers signed with the key the output is signed with.
        layers(level, orbatest::kTestKey.data());
        const std::vector<std::string> texts = {"-A", "someone", "-T", "a title", "-C", "a comment"};
        std::vector<std::string> args = {"-o", "merged.orba", "-k", key};
        args.insert(args.end(), texts.begin(), texts.end());
        for (const char *l : {"base.orba", "p1.orba", "p2.orba"}) args.push_back(l);
        orbatest::RunResult r = merge(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> make = {level_word(level), "-q", "-k", key, "-o", "fresh.orba"};
        make.insert(make.end(), texts.begin(), texts.end());
        make.push_back("final");
        r = orbatest::run_program("arcmake", make, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(orbatest::read_file(at("merged.orba")), orbatest::read_file(at("fresh.orba")));
        r = orbatest::run_program("tester", {"-t", "-i", "merged.orba"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        // Unsigned under SOURCE_DATE_EPOCH, the layers unsigned too (their
        // records decoded and checked) and their times capped by the merge.
        layers(level, nullptr);
        r = merge({"-o", "merged.orba", "base.orba", "p1.orba", "p2.orba"}, epoch);
        ASSERT_EQ(r.status, 0) << r.err;
        r = orbatest::run_program("arcmake", {level_word(level), "-q", "-o", "fresh.orba", "final"}, dir.path(),
                                  epoch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(orbatest::read_file(at("merged.orba")), orbatest::read_file(at("fresh.orba")));
    }
    // Layers of different levels: a valid archive of the stacked tree.
    layers(3, nullptr);
    write_layer(at("p2.orba"), kPatch2, kDeleted2, -1, nullptr);
    orbatest::RunResult r = merge({"-o", "merged.orba", "base.orba", "p1.orba", "p2.orba"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = orbatest::run_program("tester", {"-t", "-i", "merged.orba"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = orbatest::run_program("tester", {"-x", "-d", "out", "-i", "merged.orba"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const File &f : kFinal) EXPECT_EQ(orbatest::read_file(at("out") / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
}

// Flips one byte of the file at offset (from the end when negative).
// 64 layers, each replacing one file, adding one and deleting the one its
// predecessor added: the merge is the fresh pack of what the stack shows.
TEST_F(Merge, SixtyFourLayers) {
    const std::string key = key_text(orbatest::kTestKey);
    std::vector<std::string> args = {"-o", "merged.orba", "-k", key};
    for (int l = 0; l < 64; l++) {
        std::vector<File> files = {{"common", text(3000, uint64_t(l)), kOld + l},
                                   {"f" + std::to_string(l), text(100, uint64_t(100 + l)), kOld}};
        std::string deleted;
        if (l > 0 && l % 2 == 0) {
            files.push_back({".orba/deleted", {}, kOld});
            deleted = "F" + std::to_string(l - 1) + "\n";
        }
        std::sort(files.begin(), files.end(), [](const File &a, const File &b) {
            return orbawr_compare_member_names(a.name.c_str(), b.name.c_str()) < 0;
        });
        const std::string name = "l" + std::to_string(l) + ".orba";
        write_layer(at(name), files, deleted, 3, orbatest::kTestKey.data());
        args.push_back(name);
        if (l == 63) write_tree(at("final"), {files.begin(), files.end()});
        if (l % 2 == 0) write_tree(at("final"), {{"f" + std::to_string(l), text(100, uint64_t(100 + l)), kOld}});
    }
    orbatest::RunResult r = merge(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = orbatest::run_program("arcmake", {"-z3", "-q", "-k", key, "-o", "fresh.orba", "final"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(orbatest::read_file(at("merged.orba")) == orbatest::read_file(at("fresh.orba")));
}

void flip(const fs::path &p, long offset) {
    std::string b = orbatest::read_file(p);
    const size_t at = offset >= 0 ? size_t(offset) : b.size() - size_t(-offset);
    b[at] = char(b[at] ^ 0x40);
    orbatest::write_file(p, b);
}

TEST_F(Merge, RefusedRunsLeaveTheOutputAsItWas) {
    const std::string key = key_text(orbatest::kTestKey);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *message;  // in stderr
        void (*spoil)(Merge &);
    };
    const std::vector<Case> cases = {
        {"damaged unsigned layer", {"-o", "out.orba", "base.orba", "p1.orba"}, "FATAL: layer \"base.orba\": member",
         [](Merge &t) {
             t.layers(3, nullptr);
             flip(t.at("base.orba"), 2000);  // inside a/big.bin's stored chunk
         }},
        {"damaged signed layer", {"-o", "out.orba", "base.orba", "p1.orba"}, "FATAL: cannot open layer \"base.orba\"",
         [](Merge &t) {
             t.layers(3, orbatest::kTestKey.data());
             flip(t.at("base.orba"), 2000);
         }},
        {"layer of another signer", {"-o", "out.orba", "-k", key, "base.orba", "p1.orba"},
         "FATAL: layer \"p1.orba\" is signed by another key", [](Merge &t) {
             t.layers(3, orbatest::kTestKey.data());
             write_layer(t.at("p1.orba"), kPatch1, kDeleted1, 3, orbatest::kRfc8032Key.data());
         }},
        {"metadata of arcmake -P", {"-o", "out.orba", "base.orba", "meta.orba"}, "FATAL: layer \"meta.orba\" holds",
         [](Merge &t) {
             t.layers(3, nullptr);
             write_layer(t.at("meta.orba"), {{".orba/meta", text(20, 9), kOld}}, "", 3, nullptr);
         }},
        {"output is an input", {"-o", "base.orba", "base.orba", "p1.orba"},
         "FATAL: output file is also the input file \"base.orba\"", [](Merge &t) { t.layers(3, nullptr); }},
        {"missing layer", {"-o", "out.orba", "base.orba", "none.orba"}, "FATAL: cannot open layer \"none.orba\"",
         [](Merge &t) { t.layers(3, nullptr); }},
        {"bad deletion list", {"-o", "out.orba", "base.orba", "bad.orba"}, "FATAL: layer \"bad.orba\": bad deletion list",
         [](Merge &t) {
             t.layers(3, nullptr);
             write_layer(t.at("bad.orba"), {{".orba/deleted", {}, 0}}, "no line feed", 3, nullptr);
         }},
        {"unknown option", {"-o", "out.orba", "-z3", "base.orba"}, "FATAL: unknown option \"-z3\"",
         [](Merge &t) { t.layers(3, nullptr); }},
        {"no layers", {"-o", "out.orba"}, "FATAL: no layers", [](Merge &) {}},
        {"no output", {"base.orba"}, "FATAL: no output file", [](Merge &) {}},
        {"no arguments", {}, "usage: arcmerge -o outfile", [](Merge &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(*this);
        if (HasFatalFailure()) return;
        orbatest::write_file(at("out.orba"), std::string("previous"));
        const std::string base_before = orbatest::read_file(at("base.orba"));
        const orbatest::RunResult r = merge(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(orbatest::read_file(at("out.orba")), "previous");
        EXPECT_EQ(orbatest::read_file(at("base.orba")), base_before);
        std::error_code ec;
        for (const fs::directory_entry &e : fs::directory_iterator(dir.path(), ec))
            EXPECT_NE(e.path().filename().string().rfind(".out.orba", 0), 0u) << e.path();
    }
}

}  // namespace
