// SPDX-License-Identifier: BSD-2-Clause
// Appending the block index to a finished archive: the archive is read back
// block by block, the hashes go into one table, and header, table,
// signature and trailer are written after the directory.
#include <cstring>

#include "block_index.h"
#include "wr_internal.h"

// Works in two phases: hash the whole archive, then write. Arguments and the final size are
// checked before the stream is touched, and nothing is written until every hash is in the table
// and orba_index_seal has succeeded, so earlier failures leave the archive bytes alone. The stream
// needs seek and read as well as write. A null privkey is accepted and handed on to the seal;
// finish passes null for an unsigned archive.
extern "C" int32_t orbawr_write_index(orbawr_memman *mm, orbawr_ostream *strm,
                                      uint32_t archive_size, const uint8_t *privkey) {
    if (!strm || (privkey && !orbawr_is_good_privkey(privkey))) return ORBAWR_E_INVALID_ARG;
    if (archive_size <= ORBA_SIGNED_START + ORBA_DIR_HEADER_SIZE ||
        archive_size > uint32_t(ORBA_MAX_ARCHIVE_SIZE))
        return ORBAWR_E_INVALID_ARG;
    const uint32_t n = orba_index_block_count(archive_size);
    const uint64_t size = orba_index_size(n);
    if (archive_size + size > uint64_t(ORBA_MAX_STREAM_POS)) {
        ORBAWR_LOG(WR_ERROR, "archive too big for a block index");
        return ORBAWR_E_ARCHIVE_TOO_BIG;
    }
    const uint32_t tableLen = n * ORBA_INDEX_HASH_SIZE;
    wr_owned<uint8_t> table{mm, wr_alloc(mm, tableLen)};
    wr_owned<uint8_t> block{mm, wr_alloc(mm, ORBA_INDEX_BLOCK_SIZE)};
    if (!table || !block) return ORBAWR_E_NOMEM;

    // Reading exactly ORBA_SIGNED_START bytes leaves the stream at the first block, which is why
    // the loop below reads on without seeking.
    uint8_t head[ORBA_SIGNED_START];
    if (!wr_seek(strm, 0) || !wr_read(strm, head, sizeof head)) {
        ORBAWR_LOG(WR_ERROR, "cannot read the archive back for its block index");
        return ORBAWR_E_STREAM;
    }
    for (uint32_t b = 0; b < n; b++) {
        const uint32_t pos = ORBA_SIGNED_START + b * ORBA_INDEX_BLOCK_SIZE;
        // The last block may be short: when two and a half blocks follow the head, n is 3 and the
        // third len is half a block.
        const uint32_t len =
            archive_size - pos < ORBA_INDEX_BLOCK_SIZE ? archive_size - pos : ORBA_INDEX_BLOCK_SIZE;
        if (!wr_read(strm, block.get(), int32_t(len))) {
            ORBAWR_LOG(WR_ERROR, "cannot read the archive back for its block index");
            return ORBAWR_E_STREAM;
        }
        orba_index_hash(block.get(), len, table.get() + size_t(b) * ORBA_INDEX_HASH_SIZE);
    }

    uint8_t header[ORBA_INDEX_HEADER_SIZE], sig[ORBA_SIGNATURE_SIZE], trailer[ORBA_INDEX_TRAILER_SIZE];
    if (orba_index_seal(head, archive_size, table.get(), n, privkey, header, sig, trailer) != 0) {
        ORBAWR_LOG(WR_ERROR, "failed to sign the block index");
        return ORBAWR_E_ERRORED;
    }
    // The reads left the position to the stream, so it is set explicitly before the first write.
    if (!wr_seek(strm, int32_t(archive_size)) || !wr_write(strm, header, sizeof header) ||
        !wr_write(strm, table.get(), tableLen) || !wr_write(strm, sig, sizeof sig) ||
        !wr_write(strm, trailer, sizeof trailer)) {
        ORBAWR_LOG(WR_ERROR, "write error");
        return ORBAWR_E_STREAM;
    }
    return 0;
}
