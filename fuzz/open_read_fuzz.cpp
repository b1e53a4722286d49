// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes as an archive: open with and without the signature and CRC
// checks, then read every member to the end. Failures must be reported with
// a message and leave nothing allocated.
//
// Input: open flags, cache size, read-length choice, then the archive.
#include <cstdio>

#include "fuzz_support.h"
#include "test_support.h"

using namespace orbafuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const uint8_t opt = in.u8();
    const uint8_t cache = in.u8();
    const uint16_t len = in.u16();
    uint32_t flags = 0;
    if (opt & 1) flags |= ORBA_OPEN_NO_SIGNATURE_CHECK;
    if (opt & 2) flags |= ORBA_OPEN_NO_CRC_CHECKS;
    if (opt & 4) flags |= ORBA_OPEN_NO_MAIN_COMMENT;
    StrictStream is(in.rest());
    // Now and then the stream itself fails part way.
    if (opt & 0x80) is.inner.fail_read_at = 1 + (opt >> 3 & 7) * 3;
    orbatest::CountingMemman mm;
    reset_log_counts();
    orba_handle h = orba_open_archive(is.is(), flags, (opt & 8) ? nullptr : mm.vfs());
    if (verbose()) std::fprintf(stderr, "open_read_fuzz: open %s\n", h ? "ok" : "failed");
    if (!h) {
        if (error_count() == 0) fail("open failed without an error message");
        if (mm.live != 0) fail("failed open leaked");
        return 0;
    }
    check_signature_state(h, flags);
    orba_set_archive_cache(h, cache % 129);
    std::vector<char> comment(orba_get_archive_comment_size(h) + 1);
    orba_get_archive_comment(h, comment.data(), orba_uint(comment.size()));
    read_members(h, {int32_t(len) + 1, int32_t(len) * 3 + 7}, [](uint32_t, const Bytes &, bool) {});
    orba_close_archive(&h);
    if (mm.live != 0) fail("reader leaked");
    return 0;
}
