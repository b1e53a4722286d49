// SPDX-License-Identifier: BSD-2-Clause
// Chunks packed outside the archive. Any data at any level, packed by
// orbawr_pack_chunk and appended with orbawr_write_packed_chunk, must give
// the archive orbawr_write gives; and a record with fields taken from the
// input must be written or refused without a crash, a leak or a live
// archive after an error-state code.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "orba/orbawrite.h"
#include "test_support.h"
#include "test_keys.h"

using namespace orbafuzz;

namespace {

const uint8_t *const kKey = orbatest::kTestKey.data();

struct Archive {
    orbatest::MemOStream os;
    orbawr_archive *wad = nullptr;
    explicit Archive(const std::string &comment) {
        // A comment the writer refuses (not valid text) leaves wad null.
        wad = orbawr_new_archive(nullptr, os.os(), "a", "t", comment.empty() ? nullptr : comment.c_str(),
                                 ORBAWR_NEW_DONT_SIGN, kKey, nullptr, nullptr);
    }
    ~Archive() { orbawr_free_archive(&wad); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const int32_t level = int32_t(in.u8() % 7) - 2;
    const std::string comment = in.cstr(64);
    const uint8_t tamper = in.u8();
    const uint32_t f1 = in.u32(), f2 = in.u32();
    const Bytes body = in.bytes(3 * 65536);

    Archive serial(comment), packed(comment);
    if ((serial.wad == nullptr) != (packed.wad == nullptr)) abort();
    if (serial.wad == nullptr) return 0;
    const int32_t sfd = orbawr_create_file(serial.wad, level, "m", nullptr, 7);
    const int32_t pfd = orbawr_create_file(packed.wad, level, "m", nullptr, 7);
    if (sfd < 0 || pfd < 0) abort();
    if (!body.empty() && orbawr_write(serial.wad, sfd, body.data(), int32_t(body.size())) != 0) abort();
    orbawr_chunk_params cp{};
    if (orbawr_get_chunk_params(packed.wad, &cp) != 0) abort();
    auto rec = std::make_unique<orbawr_chunk_record>();
    for (size_t at = 0, k = 0; at < body.size(); at += 65536, k++) {
        const uint32_t n = uint32_t(std::min<size_t>(65536, body.size() - at));
        if (orbawr_pack_chunk(nullptr, cp.data_key, cp.next_index + uint32_t(k), level,
                              body.data() + at, n, rec.get()) != 0)
            abort();
        if (orbawr_write_packed_chunk(packed.wad, pfd, rec.get()) != 0) abort();
    }
    if (orbawr_register_file(serial.wad, sfd) != 0 || orbawr_register_file(packed.wad, pfd) != 0)
        abort();
    if (orbawr_write_directory(&serial.wad) != 0 || orbawr_write_directory(&packed.wad) != 0) abort();
    if (serial.os.data != packed.os.data) abort();

    // A record with some fields from the input, offered to a fresh member.
    if (body.empty()) return 0;
    Archive other(comment);
    if (other.wad == nullptr) abort();
    const int32_t ofd = orbawr_create_file(other.wad, level, "m", nullptr, 7);
    if (orbawr_get_chunk_params(other.wad, &cp) != 0) abort();
    const uint32_t n = uint32_t(std::min<size_t>(65536, body.size()));
    if (orbawr_pack_chunk(nullptr, cp.data_key, cp.next_index, level, body.data(), n, rec.get()) != 0)
        abort();
    if (tamper & 1) rec->rec_len = f1 % (ORBAWR_RECORD_MAX_SIZE + 8);
    if (tamper & 2) rec->unpacked_len = f2 % 70000;
    if (tamper & 4) rec->packed = int32_t(f1 >> 24) % 3;
    if (tamper & 8) rec->index = f2 >> 16;
    if (tamper & 16) rec->level = int32_t(f1 & 7) - 2;
    if (tamper & 32) rec->data_key ^= f2;
    const int32_t rc = orbawr_write_packed_chunk(other.wad, ofd, rec.get());
    const bool fatal = rc == ORBAWR_E_FILE_TOO_BIG || rc == ORBAWR_E_TOO_MANY_CHUNKS ||
                       rc == ORBAWR_E_NOMEM || rc == ORBAWR_E_STREAM;
    if (fatal != (orbawr_is_error(other.wad) == 1)) abort();
    if (rc == 0) {
        if (orbawr_get_file_unpacked_size(other.wad, ofd) != rec->unpacked_len) abort();
        if (orbawr_register_file(other.wad, ofd) != 0) abort();
        if (orbawr_write_directory(&other.wad) != 0) abort();
    }
    return 0;
}
