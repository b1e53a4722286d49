// SPDX-License-Identifier: BSD-2-Clause
// The restricted UTF-8 decoder, the allowed set, folding, name equality, the
// name hash and the validity rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/orba_consts.h"
#include "shared/text.h"

namespace {

// Tests the text functions from single characters up to whole names. The first tests cover
// sequence length, decoding, the allowed set and folding; the later ones check equality, hashing
// and the two validity calls, whose expected results follow from those same rules. The equality
// table also feeds the hash test, since names that compare equal must hash alike. Null arguments
// are tried on most of the calls.
TEST(Utf, CharLenByLeadByte) {
    const struct {
        unsigned char lead;
        int32_t len;
    } cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0},
        {0xC1, 0}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4},
        {0xF7, 4}, {0xF8, 0}, {0xFF, 0},
    };
    for (const auto &c : cases) {
        // The byte after the lead is the terminator, so a result of 2, 3 or 4 comes from the lead
        // byte alone and does not promise that the sequence is complete.
        const char s[2] = {char(c.lead), 0};
        EXPECT_EQ(orba_utf_char_len(s), c.len) << std::hex << int(c.lead);
    }
    EXPECT_EQ(orba_utf_char_len(nullptr), 0);
}

// Refused input yields 0xFFFD, but the distance moved differs. A complete three-byte sequence
// outside the set is skipped whole, while a malformed or truncated one moves the cursor a single
// byte. F0 also moves it by 1 although orba_utf_char_len reports 4, so the two calls cannot be
// swapped for stepping through a string.
TEST(Utf, DecodeOneSequence) {
    const struct {
        const char *bytes;
        uint16_t cp;
        int used;
    } cases[] = {
        {"A", 0x41, 1},
        {"\t", 0x09, 1},
        {"\n", 0x0A, 1},
        {"\r", 0xFFFD, 1},            // control outside the set
        {"\x7F", 0xFFFD, 1},
        {"\xC3\xA4", 0xE4, 2},         // ä
        {"\xC2\x80", 0x80, 2},
        {"\xC0\x80", 0xFFFD, 1},       // overlong two-byte forms are malformed
        {"\xC1\xBF", 0xFFFD, 1},
        {"\xE0\x81\x81", 0x41, 3},     // overlong three-byte A is accepted
        {"\xE0\x80\x80", 0x0000, 3},   // overlong zero
        {"\xE1\xBA\x9E", 0x1E9E, 3},   // ẞ
        {"\xEA\xAC\xB0", 0xAB30, 3},
        {"\xE3\x81\x82", 0xFFFD, 3},   // U+3042 is outside the set
        {"\xED\xA0\x80", 0xFFFD, 3},   // surrogate
        {"\xF0\x9F\x98\x80", 0xFFFD, 1},  // four-byte sequences are refused
        {"\x80", 0xFFFD, 1},
        {"\xE4\xB8", 0xFFFD, 1},       // cut short by the terminator
        {"\xC3" "A", 0xFFFD, 1},
        {"", 0, 0},                    // the terminator: the cursor stays
    };
    for (const auto &c : cases) {
        // The call advances the pointer it is given, so each case works on a copy and keeps
        // c.bytes as the origin for measuring.
        const char *cur = c.bytes;
        EXPECT_EQ(orba_utf_decode(&cur), c.cp) << "case " << testing::PrintToString(c.bytes);
        EXPECT_EQ(cur - c.bytes, c.used) << "case " << testing::PrintToString(c.bytes);
    }
    // Both kinds of null give 0, the same value as the terminator.
    const char *none = nullptr;
    EXPECT_EQ(orba_utf_decode(&none), 0);
    EXPECT_EQ(orba_utf_decode(nullptr), 0);
}

TEST(Utf, AllowedSetBoundaries) {
    const struct {
        // Both ends are inclusive. The loop expects lo - 1 and hi + 1 to be refused, so a row may
        // not touch its neighbour: 0x7E and 0x80 work because 0x7F lies between them.
        uint32_t lo, hi;
    } ranges[] = {
        {0x09, 0x0A},   {0x20, 0x7E},     {0x80, 0x24F},    {0x390, 0x482},  {0x48A, 0x52F},
        {0x1E00, 0x1EFF}, {0x2000, 0x2C7F}, {0x2E00, 0x2E42}, {0xAB30, 0xAB65},
    };
    for (const auto &r : ranges) {
        EXPECT_EQ(orba_is_uni_printable(r.lo), 1) << std::hex << r.lo;
        EXPECT_EQ(orba_is_uni_printable(r.hi), 1) << std::hex << r.hi;
        EXPECT_EQ(orba_is_uni_printable(r.lo - 1), 0) << std::hex << r.lo - 1;
        EXPECT_EQ(orba_is_uni_printable(r.hi + 1), 0) << std::hex << r.hi + 1;
    }
    EXPECT_EQ(orba_is_uni_printable(0), 0);
    // 0xFFFD is the decoder's mark for refused input. Since it is outside the set, checking a
    // decoded value against the set also catches malformed bytes.
    EXPECT_EQ(orba_is_uni_printable(0xFFFD), 0);
    EXPECT_EQ(orba_is_uni_printable(0x10000), 0);
}

// The offset depends on the block: 0x40F moves by 0x50 to 0x45F, while 0x410 moves by 0x20 to
// 0x430. In 0x1E00 to 0x1E95 an even value moves up by one. Rows that map to themselves pin the
// edges and the gaps, such as 0xD7 between two folded runs, and 0x391, a capital that stays as it
// is.
TEST(Utf, CaseFolding) {
    const struct {
        uint32_t from, to;
    } cases[] = {
        {'A', 'a'},       {'Z', 'z'},       {'a', 'a'},       {'@', '@'},       {'[', '['},
        {0xC0, 0xE0},     {0xD6, 0xF6},     {0xD7, 0xD7},     {0xD8, 0xF8},     {0xDE, 0xFE},
        {0xDF, 0xDF},     {0x178, 0xFF},    {0x100, 0x100},   {0x391, 0x391},   {0x3FF, 0x3FF},
        {0x400, 0x450},   {0x40F, 0x45F},   {0x410, 0x430},   {0x42F, 0x44F},   {0x430, 0x430},
        {0x1E00, 0x1E01}, {0x1E95, 0x1E95}, {0x1E94, 0x1E95}, {0x1E96, 0x1E96}, {0x1E9E, 0xDF},
        {0x1EA0, 0x1EA1}, {0x1EFE, 0x1EFF}, {0x1F00, 0x1F00},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orba_uni_tolower(c.from), c.to) << std::hex << c.from;
}

// Rows with equal set to 1 must also have matching hashes, because HashValues walks this table
// too. Literals are split after an escape, as in "\x9F" "e", because a hex escape would otherwise
// swallow the following e as another digit.
const struct EqCase {
    const char *a, *b;
    int equal;
} kEqualityCases[] = {
    {"Readme", "README", 1},
    {"readme", "README", 1},
    {"Stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E", 1},  // Straße, STRAẞE
    {"\xC3\x84", "\xC3\xA4", 1},                       // Ä, ä
    {"\xD0\x80", "\xD1\x90", 1},                       // Ѐ, ѐ
    {"\xC5\xB8", "\xC3\xBF", 1},                       // Ÿ, ÿ
    {"dir/A.txt", "DIR/a.TXT", 1},
    {"", "", 1},
    {"A", "\xE0\x81\x81", 1},                          // overlong A spells A
    {"\xC4\x80", "\xC4\x81", 0},                       // Ā, ā are not folded
    {"ab", "a", 0},
    {"a", "ab", 0},
    {"a/b", "a\\b", 0},
    {"\xE3\x81\x82", "\xE3\x81\x82", 0},               // outside the set: never equal
    {"x\xC0\x80", "x\xC0\x80", 0},
};

TEST(Names, EqualityUnderFolding) {
    for (const auto &c : kEqualityCases) {
        // Each pair is tried in both orders, so a shorter name is met on either side.
        EXPECT_EQ(orba_str_equ_ci(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(orba_str_equ_ci(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(orba_str_equ_ci(nullptr, "a"), 0);
    EXPECT_EQ(orba_str_equ_ci("a", nullptr), 0);
    // Two nulls are not equal either, unlike two empty strings.
    EXPECT_EQ(orba_str_equ_ci(nullptr, nullptr), 0);
    // The comparison ends at a code point 0, whichever way it is spelled.
    EXPECT_EQ(orba_str_equ_ci("ab", "ab\xE0\x80\x80zz"), 1);
}

TEST(Names, HashValues) {
    EXPECT_EQ(orba_name_hash(""), 0x2BF9D73Bu);
    // Computed apart from this code from the definition.
    EXPECT_EQ(orba_name_hash("Readme"), 0x1337F560u);
    EXPECT_EQ(orba_name_hash("Stra\xC3\x9F" "e/\xD0\x80.txt"), 0x359EF89Eu);  // Straße/Ѐ.txt
    EXPECT_EQ(orba_name_hash(std::string(300, 'a').c_str()), 0x5B3E6180u);   // count wraps at 256
    for (const auto &c : kEqualityCases) {
        if (c.equal) {
            EXPECT_EQ(orba_name_hash(c.a), orba_name_hash(c.b)) << c.a;
        }
    }
    // Two at a time as one at a time, whichever name leaves plain ASCII or
    // ends first.
    const char *pairs[] = {"", "Readme", "Stra\xC3\x9F" "e/\xD0\x80.txt", "README/\xC3\x84x",
                           "a\xE0\x80\x80" "b", "dir/Sub/FILE.TXT", "\xE1\xBA\x9E"};
    const std::string longName(300, 'A');
    std::vector<const char *> names(std::begin(pairs), std::end(pairs));
    names.push_back(longName.c_str());
    for (const char *a : names)
        for (const char *b : names) {
            uint32_t h[2];
            orba_name_hash_pair(a, b, h);
            EXPECT_EQ(h[0], orba_name_hash(a)) << testing::PrintToString(a) << " with " << testing::PrintToString(b);
            EXPECT_EQ(h[1], orba_name_hash(b)) << testing::PrintToString(b) << " with " << testing::PrintToString(a);
        }
    // An overlong zero is hashed as code point 0 and does not end the name.
    EXPECT_NE(orba_name_hash("a\xE0\x80\x80"), orba_name_hash("a"));
    EXPECT_NE(orba_name_hash("a\xE0\x80\x80" "b"), orba_name_hash("a\xE0\x80\x80" "c"));
}

TEST(Texts, Validity) {
    const std::string s127(127, 'x'), s128(128, 'x');
    const std::string umlauts(63, 'x');  // 63 + 2 * 32 = 127 bytes
    std::string u127 = umlauts, u128 = umlauts + "x";
    // Adds 64 bytes to each, giving 127 and 128 bytes but only 95 and 96 characters.
    for (int i = 0; i < 32; i++) u127 += "\xC3\xA4", u128 += "\xC3\xA4";
    const struct {
        std::string text;
        // Inclusive limit in bytes; the empty text passes even with 0.
        uint32_t max;
        // Admits tab and newline. A carriage return is refused even when this is set.
        bool multiline;
        int valid;
    } cases[] = {
        {"", 0, false, 1},
        {"Title", 127, false, 1},
        {s127, 127, false, 1},
        {s128, 127, false, 0},
        {u127, 127, false, 1},
        {u128, 127, false, 0},  // the limit counts bytes, not characters
        {"a\tb", 65535, true, 1},
        {"a\tb", 127, false, 0},
        {"line\nline", 65535, true, 1},
        {"line\nline", 127, false, 0},
        {"cr\r\n", 65535, true, 0},
        {"x\xC0\x80", 127, false, 0},
        {"\xE0\x81\x81", 127, false, 1},
        {"\xE3\x81\x82", 127, false, 0},
        {"cut\xE4\xB8", 127, false, 0},
        {"\xF0\x9F\x98\x80", 127, false, 0},
        // An overlong zero before the terminator must not hide what follows it.
        {"ok\xE0\x80\x80\x01\x02", 127, false, 0},
        {"ok\xE0\x80\x80\xFF\xFE", 65535, true, 0},
        {"ok\xE0\x80\x80" "fine", 65535, true, 0},
        {"\xE0\x80\x80", 127, false, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orba_is_valid_text(c.text.c_str(), c.max, c.multiline), c.valid)
            << testing::PrintToString(c.text) << " max " << c.max;
    // Null is invalid, while the empty text is valid.
    EXPECT_EQ(orba_is_valid_text(nullptr, 127, false), 0);
}

// A name needs 1 to 255 bytes and no separator at either end, but doubled separators and
// backslashes inside it pass. The rules differ from the normalizer's: that one returns "/"
// successfully, which is refused here, and refuses non-ASCII letters, which are accepted here.
TEST(Names, MemberNameRules) {
    const struct {
        std::string name;
        int valid;
    } cases[] = {
        {"a", 1},
        {"dir/file.txt", 1},
        {"a//b", 1},
        {"a\\b", 1},
        {"\xC3\xA4/\xE1\xBA\x9E", 1},
        {std::string(255, 'n'), 1},
        {std::string(256, 'n'), 0},
        {"", 0},
        {"a/", 0},
        {"/a", 0},
        {"/", 0},
        {"a\tb", 0},
        {"a\nb", 0},
        {"\xE3\x81\x82", 0},
        {"a\xE0\x80\x80/", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orba_is_valid_member_name(c.name.c_str()), c.valid)
            << testing::PrintToString(c.name);
    EXPECT_EQ(orba_is_valid_member_name(nullptr), 0);
}

// The name check takes words of plain ASCII at a time: every byte value at
// every position of the first words (and at the cut of a long name) gives
// the byte-wise text check's answer, and so does a name whose terminator
// comes before the length it is checked with.
TEST(Names, MemberNameCheckAgreesWithTheTextCheckAtEveryPosition) {
    for (const size_t len : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), size_t(24), size_t(255)}) {
        for (size_t at = 0; at < len; at++) {
            if (at > 26 && at + 10 < len) continue;
            for (int v = 1; v < 256; v++) {
                std::string name(len, 'k');
                name[at] = char(v);
                const bool slash = name.front() == '/' || name.back() == '/';
                const int want = !slash && orba_is_valid_text(name.c_str(), ORBA_MAX_NAME_LEN, false);
                ASSERT_EQ(orba_is_valid_member_name_len(name.c_str(), uint32_t(len)), want)
                    << "length " << len << ", byte " << v << " at " << at;
            }
        }
    }
    // Two-byte sequences across a word's end, and one cut there.
    EXPECT_EQ(orba_is_valid_member_name("abcdefg\xC3\xA4hijklmnop"), 1);
    EXPECT_EQ(orba_is_valid_member_name("abcdefg\xC3"), 0);
    EXPECT_EQ(orba_is_valid_member_name_len("abcdefgh\tijklmno", 8), 0);
}

}  // namespace
