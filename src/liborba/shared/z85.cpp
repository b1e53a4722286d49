// SPDX-License-Identifier: BSD-2-Clause
// Z85 (ZeroMQ RFC 32) and the key text built on it: 32 key bytes and their
// CRC-32 as 45 characters. "/" is written as "~" so that key text can be
// pasted where a slash would be taken for a path, and a few look-alike
// characters are accepted in place of the ones they resemble.
#include "z85.h"

#include <array>
#include <cstring>

#include "crc32.h"
#include "format.h"

namespace {

constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Character -> digit value, or -1 for characters outside the alphabet.
constexpr std::array<int8_t, 256> make_digits() {
    std::array<int8_t, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < 85; i++) t[(uint8_t)kAlphabet[i]] = (int8_t)i;
    return t;
}
constexpr auto kDigits = make_digits();

// The accepted stand-ins of key text, mapped before the alphabet lookup.
char unsubstitute(char c) {
    switch (c) {
    case ',': return '.';
    case ';': return ':';
    case '\\':
    case '~': return '/';
    case '|': return '!';
    default: return c;
    }
}

constexpr uint32_t kKeyBytes = 32;
constexpr uint32_t kKeyTextBytes = kKeyBytes + 4;  // key and CRC-32

}  // namespace

void orba_z85_encode_raw(const uint8_t *data, uint32_t len, char *out) {
    for (uint32_t i = 0; i + 4 <= len; i += 4) {
        uint32_t v = (uint32_t)data[i] << 24 | (uint32_t)data[i + 1] << 16 |
                     (uint32_t)data[i + 2] << 8 | data[i + 3];
        for (int k = 4; k >= 0; k--) {
            out[k] = kAlphabet[v % 85];
            v /= 85;
        }
        out += 5;
    }
    *out = '\0';
}

bool orba_z85_decode_raw(const char *text, uint32_t len, uint8_t *out) {
    if (len % 5) return false;
    for (uint32_t i = 0; i < len; i++)
        if (kDigits[(uint8_t)text[i]] < 0) return false;
    for (uint32_t i = 0; i < len; i += 5) {
        uint32_t v = 0;  // wraps modulo 2^32 for groups above "%nSc0"
        for (uint32_t k = 0; k < 5; k++) v = v * 85 + (uint32_t)kDigits[(uint8_t)text[i + k]];
        *out++ = (uint8_t)(v >> 24);
        *out++ = (uint8_t)(v >> 16);
        *out++ = (uint8_t)(v >> 8);
        *out++ = (uint8_t)v;
    }
    return true;
}

char *orba_key_text_encode(const uint8_t key[32], char out[46]) {
    uint8_t raw[kKeyTextBytes];
    std::memcpy(raw, key, kKeyBytes);
    const uint32_t crc = orba_crc32(key, kKeyBytes);
    for (int i = 0; i < 4; i++) raw[kKeyBytes + i] = (uint8_t)(crc >> (8 * i));
    orba_z85_encode_raw(raw, kKeyTextBytes, out);
    for (uint32_t i = 0; i < ORBA_KEY_TEXT_LEN; i++)
        if (out[i] == '/') out[i] = '~';
    return out;
}

bool orba_key_text_decode(const char *text, uint8_t out[32]) {
    if (!text) return false;
    char mapped[ORBA_KEY_TEXT_LEN];
    for (uint32_t i = 0; i < ORBA_KEY_TEXT_LEN; i++) {
        if (text[i] == '\0') return false;  // too short; nothing past it is read
        mapped[i] = unsubstitute(text[i]);
    }
    if (text[ORBA_KEY_TEXT_LEN] != '\0') return false;

    uint8_t raw[kKeyTextBytes];
    if (!orba_z85_decode_raw(mapped, ORBA_KEY_TEXT_LEN, raw)) return false;
    if (orba_crc32(raw, kKeyBytes) != orba_load_le32(raw + kKeyBytes)) return false;
    std::memcpy(out, raw, kKeyBytes);
    return true;
}
