// SPDX-License-Identifier: BSD-2-Clause
// Wildcard matching of member paths and of single components.
#include <gtest/gtest.h>

#include <string>

#include "orba/orbavfs.h"

namespace {

struct MatchCase {
    std::string pat, text;
    int32_t result;
};

int32_t path_match(const std::string &pat, const std::string &text) {
    return orba_wildmatch_path(pat.data(), orba_uint(pat.size()), text.data(),
                               orba_uint(text.size()));
}

int32_t component_match(const std::string &pat, const std::string &text) {
    return orba_wildmatch(pat.data(), orba_uint(pat.size()), text.data(), orba_uint(text.size()));
}

TEST(Wildmatch, PathTable) {
    const MatchCase cases[] = {
        {"*.txt", "a/b/c.txt", 0},
        {"c.txt", "a/b/c.txt", 0},
        {"b/c.txt", "a/b/c.txt", 1},
        {"*/c.txt", "a/b/c.txt", 1},
        {"a/*", "a/b/c", 1},
        {"a/*/c", "a/b/c", 0},
        {"/abc", "abc", 0},
        {"a//b", "a/b", 0},
        {"abc/", "abc", 1},
        {"abc/", "abc/x/y", 0},
        {"a/", "ab/c", 1},
        {"a/b", "a/", 0},
        {"/", "a/b", 0},
        {"ABC", "abc", 0},
        {"\xC3\x84", "\xC3\xA4", 0},  // Ä, ä
        {"a?c", "a.c", 1},
        {"?", "\xC3\xA4", 0},
        {"*b", "\xC3\xA4" "b", 0},
        {"*.txt", "\xC3\xA4\xC3\xA4.txt", 0},
        {"a*b", "aXXbYYb", 0},
        {"a*b", "aXXbYYc", 1},
        {"abc*", "abc", 0},
        {"[abc]x", "bx", 0},
        {"[abc]x", "dx", 1},
        {"[^a-c]x", "dx", 0},
        {"[A-C]x", "bx", 0},
        {"[]]", "]", 0},
        {"[ab", "a", -1},
        {"a\\*", "a*", 0},
        {"a\\*", "ab", 1},
        // Further cases.
        {"", "", 0},
        {"", "a", 1},
        {"\\", "a", -1},
        {"\\", "", 1},
        {"a", "\t", -1},
        {"*", "a\tb", -1},
        {"?", "\n", -1},
        {"a", std::string("\0", 1), -1},
        {"a", "\x7F", -1},
        {"a*", "x\tb", 1},              // settled before the tab is read
        // Path mode details.
        {"a/b", "a/b", 0},
        {"a/b", "a/b/c", 1},
        {"a/b", "a", 1},
        {"A/*/C.TXT", "a/\xC3\xA4/c.txt", 0},
        {"//a///b", "a/b", 0},
        {"a/b", "//a//b", 0},
        {"a/", "a/b/c", 0},
        {"a/", "a", 1},
        {"*/", "x/y", 0},
        {"//", "anything/at/all", 0},
        {"x/y", "", 0},                 // an empty text matches every path pattern
        {"x/y", "x/", 0},
        {"a/b", "a/\t", -1},
        {"a/b", "\t/b", -1},
        // Basename mode details.
        {"c", "a/b/", 1},
        {"", "a/", 0},
        {"*", "dir/", 0},
        {"C.TXT", "a/b/c.txt", 0},
        {"c.txt", "a/b/c.txt/", 1},
        {"b", "\t/b", 0},               // directories are not read
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_match(c.pat, c.text), c.result)
            << "pattern " << testing::PrintToString(c.pat) << " text "
            << testing::PrintToString(c.text);
}

TEST(Wildmatch, ComponentTable) {
    const MatchCase cases[] = {
        // Stars and the retry point.
        {"*", "", 0},
        {"***", "", 0},
        {"*", "anything", 0},
        {"a**b", "ab", 0},
        {"*a*b*c*", "xxaxxbxxcxx", 0},
        {"*a*b*c*", "xxaxxcxxbxx", 1},
        {"*ab", "aab", 0},
        {"*aab", "aaab", 0},
        {"a*a*a", "aaaa", 0},
        {"a*a*a", "aa", 1},
        {"*.txt", "a.txt.bak", 1},
        {"*/*", "a/b", 0},            // "/" is ordinary here
        {"a?b", "a/b", 0},
        // "?" and the dot.
        {"?", "", 1},
        {"??", "\xC3\xA4\xE1\xBA\x9E", 0},  // counts characters, not bytes
        {"?", "\xC3\xA4\xC3\xA4", 1},
        {"?x", ".x", 1},
        {"*?", ".", 1},
        {"*", ".", 0},
        // Brackets.
        {"[a-c]", "B", 0},
        {"[a-c]", "d", 1},
        {"[^a-c]", "B", 1},
        {"[^]]", "]", 1},
        {"[^]]", "a", 0},
        {"[]a]", "a", 0},
        {"[!-]]", "]", 0},             // the range may end in "]"
        {"[!-]]", "5", 0},
        {"[!-]]", "b", 1},
        {"[!a]", "!", 0},              // "!" is not a negation
        {"[\xC3\x80-\xC3\x9E]", "\xC3\xA9", 0},   // folded bounds: À-Þ holds é
        {"[\xC3\xA0-\xC3\xBE]", "\xC3\x89", 0},   // É folds into à-þ
        {"[xyz]", "\xC4\x80", 1},
        {"[", "a", -1},
        {"[^", "a", -1},
        {"[a-", "a", -1},
        {"[a-]", "a", -1},             // "]" was the range end: still open
        {"[\t]", "a", -1},
        {"[ab", "", 1},                // never examined: the text is empty
        // Escapes.
        {"\\?", "?", 0},
        {"\\?", "a", 1},
        {"\\[a]", "[a]", 0},
        {"\\A", "a", 0},
        {"\\\\", "\\", 0},
        {"a\\", "a", 1},               // text runs out first: no character to match
        {"a\\", "ab", -1},
        // Malformed bytes in the pattern or the text.
        {"\xC0\x80", "a", -1},
        {"\xE3\x81\x82", "a", -1},     // outside the set
        {"a", "\xC3", -1},             // cut short
        {"a", "\x80", -1},
        {"a", "\xF0\x9F\x98\x80", -1},
        {"\xE0\x81\x81", "a", 0},      // overlong A spells A
        {"a", "\xE0\x80\x80", -1},     // overlong zero
        {"x*", "y\xC3", 1},            // settled at the first character
    };
    for (const auto &c : cases)
        EXPECT_EQ(component_match(c.pat, c.text), c.result)
            << "pattern " << testing::PrintToString(c.pat) << " text "
            << testing::PrintToString(c.text);
}

// The lengths bound both strings: bytes past them are never read, and the
// strings need no terminator.
TEST(Wildmatch, LengthsBoundTheStrings) {
    const char pat[] = {'a', '*', 'X'};
    const char text[] = {'a', 'b', 'c', '\xFF'};
    EXPECT_EQ(orba_wildmatch(pat, 2, text, 3), 0);
    EXPECT_EQ(orba_wildmatch(pat, 3, text, 3), 1);
    EXPECT_EQ(orba_wildmatch(pat, 2, text, 4), -1);
    EXPECT_EQ(orba_wildmatch_path("a/b", 1, "a/c", 1), 0);
    // A three-byte lead at the very end of the text is cut short.
    const char cut[] = {'\xE1', '\xBA', '\x9E'};
    EXPECT_EQ(orba_wildmatch("?", 1, cut, 2), -1);
    EXPECT_EQ(orba_wildmatch("?", 1, cut, 3), 0);

    EXPECT_EQ(orba_wildmatch(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(orba_wildmatch_path(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(orba_wildmatch(nullptr, 1, "a", 1), -1);
    EXPECT_EQ(orba_wildmatch_path("a", 1, nullptr, 1), -1);
}

// Many stars against a long text that almost matches: the single retry point
// keeps this quadratic at worst and the stack flat.
TEST(Wildmatch, LongStarPatterns) {
    const std::string text(20000, 'a');
    EXPECT_EQ(component_match("*a*a*a*a*a*a*a*a*b", text), 1);
    EXPECT_EQ(component_match("*a*a*a*a*a*a*a*a*", text), 0);
    EXPECT_EQ(component_match(std::string(5000, '*') + "a", text), 0);
}

}  // namespace
