// SPDX-License-Identifier: BSD-2-Clause
// Layers: lookups and the member list of a stack of archives, deletions,
// files and folders of one name in different layers, hostile deletion
// lists, many layers and failed allocations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Opened archives of a stack; the stack is freed before them.
struct Stack {
    std::vector<std::unique_ptr<Opened>> layers;
    orba_stack *st = nullptr;
    explicit Stack(orba_memman *mm = nullptr) : st(orba_stack_new(mm)) {}
    ~Stack() { orba_stack_free(&st); }
    int32_t push(const std::vector<Member> &members) {
        layers.push_back(std::make_unique<Opened>(make_archive(members).build()));
        EXPECT_NE(layers.back()->h, nullptr);
        return orba_stack_push(st, layers.back()->h);
    }
    // "name@layer" for every visible member, in list order.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (orba_uint i = 0; i < orba_stack_member_count(st); i++) {
            orba_stack_entry e{};
            EXPECT_EQ(orba_stack_member(st, i, &e), ORBA_OK);
            out.push_back(std::string(orba_get_file_name(orba_stack_layer(st, e.layer), e.fidx)) + "@" +
                          std::to_string(e.layer));
        }
        return out;
    }
    std::string content(const char *name) const {
        orba_stack_entry e{};
        if (orba_stack_find(st, name, &e) < 0) return "<none>";
        Bytes b;
        EXPECT_TRUE(read_member(orba_stack_layer(st, e.layer), e.fidx, b));
        return std::string(b.begin(), b.end());
    }
};

TEST(Stack, LaterLayersWinDeleteAndShadow) {
    Stack s;
    ASSERT_EQ(s.push({Member("a.txt", text("base a")), Member("dir/b.txt", text("base b")),
                      Member("dir/c.txt", text("base c")), Member("x", text("file x")),
                      Member("keep/k", text("k"))}),
              0);
    // A patch: another spelling of a.txt, a deletion, a folder where a file
    // was, a deletion naming nothing, a reserved member of its own.
    ASSERT_EQ(s.push({Member("A.TXT", text("patch a")), Member("dir/d.txt", text("patch d")),
                      Member("x/y", text("under x")),
                      Member(".orba/deleted", text("dir/c.txt\nabsent/name\n"))}),
              1);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{"A.TXT@1", "dir/b.txt@0", "dir/d.txt@1",
                                                     "keep/k@0", "x/y@1"}));
    // A folder deleted, one member of it given again; a file where a folder was.
    ASSERT_EQ(s.push({Member(".orba/deleted", text("dir\n")), Member("dir/b.txt", text("again b")),
                      Member("keep", text("file keep"))}),
              2);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{"A.TXT@1", "dir/b.txt@2", "keep@2", "x/y@1"}));

    const std::pair<const char *, const char *> rows[] = {
        {"a.txt", "patch a"},     {"/A.txt", "patch a"},   {"./dir/B.TXT", "again b"},
        {"dir/c.txt", "<none>"},  {"dir/d.txt", "<none>"}, {"x", "<none>"},
        {"x/y", "under x"},       {"keep", "file keep"},   {"keep/k", "<none>"},
        {".orba/deleted", "<none>"}, {"dir", "<none>"},    {"", "<none>"},
    };
    for (auto [name, want] : rows) EXPECT_EQ(s.content(name), want) << name;
    EXPECT_EQ(orba_stack_find(s.st, "x/y", nullptr), 3);
}

TEST(Stack, DeletedAndGivenAgainInOneLayer) {
    Stack s;
    ASSERT_EQ(s.push({Member("p", text("old"))}), 0);
    ASSERT_EQ(s.push({Member("p", text("new")), Member(".orba/deleted", text("P\n"))}), 1);
    EXPECT_EQ(s.content("p"), "new");
}

// Paths a layer describes beyond its members (-P links and folders): which
// of them a higher layer removes, and what it only replaces.
TEST(Stack, RemovedAboveALayer) {
    Stack s;
    ASSERT_EQ(s.push({Member("d/f", text("f")), Member("keep", text("k"))}), 0);
    ASSERT_EQ(s.push({Member("gone/x", text("x")), Member("fileonce", text("file"))}), 1);
    ASSERT_EQ(s.push({Member(".orba/deleted", text("link\nGone\nd/f\n")), Member("link", text("again")),
                      Member("keep", text("k2")), Member("Fileonce/below", text("b"))}),
              2);
    const std::tuple<const char *, int32_t, int32_t> rows[] = {
        {"link", 0, 1},        {"link", 1, 1},   {"link", 2, 0},  // deleted above 0 and 1, not above itself
        {"gone/x", 1, 1},      {"GONE/y", 0, 1}, {"/gone", 1, 1},  // a deleted folder, any case
        {"d/f", 0, 1},         {"d", 0, 0},      {"d/g", 0, 0},   // a deleted member leaves its folder
        {"keep", 0, 0},        {"fileonce/below", 1, 0},          // replaced, not removed
        {"fileonce/z/y", 0, 1}, {"FILEONCE", 1, 0},        // under a later file: removed
        {"absent", 0, 0},      {"", 0, 0},
    };
    for (auto [name, layer, want] : rows) EXPECT_EQ(orba_stack_removed(s.st, name, layer), want) << name << "@" << layer;
    // A member of a higher layer where a lower path has a folder.
    ASSERT_EQ(s.push({Member("d", text("now a file"))}), 3);
    EXPECT_EQ(orba_stack_removed(s.st, "d/link", 2), 1);
    EXPECT_EQ(orba_stack_removed(s.st, "d", 2), 0);
    EXPECT_EQ(orba_stack_removed(s.st, "d/link", 3), 0);
    EXPECT_EQ(orba_stack_removed(s.st, "x", 4), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_removed(s.st, "x", -1), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_removed(s.st, nullptr, 0), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_removed(nullptr, "x", 0), ORBA_E_FAIL);
}

// Deletions of names no layer holds, of reserved names, below a file, and
// in another letter case (non-ASCII too) hide exactly what they name.
TEST(Stack, OddDeletionsHideWhatTheyName) {
    Stack s;
    ASSERT_EQ(s.push({Member("\xC3\x84rger/x", text("x")), Member("keep/k", text("k")), Member("stay", text("s"))}), 0);
    ASSERT_EQ(s.push({Member(".orba/deleted", text(".orba\n.orba/deleted\nkeep/k/deeper\n\xC3\xA4rger\nnowhere/at/all\n"
                                                   "stay/\xC3\xA4\n"))}),
              1);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{"keep/k@0", "stay@0"}));
    EXPECT_EQ(orba_stack_removed(s.st, "keep/k/deeper/z", 0), 1);
    EXPECT_EQ(orba_stack_removed(s.st, "keep", 0), 0);
}

TEST(Stack, HostileDeletionListsAreRefused) {
    const std::string lists[] = {"a",        "a\n\nb\n", "/a\n",  "a/\n",
                                 "a\r\nb\n", "\n",       "a\tb\n", std::string("a\0b\n", 4)};
    for (const std::string &list : lists) {
        Stack s;
        ASSERT_EQ(s.push({Member("a", text("a"))}), 0);
        LogCapture log;
        EXPECT_EQ(s.push({Member(".orba/deleted", text(list))}), ORBA_E_FAIL) << list;
        EXPECT_TRUE(log.has("orba_stack_push: damaged deletion list")) << list;
        // The stack is as it was.
        EXPECT_EQ(orba_stack_layer_count(s.st), 1);
        EXPECT_EQ(s.content("a"), "a");
    }
}

TEST(Stack, ManyLayers) {
    Stack s;
    for (int l = 0; l < 64; l++)
        ASSERT_EQ(s.push({Member("common", text("layer " + std::to_string(l))),
                          Member("only/" + std::to_string(l), text("x"))}),
                  l);
    EXPECT_EQ(s.content("common"), "layer 63");
    EXPECT_EQ(s.content("only/0"), "x");
    EXPECT_EQ(orba_stack_member_count(s.st), 65u);
}

TEST(Stack, LayerLimitAndBadCalls) {
    Stack s;
    Opened one(make_archive({Member("a", text("a"))}).build());
    ASSERT_NE(one.h, nullptr);
    for (int l = 0; l < ORBA_STACK_MAX_LAYERS; l++) ASSERT_EQ(orba_stack_push(s.st, one.h), l);
    LogCapture log;
    EXPECT_EQ(orba_stack_push(s.st, one.h), ORBA_E_FAIL);
    EXPECT_TRUE(log.has("orba_stack_push: too many layers"));
    EXPECT_EQ(orba_stack_push(nullptr, one.h), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_push(s.st, nullptr), ORBA_E_FAIL);
    orba_stack_entry e{};
    EXPECT_EQ(orba_stack_member(s.st, 1, &e), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_find(nullptr, "a", &e), ORBA_E_FAIL);
    EXPECT_EQ(orba_stack_layer(s.st, -1), nullptr);
    EXPECT_EQ(orba_stack_layer_count(nullptr), 0);
    orba_stack_free(nullptr);
}

TEST(Stack, FailedAllocationsLeaveTheStackAsItWas) {
    bool failed = false, passed = false;
    for (uint64_t k = 1; k <= 8; k++) {
        CountingMemman mm;
        {
            Stack s(mm.vfs());
            ASSERT_NE(s.st, nullptr);
            ASSERT_EQ(s.push({Member("a", text("a")), Member("d/e", text("e"))}), 0);
            mm.fail_at = mm.attempts + k;
            LogCapture log;
            const int32_t r = s.push({Member("a", text("b")), Member(".orba/deleted", text("d/e\n"))});
            if (r == ORBA_E_FAIL) {
                failed = true;
                EXPECT_EQ(orba_stack_layer_count(s.st), 1) << k;
                EXPECT_EQ(s.content("a"), "a") << k;
                EXPECT_EQ(s.content("d/e"), "e") << k;
            } else {
                passed = true;
                EXPECT_EQ(s.content("a"), "b") << k;
                EXPECT_EQ(s.content("d/e"), "<none>") << k;
            }
        }
        EXPECT_EQ(mm.live, 0) << k;
    }
    // Some allocation of the push failed, and the push past them all succeeded.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(passed);
}

}  // namespace
