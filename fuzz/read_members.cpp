// SPDX-License-Identifier: BSD-2-Clause
// Pulls every member of an open archive through the reader's calls.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

namespace orbafuzz {

namespace {

// The name lookup skips leading "/" and "./", so a member whose name starts
// with "./" is not found under its own name.
bool lookup_finds_own_name(const char *name) { return !(name[0] == '.' && name[1] == '/'); }

void exercise_queries(orba_handle h, uint32_t fidx, Bytes &raw) {
    (void)orba_get_file_group_name(h, fidx);
    (void)orba_get_ftime(h, fidx);
    (void)orba_get_fcrc32(h, fidx);
    int32_t cc = orba_get_file_chunk_count(h, fidx);
    if (cc < 0) fail("chunk count of a valid index");
    // Every chunk while the member is small, and the first and last always.
    for (int64_t k = 0; k < cc; k = (k < 8 || k + 1 == cc) ? k + 1 : cc - 1) {
        orba_uint stored = 0, unpacked = 0;
        int32_t packed = 0;
        if (orba_get_file_chunk_size(h, fidx, orba_uint(k), &stored, &unpacked, &packed) == 0 &&
            (unpacked < 1 || unpacked > 65536 || stored < 5 || stored > 65540))
            fail("chunk size out of range");
        (void)orba_read_raw_file_chunk(h, fidx, orba_uint(k), raw.data());
    }
    if (orba_get_file_chunk_size(h, fidx, orba_uint(cc), nullptr, nullptr, nullptr) != -1)
        fail("chunk number past the member's chunks accepted");
}

// Reads back parts of the member in an order that defeats the cache and
// compares them with what the sequential pass returned.
void reread_backwards(orba_handle h, orba_fd fd, const Bytes &data) {
    uint8_t buf[97];
    for (size_t step = 0, pos = data.size(); pos > 0 && step < 6; step++) {
        pos = pos > 65536 ? pos - 65536 : pos / 2;
        if (orba_seek(h, fd, int32_t(pos)) != 0) fail("seek inside the member");
        int32_t r = orba_read(h, fd, buf, sizeof buf);
        if (r < 0) continue;  // a chunk that did not come through the first time either
        size_t want = std::min(sizeof buf, data.size() - pos);
        if (size_t(r) != want || std::memcmp(buf, data.data() + pos, want) != 0)
            fail("a second read of the same bytes differs");
    }
}

}  // namespace

ReadStats read_members(orba_handle h, const std::vector<int32_t> &lens, const MemberCheck &check) {
    ReadStats st;
    Bytes raw(65540);
    Bytes buf(65536 * 2 + 16);
    uint32_t count = orba_get_archive_file_count(h);
    for (uint32_t fidx = 0; fidx < count; fidx++) {
        const char *name = orba_get_file_name(h, fidx);
        if (!name) fail("member without a name");
        int32_t size = orba_get_file_size(h, fidx);
        if (size < 0) fail("negative member size");
        exercise_queries(h, fidx, raw);

        orba_fd fd;
        if ((fidx & 1) && lookup_finds_own_name(name)) {
            if (orba_find_file(h, name) != int32_t(fidx)) fail("lookup by name misses the member");
            fd = orba_open_file(h, name);
        } else {
            fd = orba_fopen(h, fidx);
        }
        if (fd < 0 || fd >= ORBA_MAX_OPEN_FILES) fail("member handle");
        st.members++;

        Bytes data;
        bool complete = false;
        for (size_t i = 0;; i++) {
            int32_t len = lens.empty() ? 65536 : lens[i % lens.size()];
            len = std::clamp<int32_t>(len, 1, int32_t(buf.size()));
            int32_t r = orba_read(h, fd, buf.data(), len);
            if (r < 0) break;
            if (r > len) fail("read returned more than asked");
            if (r == 0) {
                complete = true;
                break;
            }
            data.insert(data.end(), buf.begin(), buf.begin() + r);
            if (data.size() > size_t(size)) fail("read past the member's size");
        }
        if (complete && data.size() != size_t(size)) fail("member ended early");
        // A failed read may have copied part of its length before failing.
        const int32_t pos = orba_tell(h, fd);
        if (complete ? pos != int32_t(data.size()) : pos < int32_t(data.size()))
            fail("position after reading");
        complete ? st.read_ok++ : st.read_failed++;
        if (complete) {
            if (orba_seek(h, fd, size) != 0) fail("seek to the end");
            if (size < 0x7FFFFFFF && orba_seek(h, fd, size + 1) != -3) fail("seek past the end");
            reread_backwards(h, fd, data);
        }
        orba_fclose(h, fd);
        check(fidx, data, complete);
    }
    if (orba_has_opened_files(h)) fail("members left open");
    return st;
}

}  // namespace orbafuzz
