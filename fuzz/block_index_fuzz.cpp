// SPDX-License-Identifier: BSD-2-Clause
// Whatever follows a fixed archive's directory: the reader either opens it
// by a block index that is exactly the archive's own, or as without one
// (no magic, or a refused index passed over where the flags allow it), or
// refuses it with a message; every member read gives the original bytes.
//
// Input: one byte of options (bit 0 the archive is unsigned, bit 1 the
// fallback flag, bit 2 the full-check flag), then the bytes after the
// archive.
#include <cstring>

#include "archive_builder.h"
#include "fuzz_support.h"
#include "orba/orbawrite.h"
#include "test_keys.h"

using namespace orbafuzz;

namespace {

struct Fixed {
    std::vector<orbatest::Member> members;
    Bytes archive, index;  // the archive and its own index
};

// Three members over several 16 KiB blocks, signed or not.
Fixed make_fixed(bool sign) {
    Fixed f;
    f.members = {orbatest::Member("a.txt", orbatest::text_bytes(40000, 3)),
                 orbatest::Member("b.bin", orbatest::random_bytes(30000, 4)),
                 orbatest::Member("c", {})};
    orbatest::MemberOptions opt;
    if (sign) opt.privkey = orbatest::kTestKey;
    f.archive = orbatest::make_archive(f.members, opt).build();
    orbatest::MemOStream os;
    os.data = f.archive;
    if (orbawr_write_index(nullptr, os.os(), uint32_t(f.archive.size()),
                           sign ? orbatest::kTestKey.data() : nullptr) != 0)
        fail("fixed index");
    f.index.assign(os.data.begin() + long(f.archive.size()), os.data.end());
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    static const Fixed fixed[2] = {make_fixed(true), make_fixed(false)};
    Input in(data, size);
    const uint8_t opts = in.u8();
    const Fixed &f = fixed[opts & 1];
    const uint32_t flags = (opts & 2 ? ORBA_OPEN_INDEX_FALLBACK : 0) | (opts & 4 ? ORBA_OPEN_FULL_CHECK : 0);
    Bytes bytes = f.archive;
    const Bytes tail = in.rest();
    bytes.insert(bytes.end(), tail.begin(), tail.end());

    reset_log_counts();
    orbatest::CountingMemman mm;
    orbatest::MemIStream strm(bytes);
    orba_handle h = orba_open_archive(strm.is(), flags, mm.vfs());
    if (!h) {
        if (error_count() == 0) fail("open failed without an error message");
        if (mm.live != 0) fail("failed open leaked");
        if (flags & ORBA_OPEN_FULL_CHECK) fail("an index refused under the full check");
        return 0;
    }
    const int32_t mode = orba_get_check_mode(h);
    if (mode == ORBA_CHECK_INDEX || mode == ORBA_CHECK_UNSIGNED_INDEX) {
        if (flags & ORBA_OPEN_FULL_CHECK) fail("an index used under the full check");
        if (tail.size() < f.index.size() || !std::equal(f.index.begin(), f.index.end(), tail.begin()))
            fail("an index other than the archive's own was accepted");
    } else if (!(flags & (ORBA_OPEN_INDEX_FALLBACK | ORBA_OPEN_FULL_CHECK)) && tail.size() >= 8 &&
               std::memcmp(tail.data(), "ORBA-IDX", 8) == 0) {
        fail("an index with its magic was passed over without the flags");
    }
    read_members(h, {4096, 65536}, [&](uint32_t fidx, const Bytes &got, bool complete) {
        if (fidx >= f.members.size()) fail("member that the archive does not hold");
        const Bytes &want = f.members[fidx].data;
        if (got.size() > want.size() || !std::equal(got.begin(), got.end(), want.begin()))
            fail("a read served other bytes");
        if (complete && got.size() != want.size()) fail("member read short without an error");
    });
    orba_close_archive(&h);
    if (mm.live != 0) fail("reader leaked");
    return 0;
}
