// SPDX-License-Identifier: BSD-2-Clause
// Chunk records copied from an opened archive into a new one, as arcmerge
// and arcmake --update-from do: nothing is packed again. A record's packed
// stream depends only on its data and the level; the writer scrambles it
// for its new chunk index under the new key.
//
// A signed archive's records are read in plain form, and its reads are
// checked against its signature by the reader; an unsigned archive's are
// fetched as stored and made plain by decode_record, which also unpacks
// them and checks their CRC-32 (nothing else vouches for their bytes), on
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli.h"
#include "ordered_pool.h"
#include "orba/orbavfs.h"
#include "orba/orbawrite.h"

namespace orba_cli {

// One chunk record on its way.
struct ChunkRecord {
    bool ok = true;
    bool decode = false;  // still to go through decode_record
    orba_chunk_ref ref{};
    orba_uint len = 0;  // the record's bytes
    std::unique_ptr<uint8_t[]> rec{new uint8_t[ORBA_CHUNK_RECORD_MAX]};
    std::unique_ptr<uint8_t[]> data{new uint8_t[ORBA_CHUNK_DATA_MAX]};
};

// Reads record k of member fidx of wad (signed_checked: its signature was
// checked at the open) into r; r.ok tells whether the read worked and
// r.decode whether decode_record is still to run. The handle's thread.
void read_record(orba_handle wad, bool signed_checked, orba_fidx fidx, orba_uint k, ChunkRecord &r);

// Reads the record in plain form whatever the archive (r.decode stays
// false; an unsigned archive's bytes are then vouched for by nothing).
void read_plain_record(orba_handle wad, orba_fidx fidx, orba_uint k, ChunkRecord &r);

// The CRC-32 of the record's bytes as they are in r.
uint32_t record_crc(const ChunkRecord &r);

// Descrambles, unpacks and checks a record read_record left to decode
// (r.ok false when that fails). Pure: any thread.
void decode_record(ChunkRecord &r);

// Appends r, in plain form, to the raw member fd; the writer's code.
int32_t write_record(orbawr_archive *wad, int32_t fd, const ChunkRecord &r);

// A member of an opened archive whose records are walked.
struct RecordSource {
    orba_handle wad = nullptr;
    bool signed_checked = false;
    orba_fidx fidx = 0;
    orba_uint chunk_count = 0;
};

// One step of a walk: record k of source `member` in plain form (a member
// without chunks gets one step with no record).
struct RecordJob : ChunkRecord {
    size_t member = 0;
    orba_uint k = 0;
    bool has_record = false;
};

// Hands every chunk record of the sources (only those of unsigned archives
// when unsigned_only), in order and in plain form, to step(job). The
// records are read on this thread and decoded on the pool's `threads`
// threads (0: on this one). A record that fails calls damaged(member
// index), the first in order, which must not return.
template <class Step, class Damaged>
void walk_records(const std::vector<RecordSource> &sources, bool unsigned_only, int threads, Step &&step,
                  Damaged &&damaged) {
    OrderedPool<RecordJob> pool(threads, 4, [](RecordJob &j) {
        if (j.decode) decode_record(j);
    });
    auto take = [&] {
        const RecordJob &j = *pool.oldest(true);
        if (!j.ok) damaged(j.member);
        step(j);
        pool.release();
    };
    for (size_t i = 0; i < sources.size(); i++) {
        const RecordSource &m = sources[i];
        if (unsigned_only && m.signed_checked) continue;
        const orba_uint steps = m.chunk_count > 0 ? m.chunk_count : 1;
        for (orba_uint k = 0; k < steps; k++) {
            if (pool.full()) take();
            RecordJob &j = pool.next();
            j.member = i;
            j.k = k;
            j.has_record = k < m.chunk_count;
            j.ok = true;
            j.decode = false;
            if (j.has_record) read_record(m.wad, m.signed_checked, m.fidx, k, j);
            pool.submit(j.decode);
        }
    }
    while (!pool.empty()) take();
}

}  // namespace orba_cli
