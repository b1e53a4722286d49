// SPDX-License-Identifier: BSD-2-Clause
// Pieces shared by the fuzz targets and the seed maker: taking parameters
// from the fuzzer's bytes, hooks that turn an internal assertion into a
// crash the fuzzer reports, the chunk layout a directory implies, and a
// reader that pulls every member through the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format.h"
#include "orba/orbavfs.h"
#include "test_support.h"

namespace orbafuzz {

using Bytes = std::vector<uint8_t>;

// Takes values from the front of the fuzzer's input; once the input is used
// up every value is 0, so any input is a complete description.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (uint32_t(u16()) << 16); }
    // Up to n bytes (fewer when the input runs out).
    Bytes bytes(size_t n);
    // Bytes up to the next zero byte (consumed) or the end.
    std::string cstr(size_t max);
    Bytes rest() { return bytes(size_t(end_ - p_)); }
    size_t left() const { return size_t(end_ - p_); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// Installs an assertion hook on both libraries that prints the message and
// aborts, and a log hook that only counts messages by level.
void install_hooks();
// Messages logged at error level since the last reset.
uint64_t error_count();
void reset_log_counts();

// The chunk records a directory calls for, in the order the reader lays them
// out: file by file, each file's chunks in order (by the FAT when fat is set).
// Stops at the first inconsistency or once the records would pass max_bytes.
struct ChunkSlot {
    uint32_t index;   // chunk index
    uint32_t fidx;    // owning file
    uint32_t upk;     // unpacked size
    uint32_t packed;  // packed size, 0 = stored
};
std::vector<ChunkSlot> walk_chunks(const Bytes &dir, bool fat, size_t max_bytes);

// A reader stream over bytes that holds the library to the stream contract:
// no negative position, no empty read, and (when end is given) no byte read
// at or past the archive's end but the look for a block index there (an
// 8-byte read at the end, then the index behind its magic).
struct StrictStream {
    orba_iostream s;  // must stay first
    orbatest::MemIStream inner;
    size_t end;
    explicit StrictStream(Bytes bytes, size_t end = SIZE_MAX);
    orba_iostream *is() { return &s; }
};

// What read_members did.
struct ReadStats {
    uint32_t members = 0, read_ok = 0, read_failed = 0;
};
// Called with a member's index, the bytes read and whether the whole member
// was read without error.
using MemberCheck = std::function<void(uint32_t fidx, const Bytes &data, bool complete)>;
// Opens every member (alternately by index and by name) and reads it to the
// end in pieces whose lengths cycle through lens (empty: whole chunks),
// exercising the queries on the way.
ReadStats read_members(orba_handle h, const std::vector<int32_t> &lens, const MemberCheck &check);

// True when FUZZ_VERBOSE is set: targets then say what each input did.
bool verbose();

// The signature state of an open archive must match how it was opened: a
// signed archive opened with checks has been verified, an unsigned one never.
void check_signature_state(orba_handle h, uint32_t open_flags);

// Stops the process with a message: a property the target checks is broken.
[[noreturn]] void fail(const char *what);

}  // namespace orbafuzz
