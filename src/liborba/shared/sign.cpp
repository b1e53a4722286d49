// SPDX-License-Identifier: BSD-2-Clause
// Ed25519 (RFC 8032, PureEdDSA) over a message that is read in 16 KiB
// pieces through an orba_msg_reader and never held in memory.
#include "sign.h"

#include <cstring>

#include "ge25519.h"
#include "sc25519.h"
#include "sha512.h"

using namespace orba::ed25519;

namespace {

// Clears secrets in a way the compiler may not drop as a dead store.
void wipe(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

struct expanded_key {
    uint8_t a[32];       // the clamped secret scalar
    uint8_t prefix[32];  // the nonce prefix
};

void expand_key(const uint8_t priv[32], expanded_key &k) {
    uint8_t h[64];
    orba_sha512(priv, 32, h);
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    std::memcpy(k.a, h, 32);
    std::memcpy(k.prefix, h + 32, 32);
    wipe(h, sizeof h);
}

// The message length, or -1 for a reader that is missing or fails.
int32_t message_size(const orba_msg_reader *reader) {
    if (!reader || !reader->size || !reader->read) return -1;
    int32_t n = reader->size(reader->udata);
    return n < 0 ? -1 : n;
}

// Bytes of M asked for at a time: whole hash blocks, large enough that a
// reader passes them straight through from its stream (the signed range
// does from its own buffer's size up) and the per-call costs vanish.
constexpr int32_t kPiece = 16384;
static_assert(kPiece % ORBA_SHA512_BLOCK == 0, "pieces are whole blocks");

// out := SHA-512(prefix ‖ M) mod L. The first read completes the hash block
// that the prefix began; later reads are whole pieces, then the rest, each
// hashed where it was read.
bool hash_message(const uint8_t *prefix, int32_t prefix_len, const orba_msg_reader *reader,
                  int32_t len, uint8_t out[32]) {
    orba_sha512_ctx ctx;
    orba_sha512_init(&ctx);
    orba_sha512_update(&ctx, prefix, (size_t)prefix_len);
    uint8_t piece[kPiece];
    int32_t want = (int32_t)ORBA_SHA512_BLOCK - prefix_len;
    bool ok = true;
    for (int32_t off = 0; off < len; off += want, want = kPiece) {
        if (want > len - off) want = len - off;
        if (reader->read(reader->udata, off, piece, want) != 0) {
            ok = false;
            break;
        }
        orba_sha512_update(&ctx, piece, (size_t)want);
    }
    uint8_t digest[ORBA_SHA512_DIGEST];
    orba_sha512_final(&ctx, digest);
    if (ok) sc_reduce(out, digest);
    wipe(digest, sizeof digest);
    wipe(piece, sizeof piece);
    return ok;
}

void encode_base_multiple(uint8_t out[32], const uint8_t k[32]) {
    ge p = ge_scalarmult(ge_base(), k);
    ge_encode(out, p);
    wipe(&p, sizeof p);
}

}  // namespace

extern "C" void orba_public_key_from_private(const uint8_t priv[32], uint8_t pub[32]) {
    if (!priv || !pub) return;
    expanded_key k;
    expand_key(priv, k);
    encode_base_multiple(pub, k.a);
    wipe(&k, sizeof k);
}

extern "C" int32_t orba_sign_stream(const uint8_t priv[32], const uint8_t pub[32],
                                    const orba_msg_reader *reader, uint8_t sig[64]) {
    if (!priv || !pub || !sig) return -1;
    const int32_t len = message_size(reader);
    if (len < 0) return -1;

    expanded_key k;
    expand_key(priv, k);
    uint8_t r[32], hram[64], h[32], s[32];
    int32_t result = -1;
    if (hash_message(k.prefix, 32, reader, len, r)) {
        encode_base_multiple(hram, r);  // R
        std::memcpy(hram + 32, pub, 32);
        if (hash_message(hram, 64, reader, len, h)) {
            sc_muladd(s, h, k.a, r);
            std::memcpy(sig, hram, 32);
            std::memcpy(sig + 32, s, 32);
            result = 0;
        }
    }
    wipe(&k, sizeof k);
    wipe(r, sizeof r);
    wipe(s, sizeof s);
    return result;
}

extern "C" int32_t orba_verify_stream(const uint8_t sig[64], const uint8_t pub[32],
                                      const orba_msg_reader *reader) {
    if (!sig || !pub) return 0;
    const int32_t len = message_size(reader);
    if (len < 0) return 0;

    // Undecodable keys or R, and an S not below L (which RFC 8032 and
    // OpenSSL refuse and no honest signer makes), fail before the message is
    // read.
    ge a, r;
    if (!ge_decode(a, pub) || !ge_decode(r, sig) || !sc_is_canonical(sig + 32)) return 0;

    uint8_t ram[64], z[32];
    std::memcpy(ram, sig, 32);
    std::memcpy(ram + 32, pub, 32);
    if (!hash_message(ram, 64, reader, len, z)) return 0;

    // [S]B with S as the 256-bit number it is; equal encodings, no cofactor.
    uint8_t lhs[32], rhs[32];
    ge_encode(lhs, ge_scalarmult(ge_base(), sig + 32));
    ge_encode(rhs, ge_add(ge_scalarmult(a, z), r));
    uint8_t diff = 0;
    for (int i = 0; i < 32; i++) diff |= (uint8_t)(lhs[i] ^ rhs[i]);
    return diff == 0 ? 1 : 0;
}
