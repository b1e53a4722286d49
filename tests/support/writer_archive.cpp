// SPDX-License-Identifier: BSD-2-Clause
#include "writer_archive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_keys.h"

namespace orbatest {

// Drives the writer library through one archive in memory: open it on a stream, add members in
// order, write the directory, then return the stream's bytes. The steps share the caller's stream
// and the archive handle, so the stream must outlive the handle. Failures are reported through
// GoogleTest expectations.
orbawr_archive *begin_archive(MemOStream &mos, const WriterPlan &plan, uint8_t *pubkey_out,
                              orbawr_memman *mm) {
    int32_t err = 0;
    orbawr_archive *wad = orbawr_new_archive(
        mm, mos.os(), plan.author.empty() ? nullptr : plan.author.c_str(),
        plan.title.empty() ? nullptr : plan.title.c_str(),
        plan.comment.empty() ? nullptr : plan.comment.c_str(),
        (plan.privkey ? 0u : ORBAWR_NEW_DONT_SIGN) | (plan.block_index ? ORBAWR_NEW_BLOCK_INDEX : 0u),
        plan.privkey ? plan.privkey : kRfc8032Key.data(),
        pubkey_out, &err);
    EXPECT_NE(wad, nullptr) << "orbawr_new_archive: " << err;
    // EXPECT_NE doesn't leave the function, so a null handle still has to be ruled out here.
    if (wad && plan.fat) orbawr_force_fat(wad);
    return wad;
}

void add_member(orbawr_archive *wad, const Member &m, size_t write_step) {
    const int32_t fd = orbawr_create_file(wad, m.level, m.name.c_str(),
                                          m.group.empty() ? nullptr : m.group.c_str(), m.mtime);
    ASSERT_GE(fd, 0) << m.name;
    // With a step of 4, ten bytes go out as 4, 4 and 2. An empty member makes step 0, but the loop
    // then never runs, and the file is still created and registered.
    const size_t step = write_step ? write_step : m.data.size();
    for (size_t at = 0; at < m.data.size(); at += step) {
        const size_t n = std::min(step, m.data.size() - at);
        // ASSERT_ returns from this function only, and requires it to return void.
        ASSERT_EQ(orbawr_write(wad, fd, m.data.data() + at, static_cast<int32_t>(n)), 0) << m.name;
    }
    ASSERT_EQ(orbawr_register_file(wad, fd), 0) << m.name;
}

Bytes finish_archive(MemOStream &mos, orbawr_archive *wad) {
    EXPECT_EQ(orbawr_write_directory(&wad), 0);
    return mos.data;
}

Bytes write_archive(const WriterPlan &plan) {
    MemOStream mos;
    orbawr_archive *wad = begin_archive(mos, plan);
    if (!wad) return {};
    for (const Member &m : plan.members) add_member(wad, m, plan.write_step);
    return finish_archive(mos, wad);
}

Bytes with_block_index(const Bytes &archive, const uint8_t *privkey) {
    MemOStream mos;
    mos.data = archive;
    EXPECT_EQ(orbawr_write_index(nullptr, mos.os(), uint32_t(archive.size()), privkey), 0);
    return mos.data;
}

}  // namespace orbatest
