// SPDX-License-Identifier: BSD-2-Clause
// Archives made by the writer library, for tests of what reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orba/orbawrite.h"
#include "test_support.h"

namespace orbatest {

struct WriterPlan {
    std::string author, title, comment;  // empty: none
    const uint8_t *privkey = nullptr;    // unsigned when null (made with kRfc8032Key)
    bool fat = false;                    // orbawr_force_fat
    bool block_index = false;            // ORBAWR_NEW_BLOCK_INDEX
    std::vector<Member> members;
    size_t write_step = 0;               // bytes per orbawr_write; 0: a member at once
};

// The steps of write_archive, for tests that look at the stream between
// them. Each fails the test when the writer refuses; begin_archive then
// returns null.
orbawr_archive *begin_archive(MemOStream &mos, const WriterPlan &plan, uint8_t *pubkey_out = nullptr,
                              orbawr_memman *mm = nullptr);
void add_member(orbawr_archive *wad, const Member &m, size_t write_step = 0);
Bytes finish_archive(MemOStream &mos, orbawr_archive *wad);

// The archive of the plan; empty when the writer refused it (the test has
// failed then).
Bytes write_archive(const WriterPlan &plan);

// archive (whole, nothing after its directory) with a block index appended:
// signed with privkey, unsigned when it is null.
Bytes with_block_index(const Bytes &archive, const uint8_t *privkey);

}  // namespace orbatest
