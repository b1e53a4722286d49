// SPDX-License-Identifier: BSD-2-Clause
// Names, masks and key text: normalization, the member-name rules, case-
// insensitive equality against the name hash, wildcard matching on exact-
// length buffers, and the key-text decoders of both libraries.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "orba/orbawrite.h"
#include "test_keys.h"
#include "test_support.h"
#include "text.h"

using namespace orbafuzz;

namespace {

// A heap copy of exactly the string's bytes, without a terminator, so that the
// matcher cannot read past the length it was given.
struct Exact {
    std::unique_ptr<char[]> p;
    orba_uint n;
    explicit Exact(const std::string &s) : p(new char[s.size() + 1]), n(orba_uint(s.size())) {
        std::memcpy(p.get(), s.data(), s.size());
    }
};

bool has_specials(const std::string &s) { return s.find_first_of("*?[\\") != std::string::npos; }
// An overlong zero ends a text for the text rules but not for the matcher,
// which takes explicit lengths; such strings are left out of the cross-checks.
bool has_overlong_zero(const std::string &s) { return s.find("\xE0\x80\x80") != std::string::npos; }
bool valid_single_line(const std::string &s) {
    return !has_overlong_zero(s) && orba_is_valid_text(s.c_str(), 0xFFFFFFFFu, false);
}

void check_normalize(const std::string &src) {
    std::unique_ptr<char[]> dest(new char[256]);
    std::memset(dest.get(), 0xCC, 256);
    int32_t r = orba_normalize_file_name(src.c_str(), dest.get());
    if (r != ORBA_OK && r != -1) fail("normalize: result");
    size_t len = strnlen(dest.get(), 256);
    if (len == 256) fail("normalize: result not terminated");
    if (r == -1) {
        if (len != 0) fail("normalize: failure leaves a non-empty result");
        return;
    }
    if (len == 0) fail("normalize: empty result reported as success");
    for (size_t i = 0; i < len; i++)
        if (dest[i] < 0x20 || dest[i] > 0x7E || dest[i] == '\\') fail("normalize: stray byte");
    std::unique_ptr<char[]> again(new char[256]);
    if (orba_normalize_file_name(dest.get(), again.get()) != ORBA_OK ||
        std::strcmp(dest.get(), again.get()) != 0)
        fail("normalize: a normalized name changes when normalized again");
}

void check_member_name_rules(const std::string &s) {
    if (has_overlong_zero(s)) return;
    bool want = !s.empty() && s.size() <= 255 && s.front() != '/' && s.back() != '/' &&
                orba_is_valid_text(s.c_str(), 255, false);
    if (bool(orba_is_valid_member_name(s.c_str())) != want) fail("member-name rules");
}

void check_equality(const std::string &a, const std::string &b) {
    int32_t ab = orba_str_equ_ci(a.c_str(), b.c_str());
    if (ab != orba_str_equ_ci(b.c_str(), a.c_str())) fail("equality is not symmetric");
    // Equality ends at an overlong zero while the hash goes on; the text rules
    // keep such names out of every archive.
    if (ab && !has_overlong_zero(a) && !has_overlong_zero(b) &&
        orba_name_hash(a.c_str()) != orba_name_hash(b.c_str()))
        fail("equal names hash differently");
    // A text equals itself exactly when every character is allowed.
    bool self = orba_str_equ_ci(a.c_str(), a.c_str());
    if (!has_overlong_zero(a) && self != bool(orba_is_valid_text(a.c_str(), 0xFFFFFFFFu, true)))
        fail("self-equality disagrees with the text rules");
    if (orba_str_equ_ci(a.c_str(), nullptr) || orba_str_equ_ci(nullptr, a.c_str()))
        fail("a missing text equals something");
}

// The same text with the case of ASCII letters flipped where mask says so.
std::string flip_case(const std::string &s, uint32_t mask) {
    std::string t = s;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter && ((mask >> (i % 32)) & 1)) t[i] = char(c ^ 0x20);
    }
    return t;
}

void check_match(const std::string &pat, const std::string &text) {
    Exact p(pat), t(text);
    int32_t r1 = orba_wildmatch(p.p.get(), p.n, t.p.get(), t.n);
    int32_t r2 = orba_wildmatch_path(p.p.get(), p.n, t.p.get(), t.n);
    if (r1 < -1 || r1 > 1 || r2 < -1 || r2 > 1) fail("wildmatch: result");
    if (valid_single_line(text)) {
        Exact star(std::string("*"));
        if (orba_wildmatch(star.p.get(), star.n, t.p.get(), t.n) != 0)
            fail("wildmatch: * does not match a valid text");
    }
    // A pattern without wildcards that equals the text under folding matches.
    if (!has_specials(pat) && valid_single_line(pat) && valid_single_line(text) &&
        orba_str_equ_ci(pat.c_str(), text.c_str())) {
        if (r1 != 0) fail("wildmatch: equal text does not match");
        if (r2 != 0) fail("wildmatch_path: equal text does not match");
    }
}

// The key text with its accepted stand-ins put in where mask says so.
std::string with_stand_ins(const std::string &text, uint32_t mask) {
    std::string t = text;
    for (size_t i = 0; i < t.size(); i++) {
        if (!((mask >> (i % 32)) & 1)) continue;
        switch (t[i]) {
        case '.': t[i] = ','; break;
        case ':': t[i] = ';'; break;
        case '~': t[i] = (i & 1) ? '\\' : '/'; break;
        case '!': t[i] = '|'; break;
        default: break;
        }
    }
    return t;
}

// Both decoders agree, write nothing on failure, and what they accept encodes
// back to the same text up to the stand-ins.
void check_key_text(const std::string &text) {
    uint8_t k1[32], k2[32];
    std::memset(k1, 0xEE, 32);
    std::memset(k2, 0xEE, 32);
    int32_t r1 = orba_z85_decode_key(text.c_str(), k1);
    int32_t r2 = orbawr_z85_decode_key(text.c_str(), k2);
    if ((r1 == 0) != (r2 == 0)) fail("key text: the decoders disagree");
    if (r1 != 0) {
        if (r1 != -1 || r2 != ORBAWR_E_BAD_KEY_TEXT) fail("key text: failure codes");
        for (int i = 0; i < 32; i++)
            if (k1[i] != 0xEE || k2[i] != 0xEE) fail("key text: output written on failure");
        return;
    }
    if (std::memcmp(k1, k2, 32) != 0) fail("key text: the decoders give different keys");
    char enc[46];
    orba_z85_encode_key(k1, enc);
    if (std::strchr(enc, '/') || std::strlen(enc) != 45) fail("key text: encoding");
    std::string canon = text;
    for (char &c : canon) {
        switch (c) {
        case ',': c = '.'; break;
        case ';': c = ':'; break;
        case '\\': case '/': c = '~'; break;
        case '|': c = '!'; break;
        default: break;
        }
    }
    if (canon != enc) fail("key text: accepted text does not encode back");
}

void check_key_round_trip(const Bytes &key, uint32_t mask) {
    if (key.size() != 32) return;
    char enc[46], enc2[46];
    orba_z85_encode_key(key.data(), enc);
    orbawr_z85_encode_key(key.data(), enc2);
    if (std::strcmp(enc, enc2) != 0 || std::strchr(enc, '/')) fail("key text: encoders");
    uint8_t back[32];
    if (orba_z85_decode_key(with_stand_ins(enc, mask).c_str(), back) != 0 ||
        std::memcmp(back, key.data(), 32) != 0)
        fail("key text: round trip");
}

// The writer's own name handling, through a throwaway archive: a name it
// takes must come out of the reader as a valid member name that finds itself.
void check_writer_name(const std::string &name, const std::string &group) {
    if (bool(orbawr_is_valid_file_name(name.c_str())) != bool(orba_is_valid_member_name(name.c_str())))
        fail("writer and reader member-name rules differ");
    orbatest::MemOStream os;
    const uint8_t *const key = orbatest::kTestKey.data();
    orbawr_archive *wad = orbawr_new_archive(nullptr, os.os(), nullptr, nullptr, nullptr,
                                             ORBAWR_NEW_DONT_SIGN, key, nullptr, nullptr);
    if (!wad) fail("throwaway archive");
    int32_t fd = orbawr_create_file(wad, -1, name.c_str(), group.c_str(), 0);
    if (fd < 0) {
        if (fd != ORBAWR_E_NOMEM && fd != ORBAWR_E_BAD_NAME && fd != ORBAWR_E_BAD_GROUP &&
            fd != ORBAWR_E_INVALID_ARG)
            fail("create: unexpected code for a name");
        orbawr_free_archive(&wad);
        return;
    }
    if (orbawr_register_file(wad, fd) != 0 || orbawr_write_directory(&wad) != 0)
        fail("throwaway archive: finish");
    orbatest::MemIStream is(os.data);
    orba_handle h = orba_open_archive(is.is(), 0, nullptr);
    if (!h) fail("the reader refuses a name the writer took");
    const char *stored = orba_get_file_name(h, 0);
    if (!orba_is_valid_member_name(stored)) fail("stored name breaks the member-name rules");
    if (orba_find_file(h, stored) != 0) fail("stored name does not find its member");
    if (group != orba_get_file_group_name(h, 0)) fail("stored group differs");
    orba_close_archive(&h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    uint32_t mask = in.u32();
    std::string a = in.cstr(4096);
    std::string b = in.cstr(4096);
    std::string key_text = in.cstr(64);
    Bytes key = in.bytes(32);

    check_normalize(a);
    check_member_name_rules(a);
    check_equality(a, b);
    std::string flipped = flip_case(a, mask);
    if (valid_single_line(a)) {
        if (!orba_str_equ_ci(a.c_str(), flipped.c_str())) fail("case-flipped name differs");
        if (orba_name_hash(a.c_str()) != orba_name_hash(flipped.c_str()))
            fail("case-flipped name hashes differently");
    }
    check_match(a, b);
    check_match(a, flipped);
    check_key_text(key_text);
    check_key_round_trip(key, mask);
    // A whole archive per input is slow: one input in eight.
    if ((mask & 0x700) == 0x700) check_writer_name(a, b);
    return 0;
}
