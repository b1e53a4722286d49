// SPDX-License-Identifier: BSD-2-Clause
// Ed25519: the RFC 8032 test vectors, OpenSSL as an oracle for signatures
// and scalar reduction, and the reduction edge cases of the field.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "mem_msg_reader.h"
#include "shared/fe25519.h"
#include "shared/ge25519.h"
#include "shared/sc25519.h"
#include "shared/sign.h"

using orbatest::from_hex;
using orbatest::MemMsgReader;
using Bytes = std::vector<uint8_t>;

namespace {

// All fields but the name are hex text. The vectors also serve
// SignatureWithSNotBelowOrderIsRefused, which alters their signatures.
struct RfcVector {
    const char *name, *secret, *pub, *msg, *sig;
};

// RFC 8032 section 7.1.
const RfcVector kRfc[] = {
    {"TEST 1",
     "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2",
     "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3",
     "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024",
     "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
     "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
     "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
     "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
     "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
     "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
     "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
     "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
     "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
     "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
     "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
     "c60c905c15fc910840b94c00a0b9d0"
     ,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
     "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto &v : kRfc) {
        SCOPED_TRACE(v.name);
        Bytes secret = from_hex(v.secret), pub = from_hex(v.pub), sig = from_hex(v.sig);
        uint8_t got_pub[32], got_sig[64];
        orba_public_key_from_private(secret.data(), got_pub);
        // The derived key is checked separately, while signing below uses the key of the vector,
        // so a fault in one does not hide in the other.
        EXPECT_EQ(Bytes(got_pub, got_pub + 32), pub);

        MemMsgReader rd(from_hex(v.msg));
        // Ed25519 hashes the message twice while signing, once for the nonce and once for the
        // challenge, and the verification below reads it again. The reader must therefore be able
        // to deliver the same bytes from the start several times.
        ASSERT_EQ(0, orba_sign_stream(secret.data(), pub.data(), rd.get(), got_sig));
        EXPECT_EQ(Bytes(got_sig, got_sig + 64), sig);
        // The two calls report differently: signing returns 0 for success, verification returns 1
        // for a good signature.
        EXPECT_EQ(1, orba_verify_stream(sig.data(), pub.data(), rd.get()));
    }
}

// Values at and just above p must come out canonical; bit 255 is ignored
// on input.
TEST(Ed25519, FieldEncodingIsCanonical) {
    using namespace orba::ed25519;
    // p is 2^255 - 19, which in little-endian bytes is 0xed, thirty times 0xff, then 0x7f.
    // Changing the first and last byte is thus enough to reach all values around it.
    struct Case {
        uint8_t low, high;  // byte 0 and byte 31; bytes 1..30 are 0xff
        int want_low;       // expected byte 0 of the canonical form, rest 0
    } cases[] = {
        {0xed, 0x7f, 0},   // p
        {0xee, 0x7f, 1},   // p + 1
        {0xff, 0x7f, 18},  // 2^255 - 1
        {0xff, 0xff, 18},  // bit 255 set: the same value
    };
    for (const auto &c : cases) {
        uint8_t in[32], out[32];
        std::fill(in, in + 32, 0xff);
        in[0] = c.low;
        in[31] = c.high;
        // Decoding accepts values from p upwards; the encoded result must be the one below p. For
        // 2^255 - 1 that is (2^255 - 1) - (2^255 - 19) = 18.
        fe_tobytes(out, fe_frombytes(in));
        EXPECT_EQ(out[0], c.want_low);
        EXPECT_TRUE(std::all_of(out + 1, out + 32, [](uint8_t b) { return b == 0; }));
    }
    // p - 1 stays as it is.
    uint8_t pm1[32], out[32];
    // The largest canonical value. It catches a final subtraction of p that sets in one too early
    // and would not leave the number alone.
    std::fill(pm1, pm1 + 32, 0xff);
    pm1[0] = 0xec;
    pm1[31] = 0x7f;
    fe_tobytes(out, fe_frombytes(pm1));
    EXPECT_EQ(0, std::memcmp(out, pm1, 32));
}

TEST(Ed25519, BasePointHasOrderL) {
    using namespace orba::ed25519;
    // L in little-endian order, 2^252 plus a smaller part in the low 16 bytes; the 0x10 in byte 31
    // is the 2^252.
    const uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // The neutral point is x = 0, y = 1. An encoded point is y with the sign of x in the top bit,
    // so it is a 1 followed by 31 zero bytes.
    uint8_t got[32], identity[32] = {1};
    ge_encode(got, ge_scalarmult(ge_base(), l));
    EXPECT_EQ(0, std::memcmp(got, identity, 32));
}

// Little-endian bytes to and from OpenSSL bignums.
std::unique_ptr<BIGNUM, void (*)(BIGNUM *)> bn_le(const uint8_t *p, int n) {
    // BN_lebin2bn allocates a new number when given no target, and the pointer returned here owns
    // it and releases it with BN_free.
    return {BN_lebin2bn(p, n, nullptr), BN_free};
}

TEST(Ed25519, ScalarArithmeticMatchesBignums) {
    using namespace orba::ed25519;
    const uint8_t lbytes[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    auto l = bn_le(lbytes, 32);
    BN_CTX *ctx = BN_CTX_new();
    std::mt19937_64 rng(11);
    std::vector<Bytes> inputs;
    // The largest 64-byte input, 2^512 - 1, and after it the smallest.
    inputs.push_back(Bytes(64, 0xff));
    inputs.push_back(Bytes(64, 0));
    Bytes lwide(lbytes, lbytes + 32);
    // sc_reduce reads 64 bytes, so the 32 bytes of L are extended with zeros at the high end. L
    // must reduce to 0.
    lwide.resize(64);
    inputs.push_back(lwide);  // L itself
    // The low byte goes from 0xed to 0xec, so no borrow is needed. L - 1 is the largest value that
    // must come back unchanged.
    lwide[0]--;
    inputs.push_back(lwide);  // L - 1
    for (int i = 0; i < 200; i++) {
        Bytes b(64);
        for (auto &x : b) x = (uint8_t)rng();
        inputs.push_back(b);
    }
    for (const auto &in : inputs) {
        uint8_t got[32], want[32];
        sc_reduce(got, in.data());
        auto x = bn_le(in.data(), 64);
        BIGNUM *r = BN_new();
        // BN_nnmod gives the remainder from 0 to L - 1, the same range that sc_reduce has to
        // deliver.
        ASSERT_TRUE(BN_nnmod(r, x.get(), l.get(), ctx));
        // Padded to all 32 bytes; without that a remainder with zero high bytes would leave part
        // of want unset.
        BN_bn2lebinpad(r, want, 32);
        EXPECT_EQ(0, std::memcmp(got, want, 32));

        // (a·b + c) mod L with 256-bit a, b, c taken from the same bytes.
        sc_muladd(got, in.data(), in.data() + 32, in.data() + 16);
        // The same three slices as in the call above; c overlaps the upper half of a and the lower
        // half of b. The inputs need not be below L: for 0xff throughout, a·b + c is 2^512 -
        // 2^256, which still fits in 512 bits.
        auto a = bn_le(in.data(), 32), b = bn_le(in.data() + 32, 32), c = bn_le(in.data() + 16, 32);
        ASSERT_TRUE(BN_mul(r, a.get(), b.get(), ctx));
        ASSERT_TRUE(BN_add(r, r, c.get()));
        // The exact product and sum are formed first and reduced once at the end, so no
        // intermediate step of the reference can hide a lost carry in sc_muladd.
        ASSERT_TRUE(BN_nnmod(r, r, l.get(), ctx));
        BN_bn2lebinpad(r, want, 32);
        EXPECT_EQ(0, std::memcmp(got, want, 32));
        BN_free(r);
    }
    BN_CTX_free(ctx);
}

// OpenSSL's Ed25519 on the same key and message.
struct OpenSslEd25519 {
    // Owned by the object and freed in its destructor, so an object must not be copied: both
    // copies would free the same key.
    EVP_PKEY *key;
    // The secret is the 32-byte seed of RFC 8032, the same form that orba_public_key_from_private
    // takes. If OpenSSL refuses it, key is null, which MatchesOpenSsl checks before use.
    explicit OpenSslEd25519(const uint8_t secret[32])
        : key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, 32)) {}
    ~OpenSslEd25519() { EVP_PKEY_free(key); }
    Bytes pub() const {
        Bytes p(32);
        // n goes in as the size of the buffer and comes back as the length written.
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(key, p.data(), &n);
        return p;
    }
    Bytes sign(const Bytes &msg) const {
        Bytes sig(64);
        size_t n = 64;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 fixes its own hash. OpenSSL offers it in one call
        // over the whole message, which is why msg is a complete buffer here and not a reader.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig.data(), &n, msg.data(), msg.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    bool verify(const Bytes &msg, const uint8_t sig[64]) const {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
        int ok = EVP_DigestVerify(ctx, sig, 64, msg.data(), msg.size());
        EVP_MD_CTX_free(ctx);
        // Only 1 means valid; 0 and negative error codes both count as refused.
        return ok == 1;
    }
};

TEST(Ed25519, MatchesOpenSsl) {
    std::mt19937_64 rng(5);
    std::vector<size_t> lengths;
    // SHA-512 works on blocks of 128 bytes, and the message follows a prefix of 32 or 64 bytes in
    // the hashes. Lengths up to 300 thus place its end at every position within a block, for both
    // prefixes.
    for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
    // 3 MiB, and 5 MiB with 77 bytes more, so that a long message also ends off a round size.
    for (size_t n : {size_t(3) << 20, (size_t(5) << 20) + 77}) lengths.push_back(n);
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        uint8_t secret[32];
        // A new key for each length, from a generator with a fixed seed, so a failing length fails
        // again in the next run.
        for (auto &b : secret) b = (uint8_t)rng();
        Bytes msg(len);
        for (auto &b : msg) b = (uint8_t)rng();
        OpenSslEd25519 ref(secret);
        ASSERT_NE(ref.key, nullptr);

        uint8_t pub[32], sig[64];
        orba_public_key_from_private(secret, pub);
        // Fatal, because the public key goes into the challenge hash: with a different key the
        // signatures below could not match either.
        ASSERT_EQ(Bytes(pub, pub + 32), ref.pub());
        MemMsgReader rd(msg);
        ASSERT_EQ(0, orba_sign_stream(secret, pub, rd.get(), sig));
        Bytes ref_sig = ref.sign(msg);
        // Ed25519 derives its nonce from the key and the message, so the signature is fully
        // determined and can be compared byte by byte.
        ASSERT_EQ(Bytes(sig, sig + 64), ref_sig);
        // Each side also checks the signature made by the other.
        EXPECT_TRUE(ref.verify(msg, sig));
        EXPECT_EQ(1, orba_verify_stream(ref_sig.data(), pub, rd.get()));
    }
}

}  // namespace

namespace {

// The group order L, little-endian.
const Bytes kOrderL = from_hex("edd3f55c1a631258d69cf7a2def9de14"
                               "00000000000000000000000000000010");

// a + b for 32-byte little-endian numbers (no overflow in the cases used).
Bytes add256(const uint8_t *a, const Bytes &b) {
    Bytes r(32);
    unsigned carry = 0;
    for (int i = 0; i < 32; i++) {
        // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For instance 0xed + 0x20
        // is 0x10d: 0x0d is stored and 1 moves to the next byte.
        carry += unsigned(a[i]) + b[i];
        r[i] = uint8_t(carry);
        carry >>= 8;
    }
    // A carry out of byte 31 would be dropped. S is below L in the vectors, so S + L stays below
    // 2L, about 2^253, and fits.
    return r;
}

TEST(Ed25519, ScalarBelowOrderIsTheOnlyCanonicalForm) {
    Bytes below = kOrderL;
    // The low byte of L is 0xed, so going one down or one up changes that byte alone, with no
    // borrow or carry.
    below[0] -= 1;
    Bytes above = kOrderL;
    above[0] += 1;
    Bytes top(32, 0);
    // Just bit 255 is set: the low bytes are all smaller than those of L, and the highest byte
    // must decide.
    top[31] = 0x80;
    const struct {
        Bytes s;
        bool canonical;
    } cases[] = {{Bytes(32, 0), true}, {below, true}, {kOrderL, false}, {above, false},
                 {top, false}, {Bytes(32, 0xFF), false}};
    for (const auto &c : cases)
        EXPECT_EQ(orba::ed25519::sc_is_canonical(c.s.data()), c.canonical);
}

// S + L makes the same [S]B, so the equation still holds; RFC 8032 and
// OpenSSL refuse such a signature, and so does the verifier.
TEST(Ed25519, SignatureWithSNotBelowOrderIsRefused) {
    for (const auto &v : kRfc) {
        SCOPED_TRACE(v.name);
        const Bytes secret = from_hex(v.secret), pub = from_hex(v.pub), msg = from_hex(v.msg);
        Bytes sig = from_hex(v.sig);
        // A signature is 32 bytes of R followed by 32 bytes of S, little-endian. R, key and
        // message stay as they were, so it is the range check on S that has to refuse the result.
        const Bytes high = add256(sig.data() + 32, kOrderL);
        std::copy(high.begin(), high.end(), sig.begin() + 32);
        MemMsgReader rd(msg);
        // 0 is the answer for a signature that does not hold, as opposed to the 1 expected in
        // Rfc8032Vectors for the same vector unaltered.
        EXPECT_EQ(0, orba_verify_stream(sig.data(), pub.data(), rd.get()));
        OpenSslEd25519 ref(secret.data());
        EXPECT_FALSE(ref.verify(msg, sig.data()));
    }
}

}  // namespace
