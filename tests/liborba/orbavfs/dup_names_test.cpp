// SPDX-License-Identifier: BSD-2-Clause
// Duplicate file names at open time: the first file (in file-table order)
// whose name equals an earlier one under folding is reported, after any
// earlier file's own error; directories crafted so that every name shares one
// hash open in n log n time, and lookups see the usual bucket chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "colliding_names.h"
#include "reader_fixtures.h"
#include "text.h"
#include "vfs_internal.h"

using namespace orbatest;

namespace {

const char *kParse = "orba_open_archive: cannot parse directory";

ArchivePlan empty_members(const std::vector<std::string> &names) {
    std::vector<Member> m;
    m.reserve(names.size());
    for (const std::string &n : names) m.emplace_back(n, Bytes{});
    return make_archive(m);
}

// Names that share one full 32-bit hash, checked against orba_name_hash.
std::vector<std::string> colliding_names(unsigned blocks, size_t count) {
    std::vector<std::string> names = orbatest::colliding_names(blocks, count);
    const uint32_t h0 = orba_name_hash(names[0].c_str());
    for (const std::string &n : names) EXPECT_EQ(orba_name_hash(n.c_str()), h0) << n;
    return names;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// File indices along the bucket chain of name.
std::vector<orba_fidx> chain_of(orba_handle h, const std::string &name) {
    std::vector<orba_fidx> out;
    const orba_uint b = orba_name_hash(name.c_str()) & (ORBA_HASH_BUCKETS - 1);
    for (orba_fidx i = h->buckets[b]; i != ORBA_NOFIDX; i = h->files[i].next) out.push_back(i);
    return out;
}

struct DupRow {
    const char *name;
    std::vector<std::string> names;
    std::function<void(ArchivePlan &)> edit;
    std::string error;  // empty: the archive opens
};

std::vector<std::string> numbered(const char *prefix, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(prefix + std::to_string(1000 + i));
    return v;
}

std::vector<std::string> plus(std::vector<std::string> v, std::initializer_list<std::string> more) {
    v.insert(v.end(), more);
    return v;
}

const auto kNoEdit = [](ArchivePlan &) {};

std::vector<DupRow> dup_rows() {
    const std::vector<std::string> many = numbered("f", 300);
    // clang-format off
    return {
        {"readme_by_case", {"Readme", "README"}, kNoEdit, "duplicate file name (README)"},
        // The first duplicate in file order wins, not the first in name order.
        {"many_differ_by_case", plus(many, {"F1123", "F1007", "f1007"}), kNoEdit, "duplicate file name (F1123)"},
        {"third_of_three", {"ab", "x", "Ab", "AB"}, kNoEdit, "duplicate file name (Ab)"},
        {"folded_beyond_ascii", {"Straße", "x", "STRAẞE"}, kNoEdit, "duplicate file name (STRAẞE)"},
        {"cyrillic_folds", {"\xD0\x94", "\xD0\xB4"}, kNoEdit, "duplicate file name (\xD0\xB4)"},
        {"latin_extended_a_does_not_fold", {"\xC4\x80", "\xC4\x81"}, kNoEdit, ""},
        {"same_offset_twice", {"a", "b"}, [](ArchivePlan &s) { s.dir.files[1].nameOfs = s.dir.files[0].nameOfs; },
         "duplicate file name (a)"},
        // An earlier file's own error comes first.
        {"group_error_before_duplicate", {"a", "b", "A"}, [](ArchivePlan &s) { s.dir.files[1].groupOfs = 2; },
         "invalid file data (group name align)"},
        {"name_error_before_duplicate", {"a", "b/", "A"}, kNoEdit, "invalid file data (file name) (b/)"},
        {"size_error_before_duplicate", {"a", "b", "A"}, [](ArchivePlan &s) { s.dir.files[1].size = 5; },
         "invalid file data (file size, !0)"},
        // Bad offsets after the duplicate, or in the duplicate itself, are
        // never followed before the walk reaches them.
        {"duplicate_before_bad_offset", {"a", "A", "b"}, [](ArchivePlan &s) { s.dir.files[2].nameOfs = 0xFFFFFFF0u; },
         "duplicate file name (A)"},
        {"bad_offset_at_duplicate", {"a", "b", "A"}, [](ArchivePlan &s) { s.dir.files[2].nameOfs = s.dir.names.size(); },
         "invalid file data (name offset)"},
        {"unaligned_offset_at_duplicate", {"ab", "B", "x"}, [](ArchivePlan &s) { s.dir.files[2].nameOfs = s.dir.files[0].nameOfs + 1; },
         "invalid file data (name align)"},
        {"offset_into_the_empty_text", {"a", "b"}, [](ArchivePlan &s) { s.dir.files[1].nameOfs = 0; },
         "invalid file data (name align)"},
        // The last text runs to the end of the table without a terminator.
        {"unterminated_text_after_duplicate", {"a", "A", std::string(255, 'z')},
         [](ArchivePlan &s) { std::fill(s.dir.names.end() - 256, s.dir.names.end(), 'q'); },
         "duplicate file name (A)"},
        {"trailing_slash_variant", {"Dir", "DIR/"}, kNoEdit, "invalid file data (file name) (DIR/)"},
        {"distinct_names", plus(many, {"g", "G1"}), kNoEdit, ""},
    };
    // clang-format on
}

class DupNames : public ::testing::TestWithParam<DupRow> {};

void PrintTo(const DupRow &r, std::ostream *os) { *os << r.name; }

TEST_P(DupNames, FirstErrorInFileOrder) {
    const DupRow &row = GetParam();
    for (bool delta : {true, false}) {
        SCOPED_TRACE(delta ? "delta names" : "absolute names");
        ArchivePlan plan = empty_members(row.names);
        plan.dir.delta_names = delta;
        row.edit(plan);
        CountingMemman mm;
        LogCapture log;
        {
            Opened o(plan.build(), 0, mm.vfs());
            if (row.error.empty()) {
                ASSERT_NE(o.h, nullptr) << log.dump();
                for (size_t i = 0; i < row.names.size(); i++)
                    EXPECT_EQ(orba_find_file(o.h, row.names[i].c_str()), int32_t(i));
            } else {
                EXPECT_EQ(o.h, nullptr);
                EXPECT_EQ(log.errors(), (std::vector<std::string>{row.error, kParse}));
            }
        }
        EXPECT_EQ(mm.live, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DupNames, ::testing::ValuesIn(dup_rows()),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DupNamesHash, FullHashCollisionsAreNotDuplicates) {
    const std::vector<std::string> names = colliding_names(3, 8);
    ASSERT_EQ(names.size(), 8u);
    {
        LogCapture log;
        Opened o(empty_members(names).build());
        ASSERT_NE(o.h, nullptr) << log.dump();
        // One chain, newest file first, and every name found, in any case.
        EXPECT_EQ(chain_of(o.h, names[0]), (std::vector<orba_fidx>{7, 6, 5, 4, 3, 2, 1, 0}));
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(orba_find_file(o.h, names[i].c_str()), int32_t(i));
            EXPECT_EQ(orba_find_file(o.h, upper(names[i]).c_str()), int32_t(i));
        }
    }
    // A case variant of one of them is a duplicate of that one.
    std::vector<std::string> withDup = names;
    withDup.insert(withDup.begin() + 5, upper(names[2]));
    LogCapture log;
    Opened o(empty_members(withDup).build());
    EXPECT_EQ(o.h, nullptr);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"duplicate file name (" + upper(names[2]) + ")", kParse}));
}

TEST(DupNamesHash, FailedTemporaryAllocation) {
    const Bytes bytes = empty_members({"a", "b", "c"}).build();
    uint64_t attempts = 0;
    {
        CountingMemman mm;
        Opened o(bytes, 0, mm.vfs());
        ASSERT_NE(o.h, nullptr);
        attempts = mm.attempts;
    }
    // The name check's block is the last allocation of the open.
    CountingMemman mm;
    mm.fail_at = attempts;
    LogCapture log;
    {
        Opened o(bytes, 0, mm.vfs());
        EXPECT_EQ(o.h, nullptr);
    }
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"cannot allocate memory for name check", kParse}));
    EXPECT_EQ(mm.live, 0);
}

// A scan of the bucket chain per file would take minutes here.
TEST(DupNamesHash, ManyFilesUnderOneHashOpen) {
    const size_t n = 200000;
    const std::vector<std::string> names = colliding_names(18, n);
    ASSERT_EQ(names.size(), n);
    ArchivePlan plan = empty_members(names);
    const Bytes bytes = plan.build();

    {
        CountingMemman mm;
        LogCapture log;
        {
            Opened o(bytes, 0, mm.vfs());
            ASSERT_NE(o.h, nullptr) << log.dump();
            const std::vector<orba_fidx> chain = chain_of(o.h, names[0]);
            ASSERT_EQ(chain.size(), n);
            for (size_t i = 0; i < n; i++) ASSERT_EQ(chain[i], orba_fidx(n - 1 - i));
            EXPECT_EQ(orba_find_file(o.h, names[0].c_str()), 0);
            EXPECT_EQ(orba_find_file(o.h, upper(names[n - 1]).c_str()), int32_t(n - 1));
        }
        EXPECT_EQ(mm.live, 0);
    }

    // The same directory with the last name replaced by an early one in
    // another case (the names are all of one length).
    const std::string dup = upper(names[3]);
    std::copy(dup.begin(), dup.end(), plan.dir.names.begin() + plan.dir.files.back().nameOfs);
    LogCapture log;
    Opened o(plan.build());
    EXPECT_EQ(o.h, nullptr);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"duplicate file name (" + dup + ")", kParse}));
}

}  // namespace
