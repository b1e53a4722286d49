// SPDX-License-Identifier: BSD-2-Clause
// Sequential read speed of the reader library alone: opens an archive and
// reads every member to the end in 64 KiB reads, with no checksum and no
// output. The baseline that scripts/bench-tester.sh compares tester with.
//
//   tester_read_bench ARCHIVE [ROUNDS [READ_SIZE]]
//
// READ_SIZE (default 65536) shows what the size of each read costs.
// Prints the best round as "reader: <bytes> bytes, <seconds> s, <MB/s> MB/s".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orba/orbavfs.h"

namespace {

int32_t file_seek(orba_iostream *s, int32_t pos) {
    return fseeko(static_cast<FILE *>(s->udata), pos, SEEK_SET) == 0 ? 0 : -1;
}
int32_t file_read(orba_iostream *s, void *buf, int32_t len) {
    return std::fread(buf, static_cast<size_t>(len), 1, static_cast<FILE *>(s->udata)) == 1 ? 0 : -1;
}

// Bytes read, or -1 on failure.
long long read_all(const char *path, std::vector<char> &buf) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    orba_iostream strm{file_seek, file_read, f};
    orba_handle wad = orba_open_archive(&strm, 0, nullptr);
    long long total = -1;
    if (wad) {
        total = 0;
        for (orba_fidx i = 0; i < orba_get_archive_file_count(wad) && total >= 0; i++) {
            const orba_fd fd = orba_fopen(wad, i);
            int32_t n;
            while ((n = orba_read(wad, fd, buf.data(), static_cast<int32_t>(buf.size()))) > 0) total += n;
            if (n < 0) total = -1;
            orba_fclose(wad, fd);
        }
        orba_close_archive(&wad);
    }
    std::fclose(f);
    return total;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE [ROUNDS [READ_SIZE]]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int read_size = argc > 3 ? std::atoi(argv[3]) : 1 << 16;
    if (rounds < 1 || read_size < 1) {
        std::fprintf(stderr, "bad ROUNDS or READ_SIZE\n");
        return 2;
    }
    std::vector<char> buf(static_cast<size_t>(read_size));
    double best = 1e30;
    long long bytes = 0;
    for (int r = 0; r < rounds; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        bytes = read_all(argv[1], buf);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (bytes < 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        if (s < best) best = s;
    }
    std::printf("reader: %lld bytes, %.3f s, %.1f MB/s\n", bytes, best, bytes / best / 1e6);
    return 0;
}
