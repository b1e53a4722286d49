// SPDX-License-Identifier: BSD-2-Clause
// Ed25519 keys in the PEM forms OpenSSL reads and writes: the public key as
// a SubjectPublicKeyInfo ("PUBLIC KEY"), the private key as PKCS#8
// ("PRIVATE KEY"), both with the OID 1.3.101.112 (RFC 8410).
#pragma once

#include <cstdint>
#include <string>

namespace orba_cli {

// Base64 (RFC 4648, with "=" padding) of n bytes.
std::string base64(const uint8_t *p, size_t n);

// "-----BEGIN PUBLIC KEY-----\n", the base64 of the 44-byte DER on one
// line, "-----END PUBLIC KEY-----\n".
std::string public_key_pem(const uint8_t pub[32]);
// The same for the 48-byte PKCS#8 DER of the private key.
std::string private_key_pem(const uint8_t priv[32]);

// true and the key when text (white space around it allowed) is exactly one
// PEM "PUBLIC KEY" block whose DER is an Ed25519 SubjectPublicKeyInfo;
// false otherwise (key untouched).
bool parse_public_key_pem(const std::string &text, uint8_t pub[32]);

}  // namespace orba_cli
