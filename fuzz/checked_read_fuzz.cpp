// SPDX-License-Identifier: BSD-2-Clause
// A signed archive whose stream starts answering differently part way: the
// reader must never serve a changed byte. Every member read that succeeds
// gives the original member's bytes; an open that succeeds was verified.
//
// Input: the read call after which the stream changes (0: before the
// first), up to eight changes (offset, xor byte), the members' bytes.
#include <cstring>

#include "archive_builder.h"
#include "fuzz_support.h"
#include "test_keys.h"

using namespace orbafuzz;

namespace {

// Serves first until `after` reads were made, then second.
struct ChangingStream {
    orba_iostream s{seek, read, this};
    Bytes first, second;
    uint32_t after = 0, reads = 0;
    int64_t pos = 0;

    static ChangingStream *of(orba_iostream *s) { return static_cast<ChangingStream *>(s->udata); }
    static int32_t seek(orba_iostream *s, int32_t pos) {
        if (pos < 0) fail("negative seek");
        of(s)->pos = pos;
        return 0;
    }
    static int32_t read(orba_iostream *s, void *buf, int32_t len) {
        ChangingStream *w = of(s);
        if (len <= 0) fail("empty read");
        const Bytes &d = w->reads++ < w->after ? w->first : w->second;
        if (w->pos + len > int64_t(d.size())) return -1;
        std::memcpy(buf, d.data() + w->pos, size_t(len));
        w->pos += len;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const uint32_t after = in.u8() | uint32_t(in.u8() & 0x3F) << 8;
    struct Change {
        uint32_t ofs;
        uint8_t x;
    } changes[8];
    const unsigned nchanges = in.u8() % 9;
    for (unsigned i = 0; i < nchanges; i++) changes[i] = {in.u32(), in.u8()};
    const Bytes rest = in.rest();

    // Up to three members cut from the rest of the input.
    std::vector<orbatest::Member> members;
    const size_t third = rest.size() / 3;
    for (size_t i = 0; i < 3; i++) {
        const size_t from = i * third, to = i == 2 ? rest.size() : from + third;
        members.emplace_back("m" + std::to_string(i), Bytes(rest.begin() + long(from), rest.begin() + long(to)));
    }
    orbatest::MemberOptions opt;
    opt.privkey = orbatest::kTestKey;
    opt.comment = "fuzz";
    ChangingStream cs;
    cs.first = orbatest::make_archive(members, opt).build();
    cs.second = cs.first;
    for (unsigned i = 0; i < nchanges; i++) cs.second[changes[i].ofs % cs.second.size()] ^= changes[i].x;
    cs.after = after;

    reset_log_counts();
    orbatest::CountingMemman mm;
    orba_handle h = orba_open_archive(&cs.s, 0, mm.vfs());
    if (!h) {
        if (error_count() == 0) fail("open failed without an error message");
        if (mm.live != 0) fail("failed open leaked");
        return 0;
    }
    if (!orba_is_authenticated(h)) fail("opened without a verified signature");
    read_members(h, {4096, 65536, 333}, [&](uint32_t fidx, const Bytes &got, bool complete) {
        if (fidx >= members.size()) fail("member that the archive does not hold");
        const Bytes &want = members[fidx].data;
        if (got.size() > want.size() || !std::equal(got.begin(), got.end(), want.begin()))
            fail("a read served bytes the signature check did not see");
        if (complete && got.size() != want.size()) fail("member read short without an error");
    });
    orba_close_archive(&h);
    if (mm.live != 0) fail("reader leaked");
    return 0;
}
