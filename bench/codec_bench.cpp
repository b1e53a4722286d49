// SPDX-License-Identifier: BSD-2-Clause
// Throughput of the codec on 64 KiB chunks of real files: the current coders
// against the frozen reference copy of the ones they replaced (orba_ref) in
// the same run, with every output checked identical, cycles per coded binary
// decision, and xz and gzip on the same bytes.
//
// Usage: codec_bench [MiB per set, default 8] [repeats, default 3] [corpus]
// corpus: a folder with text/, binary/ and mixed/ below it (each set is the
// first files of one, in path order); without it the sets come from
// /usr/include (*.h), /usr/lib (*.so*) and /usr/share/doc (*.gz).
// Each figure is the best of the repeats; old and new alternate in each.
// Cycles are time-stamp counter ticks (x86-64), calibrated against the
// clock; elsewhere they are nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "bench_files.h"
#include "orbavfs/lz_unpack.h"
#include "orbawrite/lz_pack.h"
#include "ref_arith.h"
#include "ref_codec.h"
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

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return uint64_t(now() * 1e9);
#endif
}

// Ticks per second, measured over a fifth of a second.
double tick_rate() {
    const double t0 = now();
    const uint64_t c0 = ticks();
    while (now() - t0 < 0.2) {
    }
    return double(ticks() - c0) / (now() - t0);
}

double seconds_of(const std::function<void()> &fn) {
    const double t0 = now();
    fn();
    return now() - t0;
}

double mbps(size_t bytes, double secs) { return double(bytes) / secs / 1e6; }

// Runs a shell command (compressing or decompressing between temp files).
double time_command(const std::string &cmd, int repeats) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++)
        best = std::min(best, seconds_of([&] {
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
                std::exit(1);
            }
        }));
    return best;
}

// Binary decisions a stream codes: per token its flag, per number 9 bits or
// 17 with a high byte, per literal 8. Found by walking the token stream.
uint64_t coded_bits(const Bytes &stream, size_t outsize) {
    orba_ref::arith_decoder d(stream.data(), int32_t(stream.size()));
    orba_ref::model_set ms;
    orba_ref::model_reset(ms);
    uint64_t bits = 0;
    size_t pos = 0;
    auto number = [&](orba_ref::number_model &m) {
        unsigned v = d.decode_number(m);
        bits += v >= 256 ? 17 : 9;
        return v;
    };
    while (pos < outsize && !d.overrun()) {
        bits++;
        if (d.decode(ms.token[ms.token_sel])) {
            uint32_t count = number(ms.run) + 1;
            for (uint32_t i = 0; i < count; i++) {
                unsigned b = d.decode_byte(ms.literal, ms.literal_sel);
                ms.literal_sel = b >> 7;
            }
            bits += 8ull * count;
            pos += count;
            ms.token_sel = 1;
        } else {
            pos += number(ms.length) + 3;
            number(ms.distance);
            ms.token_sel = 0;
        }
    }
    return bits;
}

// One coder's old and new side on every chunk of a set.
struct Side {
    double secs = 1e30;
    size_t packed = 0;
};

struct Pair {
    Side old_side, new_side;
    bool same = true;
    uint64_t bits = 0;
};

void print_pair(const char *what, const Pair &p, size_t n, double rate) {
    auto cpb = [&](double secs) { return p.bits ? secs * rate / double(p.bits) : 0.0; };
    std::printf("  %-18s old %7.1f MB/s  new %7.1f MB/s  new/old %.3f   cycles/bit %5.2f -> %5.2f", what,
                mbps(n, p.old_side.secs), mbps(n, p.new_side.secs), p.old_side.secs / p.new_side.secs,
                cpb(p.old_side.secs), cpb(p.new_side.secs));
    if (p.new_side.packed) std::printf("  size %5.1f%%", 100.0 * double(p.new_side.packed) / double(n));
    std::printf("%s\n", p.same ? "" : "   !! OUTPUT DIFFERS");
}

void run_set(const char *name, const Bytes &data, int repeats, double rate) {
    const size_t n = data.size(), chunks = n / kChunk;
    std::printf("\n== %s: %zu chunks of 64 KiB (%.1f MiB)\n", name, chunks, double(n) / 1048576);
    if (!chunks) return;

    // The writer's limit: a chunk that does not fit is stored, and the
    // coders give up as they do in the writer.
    const int32_t limit = 65535;
    std::vector<Bytes> packed_old(chunks, Bytes(size_t(limit))), packed_new(packed_old);
    std::vector<int32_t> sizes_old(chunks), sizes_new(chunks);
    // coder: 0 / 1 lz_pack with that lazy flag, 2 lz_pack_literals.
    auto pack_all = [&](int coder, bool ref) {
        auto &out = ref ? packed_old : packed_new;
        auto &sizes = ref ? sizes_old : sizes_new;
        for (size_t c = 0; c < chunks; c++) {
            const uint8_t *in = data.data() + c * kChunk;
            const int32_t k = int32_t(kChunk);
            if (ref)
                sizes[c] = coder == 2 ? orba_ref::lz_pack_literals(in, k, out[c].data(), limit)
                                      : orba_ref::lz_pack(nullptr, in, k, out[c].data(), limit, coder);
            else
                sizes[c] = coder == 2 ? orba::lz_pack_literals(in, k, out[c].data(), limit)
                                      : orba::lz_pack(nullptr, in, k, out[c].data(), limit, coder);
        }
    };
    auto packed_total = [&](const std::vector<int32_t> &sizes) {
        size_t t = 0;
        for (int32_t s : sizes) t += s > 0 ? size_t(s) : kChunk;
        return t;
    };
    auto same_packed = [&] {
        for (size_t c = 0; c < chunks; c++)
            if (sizes_old[c] != sizes_new[c] ||
                (sizes_old[c] > 0 && memcmp(packed_old[c].data(), packed_new[c].data(), size_t(sizes_old[c])) != 0))
                return false;
        return true;
    };
    auto bits_of = [&] {
        uint64_t b = 0;
        for (size_t c = 0; c < chunks; c++)
            if (sizes_new[c] > 0)
                b += coded_bits(Bytes(packed_new[c].begin(), packed_new[c].begin() + sizes_new[c]), kChunk);
        return b;
    };

    const char *coder_names[3] = {"lz_pack greedy", "lz_pack lazy", "lz_pack_literals"};
    Pair pack_pairs[3];
    std::vector<Bytes> streams;  // lazy streams, for the decoders
    std::vector<int32_t> stream_sizes;
    for (int coder : {2, 0, 1}) {
        Pair &p = pack_pairs[coder];
        for (int r = 0; r < repeats; r++) {
            p.old_side.secs = std::min(p.old_side.secs, seconds_of([&] { pack_all(coder, true); }));
            p.new_side.secs = std::min(p.new_side.secs, seconds_of([&] { pack_all(coder, false); }));
            p.same &= same_packed();
        }
        p.new_side.packed = packed_total(sizes_new);
        p.bits = bits_of();
        if (coder == 1) {
            streams = packed_new;
            stream_sizes = sizes_new;
        }
    }

    // Decoders on the lazy streams (chunks that did not fit are left out, as
    // the writer stores them).
    Pair unpack;
    Bytes out_old(kChunk), out_new(kChunk);
    size_t unpacked = 0;
    for (size_t c = 0; c < chunks; c++)
        if (stream_sizes[c] > 0) unpacked += kChunk;
    unpack.bits = pack_pairs[1].bits;
    for (int r = 0; r < repeats; r++) {
        bool ok_old = true, ok_new = true;
        unpack.old_side.secs = std::min(unpack.old_side.secs, seconds_of([&] {
            for (size_t c = 0; c < chunks; c++)
                if (stream_sizes[c] > 0)
                    ok_old &= orba_ref::lz_unpack(streams[c].data(), stream_sizes[c], out_old.data(), int32_t(kChunk)) == 1;
        }));
        unpack.new_side.secs = std::min(unpack.new_side.secs, seconds_of([&] {
            for (size_t c = 0; c < chunks; c++)
                if (stream_sizes[c] > 0)
                    ok_new &= orba::lz_unpack(streams[c].data(), stream_sizes[c], out_new.data(), int32_t(kChunk)) == 1;
        }));
        unpack.same &= ok_old && ok_new && out_old == out_new;
    }

    uint32_t crc = 0;
    double t_crc = 1e30, t_scr = 1e30;
    Bytes scratch(data);
    for (int r = 0; r < repeats; r++) {
        t_crc = std::min(t_crc, seconds_of([&] {
            for (size_t c = 0; c < chunks; c++)
                crc ^= orba_crc32_part(orba_crc32_init(), data.data() + c * kChunk, uint32_t(kChunk));
        }));
        t_scr = std::min(t_scr, seconds_of([&] {
            for (size_t c = 0; c < chunks; c++)
                orba_scramble(0x1234567u + uint32_t(c), 0x9abcdefu, scratch.data() + c * kChunk, uint32_t(kChunk));
        }));
    }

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
    size_t z_xz = fs::file_size(xzf), z_gz = fs::file_size(gzf);
    fs::remove_all(dir);

    for (int coder : {2, 0, 1}) print_pair(coder_names[coder], pack_pairs[coder], n, rate);
    print_pair("lz_unpack (lazy)", unpack, unpacked, rate);
    auto row = [&](const char *what, double secs, size_t packed_bytes) {
        std::printf("  %-18s %7.1f MB/s", what, mbps(n, secs));
        if (packed_bytes) std::printf("  size %5.1f%%", 100.0 * double(packed_bytes) / double(n));
        std::printf("\n");
    };
    row("crc32", t_crc, 0);
    row("scramble", t_scr, 0);
    row("xz -6", t_xz, z_xz);
    row("xz -d", t_unxz, 0);
    row("gzip -6", t_gz, z_gz);
    row("gzip -d", t_ungz, 0);
    const double t_unpack = unpack.new_side.secs * double(n) / double(std::max<size_t>(unpacked, 1));
    std::printf("  new against peers: lz_unpack / xz -d = %.2f   lz_pack lazy / xz -6 = %.2f   "
                "lz_pack_literals / gzip -6 = %.2f   lz_pack greedy / gzip -6 = %.2f\n",
                t_unxz / t_unpack, t_xz / pack_pairs[1].new_side.secs, t_gz / pack_pairs[2].new_side.secs,
                t_gz / pack_pairs[0].new_side.secs);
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
    const double rate = tick_rate();
    std::printf("tick rate %.3f GHz\n", rate / 1e9);
    if (argc > 3) {
        for (const char *sub : {"text", "binary", "mixed"}) {
            const std::string root = std::string(argv[3]) + "/" + sub;
            run_set(sub, collect(root, [](const fs::path &) { return true; }, want), repeats, rate);
        }
        return 0;
    }
    run_set("text (/usr/include)",
            collect("/usr/include", [](const fs::path &p) { return ends_with(p, ".h"); }, want), repeats, rate);
    run_set("binaries (/usr/lib)",
            collect("/usr/lib", [](const fs::path &p) { return p.filename().string().find(".so") != std::string::npos; },
                    want),
            repeats, rate);
    run_set("compressed (.gz under /usr/share/doc)",
            collect("/usr/share/doc", [](const fs::path &p) { return ends_with(p, ".gz"); }, want), repeats, rate);
    return 0;
}
