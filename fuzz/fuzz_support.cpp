// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_index.h"
#include "orba/orbawrite.h"

namespace orbafuzz {

// A short input gives a shorter vector, not one padded with zeros as u8() would, so callers have
// to use the size of the result.
Bytes Input::bytes(size_t n) {
    if (n > left()) n = left();
    Bytes b(p_, p_ + n);
    p_ += n;
    return b;
}

// Stopping at max leaves the next byte unread, even a terminator: on "ab" plus a zero byte,
// cstr(2) returns "ab" and the following call returns an empty string.
std::string Input::cstr(size_t max) {
    std::string s;
    while (p_ < end_ && s.size() < max) {
        uint8_t c = *p_++;
        if (c == 0) break;
        s.push_back(char(c));
    }
    return s;
}

namespace {

// Shared by the log hooks of both libraries and kept from one input to the next until
// reset_log_counts().
uint64_t g_errors = 0;

[[noreturn]] void assertion(const char *fmt, va_list ap) {
    std::vfprintf(stderr, fmt, ap);
    std::abort();
}
void vfs_assertion(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    assertion(fmt, ap);
}
void wr_assertion(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    assertion(fmt, ap);
}
// Messages are not formatted: a target only needs to know that one was given.
void count_log(int level, const char *, ...) {
    if (level == 2) g_errors++;
}

}  // namespace

void install_hooks() {
    orba_assertion_failed = vfs_assertion;
    orbawr_assertion_failed = wr_assertion;
    orba_log = count_log;
    orbawr_logf = count_log;
}

uint64_t error_count() { return g_errors; }
void reset_log_counts() { g_errors = 0; }

bool verbose() {
    // Looked up once per process; being set is what counts, so FUZZ_VERBOSE=0 also turns it on.
    static const bool on = std::getenv("FUZZ_VERBOSE") != nullptr;
    return on;
}

void fail(const char *what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

void check_signature_state(orba_handle h, uint32_t open_flags) {
    const int32_t signed_ = orba_has_pubkey(h), verified = orba_is_authenticated(h);
    if (verified && !signed_) fail("verified archive without a public key");
    if (signed_ && !(open_flags & ORBA_OPEN_NO_SIGNATURE_CHECK) && !verified)
        fail("signed archive opened without its signature verified");
    if (verified && (open_flags & ORBA_OPEN_NO_SIGNATURE_CHECK))
        fail("archive verified although checks were off");
    uint8_t key[32];
    // The query must succeed exactly when a key is reported; bool() folds any nonzero answer to
    // true before the comparison.
    if ((orba_get_pubkey(h, key) == 0) != bool(signed_)) fail("public key query");
}

namespace {

int32_t strict_seek(orba_iostream *s, int32_t pos) {
    // The cast holds only because s is the first member of StrictStream.
    auto *st = reinterpret_cast<StrictStream *>(s);
    if (pos < 0) fail("stream asked to seek to a negative position");
    return st->inner.s.seek(&st->inner.s, pos);
}
int32_t strict_read(orba_iostream *s, void *buf, int32_t len) {
    auto *st = reinterpret_cast<StrictStream *>(s);
    if (len < 1) fail("stream asked for an empty read");
    const size_t pos = size_t(st->inner.pos);
    if (pos + size_t(len) > st->end) {
        // Past the end the reader may only look for a block index: the
        // 8-byte probe right at the end, and the index behind a magic there.
        const Bytes &d = st->inner.data;
        // With end at 100, 8 bytes at 100 pass as the probe, while 8 bytes at 96 fail because they
        // start inside the archive and cross its end. If the magic sits at 100, reads of any
        // length from 100 on pass.
        const bool probe = pos == st->end && len == 8;
        const bool index = pos >= st->end && d.size() >= st->end + 8 &&
                           std::memcmp(d.data() + st->end, ORBA_INDEX_MAGIC, 8) == 0;
        if (!probe && !index) fail("read past the end of the archive");
    }
    return st->inner.s.read(&st->inner.s, buf, len);
}

}  // namespace

// With the default end of SIZE_MAX the bounds check in strict_read never triggers, leaving just
// the position and length checks.
StrictStream::StrictStream(Bytes bytes, size_t end_)
    : s{strict_seek, strict_read, nullptr}, inner(std::move(bytes)), end(end_) {}


}  // namespace orbafuzz
