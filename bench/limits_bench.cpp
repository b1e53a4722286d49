// SPDX-License-Identifier: BSD-2-Clause
// Near the format's limits: a member just under 2 GiB, 1,000,000 members,
// names of 255 bytes. Each scenario writes an archive to a temporary file
// through the writer's file stream, opens it with the reader and reads it
// back, and prints its times and the process's peak memory together with a
// baseline measured in the same run:
//   big     member of 0x7FFFFFF0 bytes, against plain fwrite/fread of as many
//           bytes; stored at level -1 the archive passes the writer's size
//           limit, so the largest stored member that fits is written too
//   many    1,000,000 empty members, against 10,000 (the ratio shows whether
//           the cost per member grows with the count)
//   names   20,000 members with 255-byte names, against 8-byte names
//   collide 32,768 members whose names share one 32-bit name hash, against
//           as many ordinary names of the same length
// Usage: limits_bench big|many|names|collide [temp dir]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "colliding_names.h"
#include "crc32.h"
#include "orba/orbavfs.h"
#include "orba/orbawrite.h"
#include "test_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ru_maxrss is a high-water mark for the whole process, in KiB on Linux. It never falls, so the
// figure printed at the end also covers the baseline that ran in the same process.
long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// std::exit does not unwind the stack, so after a failed step no Reader destructor runs and the
// temporary files stay in the directory.
[[noreturn]] void die(const char *what, long code = 0) {
    std::fprintf(stderr, "limits_bench: %s (%ld)\n", what, code);
    std::exit(1);
}

// main installs this for both the writer and the reader library. Messages of every level other
// than 2 are dropped, so that they do not mix with the timing output.
void log_errors(int level, const char *fmt, ...) {
    if (level != 2) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

const uint8_t *const kKey = orbatest::kTestKey.data();

// Reader stream over a stdio file.
int32_t file_seek(orba_iostream *s, int32_t pos) {
    // Positions are int32_t, so they fit the long that fseek takes even where long has 32 bits.
    return std::fseek(static_cast<FILE *>(s->udata), pos, SEEK_SET) == 0 ? 0 : -1;
}
int32_t file_read(orba_iostream *s, void *buf, int32_t len) {
    // All or nothing: a short count from fread is a failure too, so the reader is never told that
    // a partly filled buffer is complete.
    return std::fread(buf, 1, size_t(len), static_cast<FILE *>(s->udata)) == size_t(len) ? 0 : -1;
}

// Call order: construct, member() once for each member, then finish() once. There is no
// destructor, so the stream is closed only in finish().
struct Writer {
    FILE *fl = nullptr;
    orbawr_ostream *os = nullptr;
    orbawr_archive *wad = nullptr;

    explicit Writer(const std::string &path) {
        // "w+b" empties an existing file. The scenarios count on that when they write several
        // archives in turn to one path.
        fl = std::fopen(path.c_str(), "w+b");
        if (!fl) die("cannot create the temporary file");
        os = orbawr_new_file_stream(fl);
        int32_t err = 0;
        wad = orbawr_new_archive(nullptr, os, "limits", nullptr, nullptr, ORBAWR_NEW_DONT_SIGN,
                                 kKey, nullptr, &err);
        if (!wad) die("orbawr_new_archive", err);
    }
    // Writes total bytes by sending block again and again from its start. With total 0 the loop
    // does not run, so block may be null; otherwise block_len must be above 0, or done would never
    // advance. For 0x7FFFFFF0 bytes and a 1 MiB block this makes 2047 full writes and a last one
    // of 1,048,560 bytes.
    void member(const char *name, int32_t level, const uint8_t *block, size_t block_len,
                uint64_t total) {
        int32_t fd = orbawr_create_file(wad, level, name, nullptr, 0);
        if (fd < 0) die("orbawr_create_file", fd);
        for (uint64_t done = 0; done < total;) {
            const size_t n = size_t(std::min<uint64_t>(block_len, total - done));
            const int32_t rc = orbawr_write(wad, fd, block, int32_t(n));
            if (rc != 0) die("orbawr_write", rc);
            done += n;
        }
        const int32_t rc = orbawr_register_file(wad, fd);
        if (rc != 0) die("orbawr_register_file", rc);
    }
    // Hands the result back instead of calling die(), because big() also writes an archive it
    // expects to be refused. The stream is closed after the directory call whatever that returned.
    int32_t finish() {
        const int32_t rc = orbawr_write_directory(&wad);
        orbawr_close_file_stream(os);
        return rc;
    }
};

struct Reader {
    FILE *fl;
    orba_iostream is{file_seek, file_read, nullptr};
    orba_handle h;

    explicit Reader(const std::string &path) {
        fl = std::fopen(path.c_str(), "rb");
        if (!fl) die("cannot open the archive");
        // The callbacks take the FILE from udata, so it has to be set before orba_open_archive can
        // seek or read.
        is.udata = fl;
        h = orba_open_archive(&is, 0, nullptr);
        if (!h) die("orba_open_archive");
    }
    // The archive goes first, while the FILE its callbacks use is still open.
    ~Reader() {
        orba_close_archive(&h);
        std::fclose(fl);
    }
    // Reads member f to the end; returns its CRC-32.
    uint32_t read_all(orba_fidx f, std::vector<uint8_t> &buf) {
        // buf only sets the size of the pieces and is overwritten by each. The CRC is carried from
        // piece to piece and finished once at the end, so the result does not depend on the buffer
        // size.
        orba_fd fd = orba_fopen(h, f);
        uint32_t crc = orba_crc32_init();
        for (;;) {
            int32_t n = orba_read(h, fd, buf.data(), int32_t(buf.size()));
            if (n < 0) die("orba_read");
            if (n == 0) break;
            crc = orba_crc32_part(crc, buf.data(), uint32_t(n));
        }
        orba_fclose(h, fd);
        return orba_crc32_final(crc);
    }
};

// Prints the time and its ratio to the baseline: 12 s against a baseline of 3 s gives "4.00 x".
// base_secs must not be 0.
void report(const char *what, double secs, double base_secs, const char *base) {
    std::printf("%-44s %8.2f s   %6.2f x %s\n", what, secs, secs / base_secs, base);
}

// The stdio pass comes first because it yields the two baseline times and the CRC that the packed
// member is checked against later. Three archives follow under one path, each replacing the one
// before.
void big(const std::string &dir) {
    const uint64_t size = 0x7FFFFFF0u;
    std::vector<uint8_t> block(1 << 20);
    // A fixed pattern that can be rebuilt at will: bits 13 to 20 of the product become the byte,
    // so the block starts 0, 187, 119.
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t((i * 2654435761u) >> 13);
    const std::string raw = dir + "/limits-raw.bin", arc = dir + "/limits-big.orba";

    // Baseline: the same number of bytes through plain stdio.
    auto t0 = Clock::now();
    FILE *f = std::fopen(raw.c_str(), "wb");
    // done moves on by whole blocks and ends at 2^31, past size; the min() cuts only the last
    // write, to 1,048,560 bytes. The 64-bit counter keeps that last step from overflowing.
    for (uint64_t done = 0; done < size; done += block.size())
        std::fwrite(block.data(), 1, size_t(std::min<uint64_t>(block.size(), size - done)), f);
    std::fclose(f);
    const double raw_write = seconds_since(t0);
    t0 = Clock::now();
    // The file has just been written, so much of it may come from the page cache; the baseline is
    // not a pure disk figure.
    f = std::fopen(raw.c_str(), "rb");
    uint32_t crc = orba_crc32_init();
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
        crc = orba_crc32_part(crc, block.data(), uint32_t(n));
    std::fclose(f);
    const double raw_read = seconds_since(t0);
    // Removed before the archives are written, so the raw copy and an archive do not take up disk
    // space together.
    std::remove(raw.c_str());
    const uint32_t want = orba_crc32_final(crc);
    // The read loop used block as its buffer. The pattern is rebuilt so that the members hold the
    // bytes that want was computed over.
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t((i * 2654435761u) >> 13);
    std::printf("baseline: fwrite %.2f s, fread+crc %.2f s of %llu bytes\n", raw_write, raw_read,
                (unsigned long long)size);

    // Stored: the chunk area would end past the writer's limit.
    t0 = Clock::now();
    {
        Writer w(arc);
        w.member("big.bin", -1, block.data(), block.size(), size);
        // A nonzero result is expected here, so it is printed beside the expected code rather than
        // ending the run.
        const int32_t rc = w.finish();
        std::printf("stored member of %llu bytes: finish %d (archive too big: %d)\n",
                    (unsigned long long)size, rc, ORBAWR_E_ARCHIVE_TOO_BIG);
    }
    report("write stored 0x7FFFFFF0 (refused at finish)", seconds_since(t0), raw_write, "fwrite");

    // Stored: the largest member whose records end within the limit.
    const uint64_t chunk_area_end = 0x6FFFFFFFu;
    // Each 64 KiB chunk is counted with 4 further bytes, and 200 bytes are set aside.
    // (1,879,048,191 - 200) / 65,540 gives 28,670 whole chunks, thus 1,878,917,120 bytes of data;
    // the integer division drops the partial chunk.
    uint64_t stored = (chunk_area_end - 200) / (65536 + 4) * 65536;
    t0 = Clock::now();
    {
        Writer w(arc);
        w.member("stored.bin", -1, block.data(), block.size(), stored);
        if (int32_t rc = w.finish(); rc != 0) die("finish of the largest stored member", rc);
    }
    // This member is shorter than the baseline file, so the baseline is scaled by the byte counts,
    // about 0.875: 10 s of fwrite count as 8.75 s.
    report("write stored, largest that fits", seconds_since(t0), raw_write * double(stored) / size,
           "fwrite (same bytes)");
    t0 = Clock::now();
    {
        Reader r(arc);
        std::vector<uint8_t> buf(1 << 20);
        r.read_all(0, buf);
        // want belongs to the longer 0x7FFFFFF0 bytes, so the CRC from read_all is of no use here
        // and only the size is compared.
        if (uint32_t(orba_get_file_size(r.h, 0)) != stored) die("stored member size");
    }
    report("read stored, largest that fits", seconds_since(t0), raw_read * double(stored) / size,
           "fread+crc (same bytes)");

    // Packed: the whole 0x7FFFFFF0 bytes fit.
    t0 = Clock::now();
    {
        Writer w(arc);
        w.member("big.bin", 1, block.data(), block.size(), size);
        if (int32_t rc = w.finish(); rc != 0) die("finish of the packed member", rc);
    }
    report("write packed 0x7FFFFFF0 (level 1)", seconds_since(t0), raw_write, "fwrite");
    t0 = Clock::now();
    {
        Reader r(arc);
        std::vector<uint8_t> buf(1 << 20);
        // Two values must match want: the CRC of the bytes just unpacked and the one the archive
        // reports for the member.
        if (r.read_all(0, buf) != want || orba_get_fcrc32(r.h, 0) != want) die("packed member CRC");
    }
    report("read packed 0x7FFFFFF0", seconds_since(t0), raw_read, "fread+crc");
    std::remove(arc.c_str());
}

// Writes count empty members named m0000000..; returns write and open times.
std::pair<double, double> empty_members(const std::string &path, uint32_t count) {
    // The second time covers opening, the sampled lookups and closing, as the Reader's scope ends
    // before the clock is read.
    auto t0 = Clock::now();
    {
        Writer w(path);
        char name[32];
        for (uint32_t i = 0; i < count; i++) {
            // Member 1234 becomes "d234/m0001234": the names spread over 1000 folders, and the
            // running number keeps them unique.
            std::snprintf(name, sizeof name, "d%03u/m%07u", i % 1000, i);
            w.member(name, 1, nullptr, 0, 0);
        }
        if (int32_t rc = w.finish(); rc != 0) die("finish of the empty members", rc);
    }
    const double write = seconds_since(t0);
    t0 = Clock::now();
    {
        Reader r(path);
        if (orba_get_archive_file_count(r.h) != count) die("member count");
        char name[32];
        // Samples every 997th member, 11 lookups for 10,000 members and 1004 for 1,000,000, so the
        // lookup work grows roughly with the count.
        for (uint32_t i = 0; i < count; i += 997) {
            // The members were written with a lower-case d and m, so this lookup succeeds only if
            // names match regardless of case. The index found must equal the order of creation.
            std::snprintf(name, sizeof name, "D%03u/M%07u", i % 1000, i);
            if (orba_find_file(r.h, name) != int32_t(i)) die("lookup of an empty member");
        }
    }
    return {write, seconds_since(t0)};
}

void many(const std::string &dir) {
    const std::string arc = dir + "/limits-many.orba";
    auto [w_small, o_small] = empty_members(arc, 10000);
    auto [w_big, o_big] = empty_members(arc, 1000000);
    std::printf("10,000 empty members: write %.3f s, open %.3f s\n", w_small, o_small);
    // The small run is multiplied by 100, the ratio of the counts. A result near 1 means a
    // constant cost per member; well above 1 means the cost grows with the count.
    report("write 1,000,000 empty members", w_big, w_small * 100, "100 x 10,000");
    report("open 1,000,000 empty members", o_big, o_small * 100, "100 x 10,000");
    std::remove(arc.c_str());
}

std::pair<double, double> named_members(const std::string &path, uint32_t count, size_t len) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; i++) {
        char head[16];
        std::snprintf(head, sizeof head, "n%u/", i);
        std::string n(head);
        // Pads or cuts to exactly len bytes: with len 8, number 19999 gives "n19999/f". len must
        // leave room for the whole "n.../" head, since cutting into it could make two names equal.
        n.resize(len, char('a' + i % 26));
        names.push_back(n);
    }
    // Only 16 bytes for each member, so that the handling of names carries more weight in the
    // times than the data.
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto t0 = Clock::now();
    {
        Writer w(path);
        for (const std::string &n : names) w.member(n.c_str(), -1, data, sizeof data, sizeof data);
        if (int32_t rc = w.finish(); rc != 0) die("finish of the named members", rc);
    }
    const double write = seconds_since(t0);
    t0 = Clock::now();
    {
        Reader r(path);
        std::vector<uint8_t> buf(64);
        // Each member is checked for its stored name length, found by name at its creation index,
        // and then read, so the second time mixes all three with opening and closing.
        for (uint32_t i = 0; i < count; i++) {
            if (std::strlen(orba_get_file_name(r.h, i)) != len) die("stored name length");
            if (orba_find_file(r.h, names[i].c_str()) != int32_t(i)) die("lookup by long name");
            r.read_all(i, buf);
        }
    }
    return {write, seconds_since(t0)};
}

void names(const std::string &dir) {
    const std::string arc = dir + "/limits-names.orba";
    auto [w_short, r_short] = named_members(arc, 20000, 8);
    auto [w_long, r_long] = named_members(arc, 20000, 255);
    std::printf("20,000 members, 8-byte names: write %.3f s, open+find+read %.3f s\n", w_short, r_short);
    report("write 20,000 members, 255-byte names", w_long, w_short, "8-byte names");
    report("open+find+read 20,000, 255-byte names", r_long, r_short, "8-byte names");
    std::remove(arc.c_str());
}

// Writes one empty member per name; returns the write time.
double write_empty_members(const std::string &path, const std::vector<std::string> &names) {
    // The clock starts before the Writer exists and is read after finish(), so creating the
    // archive and writing its directory both count.
    const auto t0 = Clock::now();
    Writer w(path);
    for (const std::string &n : names) w.member(n.c_str(), 1, nullptr, 0, 0);
    if (int32_t rc = w.finish(); rc != 0) die("finish of the colliding members", rc);
    return seconds_since(t0);
}

void collide(const std::string &dir) {
    const std::string arc = dir + "/limits-collide.orba";
    const std::vector<std::string> colliding = orbatest::colliding_names(15, 32768);
    std::vector<std::string> ordinary;
    for (size_t i = 0; i < colliding.size(); i++) {
        std::string n = "o" + std::to_string(i) + "-";
        // Same length as the colliding name at this index, so that length plays no part in the
        // comparison. The "o<number>-" head takes up to 7 characters and must fit whole to keep
        // the names distinct.
        n.resize(colliding[i].size(), char('a' + i % 26));
        ordinary.push_back(n);
    }
    const double w_ordinary = write_empty_members(arc, ordinary);
    const double w_colliding = write_empty_members(arc, colliding);
    std::printf("32,768 members, ordinary names: write %.3f s\n", w_ordinary);
    report("write 32,768 members under one name hash", w_colliding, w_ordinary, "ordinary names");
    std::remove(arc.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: limits_bench big|many|names|collide [temp dir]\n");
        return 1;
    }
    // Set before a scenario creates its first archive, so that errors from either library reach
    // stderr.
    orbawr_logf = log_errors;
    orba_log = log_errors;
    const std::string what = argv[1];
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    auto t0 = Clock::now();
    if (what == "big")
        big(dir);
    else if (what == "many")
        many(dir);
    else if (what == "names")
        names(dir);
    else if (what == "collide")
        collide(dir);
    else
        die("unknown scenario");
    // One process runs one scenario, so the peak memory is that scenario's own, its baseline
    // included.
    std::printf("%s: %.2f s in all, peak memory %ld KiB\n", what.c_str(), seconds_since(t0),
                peak_rss_kib());
    return 0;
}
