// SPDX-License-Identifier: BSD-2-Clause
// Test helpers shared by the test programs: in-memory streams with fault
// injection, a counting memory manager that can fail the k-th allocation,
// and capture of the libraries' log messages.
#pragma once

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "orba/orbavfs.h"
#include "orba/orbawrite.h"

namespace orbatest {

using Bytes = std::vector<uint8_t>;

// Memory manager usable as both orba_memman and orbawr_memman. Counts live
// allocations and bytes; fail_at = k makes the k-th allocation (1-based)
// return NULL, fail_from = k every allocation from the k-th on.
struct CountingMemman {
    orba_memman vfs_mm;
    orbawr_memman wr_mm;

    uint64_t allocations = 0;   // successful allocations so far
    uint64_t attempts = 0;      // allocation calls so far
    int64_t live = 0;           // allocations not yet freed
    int64_t live_bytes = 0;
    int64_t peak_bytes = 0;
    uint64_t fail_at = 0;
    uint64_t fail_from = 0;

    CountingMemman();
    CountingMemman(const CountingMemman &) = delete;
    CountingMemman &operator=(const CountingMemman &) = delete;
    orba_memman *vfs() { return &vfs_mm; }
    orbawr_memman *wr() { return &wr_mm; }
};

// Writer output stream over a byte vector, with a read operation so that
// signing works. fail_write_at / fail_seek_at = k fails the k-th call.
struct MemOStream {
    orbawr_ostream s;   // must stay first
    Bytes data;
    int64_t pos = 0;
    uint64_t writes = 0, seeks = 0, reads = 0, tells = 0;
    uint64_t fail_write_at = 0, fail_seek_at = 0, fail_read_at = 0, fail_tell_at = 0;

    MemOStream();
    orbawr_ostream *os() { return &s; }
};

// Reader input stream over a byte vector. fail_read_at / fail_seek_at = k
// fails the k-th call.
struct MemIStream {
    orba_iostream s;    // must stay first
    Bytes data;
    int64_t pos = 0;
    uint64_t reads = 0, seeks = 0;
    uint64_t fail_read_at = 0, fail_seek_at = 0;

    explicit MemIStream(Bytes bytes = {});
    orba_iostream *is() { return &s; }
};

// One captured log message.
struct LogLine {
    int level;
    std::string text;
};

// Installs capturing hooks in orba_log and orbawr_logf for the lifetime of
// the object (and removes them afterwards). Messages are formatted.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogLine> &lines() const;
    // True when some captured message at the level equals text exactly.
    bool has(int level, const std::string &text) const;
    // True when some captured message equals text exactly (any level).
    bool has(const std::string &text) const;
    // Messages at error level (2), in order.
    std::vector<std::string> errors() const;
    void clear();
    std::string dump() const;
};

// One member of a test archive: name, data, group ("" = none), modification
// time, and the compression level the writer packs it with (the test-side
// archive builder packs on its own and ignores it).
struct Member {
    std::string name;
    Bytes data;
    std::string group;
    uint64_t mtime = 0;
    int32_t level = 3;

    Member(std::string n, Bytes d, std::string g = {}, uint64_t t = 0, int32_t lv = 3)
        : name(std::move(n)), data(std::move(d)), group(std::move(g)), mtime(t), level(lv) {}
};

// Deterministic pseudo-random bytes (xorshift), for test data.
Bytes random_bytes(size_t n, uint64_t seed);
// Compressible text-like bytes.
Bytes text_bytes(size_t n, uint64_t seed);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path &p);
// Replaces the file with data, creating the missing parent directories.
void write_file(const std::filesystem::path &p, const std::string &data);
void write_file(const std::filesystem::path &p, const Bytes &data);

// A fresh directory "<prefix>-XXXXXX" below the system's temporary
// directory, removed with everything in it when the object goes. Open to
// every user (mode 0777) on request, so that a run as "nobody" can work in it.
class ScratchDir {
public:
    explicit ScratchDir(const char *prefix, bool open_to_all = false);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// In a child about to exec a program under test: SIGINT, SIGTERM, SIGHUP
// and SIGQUIT at their defaults, as a terminal gives them, also where the
// suite runs in a background job (which starts with SIGINT ignored, and the
// programs keep what their caller ignores).
void default_ending_signals();

// A FIFO at path for a test of a program that must not block on it: if
// the program still waits after the grace time, the guard opens the FIFO
// for writing, and so ends the wait, and records that it had to.
class FifoGuard {
public:
    explicit FifoGuard(const std::filesystem::path &path, int grace_seconds = 10);
    ~FifoGuard();
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;
    // Stops the guard; true when a program had to be released.
    bool had_to_release();

private:
    std::filesystem::path path_;
    std::atomic<bool> done_{false}, released_{false};
    std::thread thread_;
};

}  // namespace orbatest
