// SPDX-License-Identifier: BSD-2-Clause
// Writes the seed corpora of the fuzz targets, each under <dir>/<target>/:
// small archives made by the writer library and the test archive builder,
// streams made by the coders, and the name and mask cases the rules name.
//
//   fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive_builder.h"
#include "crc32.h"
#include "fuzz_support.h"
#include "lz_pack.h"
#include "orba/orbawrite.h"
#include "test_support.h"

using namespace orbafuzz;
namespace fs = std::filesystem;

namespace {

// main sets this before the first seed is made, because save builds each path from it.
fs::path g_root;

// Creates the target's directory when needed and replaces a seed of the same name. A failed open,
// a short write or a failed close ends the program with status 1, so a truncated seed does not go
// unnoticed.
void save(const char *target, const std::string &name, const Bytes &b) {
    fs::path dir = g_root / target;
    fs::create_directories(dir);
    FILE *f = std::fopen((dir / name).c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::perror((dir / name).c_str());
        std::exit(1);
    }
}

// The first argument is taken by value, so the caller's bytes stay as they were and calls can be
// nested.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }

// --- archives from the writer --------------------------------------------

struct WriterCase {
    // Also the seed's file name, so it must be unique among the cases.
    const char *name;
    bool sign, fat, comment, empty_member;
};

// Takes the writer through one full run: create, write and register each member, then write the
// directory. The archive bytes collect in os, and a failure at any step stops the program through
// fail.
Bytes write_archive(const WriterCase &c) {
    orbatest::MemOStream os;
    const orbatest::Key32 key = orbatest::kTestKey;
    int32_t err = 0;
    // The key is passed in either case; the flag alone decides whether the archive is signed.
    orbawr_archive *wad = orbawr_new_archive(
        nullptr, os.os(), "author", "title",
        c.comment ? "A comment that is long enough to be worth packing, packing, packing." : nullptr,
        c.sign ? 0 : ORBAWR_NEW_DONT_SIGN, key.data(), nullptr, &err);
    if (!wad) fail("seed archive: creation");
    if (c.fat) orbawr_force_fat(wad);
    const Bytes text = orbatest::text_bytes(300, 1);
    const Bytes noise = orbatest::random_bytes(120, 2);
    int32_t fd = orbawr_create_file(wad, 2, "docs/readme.txt", "Group", 1700000000);
    if (fd < 0 || orbawr_write(wad, fd, text.data(), int32_t(text.size())) != 0 ||
        orbawr_register_file(wad, fd) != 0)
        fail("seed archive: first member");
    fd = orbawr_create_file(wad, -1, "bin/noise.bin", nullptr, 1700000001);
    if (fd < 0 || orbawr_write(wad, fd, noise.data(), int32_t(noise.size())) != 0 ||
        orbawr_register_file(wad, fd) != 0)
        fail("seed archive: second member");
    // This member is registered without a single write, which gives the corpus a file of length
    // zero.
    if (c.empty_member) {
        fd = orbawr_create_file(wad, 1, "empty", nullptr, 0);
        if (fd < 0 || orbawr_register_file(wad, fd) != 0) fail("seed archive: empty member");
    }
    if (orbawr_write_directory(&wad) != 0) fail("seed archive: finish");
    return os.data;
}

void open_read_seeds() {
    const WriterCase cases[] = {
        {"unsigned", false, false, true, false},
        {"signed", true, false, true, false},
        {"fat-empty", false, true, false, true},
    };
    for (const WriterCase &c : cases) {
        const Bytes a = write_archive(c);
        save("open_read_fuzz", c.name, cat({0, 4, 0x10, 0}, a));
        save("open_read_fuzz", std::string(c.name) + "-nocheck", cat({3, 0, 0, 1}, a));
        // At offset 0, and at 5 behind filler with a required signer.
        save("open_memory_fuzz", c.name, cat({0, 0, 0, 0}, a));
        save("open_memory_fuzz", std::string(c.name) + "-at5",
             cat(cat({0, 5, 0, 0}, Bytes(5, 0x5A)), a));
    }
}

// --- directories from the test archive builder ------------------------------

// Options, cache, read lengths, the comment, the directory, then the record
// payloads in order, cut off after limit bytes: the target cycles through them.
Bytes dir_seed(uint8_t opt, const orbatest::ArchivePlan &a, size_t limit) {
    // The comment's length is kept in one byte, so the comment must not exceed 255 bytes.
    Bytes b = {opt, 2, 3, uint8_t(a.comment.size())};
    b = cat(b, str(a.comment));
    const Bytes dir = a.dir.encode();
    // The directory's size takes two bytes, low byte first, which limits it to 65535 bytes; 300
    // would become 0x2C, 0x01.
    b.push_back(uint8_t(dir.size()));
    b.push_back(uint8_t(dir.size() >> 8));
    b = cat(b, dir);
    Bytes pool;
    // A record without a payload of its own adds its plain data instead.
    for (const orbatest::BuildChunk &c : a.records) pool = cat(pool, c.payload.empty() ? c.data : c.payload);
    if (pool.size() > limit) pool.resize(limit);
    return cat(b, pool);
}

void dir_seeds() {
    using orbatest::Member;
    orbatest::MemberOptions packed;
    packed.comment = "seed";
    auto small = orbatest::make_archive({Member("a.txt", orbatest::text_bytes(400, 3), "G"),
                                         Member("sub/b.txt", orbatest::text_bytes(200, 4)),
                                         Member("sub/empty", {}, "G")},
                                        packed);
    save("dir_fuzz", "packed", dir_seed(0, small, 4096));
    save("dir_fuzz", "packed-signed", dir_seed(4, small, 4096));

    // Stored members of two and three chunks: their bytes come from the pool.
    orbatest::MemberOptions stored;
    stored.pack = false;
    // With chunks of 65536 bytes, 65537 leaves one byte for a second chunk, and 140000 fills two
    // and leaves 8928 for a third.
    auto big = orbatest::make_archive({Member("one", orbatest::random_bytes(65537, 5)),
                                       Member("two", orbatest::random_bytes(140000, 6))},
                                      stored);
    // The two members hold 205537 bytes together; cutting the pool to 512 keeps the seed small.
    save("dir_fuzz", "stored-chunks", dir_seed(0x08, big, 512));

    // A FAT whose members' chunks interleave by index.
    orbatest::MemberOptions fat = stored;
    fat.fat = true;
    // Member x gets chunks 0 and 2, y gets 1 and 3. Both sizes, 70000 and 65600, lie just above
    // one chunk, so each member needs exactly the two indices listed.
    fat.chunk_indices = {{0, 2}, {1, 3}};
    auto inter = orbatest::make_archive({Member("x", orbatest::random_bytes(70000, 7)),
                                         Member("y", orbatest::random_bytes(65600, 8))},
                                        fat);
    save("dir_fuzz", "fat-interleaved", dir_seed(1 /* FAT */, inter, 512));
}

// --- writer call sequences ------------------------------------------------

void writer_seeds() {
    // Options (bit 0 sign, 1 FAT, 4 comment), fault kind, fault position, then
    // operations: 0 create, 1 create raw, 2 write, 4 flush, 5 register,
    // 6 raw chunk, 7 query.
    save("writer_fuzz", "two-members",
         {0x10, 0, 0,
          0, 1, 0x62,                    // create "dir/b.txt", level 1, group Music
          2, 0, 0x01, 0x88, 0x13, 7,     // write 5000 bytes of text
          7, 0,                          // query
          5, 0,                          // register
          0, 0, 0x20,                    // create "a", stored
          2, 0, 0x82, 0x00, 0x40, 3,     // write 65536 random bytes
          2, 0, 0x00, 0x10, 0x00, 9});   // and 16 more
    // Sizes are stored low byte first: 0xE8, 0x03 is 1000. There is no write operation here, since
    // the raw member's data arrives as a record.
    save("writer_fuzz", "signed-raw",
         {0x01, 0, 0,
          1, 3, 0x08, 0xE8, 0x03, 5,     // raw member "/abs/c" of 1000 text bytes
          6, 0, 0x01,                    // its record, packed
          5, 0});
    // Writes go to members 0, 1 and 0 again, so the last 16 bytes open a second chunk for member 0
    // after member 1 has filled its first. No register operation follows.
    save("writer_fuzz", "fat-interleaved",
         {0x02, 0, 0,
          0, 20, 0x60, 0, 22, 0x80,
          2, 0, 0x82, 0x00, 0x40, 1,
          2, 1, 0x82, 0x00, 0x40, 2,
          2, 0, 0x01, 0x10, 0x00, 3});
    // This seed and the next share one create and one write of 5000 bytes; they differ in the
    // options and the two fault bytes.
    save("writer_fuzz", "alloc-fault", {0x10, 0x60, 6, 0, 1, 0x62, 2, 0, 0x01, 0x88, 0x13, 7});
    save("writer_fuzz", "write-fault", {0x01, 0x80, 9, 0, 1, 0x62, 2, 0, 0x01, 0x88, 0x13, 7});
}

// --- codec ----------------------------------------------------------------

Bytes packed(const Bytes &in, int lazy) {
    // Room for output larger than the input: 300 bytes of noise get a buffer of 664.
    Bytes out(in.size() * 2 + 64);
    // A negative lazy selects the literals coder; 0 and 1 go to lz_pack as greedy and lazy.
    int32_t n = lazy < 0 ? orba::lz_pack_literals(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()))
                         : orba::lz_pack(nullptr, in.data(), int32_t(in.size()), out.data(),
                                   int32_t(out.size()), lazy);
    if (n <= 0) fail("seed stream");
    // Drops the unused tail, so that callers append the stream alone.
    out.resize(size_t(n));
    return out;
}

void codec_seeds() {
    const Bytes text = orbatest::text_bytes(2000, 9);
    const Bytes noise = orbatest::random_bytes(300, 10);
    const Bytes zeros(3000, 0);
    // With mode 0 the target reads a 16-bit value and adds 1, so n - 1 is stored: 2000 becomes
    // 1999, or 0xCF, 0x07. n must lie in 1..65536.
    auto size_prefix = [](size_t n) { return Bytes{0, uint8_t(n - 1), uint8_t((n - 1) >> 8)}; };
    save("lz_unpack_fuzz", "text-lazy", cat(size_prefix(text.size()), packed(text, 1)));
    save("lz_unpack_fuzz", "noise-literals", cat(size_prefix(noise.size()), packed(noise, -1)));
    save("lz_unpack_fuzz", "zeros-greedy", cat(size_prefix(zeros.size()), packed(zeros, 0)));
    // This stream and the next are fixed bytes rather than coder output, so they stay the same
    // when the coders change.
    save("lz_unpack_fuzz", "one-byte", cat(size_prefix(1), {0x7F, 0xE7, 0xBF, 0xFF, 0xFF, 0xFF}));
    save("lz_unpack_fuzz", "three-copies",
         cat(size_prefix(87), {0x7D, 0x65, 0xE5, 0xE4, 0x18, 0x37, 0x66, 0xB4, 0x6D, 0x0D, 0xFE,
                               0x1D, 0x39, 0x77, 0xCF, 0x04, 0x11, 0xEB, 0x7C, 0x0B}));

    // Chunk records in plain form: mode, key, chunk index, unpacked size - 1.
    auto record = [](uint8_t mode, const Bytes &data, const Bytes &payload) {
        Bytes b = {mode, 0x78, 0x56, 0x34, 0x12, 3, 0, 0, 0, uint8_t(data.size() - 1),
                   uint8_t((data.size() - 1) >> 8)};
        // The checksum is taken over the unpacked data even when the payload is packed.
        const uint32_t crc = orba_crc32(data.data(), uint32_t(data.size()));
        b.insert(b.end(), {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)});
        return cat(b, payload);
    };
    save("chunk_record_fuzz", "packed-text", record(3, text, packed(text, 1)));
    save("chunk_record_fuzz", "packed-zeros", record(3, zeros, packed(zeros, 0)));
    save("chunk_record_fuzz", "stored-noise", record(2, noise, noise));

    // The first byte is the mode, whose remainder by 3 picks greedy, lazy or literals. The next
    // two give the tight limit, which is ignored unless bit 2 of the mode is set.
    save("lz_roundtrip_fuzz", "text-greedy", cat({0, 0, 0}, text));
    save("lz_roundtrip_fuzz", "text-lazy", cat({1, 0, 0}, text));
    save("lz_roundtrip_fuzz", "noise-literals", cat({2, 0, 0}, noise));
    // Mode 5 means literals (5 % 3 = 2) with bit 2 set, so the limit is 40 % 508 + 1 = 41 bytes
    // for 500 zeros.
    save("lz_roundtrip_fuzz", "zeros-tight", cat({5, 40, 0}, Bytes(zeros.begin(), zeros.begin() + 500)));
}

// --- names and masks ------------------------------------------------------

void name_seeds() {
    // The split literals matter: e and E are hex digits, so without the break they would become
    // part of the escape before them.
    const char *pairs[][2] = {
        {"/abc/de/../fghij/../myfile", "abc/MyFile"},
        {"abc/de/../fghij/../myfile///./", "a\\b"},
        {"*.txt", "a/b/c.txt"},
        {"a/*/c", "a/B/c"},
        {"[^a-c]x", "dx"},
        {"abc/", "abc/x/y"},
        {"Stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E"},
        {"a\\*", "a*"},
        {"\xC3\x84*", "\xC3\xA4\xC3\xA4.txt"},
    };
    // Numbers the seeds and picks the mask. For 0, 3 and 6 the second byte is 0x07, which sets the
    // bits of 0x700 that names_fuzz requires before it calls check_writer_name.
    int i = 0;
    for (auto &p : pairs) {
        // Mask (every third seed also goes through the writer), the two
        // texts, a key text and 32 key bytes.
        Bytes b = {0xA5, uint8_t(i % 3 ? 0x00 : 0x07), 0xFF, 0x01};
        b = cat(b, str(p[0]));
        // The zero ends the text for Input::cstr, so the texts themselves must not contain one.
        b.push_back(0);
        b = cat(b, str(p[1]));
        b.push_back(0);
        const Bytes key = orbatest::random_bytes(32, 20 + i);
        // Holds 45 characters and the terminator. The target reads at most 64, so it also consumes
        // the zero and finds the key bytes right after it.
        char text[46];
        orbawr_z85_encode_key(key.data(), text);
        b = cat(b, str(text));
        b.push_back(0);
        b = cat(b, key);
        save("names_fuzz", "pair" + std::to_string(i++), b);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
        return 1;
    }
    g_root = argv[1];
    open_read_seeds();
    dir_seeds();
    writer_seeds();
    codec_seeds();
    name_seeds();
    // Reached only when all seeds were written, since save exits and fail aborts on an error.
    return 0;
}
