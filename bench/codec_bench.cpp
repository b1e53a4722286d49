// Throughput of the codec and the per-chunk primitives on 64 KiB chunks of
// real files, against xz and gzip run on the same bytes in the same run.
//
// Usage: codec_bench [MiB per set, default 8] [repeats, default 3]
// Each figure is the best of the repeats. Sets: text (/usr/include),
// binaries (/usr/lib), already compressed (.gz under /usr/share/doc).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "orbavfs/lz_unpack.h"
#include "bench_files.h"
#include "orbawrite/lz_pack.h"
#include "shared/crc32.h"
#include "shared/mixhash.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kChunk = 65536;

// Whole 64 KiB chunks of the files below root that pass keep.
Bytes collect(const std::string &root, const std::function<bool(const fs::path &)> &keep,
              size_t want) {
    Bytes data = orbabench::collect_files(root, keep, want);
    data.resize(data.size() / kChunk * kChunk);
    return data;
}

double seconds_of(const std::function<void()> &fn, int repeats) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

double mbps(size_t bytes, double secs) { return double(bytes) / secs / 1e6; }

// Runs a shell command (compressing or decompressing between temp files).
double time_command(const std::string &cmd, int repeats) {
    return seconds_of([&] {
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
            std::exit(1);
        }
    }, repeats);
}

size_t file_size(const std::string &p) { return size_t(fs::file_size(p)); }

void run_set(const char *name, const Bytes &data, int repeats) {
    const size_t n = data.size(), chunks = n / kChunk;
    std::printf("\n== %s: %zu chunks of 64 KiB (%.1f MiB)\n", name, chunks, double(n) / 1048576);
    if (!chunks) return;

    // Each chunk is packed with room to finish, so that the full work is timed
    // even where the writer would give up at its 65,535-byte limit.
    const int32_t limit = int32_t(2 * kChunk + 64);
    std::vector<Bytes> packed(chunks, Bytes(size_t(limit)));
    std::vector<int32_t> sizes(chunks);
    auto pack_all = [&](int coder) {
        for (size_t c = 0; c < chunks; c++) {
            const uint8_t *in = data.data() + c * kChunk;
            sizes[c] = coder == 2 ? orba::lz_pack_literals(in, int32_t(kChunk), packed[c].data(), limit)
                                  : orba::lz_pack(nullptr, in, int32_t(kChunk), packed[c].data(), limit, coder);
        }
    };
    auto total = [&] {
        size_t t = 0;
        for (int32_t s : sizes) t += size_t(s);
        return t;
    };

    double t_lit = seconds_of([&] { pack_all(2); }, repeats);
    size_t z_lit = total();
    double t_greedy = seconds_of([&] { pack_all(0); }, repeats);
    size_t z_greedy = total();
    double t_lazy = seconds_of([&] { pack_all(1); }, repeats);
    size_t z_lazy = total();

    Bytes out(kChunk);
    bool ok = true;
    double t_unpack = seconds_of([&] {
        for (size_t c = 0; c < chunks; c++)
            ok &= orba::lz_unpack(packed[c].data(), sizes[c], out.data(), int32_t(kChunk)) == 1;
    }, repeats);
    if (!ok) std::printf("!! lz_unpack failed on a chunk\n");

    uint32_t crc = 0;
    double t_crc = seconds_of([&] {
        for (size_t c = 0; c < chunks; c++)
            crc ^= orba_crc32_part(orba_crc32_init(), data.data() + c * kChunk, uint32_t(kChunk));
    }, repeats);
    Bytes scratch(data);
    double t_scr = seconds_of([&] {
        for (size_t c = 0; c < chunks; c++)
            orba_scramble(0x1234567u + uint32_t(c), 0x9abcdefu, scratch.data() + c * kChunk, uint32_t(kChunk));
    }, repeats);

    // The same bytes through xz and gzip, one thread, file to file.
    std::string dir = (fs::temp_directory_path() / ("codec_bench." + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    std::string raw = dir + "/raw", xzf = dir + "/raw.xz", gzf = dir + "/raw.gz";
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(n));
    }
    double t_xz = time_command("xz -6 -T1 -c " + raw + " > " + xzf, repeats);
    double t_unxz = time_command("xz -d -T1 -c " + xzf + " > /dev/null", repeats);
    double t_gz = time_command("gzip -6 -c " + raw + " > " + gzf, repeats);
    double t_ungz = time_command("gzip -d -c " + gzf + " > /dev/null", repeats);
    size_t z_xz = file_size(xzf), z_gz = file_size(gzf);
    fs::remove_all(dir);

    auto row = [&](const char *what, double secs, size_t packed_bytes) {
        if (packed_bytes)
            std::printf("  %-22s %9.1f MB/s   size %5.1f%%\n", what, mbps(n, secs), 100.0 * double(packed_bytes) / double(n));
        else
            std::printf("  %-22s %9.1f MB/s\n", what, mbps(n, secs));
    };
    row("lz_pack_literals", t_lit, z_lit);
    row("lz_pack greedy", t_greedy, z_greedy);
    row("lz_pack lazy", t_lazy, z_lazy);
    row("lz_unpack", t_unpack, 0);
    row("crc32", t_crc, 0);
    row("scramble", t_scr, 0);
    row("xz -6", t_xz, z_xz);
    row("xz -d", t_unxz, 0);
    row("gzip -6", t_gz, z_gz);
    row("gzip -d", t_ungz, 0);
    std::printf("  ratios: lz_unpack / xz -d = %.2f   lz_pack lazy / xz -6 = %.2f   "
                "lz_pack_literals / gzip -6 = %.2f   lz_unpack / gzip -d = %.2f\n",
                t_unxz / t_unpack, t_xz / t_lazy, t_gz / t_lit, t_ungz / t_unpack);
    if (crc == 0x5EED) std::printf(" ");  // keeps the checksums live
}

bool ends_with(const fs::path &p, const std::string &s) {
    std::string f = p.filename().string();
    return f.size() >= s.size() && f.compare(f.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 8;
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    size_t want = std::max<size_t>(mib, 1) << 20;
    run_set("text (/usr/include)",
            collect("/usr/include", [](const fs::path &p) { return ends_with(p, ".h"); }, want), repeats);
    run_set("binaries (/usr/lib)",
            collect("/usr/lib", [](const fs::path &p) { return p.filename().string().find(".so") != std::string::npos; },
                    want),
            repeats);
    run_set("compressed (.gz under /usr/share/doc)",
            collect("/usr/share/doc", [](const fs::path &p) { return ends_with(p, ".gz"); }, want), repeats);
    return 0;
}
