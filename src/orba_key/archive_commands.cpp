// SPDX-License-Identifier: BSD-2-Clause
// The commands on archives: verify, manifest and range.
#include <cstdio>
#include <cstring>
#include <vector>

#include "arckey.h"
#include "crc32.h"
#include "public_key_file.h"
#include "sha256.h"

namespace arckey {

namespace {

// The signer a verify run accepts: --signer TEXT or --signer-file FILE.
void expected_signer(const Args &a, uint8_t key[32]) {
    const std::string *text = a.option("signer"), *file = a.option("signer-file");
    // The two tests are equal when neither option was given and also when both were, so exactly
    // one pointer is non-null past this check.
    if ((text == nullptr) == (file == nullptr))
        fatal("FATAL: \"verify\" needs one of \"--signer\" and \"--signer-file\"\n");
    if (file) {
        orba_cli::load_public_key_file(file->c_str(), key);
    } else if (orba_z85_decode_key(text->c_str(), key) != 0) {
        fatal("FATAL: invalid signer key \"%s\"\n", text->c_str());
    }
}

}  // namespace

int run_verify(int first, int argc, char **argv) {
    const Args a = parse_args("verify", first, argc, argv, {{"signer", true}, {"signer-file", true}}, 1);
    const char *path = a.operands[0].c_str();
    uint8_t want[32];
    // The signer is decoded before the archive is opened, so a mistake in it is reported first.
    expected_signer(a, want);
    OpenedArchive arc;
    // Flags 0 keep the signature check during the open, which run_range turns off.
    open_archive(path, 0, arc);
    uint8_t got[32];
    // A stored key alone proves nothing: the reader must also have authenticated the archive. The
    // last test fills got, which the comparison below relies on, so it must stay in this
    // condition.
    if (!orba_has_pubkey(arc.wad) || !orba_is_authenticated(arc.wad) || orba_get_pubkey(arc.wad, got) != 0)
        fatal("FATAL: archive \"%s\" is not signed\n", path);
    if (std::memcmp(want, got, sizeof got) != 0)
        fatal("FATAL: archive \"%s\" is signed by another key: %s\n", path, key_text(got).c_str());
    std::printf("%s: good signature by %s\n", path, key_text(got).c_str());
    return 0;
}

int run_manifest(int first, int argc, char **argv) {
    const Args a = parse_args("manifest", first, argc, argv, {}, 1);
    const char *path = a.operands[0].c_str();
    OpenedArchive arc;
    open_archive(path, 0, arc);
    // Every member is read and checked before the first line is printed:
    // a manifest is all or nothing.
    const orba_uint count = orba_get_archive_file_count(arc.wad);
    std::vector<std::string> lines;
    lines.reserve(count);
    // One 64 KiB buffer serves every member. A larger member takes several rounds of the read
    // loop, and each round feeds the same bytes to the SHA-256 and the CRC-32.
    std::vector<uint8_t> buf(1 << 16);
    for (orba_uint i = 0; i < count; i++) {
        const char *name = orba_get_file_name(arc.wad, i);
        const int32_t size = orba_get_file_size(arc.wad, i);
        const orba_fd fd = orba_fopen(arc.wad, i);
        if (fd < 0) fatal("FATAL: \"%s\": cannot open member \"%s\"\n", path, name);
        orba_sha256_ctx ctx;
        orba_sha256_init(&ctx);
        // The sum is 64 bits wide so that it cannot overflow while it is compared with a 32-bit
        // size.
        int64_t total = 0;
        uint32_t crc = orba_crc32_init();
        for (;;) {
            const int32_t n = orba_read(arc.wad, fd, buf.data(), int32_t(buf.size()));
            if (n < 0) fatal("FATAL: \"%s\": member \"%s\": %s\n", path, name, orba_last_error_message(arc.wad));
            if (n == 0) break;
            orba_sha256_update(&ctx, buf.data(), size_t(n));
            crc = orba_crc32_part(crc, buf.data(), uint32_t(n));
            total += n;
        }
        orba_fclose(arc.wad, fd);
        // The reader checked each chunk's CRC-32; the member's is checked here.
        if (total != size || orba_crc32_final(crc) != orba_get_fcrc32(arc.wad, i))
            fatal("FATAL: \"%s\": member \"%s\": CRC-32 mismatch\n", path, name);
        uint8_t digest[ORBA_SHA256_DIGEST];
        orba_sha256_final(&ctx, digest);
        lines.push_back(manifest_line(digest, name));
    }
    // With fputs a percent sign in a member name is plain text, not a format. Each line already
    // ends in its line feed.
    for (const std::string &line : lines) std::fputs(line.c_str(), stdout);
    return 0;
}

int run_range(int first, int argc, char **argv) {
    const Args a = parse_args("range", first, argc, argv, {}, 1);
    const char *path = a.operands[0].c_str();
    // Structures only: the point is to let another program check the
    // signature.
    OpenedArchive arc;
    open_archive(path, ORBA_OPEN_NO_SIGNATURE_CHECK, arc);
    if (!orba_has_pubkey(arc.wad)) fatal("FATAL: archive \"%s\" is not signed\n", path);
    // This is the size the reader reports, not the length of the file: run_index writes its block
    // index from this offset on, and those bytes are not part of the signed message.
    const orba_uint end = orba_get_archive_size(arc.wad);
    // Each line gives an offset and a length. With end = 1000 the message line reads "message 100
    // 900", as the message runs from byte 100 up to, but not including, byte 1000.
    std::printf("message 100 %u\nsignature 4 64\n", end - 100u);
    return 0;
}

std::string manifest_line(const uint8_t digest[32], const std::string &name) {
    static const char *digits = "0123456789abcdef";
    std::string line, shown;
    bool escaped = false;
    for (char c : name) {
        switch (c) {
            case '\\': shown += "\\\\"; escaped = true; break;
            case '\n': shown += "\\n"; escaped = true; break;
            case '\r': shown += "\\r"; escaped = true; break;
            default: shown += c;
        }
    }
    // The mark is added once, however many characters were escaped: the name a\b gives a line that
    // starts with one backslash and ends in a\\b.
    if (escaped) line += '\\';
    // The high half of each byte comes first: 0xAF gives 10 and then 15, written "af".
    for (int i = 0; i < 32; i++) {
        line += digits[digest[i] >> 4];
        line += digits[digest[i] & 15];
    }
    return line + "  " + shown + "\n";
}

}  // namespace arckey
