// SPDX-License-Identifier: BSD-2-Clause
// The -P metadata text: what it writes reads back, hostile targets
// included; malformed texts are refused whole; the reserved folder.
#include <gtest/gtest.h>

#include "tree_metadata.h"

namespace {

using orba_cli::MetaEntry;

// Formats a list of entries, compares the exact text and parses it back field by field, then gives
// the parser malformed texts alone and checks which paths count as reserved.
TEST(TreeMetadata, RoundTripsEveryKindAndHostileTargets) {
    const std::vector<MetaEntry> entries = {
        {MetaEntry::folder, 0755, "d", ""},
        {MetaEntry::file, 0600, "d/secret", ""},
        {MetaEntry::link, 0777, "l", std::string("a\tb\nc\\x41\x7f\x01 \xc3\xa9", 14)},
        {MetaEntry::link, 0777, "up", "../../etc/passwd"},
    };
    const std::string text = orba_cli::format_metadata(entries);
    // A backslash in a target is itself escaped, as \x5c, so the literal characters \x41 read back
    // as four characters and not as A.
    EXPECT_EQ(text, "orba-meta 1\nD 0755 d\nF 0600 d/secret\nL 0777 l\ta\\x09b\\x0ac\\x5cx41\\x7f\\x01 \xc3\xa9\n"
                    "L 0777 up\t../../etc/passwd\n");
    std::vector<MetaEntry> back;
    ASSERT_TRUE(orba_cli::parse_metadata(text, back));
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < back.size(); i++) {
        EXPECT_EQ(back[i].kind, entries[i].kind);
        EXPECT_EQ(back[i].mode, entries[i].mode);
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].target, entries[i].target);
    }
    // A later version's kinds are skipped.
    ASSERT_TRUE(orba_cli::parse_metadata("orba-meta 1\nX 0000 something new\tmore\nF 0644 a\n", back));
    // Parsing replaces what the vector held: four entries before, one now.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "a");
}

TEST(TreeMetadata, MalformedTextsAreRefusedWhole) {
    // A mode is four octal digits up to 0777: 0844 has a digit above 7, 1777 is too large, 644 too
    // short.
    const char *cases[] = {
        "", "orba-meta 2\n", "orba-meta 1", "orba-meta 1\nF 0644 a",  // no final line feed
        "orba-meta 1\nF 0844 a\n", "orba-meta 1\nF 1777 a\n", "orba-meta 1\nF 644 a\n", "orba-meta 1\nF 0644 \n",
        "orba-meta 1\nF 0644 a\tb\n", "orba-meta 1\nL 0777 a\n", "orba-meta 1\nL 0777 a\t\n",
        "orba-meta 1\nL 0777 a\t\\x4\n", "orba-meta 1\nL 0777 a\t\\y41\n", "orba-meta 1\nF 0644 a\n\n",
    };
    for (const char *c : cases) {
        // Starts with one entry, so the check for empty shows that a refusal clears it.
        std::vector<MetaEntry> out = {MetaEntry{}};
        EXPECT_FALSE(orba_cli::parse_metadata(c, out)) << c;
        EXPECT_TRUE(out.empty());
    }
}

TEST(TreeMetadata, ReservedFolder) {
    // Letter case is ignored, but .orba must be the whole first component.
    for (const char *yes : {".orba", ".orba/meta", ".ORBA/x", ".Orba/deleted"}) EXPECT_TRUE(orba_cli::in_reserved_folder(yes)) << yes;
    for (const char *no : {".orbax", "orba/x", "a/.orba/x", ".orb", ""}) EXPECT_FALSE(orba_cli::in_reserved_folder(no)) << no;
}

}  // namespace
