// SPDX-License-Identifier: BSD-2-Clause
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orbatest {

// --- memory manager -------------------------------------------------------

namespace {
// Sits directly before each user block, because the free call passes only a pointer and the size
// is needed to bring live_bytes down again.
struct AllocHeader {
    uint64_t size;
    uint64_t pad;  // keeps the user block 16-byte aligned
};

void *counting_alloc(CountingMemman *m, uint32_t size) {
    // Counted before the test, which makes the limits 1-based: fail_at = 3 fails only the third
    // call, fail_from = 3 the third and all later ones. Zero switches either off. A failed call
    // changes no other counter.
    m->attempts++;
    if ((m->fail_at && m->attempts == m->fail_at) ||
        (m->fail_from && m->attempts >= m->fail_from))
        return nullptr;
    auto *h = static_cast<AllocHeader *>(std::malloc(sizeof(AllocHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    m->allocations++;
    m->live++;
    m->live_bytes += size;
    if (m->live_bytes > m->peak_bytes) m->peak_bytes = m->live_bytes;
    // Poison fresh memory so that code relying on zeroed blocks shows up.
    std::memset(h + 1, 0xA5, size);
    return h + 1;
}

// Null is accepted and not counted. Any other pointer must come from counting_alloc of the same
// manager, since the header is read from just before it. When live is back at 0, every block has
// been freed.
void counting_free(CountingMemman *m, void *ptr) {
    if (!ptr) return;
    auto *h = static_cast<AllocHeader *>(ptr) - 1;
    m->live--;
    m->live_bytes -= static_cast<int64_t>(h->size);
    std::free(h);
}
// The library hands back only the address of the embedded vfs_mm, so its offset is subtracted to
// reach the owner. This works only for the member itself, not for a copy of the orba_memman.
CountingMemman *from_vfs(orba_memman *mm) {
    return reinterpret_cast<CountingMemman *>(reinterpret_cast<char *>(mm) -
                                              offsetof(CountingMemman, vfs_mm));
}
CountingMemman *from_wr(orbawr_memman *mm) {
    return reinterpret_cast<CountingMemman *>(reinterpret_cast<char *>(mm) -
                                              offsetof(CountingMemman, wr_mm));
}
void *vfs_alloc(orba_memman *mm, uint32_t size) { return counting_alloc(from_vfs(mm), size); }
void vfs_free(orba_memman *mm, void *p) { counting_free(from_vfs(mm), p); }
void *wr_alloc(orbawr_memman *mm, uint32_t size) { return counting_alloc(from_wr(mm), size); }
void wr_free(orbawr_memman *mm, void *p) { counting_free(from_wr(mm), p); }
}  // namespace

// Both tables lead to the same counters, so the k-th allocation is counted across reader and
// writer together.
CountingMemman::CountingMemman() : vfs_mm{vfs_alloc, vfs_free}, wr_mm{wr_alloc, wr_free} {}

// --- writer output stream -------------------------------------------------

namespace {
// s is the first member, so its address is also that of the whole stream and no offset has to be
// subtracted.
MemOStream *mos(orbawr_ostream *s) { return reinterpret_cast<MemOStream *>(s); }

int32_t mos_seek(orbawr_ostream *s, int32_t pos) {
    auto *m = mos(s);
    // The counter is at least 1 when compared, so a fail value of 0 never matches. An injected
    // failure leaves the position as it was.
    if (++m->seeks == m->fail_seek_at) return -1;
    if (pos < 0) return -1;
    m->pos = pos;
    return 0;
}
int32_t mos_tell(orbawr_ostream *s) {
    auto *m = mos(s);
    if (++m->tells == m->fail_tell_at) return -1;
    return static_cast<int32_t>(m->pos);
}
// Returns the number of bytes read, which may be fewer than asked for, and 0 at the end of the
// data.
int32_t mos_read(orbawr_ostream *s, void *buf, int32_t count) {
    auto *m = mos(s);
    if (++m->reads == m->fail_read_at) return -1;
    if (count <= 0 || m->pos >= static_cast<int64_t>(m->data.size())) return 0;
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(m->data.size()) - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<int32_t>(n);
}
int32_t mos_write(orbawr_ostream *s, const void *buf, int32_t count) {
    auto *m = mos(s);
    if (++m->writes == m->fail_write_at) return -1;
    if (count < 0) return -1;
    // Overwrites in place and grows only as needed: with 10 bytes stored and pos 8, writing 4
    // gives end 12 and a size of 12. After a seek past the end, resize fills the gap with zeros.
    size_t end = static_cast<size_t>(m->pos) + static_cast<size_t>(count);
    if (m->data.size() < end) m->data.resize(end);
    // With nothing to write, buf or the vector's data may be null, which memcpy must not be given.
    // Success is reported as 0, not as a byte count.
    if (count) std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(count));
    m->pos = static_cast<int64_t>(end);
    return 0;
}
}  // namespace

MemOStream::MemOStream() : s{mos_seek, mos_tell, mos_read, mos_write, nullptr} {}

// --- reader input stream --------------------------------------------------

namespace {
MemIStream *mis(orba_iostream *s) { return reinterpret_cast<MemIStream *>(s); }

// A position past the end is accepted here; it is the next read that fails.
int32_t mis_seek(orba_iostream *s, int32_t pos) {
    auto *m = mis(s);
    if (++m->seeks == m->fail_seek_at) return -1;
    if (pos < 0) return -1;
    m->pos = pos;
    return 0;
}
int32_t mis_read(orba_iostream *s, void *buf, int32_t len) {
    auto *m = mis(s);
    if (++m->reads == m->fail_read_at) return -1;
    if (len <= 0) return -1;
    // All or nothing, unlike mos_read: with 10 bytes and pos 8, a read of 4 fails and leaves pos
    // at 8, while a read of 2 succeeds and returns 0.
    if (m->pos + len > static_cast<int64_t>(m->data.size())) return -1;
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(len));
    m->pos += len;
    return 0;
}
}  // namespace

MemIStream::MemIStream(Bytes bytes) : s{mis_seek, mis_read, nullptr}, data(std::move(bytes)) {}

// --- log capture ----------------------------------------------------------

namespace {
// The log hooks are plain functions without a context pointer, so the lines live in a global
// shared by all LogCapture objects. Use one at a time; there is no lock.
std::vector<LogLine> g_lines;

void capture(int level, const char *fmt, va_list ap) {
    char buf[4096];
    // Longer messages are cut to 4095 bytes, which matters for the exact comparisons in has().
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_lines.push_back({level, buf});
}
void capture_vfs(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    capture(level, fmt, ap);
    va_end(ap);
}
void capture_wr(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    capture(level, fmt, ap);
    va_end(ap);
}
}  // namespace

LogCapture::LogCapture() {
    g_lines.clear();
    orba_log = capture_vfs;
    orbawr_logf = capture_wr;
}
// Sets the hooks to null instead of restoring earlier ones, so the end of an inner capture would
// also end an outer one.
LogCapture::~LogCapture() {
    orba_log = nullptr;
    orbawr_logf = nullptr;
    g_lines.clear();
}
// A reference to the live list: later messages extend it, and clear() or the destructor empties
// it.
const std::vector<LogLine> &LogCapture::lines() const { return g_lines; }
bool LogCapture::has(int level, const std::string &text) const {
    for (auto &l : g_lines)
        if (l.level == level && l.text == text) return true;
    return false;
}
bool LogCapture::has(const std::string &text) const {
    for (auto &l : g_lines)
        if (l.text == text) return true;
    return false;
}
std::vector<std::string> LogCapture::errors() const {
    std::vector<std::string> out;
    for (auto &l : g_lines)
        if (l.level == 2) out.push_back(l.text);
    return out;
}
void LogCapture::clear() { g_lines.clear(); }
std::string LogCapture::dump() const {
    std::string s;
    for (auto &l : g_lines) s += std::to_string(l.level) + ": " + l.text + "\n";
    return s;
}

// --- data -----------------------------------------------------------------

Bytes random_bytes(size_t n, uint64_t seed) {
    Bytes b(n);
    // A xorshift state of 0 would stay 0 for good; the added 1 makes seed 0 start from 1. The
    // state does not depend on n, so a shorter result is a prefix of a longer one with the same
    // seed.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

Bytes text_bytes(size_t n, uint64_t seed) {
    static const char *words[] = {"the ", "archive ", "chunk ", "member ", "of ", "and ",
                                  "signed ", "directory ", "reader ", "writer\n", "data ",
                                  "stream ", "packed ", "name ", "a ", "is "};
    Bytes b;
    b.reserve(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    while (b.size() < n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Four bits of the state pick one of exactly 16 words; the mask has to follow if the list
        // changes.
        const char *w = words[(x >> 20) & 15];
        // The last word is cut off where needed, so the result has exactly n bytes.
        for (const char *p = w; *p && b.size() < n; p++) b.push_back(static_cast<uint8_t>(*p));
    }
    return b;
}

// --- files ------------------------------------------------------------------

std::string read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::filesystem::path &p, const std::string &data) {
    // An error in creating the folders is not reported here; it shows only in the file that is
    // then missing.
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary);
    f << data;
}

void write_file(const std::filesystem::path &p, const Bytes &data) {
    write_file(p, std::string(data.begin(), data.end()));
}

ScratchDir::ScratchDir(const char *prefix, bool open_to_all) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards. The
    // folder starts with mode 0700, hence the chmod for open_to_all.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    if (open_to_all) chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void default_ending_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
}

FifoGuard::FifoGuard(const std::filesystem::path &path, int grace_seconds) : path_(path) {
    // No GoogleTest here: the fuzz targets link this file too.
    if (::mkfifo(path.c_str(), 0644) != 0) {
        std::perror(("mkfifo " + path.string()).c_str());
        std::abort();
    }
    // Started last, when the FIFO exists and the other members are ready for the thread to use.
    thread_ = std::thread([this, grace_seconds] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
        // Sleeps in steps of 10 ms rather than for the whole grace time, so had_to_release() is
        // not held up when the program finishes early.
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done_) {
            // Fails with ENXIO until somebody has it open for reading.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            // A successful open lets the reader's blocked open return, and the close then gives it
            // end of file. The loop goes on, as the program may open the FIFO again.
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

// Destroying a thread that is still joinable would terminate the process, so the guard is stopped
// here if the test has not done so.
FifoGuard::~FifoGuard() { had_to_release(); }

bool FifoGuard::had_to_release() {
    done_ = true;
    // Only the first call joins; later calls, including the destructor's, skip this and see the
    // same result.
    if (thread_.joinable()) thread_.join();
    return released_;
}

}  // namespace orbatest
