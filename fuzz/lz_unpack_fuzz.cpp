// SPDX-License-Identifier: BSD-2-Clause
// The decoder on arbitrary streams and output sizes: it must stay inside
// both buffers, be repeatable, ignore bytes after a complete stream and
// refuse bad sizes without touching the output.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "lz_unpack.h"

using namespace orbafuzz;

namespace {

void check_bad_sizes(const uint8_t *in, int32_t insize) {
    static const int32_t bad[] = {0, -1, 0x20000000, INT32_MIN};
    uint8_t guard[64];
    for (int32_t outsize : bad) {
        std::memset(guard, 0x5A, sizeof guard);
        if (orba::lz_unpack(in, insize, guard, outsize) != 0) fail("bad output size accepted");
        for (uint8_t b : guard)
            if (b != 0x5A) fail("output touched for a bad size");
    }
    for (int32_t badin : bad) {
        std::memset(guard, 0x5A, sizeof guard);
        if (orba::lz_unpack(in, badin, guard, sizeof guard) != 0) fail("bad input size accepted");
        for (uint8_t b : guard)
            if (b != 0x5A) fail("output touched for a bad input size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    uint8_t mode = in.u8();
    // Mostly chunk-sized outputs, now and then a larger one.
    uint32_t outsize = (mode & 0x80) ? (in.u32() % 300000) + 1 : (in.u16() % 65536) + 1;
    Bytes packed = in.rest();
    if (packed.empty() || packed.size() > 0x1FFFFFFF) return 0;
    const int32_t insize = int32_t(packed.size());
    // Exact-size copies so that any access outside them is caught.
    std::unique_ptr<uint8_t[]> src(new uint8_t[packed.size()]);
    std::memcpy(src.get(), packed.data(), packed.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[outsize]);

    int r = orba::lz_unpack(src.get(), insize, out.get(), int32_t(outsize));
    if (r != 0 && r != 1) fail("result neither 0 nor 1");
    if (mode & 1) check_bad_sizes(src.get(), insize);
    if (r == 0) return 0;

    std::unique_ptr<uint8_t[]> again(new uint8_t[outsize]);
    if (orba::lz_unpack(src.get(), insize, again.get(), int32_t(outsize)) != 1 ||
        std::memcmp(out.get(), again.get(), outsize) != 0)
        fail("second decode differs");
    Bytes longer = packed;
    longer.insert(longer.end(), 16, uint8_t(mode));
    std::memset(again.get(), 0, outsize);
    if (orba::lz_unpack(longer.data(), int32_t(longer.size()), again.get(), int32_t(outsize)) != 1 ||
        std::memcmp(out.get(), again.get(), outsize) != 0)
        fail("trailing bytes changed the result");
    return 0;
}
