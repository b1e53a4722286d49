// SPDX-License-Identifier: BSD-2-Clause
// Random access into one large member against decoding it whole.
//
//   random_access_bench --work DIR [--size-mib 256] [--level 3] [--reads 20000]
//                       [--runs 3] [--seed 1] [--signed] FILE...
//
// The member is the bytes of FILE... in order, repeated until it is
// --size-mib MiB long. It is packed with the writer library into
// DIR/random_access.orba (unsigned, or signed with --signed, whose reads go
// through the reader's check against the signature pass), then the reader library reads 4 KiB at
// random offsets (64 KiB-aligned grid of 4 KiB pages, and any byte offset)
// and the whole member front to back. Chunk decodes are counted through the
// reader's chunk-read hook. Output: one "key value" line per figure, times
// as medians over --runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orba/orbavfs.h"
#include "orba/orbawrite.h"

namespace {

constexpr uint32_t kReadSize = 4096;
// Used here as the buffer size of the sequential pass. One such chunk holds 16 pages of kReadSize.
constexpr uint32_t kChunk = 65536;

struct Options {
    std::string work;
    uint64_t size_mib = 256;
    int level = 3;
    uint32_t reads = 20000;
    int runs = 3;
    uint64_t seed = 1;
    bool sign = false;
    std::vector<std::string> files;
};

[[noreturn]] void fail(const char *what, const char *detail = "") {
    std::fprintf(stderr, "random_access_bench: %s%s\n", what, detail);
    std::exit(1);
}

// Options and file names may be mixed; the files keep their order. The limit of 2047 MiB is
// 2,146,435,072 bytes, while 2048 MiB would be 2^31 and no longer fit an int32_t.
Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) fail("missing value for ", a.c_str());
            // Moves i past the value, so the loop does not take it for an option or a file name.
            return argv[++i];
        };
        if (a == "--work") o.work = value();
        else if (a == "--size-mib") o.size_mib = std::strtoull(value(), nullptr, 10);
        else if (a == "--level") o.level = std::atoi(value());
        else if (a == "--reads") o.reads = uint32_t(std::strtoul(value(), nullptr, 10));
        else if (a == "--runs") o.runs = std::max(1, std::atoi(value()));
        else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--signed") o.sign = true;
        else if (a.rfind("--", 0) == 0) fail("unknown option ", a.c_str());
        else o.files.push_back(a);
    }
    // Member sizes are signed 32-bit in the reader interface.
    if (o.work.empty() || o.files.empty() || o.size_mib == 0 || o.size_mib > 2047 || o.reads == 0)
        fail("usage: random_access_bench --work DIR [--size-mib N] [--level L] "
             "[--reads N] [--runs N] [--seed S] [--signed] FILE...");
    return o;
}

// The member: FILE... concatenated, repeated up to the wanted size.
std::vector<uint8_t> load_member(const Options &o) {
    // Sized in full at the start and then filled in place. With 100 MiB of input and 256 MiB
    // wanted, the files are read twice whole and the third pass stops after 56 MiB.
    std::vector<uint8_t> data(size_t(o.size_mib) << 20);
    size_t filled = 0;
    while (filled < data.size()) {
        // A pass that adds no bytes would repeat for ever; comparing with this value ends the run
        // instead.
        size_t before = filled;
        for (const auto &name : o.files) {
            FILE *f = std::fopen(name.c_str(), "rb");
            if (!f) fail("cannot open ", name.c_str());
            while (filled < data.size()) {
                size_t n = std::fread(data.data() + filled, 1, data.size() - filled, f);
                if (n == 0) break;
                filled += n;
            }
            std::fclose(f);
            if (filled == data.size()) break;
        }
        if (filled == before) fail("input files are empty");
    }
    return data;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's order is kept. v must not be empty, which runs >= 1 ensures. An
// even count gives the upper middle value: {1, 2, 3, 4} yields 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_archive(const std::string &path, const std::vector<uint8_t> &data, int level,
                   bool sign) {
    FILE *f = std::fopen(path.c_str(), "wb+");
    if (!f) fail("cannot create ", path.c_str());
    orbawr_ostream *strm = orbawr_new_file_stream(f);
    if (!strm) fail("out of memory");
    uint8_t key[32];
    // The largest value is 16 + 7 * 31 = 233, so nothing wraps at 256 and the 32 bytes really
    // differ.
    for (int i = 0; i < 32; i++) key[i] = uint8_t(0x10 + 7 * i);  // distinct bytes: a good key
    int32_t err = 0;
    orbawr_archive *wad = orbawr_new_archive(nullptr, strm, nullptr, nullptr, nullptr,
                                             sign ? 0u : ORBAWR_NEW_DONT_SIGN, key, nullptr, &err);
    if (!wad) fail("cannot create the archive object");
    int32_t fd = orbawr_create_file(wad, level, "member.bin", nullptr, 1704067200u);
    if (fd < 0) fail("cannot create the member");
    constexpr size_t kBlock = 1 << 20;
    for (size_t off = 0; off < data.size(); off += kBlock) {
        size_t n = std::min(kBlock, data.size() - off);
        if (orbawr_write(wad, fd, data.data() + off, int32_t(n)) != 0) fail("write failed");
    }
    // The order matters: the member is registered once its data is written, then the directory is
    // checked and written. The || chain stops at the first step that fails.
    if (orbawr_register_file(wad, fd) != 0 || orbawr_check_dir(wad) != 0 ||
        orbawr_write_directory(&wad) != 0)
        fail("cannot finish the archive");
    if (orbawr_close_file_stream(strm) != 0) fail("cannot close ", path.c_str());
}

// Reader stream over a file descriptor; pread keeps every read independent.
struct FdStream {
    // Must stay the first member: the callbacks get a pointer to io and cast it back to the
    // FdStream around it.
    orba_iostream io;
    int fd;
    int64_t pos;
};

int32_t fd_seek(orba_iostream *s, int32_t pos) {
    // Only notes the position, without a system call; a position outside the file shows up as a
    // failure in fd_read.
    reinterpret_cast<FdStream *>(s)->pos = pos;
    return 0;
}

int32_t fd_read(orba_iostream *s, void *buf, int32_t len) {
    auto *fs = reinterpret_cast<FdStream *>(s);
    auto *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        // pread may return fewer bytes than asked, so the loop goes on until len is used up. End
        // of file (0) counts as an error like -1, since the caller needs the full length.
        ssize_t n = pread(fs->fd, p, size_t(len), fs->pos);
        if (n <= 0) return -1;
        p += n;
        len -= int32_t(n);
        fs->pos += n;
    }
    return 0;
}

// Runs on for the whole process and is never reset; random_reads works with differences, so chunks
// read by the open and the full passes do not count.
uint64_t g_chunk_reads = 0;

void count_chunk_read(orba_handle, orba_uint, orba_fidx, orba_fd, orba_uint) {
    g_chunk_reads++;
}

struct RandomResult {
    double seconds;
    double decodes_per_read;
    uint64_t max_decodes;
};

// reads random 4 KiB pieces; aligned picks a 4 KiB page, otherwise any byte.
RandomResult random_reads(orba_handle wad, orba_fd fd, uint32_t size, const Options &o,
                          bool aligned) {
    // Seeded anew on each call, so every run visits the same offsets and the times of the runs can
    // be compared.
    std::mt19937_64 rng(o.seed);
    // Both bounds are inclusive. For 256 MiB the pages run from 0 to 65,535 and the free offsets
    // from 0 to 268,431,360, so the last possible read ends exactly at the member's end. With 64
    // KiB chunks an aligned page stays within one chunk, while a free offset may straddle two.
    std::uniform_int_distribution<uint32_t> pick(0, aligned ? size / kReadSize - 1
                                                            : size - kReadSize);
    std::vector<uint32_t> offsets(o.reads);
    // Drawn before the clock starts, so the random generator is not part of the measured time.
    for (auto &off : offsets) off = aligned ? pick(rng) * kReadSize : pick(rng);
    std::vector<uint8_t> buf(kReadSize);
    uint64_t total_before = g_chunk_reads, max_decodes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t off : offsets) {
        uint64_t before = g_chunk_reads;
        if (orba_seek(wad, fd, int32_t(off)) != 0 ||
            orba_read(wad, fd, buf.data(), int32_t(kReadSize)) != int32_t(kReadSize))
            fail("random read failed");
        // The counter's growth over this one read, which shows the worst case that the average
        // would hide.
        max_decodes = std::max(max_decodes, g_chunk_reads - before);
    }
    double secs = seconds_since(t0);
    return {secs, double(g_chunk_reads - total_before) / o.reads, max_decodes};
}

double full_decode(orba_handle wad, orba_fd fd) {
    std::vector<uint8_t> buf(kChunk);
    // The random reads leave the position anywhere, so each pass starts by going back to 0,
    // outside the measured time.
    if (orba_seek(wad, fd, 0) != 0) fail("seek failed");
    auto t0 = std::chrono::steady_clock::now();
    int32_t n;
    while ((n = orba_read(wad, fd, buf.data(), int32_t(buf.size()))) > 0) {
    }
    if (n < 0) fail("sequential read failed");
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    const std::string path = o.work + "/random_access.orba";
    std::vector<uint8_t> data = load_member(o);
    const auto size = uint32_t(data.size());

    auto t0 = std::chrono::steady_clock::now();
    write_archive(path, data, o.level, o.sign);
    const double pack_s = seconds_since(t0);
    // clear() alone keeps the memory; shrink_to_fit() asks for its release, so the large input
    // copy need not stay around during the read measurements.
    data.clear();
    data.shrink_to_fit();

    // udata stays null because the callbacks find their state through the address of io. The file
    // is opened only after write_archive has closed its stream.
    FdStream fs{{fd_seek, fd_read, nullptr}, open(path.c_str(), O_RDONLY), 0};
    if (fs.fd < 0) fail("cannot open ", path.c_str());
    // Installed before the archive is opened, so that no chunk read goes uncounted.
    orba_debug_read_chunk = count_chunk_read;
    t0 = std::chrono::steady_clock::now();
    orba_handle wad = orba_open_archive(&fs.io, 0, nullptr);
    const double open_s = seconds_since(t0);
    if (!wad) fail("cannot open the archive");
    orba_fd fd = orba_fopen(wad, 0);
    if (fd < 0 || orba_get_file_size(wad, 0) != int32_t(size)) fail("member missing");
    const int32_t chunks = orba_get_file_chunk_count(wad, 0);

    std::vector<double> full, aligned, any;
    // Overwritten in each run: the decode counts printed at the end are those of the last run,
    // while the times are medians over all runs.
    RandomResult ra{}, ru{};
    for (int r = 0; r < o.runs; r++) {
        full.push_back(full_decode(wad, fd));
        ra = random_reads(wad, fd, size, o, true);
        aligned.push_back(ra.seconds);
        ru = random_reads(wad, fd, size, o, false);
        any.push_back(ru.seconds);
    }
    orba_fclose(wad, fd);
    orba_close_archive(&wad);
    close(fs.fd);

    // Average time for one chunk of the front-to-back pass: 2 s over 4096 chunks gives 488.28
    // microseconds.
    const double full_s = median(full), chunk_us = full_s * 1e6 / chunks;
    const double aligned_us = median(aligned) * 1e6 / o.reads;
    const double any_us = median(any) * 1e6 / o.reads;
    FILE *arc = std::fopen(path.c_str(), "rb");
    // Stays -1 in the output if the file cannot be opened or its end cannot be reached.
    long arc_size = -1;
    if (arc && std::fseek(arc, 0, SEEK_END) == 0) arc_size = std::ftell(arc);
    if (arc) std::fclose(arc);

    std::printf("member_bytes %u\n", size);
    std::printf("archive_bytes %ld\n", arc_size);
    std::printf("chunks %d\n", chunks);
    std::printf("level %d\n", o.level);
    std::printf("pack_seconds %.4f\n", pack_s);
    std::printf("open_seconds %.6f\n", open_s);
    std::printf("full_decode_seconds %.4f\n", full_s);
    std::printf("full_decode_mb_s %.1f\n", size / full_s / 1e6);
    std::printf("chunk_decode_us %.2f\n", chunk_us);
    std::printf("reads %u\n", o.reads);
    std::printf("aligned_read_us %.2f\n", aligned_us);
    std::printf("aligned_reads_per_s %.0f\n", 1e6 / aligned_us);
    std::printf("aligned_decodes_per_read %.4f\n", ra.decodes_per_read);
    std::printf("aligned_max_decodes %llu\n", (unsigned long long)ra.max_decodes);
    std::printf("any_read_us %.2f\n", any_us);
    std::printf("any_reads_per_s %.0f\n", 1e6 / any_us);
    std::printf("any_decodes_per_read %.4f\n", ru.decodes_per_read);
    std::printf("any_max_decodes %llu\n", (unsigned long long)ru.max_decodes);
    // Cost of a random read in units of one chunk decode: 200 microseconds against 400 for a chunk
    // prints 0.500. Near 1 means that a 4 KiB read costs about as much as decoding one chunk.
    std::printf("aligned_read_per_chunk_decode %.3f\n", aligned_us / chunk_us);
    std::printf("any_read_per_chunk_decode %.3f\n", any_us / chunk_us);
    return 0;
}
