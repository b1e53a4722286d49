// SPDX-License-Identifier: BSD-2-Clause
// Path normalization of user paths into member names.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "shared/text.h"

namespace {

// Runs one table of paths through orba_normalize_file_name twice over: first against the expected
// result or failure, then feeding each successful result back in to show it comes out unchanged. A
// last test covers null arguments and a destination that is also the source.
const std::nullopt_t kFails = std::nullopt;

struct NormCase {
    std::string src;
    std::optional<std::string> expected;  // kFails when the call must fail
};

// A ".." is resolved only when a separator follows it: "a/./../b" gives "b", but a closing ".."
// after a name or root stays, as in "a/..". With nothing before it to remove, it fails. The length
// limit also binds while the path is being built: "d/", 300 letters and "/../x" fails although
// "d/x" would fit.
const NormCase kCases[] = {
    {"./myfile", "myfile"},
    {"././/.////./myfile", "myfile"},
    {"/abc/de/fghij//myfile", "/abc/de/fghij/myfile"},
    {"/abc/de/fghij/../myfile", "/abc/de/myfile"},
    {"/abc/de/../fghij/../myfile", "/abc/myfile"},
    {"/abc/de/../../fghij/../myfile", "/myfile"},
    {"abc/de/../../fghij/../myfile", "myfile"},
    {"abc/de/../fghij/../myfile", "abc/myfile"},
    {"/abc/../../fghij/../myfile", kFails},
    {"abc/de/../fghij/../myfile///./", "abc/myfile/"},
    {"a\\b", "a/b"},
    {"x/./y", "x/y"},
    {"", kFails},
    {"./", kFails},
    {"/", "/"},
    {"../a", kFails},
    {"a/../../b", kFails},
    {"a/..", "a/.."},
    {".hidden", ".hidden"},
    // Further edges.
    {"..", kFails},
    {"..\\a", kFails},
    {"./../a", kFails},
    {"/../a", kFails},
    {"a/../..", kFails},  // climbed back to the start, then ".." again
    {"./..", kFails},
    {"/..", "/.."},
    {"x/.", "x/."},
    {"...", "..."},
    {"..a/b", "..a/b"},
    {"\\\\srv\\share\\", "/srv/share/"},
    {"a/./../b", "b"},
    {"a b/c~d", "a b/c~d"},
    {"caf\xC3\xA9", kFails},  // not printable ASCII
    {"tab\there", kFails},
    {"del\x7F", kFails},
    {std::string(255, 'n'), std::string(255, 'n')},
    {std::string(256, 'n'), kFails},
    {"./" + std::string(255, 'n'), std::string(255, 'n')},
    {std::string(254, 'n') + "/", std::string(254, 'n') + "/"},
    {std::string(255, 'n') + "/", kFails},  // the separator would be byte 256
    {"d/" + std::string(300, 'n') + "/../x", kFails},
};

TEST(Normalize, Table) {
    for (const auto &c : kCases) {
        // Room for the longest accepted name, 255 characters, and its terminator.
        char dest[256];
        // The filler makes the dest[0] check below meaningful: a zero there must have been written
        // by the call.
        std::memset(dest, 'Z', sizeof dest);
        const int32_t r = orba_normalize_file_name(c.src.c_str(), dest);
        if (c.expected == kFails) {
            EXPECT_EQ(r, -1) << "source \"" << c.src << "\" gave \"" << dest << "\"";
            EXPECT_EQ(dest[0], 0) << c.src;
        } else {
            EXPECT_EQ(r, 0) << c.src;
            EXPECT_EQ(std::string(dest), *c.expected) << c.src;
        }
    }
}

// Callers normalize a result once more (the tester does with its masks): that
// must succeed and change nothing.
TEST(Normalize, ResultsNormalizeToThemselves) {
    for (const auto &c : kCases) {
        if (c.expected == kFails) continue;
        char once[256], twice[256];
        // ASSERT rather than EXPECT, because the second call reads what this one wrote.
        ASSERT_EQ(orba_normalize_file_name(c.src.c_str(), once), 0) << c.src;
        ASSERT_EQ(orba_normalize_file_name(once, twice), 0) << once;
        EXPECT_STREQ(once, twice);
    }
}

TEST(Normalize, MissingArgumentsAndOverlap) {
    char dest[256] = "untouched";
    EXPECT_EQ(orba_normalize_file_name(nullptr, dest), -1);
    // A null source leaves the destination alone, whereas a rejected path empties it.
    EXPECT_STREQ(dest, "untouched");
    EXPECT_EQ(orba_normalize_file_name("a", nullptr), -1);

    // In place: "./" goes, "//" collapses, backslashes turn into slashes and "y/../" cancels,
    // leaving "x/z".
    char buf[256] = "./x//y\\..\\z";
    EXPECT_EQ(orba_normalize_file_name(buf, buf), 0);
    EXPECT_STREQ(buf, "x/z");
}

}  // namespace
