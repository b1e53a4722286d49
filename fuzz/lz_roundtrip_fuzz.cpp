// SPDX-License-Identifier: BSD-2-Clause
// Both coders on arbitrary data: whatever they report as a packed size must
// fit the limit they were given, be repeatable and unpack to the input.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "lz_pack.h"
#include "lz_unpack.h"
#include "test_support.h"

using namespace orbafuzz;

namespace {

// Packs with the coder that mode selects into an exact-size buffer of limit
// bytes; lazy and greedy LZ or literals.
int32_t pack(uint8_t mode, orbawr_memman *mm, const Bytes &data, uint8_t *out, int32_t limit) {
    const int32_t n = int32_t(data.size());
    switch (mode % 3) {
    case 0: return orba::lz_pack(mm, data.data(), n, out, limit, 0);
    case 1: return orba::lz_pack(mm, data.data(), n, out, limit, 1);
    default: return orba::lz_pack_literals(data.data(), n, out, limit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    uint8_t mode = in.u8();
    uint16_t tight = in.u16();
    Bytes src = in.rest();
    if (src.empty()) return 0;
    const int32_t n = int32_t(src.size());
    // Usually room to spare; with bit 2 a limit that may well be too small.
    int32_t limit = (mode & 4) ? int32_t(tight % (size_t(n) + 8)) + 1 : n + n / 4 + 64;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(limit)]);

    orbatest::CountingMemman mm;
    if (mode & 8) mm.fail_at = 1;
    int32_t p = pack(mode, mm.wr(), src, out.get(), limit);
    if (mm.live != 0) fail("coder leaked its work area");
    if (p < 0) {
        bool nomem = (mode & 8) && mode % 3 != 2;
        if (p == LZ_PACK_E_NOMEM && nomem) return 0;
        if (p == LZ_PACK_E_OVERFLOW && (mode & 4)) return 0;
        fail("coder failed with room to spare");
    }
    if ((mode & 8) && mode % 3 != 2) fail("coder ignored a failed allocation");
    if (p == 0 || p > limit) fail("packed size outside 1..limit");

    std::unique_ptr<uint8_t[]> again(new uint8_t[size_t(limit)]);
    orbatest::CountingMemman mm2;
    if (pack(mode, mm2.wr(), src, again.get(), limit) != p ||
        std::memcmp(out.get(), again.get(), size_t(p)) != 0)
        fail("coder output is not repeatable");

    // An exact-size copy of the stream, so that the decoder cannot read past it.
    std::unique_ptr<uint8_t[]> stream(new uint8_t[size_t(p)]);
    std::memcpy(stream.get(), out.get(), size_t(p));
    std::unique_ptr<uint8_t[]> dec(new uint8_t[size_t(n)]);
    if (orba::lz_unpack(stream.get(), p, dec.get(), n) != 1) fail("packed stream does not unpack");
    if (std::memcmp(dec.get(), src.data(), size_t(n)) != 0) fail("round trip changed the data");
    return 0;
}
