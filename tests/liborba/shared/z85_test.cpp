// SPDX-License-Identifier: BSD-2-Clause
// Z85 and the key text: the published Z85 example, the checked 45-character
// form with its accepted stand-in characters, and both libraries' codes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orba/orbavfs.h"
#include "orba/orbawrite.h"
#include "shared/z85.h"

namespace {

using Key = std::vector<uint8_t>;

const std::string kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

std::string encode(const Key &key) {
    char buf[46];
    orba_key_text_encode(key.data(), buf);
    return buf;
}

bool decodes_to(const std::string &text, const Key &want) {
    uint8_t out[32];
    return orba_key_text_decode(text.c_str(), out) && Key(out, out + 32) == want;
}

// A random key whose text holds c (as written on output).
Key key_whose_text_has(char c) {
    std::mt19937 rng(c);
    for (;;) {
        Key k(32);
        for (auto &b : k) b = (uint8_t)rng();
        if (encode(k).find(c) != std::string::npos) return k;
    }
}

TEST(Z85, PublishedExample) {
    const uint8_t data[8] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    char text[11];
    orba_z85_encode_raw(data, 8, text);
    EXPECT_STREQ(text, "HelloWorld");
    uint8_t back[8];
    ASSERT_TRUE(orba_z85_decode_raw("HelloWorld", 10, back));
    EXPECT_EQ(0, std::memcmp(back, data, 8));

    // Groups above 2^32 - 1 ("%nSc0") wrap around; lengths not a multiple of
    // five and characters outside the alphabet are refused.
    ASSERT_TRUE(orba_z85_decode_raw("%nSc1", 5, back));
    EXPECT_EQ(0, std::memcmp(back, "\0\0\0\0", 4));
    EXPECT_FALSE(orba_z85_decode_raw("Hello", 4, back));
    EXPECT_FALSE(orba_z85_decode_raw("Hell ", 5, back));
}

TEST(KeyText, RoundTripsAndNeverHoldsSlash) {
    Key zero(32, 0);
    std::string text = encode(zero);
    EXPECT_EQ(text.size(), 45u);
    EXPECT_EQ(text.find('/'), std::string::npos);
    EXPECT_TRUE(decodes_to(text, zero));

    // A key whose Z85 form has "/" is printed with "~" and read back either way.
    Key k = key_whose_text_has('~');
    text = encode(k);
    EXPECT_EQ(text.find('/'), std::string::npos);
    EXPECT_TRUE(decodes_to(text, k));
    for (auto &c : text)
        if (c == '~') c = '/';
    EXPECT_TRUE(decodes_to(text, k));
}

TEST(KeyText, StandInCharactersDecodeTheSame) {
    const struct {
        char written, stand_in;
    } subs[] = {{'~', '\\'}, {'.', ','}, {':', ';'}, {'!', '|'}};
    for (const auto &s : subs) {
        SCOPED_TRACE(s.stand_in);
        Key k = key_whose_text_has(s.written);
        std::string text = encode(k);
        for (auto &c : text)
            if (c == s.written) c = s.stand_in;
        EXPECT_TRUE(decodes_to(text, k));
    }
}

TEST(KeyText, AnySingleChangedCharacterIsRefused) {
    Key k(32);
    for (int i = 0; i < 32; i++) k[i] = (uint8_t)(i * 37 + 1);
    const std::string good = encode(k);
    for (size_t pos = 0; pos < good.size(); pos++) {
        const char canonical = good[pos] == '~' ? '/' : good[pos];
        for (char c : kAlphabet + " \"'_`,") {
            if (c == canonical || c == good[pos] || c == '\0') continue;
            std::string bad = good;
            bad[pos] = c;
            EXPECT_FALSE(decodes_to(bad, k)) << "position " << pos << " as " << c;
        }
    }
}

TEST(KeyText, WrongLengthsAreRefused) {
    Key k(32, 7);
    const std::string good = encode(k);
    uint8_t out[32];
    EXPECT_FALSE(orba_key_text_decode(good.substr(0, 44).c_str(), out));
    EXPECT_FALSE(orba_key_text_decode((good + "0").c_str(), out));
    EXPECT_FALSE(orba_key_text_decode("", out));
    // A zero byte inside the text ends it early; nothing after it counts.
    std::string cut = good;
    cut[20] = '\0';
    EXPECT_FALSE(orba_key_text_decode(cut.c_str(), out));
}

// Both libraries: the output is written only on success, and each reports
// failures with its own codes.
TEST(KeyText, LibraryWrappers) {
    Key k(32);
    for (int i = 0; i < 32; i++) k[i] = (uint8_t)(200 - i);
    char vfs_text[46], wr_text[46];
    EXPECT_EQ(orba_z85_encode_key(k.data(), vfs_text), vfs_text);
    EXPECT_EQ(orbawr_z85_encode_key(k.data(), wr_text), wr_text);
    EXPECT_STREQ(vfs_text, wr_text);
    EXPECT_EQ(encode(k), vfs_text);

    uint8_t out[32];
    EXPECT_EQ(0, orba_z85_decode_key(vfs_text, out));
    EXPECT_EQ(Key(out, out + 32), k);
    EXPECT_EQ(0, orbawr_z85_decode_key(wr_text, out));
    EXPECT_EQ(Key(out, out + 32), k);

    std::string bad = vfs_text;
    bad[3] = bad[3] == 'a' ? 'b' : 'a';
    std::memset(out, 0xcc, sizeof out);
    EXPECT_EQ(-1, orba_z85_decode_key(bad.c_str(), out));
    EXPECT_EQ(-1, orba_z85_decode_key(nullptr, out));
    EXPECT_EQ(-1, orba_z85_decode_key(vfs_text, nullptr));
    EXPECT_EQ(ORBAWR_E_BAD_KEY_TEXT, orbawr_z85_decode_key(bad.c_str(), out));
    EXPECT_EQ(-17, ORBAWR_E_BAD_KEY_TEXT);
    EXPECT_EQ(ORBAWR_E_INVALID_ARG, orbawr_z85_decode_key(nullptr, out));
    EXPECT_EQ(ORBAWR_E_INVALID_ARG, orbawr_z85_decode_key(wr_text, nullptr));
    EXPECT_EQ(-669, ORBAWR_E_INVALID_ARG);
    EXPECT_EQ(Key(out, out + 32), Key(32, 0xcc));
}

}  // namespace
