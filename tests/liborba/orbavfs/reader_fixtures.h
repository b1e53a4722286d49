// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the reader tests: an archive opened from bytes in memory, and
// reading a whole member.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "archive_builder.h"
#include "orba/orbavfs.h"

namespace orbatest {

// An archive opened over an in-memory stream; closed on destruction.
struct Opened {
    MemIStream stream;
    orba_handle h = nullptr;

    explicit Opened(Bytes bytes, uint32_t flags = 0, orba_memman *mm = nullptr)
        : stream(std::move(bytes)) {
        h = orba_open_archive(stream.is(), flags, mm);
    }
    ~Opened() { orba_close_archive(&h); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

// Reads member fidx to its end in pieces of step bytes; false on any error.
inline bool read_member(orba_handle h, orba_fidx fidx, Bytes &out, int32_t step = 4096) {
    out.clear();
    const orba_fd fd = orba_fopen(h, fidx);
    if (fd < 0) return false;
    Bytes buf(static_cast<size_t>(step));
    bool ok = true;
    for (;;) {
        const int32_t n = orba_read(h, fd, buf.data(), step);
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    orba_fclose(h, fd);
    return ok;
}

// Three members: a text of three chunks (packed), random bytes of two
// chunks (stored raw), an empty file.
inline std::vector<Member> sample_members() {
    return {Member("docs/readme.txt", text_bytes(150000, 1), "docs", 1700000000),
            Member("bin/noise.bin", random_bytes(65537, 2)), Member("empty", {})};
}

}  // namespace orbatest
