// SPDX-License-Identifier: BSD-2-Clause
#include "member_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "tester.h"

namespace tester {

void MemberReader::read_ahead(std::vector<orba_fidx> members, int workers) {
    try {
        pipeline_ = std::make_unique<ChunkPipeline>(wad_, std::move(members), workers);
    } catch (const std::exception &) {
        pipeline_.reset();
    }
}

void MemberReader::extract_ahead(std::vector<orba_fidx> members, int workers, const OutputDir &dir,
                                 ChunkPipeline::Planner plan) {
    try {
        pipeline_ = std::make_unique<ChunkPipeline>(wad_, std::move(members), workers, dir, std::move(plan));
        file_jobs_ = true;
    } catch (const std::exception &) {
        pipeline_.reset();
    }
}

void MemberReader::skip(orba_fidx fidx) {
    if (pipeline_) pipeline_->skip_member(fidx);
}

MemberReader::Result MemberReader::read(orba_fidx fidx, int32_t size, const Sink &sink, bool serial) {
    return pipeline_ && !serial ? read_through_pipeline(fidx, size, sink) : read_serial(fidx, sink);
}

MemberReader::Result MemberReader::read_serial(orba_fidx fidx, const Sink &sink) {
    const orba_fd fd = orba_fopen(wad_, fidx);
    TESTER_ASSERT(fd >= 0);
    uint32_t crc = orba_crc32_init();
    uint64_t done = 0;
    const int32_t got = read_rest(fd, sink, crc, done);
    orba_fclose(wad_, fd);
    return Result{got, done, orba_crc32_final(crc)};
}

// The serial loop from the handle's position on: returns the last orba_read result.
int32_t MemberReader::read_rest(orba_fd fd, const Sink &sink, uint32_t &crc, uint64_t &done) {
    int32_t got;
    while ((got = orba_read(wad_, fd, buf_, kReadSize)) > 0) {
        const size_t n = static_cast<size_t>(got);
        sink(buf_, n);
        crc = orba_crc32_part(crc, buf_, static_cast<uint32_t>(n));
        done += n;
    }
    return got;
}

// The serial-equivalence rules: the bytes go to the sink only in the
// pieces the serial loop hands it (whole kReadSize reads, the rest waiting
// in buf_), so that a failure leaves the output file and the count in
// "ERROR READING AT n" as the serial run leaves them; the member's CRC-32
// joins its chunks' CRC-32s, which the workers computed. At the first chunk
// that fails (or a member shorter than its size) the serial read takes over
// from the end of the good chunks, with the pending piece, so that the
// library fails and logs exactly as it does serially.
MemberReader::Result MemberReader::read_through_pipeline(orba_fidx fidx, int32_t size, const Sink &sink) {
    uint32_t crc = 0;       // CRC-32 of the chunks so far (0: of no bytes)
    uint64_t good = 0;      // their bytes
    uint64_t done = 0;      // bytes written
    size_t carry = 0;       // bytes waiting in buf_
    bool failed = false;
    const int32_t count = orba_get_file_chunk_count(wad_, fidx);
    for (int32_t k = 0; k < count && !failed; k++) {
        ChunkPipeline::Chunk c{};
        const bool more = pipeline_->next(fidx, c);
        TESTER_ASSERT(more && c.fidx == fidx && c.k == static_cast<orba_uint>(k));
        failed = !c.ok;
        if (failed) break;
        crc = orba_crc32_combine(crc, c.crc, c.size);
        good += c.size;
        const uint8_t *p = c.data;
        size_t n = c.size;
        if (carry > 0) {
            const size_t take = std::min(kReadSize - carry, n);
            std::memcpy(buf_ + carry, p, take);
            carry += take;
            p += take;
            n -= take;
            if (carry < kReadSize) continue;
            sink(buf_, kReadSize);
            done += kReadSize;
            carry = 0;
        }
        const size_t whole = n - n % kReadSize;
        if (whole > 0) sink(p, whole);
        done += whole;
        carry = n - whole;
        std::memcpy(buf_, p + whole, carry);
    }
    if (!failed && good == static_cast<uint64_t>(size)) {
        if (carry > 0) sink(buf_, carry);
        return Result{0, done + carry, crc};
    }

    // The serial run's pending read covers the carried bytes and the first
    // ones past the good chunks: ask the library for those, so that it
    // fails (and logs) as it does serially, then go on as the serial loop.
    pipeline_->skip_member(fidx);
    const orba_fd fd = orba_fopen(wad_, fidx);
    TESTER_ASSERT(fd >= 0);
    const int32_t at = orba_seek(wad_, fd, static_cast<int32_t>(good));
    TESTER_ASSERT(at == 0);
    uint32_t running = ~crc;  // the running form of the CRC-32 so far
    int32_t got = orba_read(wad_, fd, buf_ + carry, static_cast<int32_t>(kReadSize - carry));
    if (got >= 0) {
        const size_t n = carry + static_cast<size_t>(got);
        running = orba_crc32_part(running, buf_ + carry, static_cast<uint32_t>(got));
        sink(buf_, n);
        done += n;
        if (got > 0) got = read_rest(fd, sink, running, done);
    }
    orba_fclose(wad_, fd);
    return Result{got, done, orba_crc32_final(running)};
}

}  // namespace tester
