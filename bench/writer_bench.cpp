// SPDX-License-Identifier: BSD-2-Clause
// Cost of packing a member through the writer against calling the coders
// on the same 64 KiB chunks directly, at each level, on real files; and the
// writer's peak memory for members of different sizes.
//
// Usage: writer_bench [MiB per set, default 8] [repeats, default 5]
// Sets: text (/usr/include), binaries (/usr/lib). Each figure is the best of
// the repeats; the two sides alternate within each repeat.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "orbawrite/lz_pack.h"
#include "orba/orbawrite.h"
#include "shared/crc32.h"
#include "test_keys.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kChunk = 65536;
constexpr size_t kBlock = 4096;  // the caller's write size, as arcmake uses


// A stream that keeps only the position: the cost of the writer itself.
struct NullStream {
    orbawr_ostream s;
    int64_t pos = 0;
};
int32_t ns_seek(orbawr_ostream *s, int32_t p) {
    reinterpret_cast<NullStream *>(s)->pos = p;
    return 0;
}
int32_t ns_tell(orbawr_ostream *s) { return int32_t(reinterpret_cast<NullStream *>(s)->pos); }
int32_t ns_write(orbawr_ostream *s, const void *, int32_t n) {
    reinterpret_cast<NullStream *>(s)->pos += n;
    return 0;
}

// Heap with a byte count, for the peak figure.
struct PeakMemman {
    orbawr_memman mm;
    int64_t live = 0, peak = 0;
};
void *pm_alloc(orbawr_memman *m, uint32_t n) {
    auto *pm = reinterpret_cast<PeakMemman *>(m);
    auto *p = static_cast<uint64_t *>(std::malloc(n + 16));
    if (!p) return nullptr;
    p[0] = n;
    pm->live += n;
    pm->peak = std::max(pm->peak, pm->live);
    return p + 2;
}
void pm_free(orbawr_memman *m, void *ptr) {
    if (!ptr) return;
    auto *p = static_cast<uint64_t *>(ptr) - 2;
    reinterpret_cast<PeakMemman *>(m)->live -= int64_t(p[0]);
    std::free(p);
}

const uint8_t *const kKey = orbatest::kTestKey.data();

// One member through the writer; returns the packed size.
uint64_t through_writer(const Bytes &data, int level, orbawr_memman *mm = nullptr) {
    NullStream ns{{ns_seek, ns_tell, nullptr, ns_write, nullptr}};
    orbawr_archive *wad = orbawr_new_archive(mm, &ns.s, nullptr, nullptr, nullptr,
                                             ORBAWR_NEW_DONT_SIGN, kKey, nullptr, nullptr);
    if (!wad) std::abort();
    const int32_t fd = orbawr_create_file(wad, level, "member", nullptr, 0);
    for (size_t at = 0; at < data.size(); at += kBlock)
        if (orbawr_write(wad, fd, data.data() + at, int32_t(std::min(kBlock, data.size() - at))))
            std::abort();
    if (orbawr_flush_file(wad, fd)) std::abort();
    const uint64_t packed = orbawr_get_file_packed_size(wad, fd);
    orbawr_register_file(wad, fd);
    orbawr_free_archive(&wad);
    return packed;
}

// The same chunks through the coders alone, chosen as the level chooses.
uint64_t codec_only(const Bytes &data, int level) {
    static uint8_t out[2][kChunk + 4];
    uint64_t total = 0;
    for (size_t at = 0; at < data.size(); at += kChunk) {
        const int32_t n = int32_t(std::min(kChunk, data.size() - at));
        const uint8_t *d = data.data() + at;
        int32_t p = 0;
        if (level == 0) {
            p = orba::lz_pack_literals(d, n, out[0], 65535);
        } else if (level > 0) {
            p = orba::lz_pack(nullptr, d, n, out[0], 65535, level >= 2);
            if (level >= 3) {
                const int32_t q = orba::lz_pack_literals(d, n, out[1], p >= 2 ? p - 1 : 65535);
                if (q > 0 && (p <= 0 || q < p)) p = q;
            }
        }
        total += (p > 0 && p <= n) ? uint64_t(p) : uint64_t(n);
    }
    return total;
}

double seconds(const std::function<void()> &fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 8;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const struct {
        const char *name;
        Bytes data;
    } sets[] = {
        {"text /usr/include",
         orbabench::collect_files("/usr/include", [](const fs::path &p) { return p.extension() == ".h"; },
                 mib << 20)},
        {"binary /usr/lib",
         orbabench::collect_files("/usr/lib", [](const fs::path &p) { return p.extension() == ".so" ||
                                                         p.extension() == ".a"; },
                 mib << 20)},
    };
    std::printf("writer vs. coders on the same chunks (best of %d)\n", repeats);
    std::printf("%-18s %5s %10s %10s %10s %8s\n", "set", "level", "MiB", "coder s", "writer s",
                "ratio");
    for (const auto &set : sets) {
        if (set.data.empty()) continue;
        for (int level : {0, 1, 2, 3}) {
            double best_codec = 1e30, best_writer = 1e30;
            uint64_t pc = 0, pw = 0;
            for (int r = 0; r < repeats; r++) {
                best_codec = std::min(best_codec, seconds([&] { pc = codec_only(set.data, level); }));
                best_writer =
                    std::min(best_writer, seconds([&] { pw = through_writer(set.data, level); }));
            }
            if (pc != pw) std::printf("  packed sizes differ: %llu vs %llu\n",
                                      (unsigned long long)pc, (unsigned long long)pw);
            std::printf("%-18s %5d %10.2f %10.4f %10.4f %8.3f\n", set.name, level,
                        double(set.data.size()) / (1 << 20), best_codec, best_writer,
                        best_writer / best_codec);
        }
    }

    std::printf("\npeak memory of one member through the writer (level 3)\n");
    const Bytes &text = sets[0].data;
    for (size_t size : {size_t(1) << 20, size_t(4) << 20, text.size()}) {
        if (size > text.size()) continue;
        PeakMemman pm{{pm_alloc, pm_free}};
        through_writer(Bytes(text.begin(), text.begin() + long(size)), 3, &pm.mm);
        std::printf("member %8.2f MiB: peak %8.1f KiB\n", double(size) / (1 << 20),
                    double(pm.peak) / 1024);
    }
    return 0;
}
