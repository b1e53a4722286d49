// SPDX-License-Identifier: BSD-2-Clause
// SHA-512 throughput and the cost of verifying a large archive message,
// measured beside `openssl dgst -sha512` on the same file in the same run.
//
// usage: sign_bench [file]   (default: a 256 MiB scratch file in /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "shared/sha512.h"
#include "shared/sign.h"
#include "test_keys.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A message reader over a file, with the position cache of the libraries'
// readers: it seeks only when a read does not start where the last ended.
struct file_reader {
    FILE *f;
    int32_t size;
    // File offset just after the last successful read; it must match the real position of f, or
    // file_read would skip a seek it needs.
    int64_t pos;
};

int32_t file_size(void *u) { return static_cast<file_reader *>(u)->size; }

int32_t file_read(void *u, int32_t off, void *buf, int32_t n) {
    auto *r = static_cast<file_reader *>(u);
    // The sum is formed in 64 bits because off + n can pass the int32_t range near the size limit,
    // for example 2147480000 + 16384.
    if (off < 0 || n < 0 || (int64_t)off + n > r->size) return -1;
    // Consecutive reads skip the seek, which could otherwise throw away data stdio has already
    // buffered.
    if (off != r->pos && fseeko(r->f, off, SEEK_SET) != 0) return -1;
    // The unlocked form avoids taking the stream lock on each call and is valid because one thread
    // uses f. A short read counts as failure and leaves pos unchanged.
    if (fread_unlocked(buf, 1, (size_t)n, r->f) != (size_t)n) return -1;
    r->pos = (int64_t)off + n;
    return 0;
}

// The same over bytes in memory: what the library itself costs per pass.
struct mem_reader {
    const std::vector<uint8_t> *bytes;
};

// The cast keeps the value because main refuses files above 2^31-1 bytes.
int32_t mem_size(void *u) { return (int32_t)static_cast<mem_reader *>(u)->bytes->size(); }

int32_t mem_read(void *u, int32_t off, void *buf, int32_t n) {
    // No range check here: the caller must stay within the size mem_size reports.
    std::memcpy(buf, static_cast<mem_reader *>(u)->bytes->data() + off, (size_t)n);
    return 0;
}

bool make_file(const std::string &path, size_t bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // 131072 words of 8 bytes make one block of 1 MiB.
    std::vector<uint64_t> block(1 << 17);
    // A fixed nonzero start gives the same file contents on each run; zero would make the
    // generator yield only zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto &w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The last block writes only the words still due, so bytes should be a multiple of 8. For
        // 256 MiB the loop writes 256 full blocks.
        std::fwrite(block.data(), 8, std::min(block.size(), (bytes - done) / 8), f);
    }
    // Closing flushes what stdio still holds, so a write error that shows up this late also makes
    // the function return false.
    return std::fclose(f) == 0;
}

// Our SHA-512 over the file in 1 MiB reads.
double time_sha512(const std::string &path, uint8_t digest[64]) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::vector<uint8_t> buf(1 << 20);
    // The clock starts after the open and the allocation, so the time covers the freads and the
    // hashing only.
    auto t0 = clock_type::now();
    orba_sha512_ctx ctx;
    orba_sha512_init(&ctx);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) orba_sha512_update(&ctx, buf.data(), n);
    orba_sha512_final(&ctx, digest);
    double s = seconds_since(t0);
    std::fclose(f);
    return s;
}

// Times the whole command, including the start of the shell and of openssl, which weighs more on
// small files. A nonzero exit status gives -1.
double time_openssl(const std::string &path) {
    std::string cmd = "openssl dgst -sha512 '" + path + "' > /dev/null";
    auto t0 = clock_type::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return seconds_since(t0);
}

// Signing (two passes) or verification (one pass) through a file reader.
double time_stream(const std::string &path, int32_t size, bool sign, const uint8_t priv[32],
                   const uint8_t pub[32], uint8_t sig[64], int32_t *result) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    // Buffering may be set only before the first operation on a stream, so this has to come right
    // after the open.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    // Position 0 matches the freshly opened file, so a first read at offset 0 needs no seek.
    file_reader fr{f, size, 0};
    orba_msg_reader rd{file_size, file_read, &fr};
    auto t0 = clock_type::now();
    *result = sign ? orba_sign_stream(priv, pub, &rd, sig) : orba_verify_stream(sig, pub, &rd);
    double s = seconds_since(t0);
    std::fclose(f);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    const size_t kBytes = size_t(256) << 20;
    std::string path;
    bool made = false;
    if (argc > 1) {
        path = argv[1];
    } else {
        // The process id in the name keeps simultaneous runs from writing to the same file.
        path = "/tmp/orba_sign_bench_" + std::to_string(getpid()) + ".bin";
        if (!make_file(path, kBytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // Only a file created here is deleted later; one named on the command line is left alone.
        made = true;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f || fseeko(f, 0, SEEK_END) != 0) return 1;
    const int64_t size = ftello(f);
    std::fclose(f);
    // The message reader works with int32_t sizes and offsets, and an empty file would leave no
    // throughput to measure.
    if (size <= 0 || size > 0x7FFFFFFF) {
        std::fprintf(stderr, "file size must be 1 .. 2^31-1 bytes\n");
        return 1;
    }
    const double mib = (double)size / (1 << 20);

    uint8_t digest[64];
    time_sha512(path, digest);  // warms the page cache
    double ours = 1e9, theirs = 1e9, verify = 1e9, sign = 1e9;
    const uint8_t *const priv = orbatest::kRfc8032Key.data();
    uint8_t pub[32], sig[64];
    orba_public_key_from_private(priv, pub);
    // Both start at a failing value: signing reports success as 0 and verification as 1.
    int32_t signed_ok = -1, verified = 0;
    for (int rep = 0; rep < 3; rep++) {  // best of three: the machine is shared
        ours = std::min(ours, time_sha512(path, digest));
        double o = time_openssl(path);
        if (o < 0) {
            std::fprintf(stderr, "openssl dgst failed\n");
            return 1;
        }
        theirs = std::min(theirs, o);
        // Signing has to run before verification, because it fills the sig that the next call
        // checks.
        sign = std::min(sign, time_stream(path, (int32_t)size, true, priv, pub, sig, &signed_ok));
        verify = std::min(verify, time_stream(path, (int32_t)size, false, priv, pub, sig, &verified));
    }

    // In memory: one-shot SHA-512 against verification through the reads the verifier asks for (16 KiB).
    std::vector<uint8_t> bytes((size_t)size);
    f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
    // The bytes are now in memory and nothing below opens the path again.
    if (made) std::remove(path.c_str());
    mem_reader mr{&bytes};
    orba_msg_reader mrd{mem_size, mem_read, &mr};
    double mem_sha = 1e9, mem_verify = 1e9;
    int32_t mem_verified = 0;
    for (int rep = 0; rep < 3; rep++) {
        auto t0 = clock_type::now();
        orba_sha512(bytes.data(), bytes.size(), digest);
        mem_sha = std::min(mem_sha, seconds_since(t0));
        t0 = clock_type::now();
        // Checks the signature made through the file reader, so success also shows that both
        // readers deliver the same message.
        mem_verified = orba_verify_stream(sig, pub, &mrd);
        mem_verify = std::min(mem_verify, seconds_since(t0));
    }
    // Comes before any output, so no figures are printed for a message that failed to verify. The
    // values are those of the last repetition.
    if (signed_ok != 0 || verified != 1 || mem_verified != 1) {
        std::fprintf(stderr, "sign %d verify %d: benchmark message did not verify\n", signed_ok, verified);
        return 1;
    }

    std::printf("message: %.0f MiB\n", mib);
    std::printf("SHA-512 (1 MiB reads):       %7.1f MiB/s\n", mib / ours);
    std::printf("openssl dgst -sha512:        %7.1f MiB/s (process, same file)\n", mib / theirs);
    // Throughput is the inverse of time, so the times are swapped: 0.5 s for openssl against 0.4 s
    // here prints 1.25.
    std::printf("  throughput ratio ours/openssl: %.2f\n", theirs / ours);
    std::printf("verify, file reader (16 KiB freads): %.3f s, %.1f MiB/s\n", verify, mib / verify);
    // Near 1.00 means the signature arithmetic and the smaller reads add little to the hashing.
    std::printf("  verify time / SHA-512 time:    %.2f (one pass)\n", verify / ours);
    std::printf("  verify throughput / openssl:   %.2f\n", theirs / verify);
    std::printf("in memory: SHA-512 one-shot  %7.1f MiB/s, verify %7.1f MiB/s\n", mib / mem_sha,
                mib / mem_verify);
    std::printf("  verify time / SHA-512 time:    %.2f (one pass)\n", mem_verify / mem_sha);
    std::printf("sign (two passes):           %7.3f s\n", sign);
    // Two passes against one suggest a value near 2 when hashing dominates.
    std::printf("  sign time / verify time:       %.2f\n", sign / verify);
    return 0;
}
