// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes as a buffer holding an archive at an offset: opened with
// orba_open_memory and its options. A failure must give a named error code
// and its message and leave nothing allocated; a success must agree with
// orba_stat and orba_list_dir, and a required signer must hold: the key the
// archive was checked with opens it again, any other key does not.
//
// Input: open flags, offset (0..4095), signer choice, then the buffer.
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "test_support.h"

using namespace orbafuzz;

namespace {

struct Opened {
    orba_handle h = nullptr;
    int32_t err = 1;
    char message[200] = "unset";
};

Opened open(const Bytes &buf, uint32_t flags, uint64_t offset, const uint8_t *signer,
            orbatest::CountingMemman &mm, bool heap) {
    Opened o;
    orba_open_options opt{};
    opt.offset = offset;
    opt.signer = signer;
    opt.mm = heap ? nullptr : mm.vfs();
    opt.message = o.message;
    opt.message_size = sizeof o.message;
    reset_log_counts();
    o.h = orba_open_memory(buf.data(), buf.size(), flags, &opt, &o.err);
    if (!o.h) {
        if (o.err == ORBA_ERR_OK || std::strcmp(orba_error_name(o.err), "unknown") == 0)
            fail("failed open without a named error code");
        if (error_count() == 0 || o.message[0] == 0) fail("failed open without a message");
        if (mm.live != 0) fail("failed open leaked");
    } else if (o.err != ORBA_ERR_OK || o.message[0] != 0) {
        fail("open succeeded with an error code or message");
    }
    return o;
}

int32_t count_entry(void *udata, const char *, orba_uint len, int32_t, orba_fidx) {
    if (len == 0) fail("list_dir gave an empty name");
    ++*static_cast<uint32_t *>(udata);
    return 0;
}

void check_views(orba_handle h) {
    const orba_uint n = orba_get_archive_file_count(h);
    for (orba_fidx i = 0; i < n; i++) {
        orba_stat_info st{};
        if (orba_stat(h, orba_get_file_name(h, i), &st) != ORBA_ERR_OK || st.index != i ||
            st.size != uint64_t(orba_get_file_size(h, i)) || st.crc32 != orba_get_fcrc32(h, i))
            fail("orba_stat disagrees with the queries");
    }
    uint32_t entries = 0;
    const int32_t r = orba_list_dir(h, "", count_entry, &entries);
    if (r < 0 || uint32_t(r) != entries || entries > n) fail("orba_list_dir of the top");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const uint8_t opt = in.u8();
    const uint64_t offset = in.u16() & 0xFFF;
    const uint8_t signerChoice = in.u8();
    uint32_t flags = 0;
    if (opt & 1) flags |= ORBA_OPEN_NO_SIGNATURE_CHECK;
    if (opt & 2) flags |= ORBA_OPEN_NO_CRC_CHECKS;
    if (opt & 4) flags |= ORBA_OPEN_NO_MAIN_COMMENT;
    const bool heap = (opt & 8) != 0;
    Bytes otherKey(32, 0);
    if (signerChoice & 1) otherKey = in.bytes(32), otherKey.resize(32);
    const Bytes buf = in.rest();

    orbatest::CountingMemman mm;
    Opened o = open(buf, flags, offset, (signerChoice & 1) ? otherKey.data() : nullptr, mm, heap);
    if (!o.h) return 0;
    check_views(o.h);
    uint8_t key[32];
    const bool checked = orba_is_authenticated(o.h) == 1;
    const bool hasKey = orba_get_pubkey(o.h, key) == 0;
    if ((signerChoice & 1) && (!checked || std::memcmp(key, otherKey.data(), 32) != 0))
        fail("a required signer let another archive open");
    read_members(o.h, {4096, 70000}, [](uint32_t, const Bytes &, bool) {});
    orba_close_archive(&o.h);
    if (mm.live != 0) fail("reader leaked");

    // Again with the key the archive carries as the required signer.
    if (hasKey && !(flags & ORBA_OPEN_NO_SIGNATURE_CHECK)) {
        Opened again = open(buf, flags, offset, key, mm, heap);
        if ((again.h != nullptr) != checked) fail("the archive's own checked key did not open it");
        orba_close_archive(&again.h);
        if (mm.live != 0) fail("reader leaked");
    }
    return 0;
}
