// SPDX-License-Identifier: BSD-2-Clause
// Ed25519 keys as PEM: fixed DER prefixes and base64.
#include "pem.h"

#include <cstring>

namespace orba_cli {

namespace {

// SEQUENCE { SEQUENCE { OID 1.3.101.112 } BIT STRING (0 unused bits) 32 bytes }
constexpr uint8_t kSpkiPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                     0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING 32 bytes } }
constexpr uint8_t kPkcs8Prefix[16] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                      0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Packs up to three bytes into the top of a 24-bit group and emits four 6-bit digits; a byte
// beyond n adds zero bits and its digit becomes "=". One byte 0x4D gives v = 0x4D0000, digits 19
// and 16, so "TQ==". For n = 0 the result is empty.
std::string base64(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        s += kBase64[(v >> 18) & 63];
        s += kBase64[(v >> 12) & 63];
        s += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        s += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return s;
}

namespace {

// Strict base64 of whole quanta with "=" padding only at the end.
bool unbase64(const std::string &s, std::string &out) {
    if (s.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int j = 0; j < 4; j++) {
            const char c = s[i + j];
            // strchr also finds the terminating NUL of kBase64, so a NUL in the input is ruled out
            // first; otherwise it would count as digit 64.
            const char *at = c ? std::strchr(kBase64, c) : nullptr;
            // "=" is accepted only as the third or fourth character of the last quantum. It still
            // shifts v by 6, so the data bits end up where a full quantum has them.
            if (c == '=' && i + 4 == s.size() && j >= 2) {
                pad++;
                v <<= 6;
                continue;
            }
            // With pad already set, a digit after "=" fails here, so "TQ=A" is refused.
            if (at == nullptr || pad) return false;
            v = v << 6 | uint32_t(at - kBase64);
        }
        // v holds 24 bits, high byte first; each "=" drops one byte from the end, so "TQ==" yields
        // the single byte 0x4D.
        out += char(v >> 16);
        if (pad < 2) out += char(v >> 8);
        if (pad < 1) out += char(v);
    }
    return true;
}

std::string pem(const char *label, const uint8_t *der, size_t n) {
    // Both DER forms are at most 48 bytes: one line of at most 64 characters.
    return std::string("-----BEGIN ") + label + "-----\n" + base64(der, n) + "\n-----END " + label +
           "-----\n";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string public_key_pem(const uint8_t pub[32]) {
    // 12 prefix bytes plus the 32-byte key; the prefix already carries the lengths, so only the
    // key varies.
    uint8_t der[44];
    std::memcpy(der, kSpkiPrefix, sizeof kSpkiPrefix);
    std::memcpy(der + sizeof kSpkiPrefix, pub, 32);
    return pem("PUBLIC KEY", der, sizeof der);
}

std::string private_key_pem(const uint8_t priv[32]) {
    uint8_t der[48];
    std::memcpy(der, kPkcs8Prefix, sizeof kPkcs8Prefix);
    std::memcpy(der + sizeof kPkcs8Prefix, priv, 32);
    std::string text = pem("PRIVATE KEY", der, sizeof der);
    std::memset(der, 0, sizeof der);
    return text;
}

bool parse_public_key_pem(const std::string &text, uint8_t pub[32]) {
    static const std::string begin = "-----BEGIN PUBLIC KEY-----", end = "-----END PUBLIC KEY-----";
    size_t a = 0, b = text.size();
    while (a < b && is_space(text[a])) a++;
    while (b > a && is_space(text[b - 1])) b--;
    // The length test comes first: it keeps the two markers from overlapping and b - end.size()
    // from falling before the body.
    if (b - a < begin.size() + end.size() || text.compare(a, begin.size(), begin) != 0 ||
        text.compare(b - end.size(), end.size(), end) != 0)
        return false;
    std::string body;
    // White space is dropped anywhere in the body, so wrapped and CRLF text decode alike. A second
    // block's dashes stay in and make unbase64 fail.
    for (size_t i = a + begin.size(); i < b - end.size(); i++)
        if (!is_space(text[i])) body += text[i];
    std::string der;
    if (!unbase64(body, der) || der.size() != 44 || std::memcmp(der.data(), kSpkiPrefix, 12) != 0)
        return false;
    // pub is written only after length and prefix have matched, which leaves it untouched on every
    // failure.
    std::memcpy(pub, der.data() + 12, 32);
    return true;
}

}  // namespace orba_cli
