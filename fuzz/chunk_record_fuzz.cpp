// SPDX-License-Identifier: BSD-2-Clause
// One chunk record unpacked outside the archive, from arbitrary bytes under
// arbitrary keys and sizes: it must stay inside the record and the
// destination, leave the plain record behind, and return only the unpacked
// size or one of its failure codes; a success with the CRC check on must
// carry data whose CRC-32 is the record's.
#include <cstring>
#include <memory>

#include "crc32.h"
#include "fuzz_support.h"
#include "mixhash.h"
#include "orba_consts.h"

using namespace orbafuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t mode = in.u8();
    orba_chunk_ref ref{};
    ref.data_key = in.u32();
    ref.cidx = in.u32();
    ref.unpacked_size = uint32_t(in.u16()) + 1;
    ref.packed = mode & 1;
    ref.check_crc = (mode >> 1) & 1;
    // The input is the record in plain form; the target scrambles it as the
    // archive stores it, so that mutations reach the decoder.
    const Bytes plain = in.rest();
    if (plain.empty() || plain.size() > ORBA_CHUNK_RECORD_MAX + 8) return 0;
    const uint32_t len = uint32_t(plain.size());
    ref.stored_size = (mode & 4) ? len + 1 : len;   // now and then a mismatch
    const uint32_t slack = (mode >> 3) & 7;
    const uint32_t dst_size = (mode & 0x40) ? ref.unpacked_size - 1 : ref.unpacked_size + slack;

    // Exact-size copies so that any access outside them is caught.
    std::unique_ptr<uint8_t[]> rec(new uint8_t[len]);
    std::memcpy(rec.get(), plain.data(), len);
    orba_scramble(ref.data_key, ORBA_NONCE_CHUNK_BASE + ref.cidx, rec.get(), len);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[dst_size ? dst_size : 1]);
    std::memset(dst.get(), 0xA5, dst_size);
    orba_uint crc = 0;
    const int32_t r = orba_unpack_chunk_record(&ref, rec.get(), len, dst.get(), dst_size, &crc);

    if (r != int32_t(ref.unpacked_size) && r != ORBA_CHUNK_BAD_CALL && r != ORBA_CHUNK_UNPACK &&
        r != ORBA_CHUNK_CRC)
        fail("unexpected result");
    if (r == ORBA_CHUNK_BAD_CALL) {
        if (ref.stored_size == len && dst_size >= ref.unpacked_size && len > 4 &&
            len - 4 <= ORBA_CHUNK_SIZE &&
            (ref.packed || len - 4 == ref.unpacked_size))
            fail("a well-formed call refused");
        return 0;
    }
    if (std::memcmp(rec.get(), plain.data(), len) != 0) fail("record not left in plain form");
    for (uint32_t i = ref.unpacked_size; i < dst_size; i++)
        if (dst[i] != 0xA5) fail("written past the unpacked size");
    if (r < 0) return 0;
    const uint32_t got = orba_crc32(dst.get(), ref.unpacked_size);
    if (crc != got) fail("reported CRC-32 differs");
    if (ref.check_crc && got != orba_load_le32(plain.data())) fail("CRC-32 check passed a wrong CRC");
    if (!ref.packed && std::memcmp(dst.get(), plain.data() + 4, ref.unpacked_size) != 0)
        fail("stored data not copied");
    return 0;
}
