// SPDX-License-Identifier: BSD-2-Clause
// arckey index: a signed block index appended to an existing signed
// archive. One pass over the file both checks the archive's signature and
// hashes its blocks, so that the index vouches only for bytes the check saw;
// then the index replaces whatever followed the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "arckey.h"
#include "block_index.h"
#include "sign.h"

namespace arckey {

namespace {

// The signed message (archive bytes 100 .. end) read block by block from
// the file, each block hashed into the table when it is first read; a
// block read again must hash the same.
struct HashingReader {
    HashingReader(int f, uint32_t e, std::vector<uint8_t> &t) : fd(f), end(e), table(t) {}
    int fd;
    uint32_t end;
    std::vector<uint8_t> &table;
    uint32_t hashed = 0;          // blocks hashed so far, in order
    uint32_t held = UINT32_MAX;   // block in buf
    uint32_t heldLen = 0;
    bool failed = false;
    uint8_t buf[ORBA_INDEX_BLOCK_SIZE] = {};

    bool load(uint32_t b) {
        if (held == b) return true;
        if (b > hashed) return false;  // the verifier reads in order
        const uint32_t pos = ORBA_SIGNED_START + b * ORBA_INDEX_BLOCK_SIZE;
        const uint32_t len = end - pos < ORBA_INDEX_BLOCK_SIZE ? end - pos : ORBA_INDEX_BLOCK_SIZE;
        if (pread(fd, buf, len, off_t(pos)) != ssize_t(len)) return false;
        uint8_t h[ORBA_INDEX_HASH_SIZE];
        orba_index_hash(buf, len, h);
        uint8_t *slot = table.data() + size_t(b) * ORBA_INDEX_HASH_SIZE;
        if (b == hashed) {
            std::memcpy(slot, h, sizeof h);
            hashed++;
        } else if (std::memcmp(slot, h, sizeof h) != 0) {
            return false;
        }
        held = b;
        heldLen = len;
        return true;
    }
    static int32_t size(void *u) { return int32_t(static_cast<HashingReader *>(u)->end - ORBA_SIGNED_START); }
    static int32_t read(void *u, int32_t offset, void *out, int32_t count) {
        auto *r = static_cast<HashingReader *>(u);
        auto *dst = static_cast<uint8_t *>(out);
        if (offset < 0 || count < 0 || uint64_t(offset) + uint64_t(count) > r->end - ORBA_SIGNED_START)
            return -1;
        while (count > 0) {
            const uint32_t b = uint32_t(offset) / ORBA_INDEX_BLOCK_SIZE;
            if (!r->load(b)) {
                r->failed = true;
                return -1;
            }
            const uint32_t at = uint32_t(offset) - b * ORBA_INDEX_BLOCK_SIZE;
            const uint32_t n = std::min<uint32_t>(r->heldLen - at, uint32_t(count));
            std::memcpy(dst, r->buf + at, n);
            dst += n;
            offset += int32_t(n);
            count -= int32_t(n);
        }
        return 0;
    }
};

bool write_all(int fd, const uint8_t *p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

}  // namespace

int run_index(int first, int argc, char **argv) {
    const Args a = parse_args("index", first, argc, argv, {}, 2);
    const char *path = a.operands[0].c_str();
    LoadedKey key;
    load_key(a.operands[1].c_str(), false, key);
    uint8_t pub[32];
    uint32_t end = 0;
    {
        // The structures and the key; the signature is checked below.
        OpenedArchive arc;
        open_archive(path, ORBA_OPEN_NO_SIGNATURE_CHECK, arc);
        if (!orba_has_pubkey(arc.wad) || orba_get_pubkey(arc.wad, pub) != 0)
            fatal("FATAL: archive \"%s\" is not signed\n", path);
        if (std::memcmp(pub, key.pub, sizeof pub) != 0)
            fatal("FATAL: archive \"%s\" is signed by another key: %s\n", path, key_text(pub).c_str());
        end = orba_get_archive_size(arc.wad);
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fatal("FATAL: cannot open \"%s\" for writing: %s\n", path, std::strerror(errno));
    const uint32_t n = orba_index_block_count(end);
    std::vector<uint8_t> table(size_t(n) * ORBA_INDEX_HASH_SIZE);
    uint8_t head[ORBA_SIGNED_START];
    HashingReader r(fd, end, table);
    const orba_msg_reader reader{HashingReader::size, HashingReader::read, &r};
    if (pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) ||
        orba_verify_stream(head + 4, pub, &reader) != 1 || r.hashed != n)
        fatal("FATAL: \"%s\": invalid digital signature\n", path);

    std::vector<uint8_t> index(orba_index_size(n));
    uint8_t *const p = index.data();
    std::memcpy(p + ORBA_INDEX_HEADER_SIZE, table.data(), table.size());
    uint8_t *const sig = p + ORBA_INDEX_HEADER_SIZE + table.size();
    if (orba_index_seal(head, end, table.data(), n, key.priv, p, sig, sig + 64) != 0)
        fatal("FATAL: cannot sign the block index\n");
    // What followed the directory comes back when the write fails.
    std::vector<uint8_t> old(st.st_size > off_t(end) ? size_t(st.st_size - off_t(end)) : 0);
    if (!old.empty() && pread(fd, old.data(), old.size(), off_t(end)) != ssize_t(old.size()))
        fatal("FATAL: cannot read \"%s\": %s\n", path, std::strerror(errno));
    if (!write_all(fd, p, index.size(), off_t(end)) || ftruncate(fd, off_t(end + index.size())) != 0 ||
        fsync(fd) != 0) {
        const int e = errno;
        if (ftruncate(fd, off_t(end)) != 0 || !write_all(fd, old.data(), old.size(), off_t(end))) {
            // Nothing more can be done: the archive itself is untouched.
        }
        fatal("FATAL: cannot write the block index to \"%s\": %s\n", path, std::strerror(e));
    }
    if (close(fd) != 0) fatal("FATAL: cannot write the block index to \"%s\": %s\n", path, std::strerror(errno));
    std::printf("%s: block index of %u blocks (%zu bytes) signed by %s\n", path, n, index.size(),
                key_text(pub).c_str());
    return 0;
}

}  // namespace arckey
