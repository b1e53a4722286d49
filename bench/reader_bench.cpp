// SPDX-License-Identifier: BSD-2-Clause
// Speed and memory of the reader library, each figure beside its baseline
// measured in the same run.
//
//   reader_bench [--seq-mib 64] [--rand-mib 256] [--open-mib 1024] [--reads 20000]
//
//  1. Sequential orba_read of one large packed member against lz_unpack of
//     the same chunk payloads held in memory.
//  2. 4 KiB reads at random offsets of a large member: reads per second and
//     chunk fetches per read, beside the time of decoding one chunk.
//  3. Open time of an unsigned and a signed archive of --open-mib MiB
//     (stored members), beside one SHA-512 pass over the same bytes.
//  4. Memory after open and with the cache filled, counted through the
//     memory manager.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orbavfs/lz_unpack.h"
#include "orba/orbavfs.h"
#include "orba/orbawrite.h"
#include "shared/sha512.h"
#include "test_keys.h"

using Bytes = std::vector<uint8_t>;

namespace {

// steady_clock cannot jump when the wall time is adjusted, so a difference of two calls is a valid
// duration; a single value means nothing on its own.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Text-like data: words with varying spacing, compressible about 3:1.
Bytes make_data(size_t n, uint64_t seed) {
    // Sixteen entries, so the mask x & 15 below reaches each word and never runs past the table.
    // Adding or removing words means changing the mask too.
    static const char *words[] = {"archive ", "chunk ", "member ", "of ", "the ", "signed ", "reader\n",
                                  "directory ", "stream ", "packed ", "name ", "and ", "data ", "a ",
                                  "writer ", "is "};
    Bytes b;
    b.reserve(n);
    // The generator is a xorshift, which would stay at zero forever if it started there; the added
    // 1 keeps seed 0 usable. Equal seeds give equal bytes.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (b.size() < n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const char *w = words[x & 15];
        // The size check inside the loop cuts the last word short, so the result is exactly n
        // bytes long.
        for (const char *p = w; *p && b.size() < n; p++) b.push_back(uint8_t(*p));
        // Different bits of x decide the word, whether a digit follows (about one time in seven)
        // and which digit, so one step of the generator serves all three.
        if ((x >> 8) % 7 == 0 && b.size() < n) b.push_back(uint8_t('0' + (x >> 16) % 10));
    }
    return b;
}

// Writer output stream over a vector.
struct OutBuf {
    // Must stay the first member: ob() turns the pointer the writer hands back into an OutBuf
    // pointer by a plain cast.
    orbawr_ostream s;
    Bytes data;
    size_t pos = 0;
};
OutBuf *ob(orbawr_ostream *s) { return reinterpret_cast<OutBuf *>(s); }
// Positions are int32_t, which limits an archive in this buffer to less than 2 GiB.
int32_t ob_seek(orbawr_ostream *s, int32_t p) {
    ob(s)->pos = size_t(p);
    return 0;
}
int32_t ob_tell(orbawr_ostream *s) { return int32_t(ob(s)->pos); }
int32_t ob_read(orbawr_ostream *s, void *buf, int32_t n) {
    OutBuf *o = ob(s);
    // Reading at or past the end gives 0 and a read across it gives a short count, unlike ib_read,
    // which refuses such a read.
    if (o->pos >= o->data.size()) return 0;
    const size_t k = std::min(size_t(n), o->data.size() - o->pos);
    std::memcpy(buf, o->data.data() + o->pos, k);
    o->pos += k;
    return int32_t(k);
}
int32_t ob_write(orbawr_ostream *s, const void *buf, int32_t n) {
    OutBuf *o = ob(s);
    // Grows only when the write passes the end, so a write after seeking back overwrites in place.
    // With 120 bytes held, 50 bytes at position 100 resize the vector to 150.
    if (o->data.size() < o->pos + size_t(n)) o->data.resize(o->pos + size_t(n));
    std::memcpy(o->data.data() + o->pos, buf, size_t(n));
    o->pos += size_t(n);
    return 0;
}

// Reader input stream over a vector.
struct InBuf {
    orba_iostream s;
    // Borrowed, not copied: the vector has to outlive the archive handle that reads through this
    // stream.
    const Bytes *data;
    size_t pos = 0;
};
InBuf *ib(orba_iostream *s) { return reinterpret_cast<InBuf *>(s); }
int32_t ib_seek(orba_iostream *s, int32_t p) {
    ib(s)->pos = size_t(p);
    return 0;
}
int32_t ib_read(orba_iostream *s, void *buf, int32_t n) {
    InBuf *i = ib(s);
    // All or nothing: with 100 bytes of data, 20 bytes at position 90 return -1 and leave pos at
    // 90.
    if (i->pos + size_t(n) > i->data->size()) return -1;
    std::memcpy(buf, i->data->data() + i->pos, size_t(n));
    i->pos += size_t(n);
    return 0;
}

// Counting memory manager.
struct Counter {
    // First member for the same reason as in OutBuf: the callbacks cast the manager pointer back
    // to Counter.
    orba_memman mm;
    int64_t live = 0, peak = 0;
};
void *cm_alloc(orba_memman *m, uint32_t size) {
    auto *c = reinterpret_cast<Counter *>(m);
    // Sixteen extra bytes in front of the block remember its size, since cm_free gets only a
    // pointer. The caller's pointer is two 64-bit words further on. A request for 100 bytes
    // mallocs 116 but adds 100 to live, so the figures leave out the header.
    auto *p = static_cast<uint64_t *>(std::malloc(size + 16));
    if (!p) return nullptr;
    p[0] = size;
    c->live += size;
    c->peak = std::max(c->peak, c->live);
    return p + 2;
}
void cm_free(orba_memman *m, void *ptr) {
    if (!ptr) return;
    // Steps back over the header to the address malloc returned; freeing ptr itself would be
    // invalid.
    auto *p = static_cast<uint64_t *>(ptr) - 2;
    reinterpret_cast<Counter *>(m)->live -= int64_t(p[0]);
    std::free(p);
}

const uint8_t *const kKey = orbatest::kTestKey.data();

// One archive holding data as members of at most member_max bytes each.
Bytes write_archive(const Bytes &data, size_t member_max, int32_t level, bool sign) {
    OutBuf o{{ob_seek, ob_tell, ob_read, ob_write, nullptr}, {}, 0};
    o.data.reserve(data.size() + data.size() / 16 + (1 << 20));
    int32_t err = 0;
    // The writer is given the address of the local o.s, so o must stay where it is until
    // orbawr_write_directory has finished.
    orbawr_archive *wad = orbawr_new_archive(nullptr, &o.s, "bench", "reader", nullptr,
                                             sign ? 0 : ORBAWR_NEW_DONT_SIGN, kKey, nullptr, &err);
    if (!wad) {
        std::fprintf(stderr, "orbawr_new_archive: %d\n", err);
        std::exit(1);
    }
    size_t at = 0;
    for (int i = 0; at < data.size(); i++) {
        // The last member takes what is left. 1024 MiB in members of 64 MiB gives m0 to m15; a
        // member_max equal to the data size gives m0 alone.
        const size_t n = std::min(member_max, data.size() - at);
        const std::string name = "m" + std::to_string(i);
        const int32_t fd = orbawr_create_file(wad, level, name.c_str(), nullptr, 0);
        for (size_t k = 0; k < n; k += 1 << 20)
            orbawr_write(wad, fd, data.data() + at + k, int32_t(std::min<size_t>(1 << 20, n - k)));
        orbawr_register_file(wad, fd);
        at += n;
    }
    if (orbawr_write_directory(&wad) != 0) {
        std::fprintf(stderr, "orbawr_write_directory failed\n");
        std::exit(1);
    }
    // o.data is a member of a local, not a local itself, so without the move the return would copy
    // the whole archive.
    return std::move(o.data);
}

// Global because the hook's parameters carry no user pointer; random_reads resets it before
// counting.
uint64_t g_fetches = 0;
void count_fetch(orba_handle, orba_uint, orba_fidx, orba_fd, orba_uint) { g_fetches++; }

orba_handle open_mem(InBuf &in, const Bytes &bytes, uint32_t flags, orba_memman *mm) {
    in = InBuf{{ib_seek, ib_read, nullptr}, &bytes, 0};
    // The handle reads through in.s, so the caller owns in and must keep it, and bytes, alive and
    // unmoved until the archive is closed.
    orba_handle h = orba_open_archive(&in.s, flags, mm);
    if (!h) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    return h;
}

// Decoding baseline: the plain payloads of every chunk of member 0.
struct Payloads {
    std::vector<Bytes> packed;
    std::vector<uint32_t> sizes;
};
Payloads payloads(orba_handle h) {
    Payloads p;
    // Room for 64 KiB of chunk data plus the 4 leading bytes that are cut off below.
    Bytes rec(65540);
    const int32_t n = orba_get_file_chunk_count(h, 0);
    for (int32_t k = 0; k < n; k++) {
        orba_uint stored = 0, unpacked = 0;
        int32_t packed = 0;
        orba_get_file_chunk_size(h, 0, orba_uint(k), &stored, &unpacked, &packed);
        orba_read_raw_file_chunk(h, 0, orba_uint(k), rec.data());
        // Chunks kept unpacked never need lz_unpack, so they stay out of the baseline.
        if (!packed) continue;
        // The stored size counts the 4 leading bytes: a stored size of 30004 yields a payload of
        // 30000 bytes.
        p.packed.emplace_back(rec.begin() + 4, rec.begin() + stored);
        p.sizes.push_back(unpacked);
    }
    return p;
}

// out must hold the largest unpacked chunk; the callers pass 65536 bytes. Failed decoding ends the
// program, so a bad baseline is never reported.
double time_unpack(const Payloads &p, Bytes &out) {
    const double t0 = now_s();
    for (size_t i = 0; i < p.packed.size(); i++)
        if (orba::lz_unpack(p.packed[i].data(), int32_t(p.packed[i].size()), out.data(), int32_t(p.sizes[i])) != 1)
            std::exit(1);
    return now_s() - t0;
}

void sequential(size_t mib) {
    const Bytes data = make_data(mib << 20, 1);
    const Bytes arc = write_archive(data, data.size(), 1, false);
    InBuf in;
    orba_handle h = open_mem(in, arc, 0, nullptr);
    const Payloads p = payloads(h);
    Bytes out(65536), buf(1 << 20);
    double best_read = 1e9, best_unpack = 1e9;
    for (int run = 0; run < 3; run++) {
        // Baseline and reader alternate within each run, so a slow spell of the machine tends to
        // hit both. The minimum of three drops the disturbed runs.
        best_unpack = std::min(best_unpack, time_unpack(p, out));
        // A new descriptor for each run starts at the beginning of the member again.
        const orba_fd fd = orba_fopen(h, 0);
        const double t0 = now_s();
        while (orba_read(h, fd, buf.data(), int32_t(buf.size())) > 0) {
        }
        best_read = std::min(best_read, now_s() - t0);
        orba_fclose(h, fd);
    }
    std::printf("sequential: %zu MiB member, %zu packed chunks\n", mib, p.packed.size());
    std::printf("  lz_unpack of the chunks  %8.1f MiB/s\n", double(mib) / best_unpack);
    // Time over time: 1.25 means that reading took a quarter longer than decoding alone.
    std::printf("  orba_read, 1 MiB reads   %8.1f MiB/s   time ratio read/unpack %.3f\n",
                double(mib) / best_read, best_read / best_unpack);
    orba_close_archive(&h);
}

void random_reads(size_t mib, int reads) {
    const Bytes data = make_data(mib << 20, 2);
    const Bytes arc = write_archive(data, data.size(), 1, false);
    InBuf in;
    orba_handle h = open_mem(in, arc, 0, nullptr);
    const Payloads p = payloads(h);
    Bytes out(65536), buf(4096);
    const double perChunk = time_unpack(p, out) / double(p.packed.size());
    const orba_fd fd = orba_fopen(h, 0);
    // Installed only after payloads() has read the chunks, so that its raw reads cannot enter the
    // count.
    orba_debug_read_chunk = count_fetch;
    g_fetches = 0;
    uint64_t x = 12345;
    const double t0 = now_s();
    for (int i = 0; i < reads; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of this kind of generator repeat quickly, hence the shift. The modulus
        // keeps the whole read inside the member: for 256 MiB the highest position is 268431359,
        // and 4096 bytes from there still fit. A short read is therefore an error.
        const int32_t pos = int32_t((x >> 16) % (data.size() - 4096));
        orba_seek(h, fd, pos);
        if (orba_read(h, fd, buf.data(), 4096) != 4096) std::exit(1);
    }
    const double t = now_s() - t0;
    // The hook is a global pointer, so it is cleared before later benchmarks open their archives.
    orba_debug_read_chunk = nullptr;
    std::printf("random 4 KiB reads: %zu MiB member, %d reads\n", mib, reads);
    // With 64 KiB chunks, 4095 of 65536 start positions cross into a second chunk, so about 1.06
    // chunks are touched per read; cache hits lower the fetches.
    std::printf("  %.0f reads/s, %.3f chunk fetches per read\n", reads / t, double(g_fetches) / reads);
    std::printf("  time per read / lz_unpack of one chunk: %.3f (one chunk %.1f us)\n",
                t / reads / perChunk, perChunk * 1e6);
    orba_close_archive(&h);
}

void open_and_memory(size_t mib) {
    const Bytes data = make_data(mib << 20, 3);
    for (bool sign : {false, true}) {
        const Bytes arc = write_archive(data, 64 << 20, -1, sign);
        double best = 1e9;
        for (int run = 0; run < 3; run++) {
            InBuf in;
            const double t0 = now_s();
            orba_handle h = open_mem(in, arc, 0, nullptr);
            best = std::min(best, now_s() - t0);
            orba_close_archive(&h);
        }
        uint8_t digest[64];
        const double t0 = now_s();
        // A single pass, not the best of three, over all but the first 100 bytes of the archive.
        orba_sha512(arc.data() + 100, arc.size() - 100, digest);
        const double sha = now_s() - t0;
        std::printf("open, %s archive of %zu MiB: %.3f ms; SHA-512 of its bytes %.1f ms; ratio %.3f\n",
                    sign ? "signed" : "unsigned", arc.size() >> 20, best * 1e3, sha * 1e3, best / sha);
        // Memory is measured for the unsigned archive only.
        if (sign) continue;

        Counter c{{cm_alloc, cm_free}};
        InBuf in;
        orba_handle h = open_mem(in, arc, 0, &c.mm);
        // Taken before orba_fopen, so the difference printed below covers whatever the descriptor
        // and the reads allocate.
        const int64_t afterOpen = c.live;
        const orba_fd fd = orba_fopen(h, 0);
        Bytes buf(4096);
        // Eight positions 64 KiB apart, 0 to 458752, so no two reads share a 64 KiB stretch and
        // there are twice as many as the four buffers.
        for (int32_t pos = 0; pos < 8 * 65536; pos += 65536) {
            orba_seek(h, fd, pos);
            orba_read(h, fd, buf.data(), 4096);
        }
        std::printf("memory after open: %lld bytes (%u members); with 4 cache buffers filled: +%lld bytes\n",
                    (long long)afterOpen, orba_get_archive_file_count(h), (long long)(c.live - afterOpen));
        // Must come before c leaves scope, because the archive's memory is released through c.mm.
        orba_close_archive(&h);
    }
}

}  // namespace

int main(int argc, char **argv) {
    size_t seqMib = 64, randMib = 256, openMib = 1024;
    int reads = 20000;
    // Arguments are taken in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const long v = std::atol(argv[i + 1]);
        if (a == "--seq-mib") seqMib = size_t(v);
        else if (a == "--rand-mib") randMib = size_t(v);
        else if (a == "--open-mib") openMib = size_t(v);
        else if (a == "--reads") reads = int(v);
    }
    // Each benchmark releases its data and archives on return, so their memory needs do not add
    // up.
    sequential(seqMib);
    random_reads(randMib, reads);
    open_and_memory(openMib);
    return 0;
}
