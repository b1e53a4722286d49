// SPDX-License-Identifier: BSD-2-Clause
// Reading one member's bytes and their CRC-32 for the member loop: serially
// through orba_read, or through the chunk pipeline when the members are
// read ahead on threads. Both give the same bytes, in the same pieces, and
// the same result on a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chunk_pipeline.h"
#include "orba/orbavfs.h"

namespace tester {

class MemberReader {
public:
    explicit MemberReader(orba_handle wad) : wad_(wad) {}

    // From now on the members are read through the chunk pipeline, in the
    // order given (the order read() will be asked for them). Without memory
    // for it they are read serially.
    void read_ahead(std::vector<orba_fidx> members, int workers);
    // The same, with file jobs for the members extracted into dir (see
    // chunk_pipeline.h).
    void extract_ahead(std::vector<orba_fidx> members, int workers, const OutputDir &dir,
                       ChunkPipeline::Planner plan);
    // The pipeline with file jobs, or null.
    ChunkPipeline *file_jobs() { return file_jobs_ ? pipeline_.get() : nullptr; }
    // The loop skips member fidx (its chunks are no longer fetched).
    void skip(orba_fidx fidx);

    // Where the bytes go; it does not return when they cannot be written.
    using Sink = std::function<void(const uint8_t *p, size_t n)>;
    // How reading a member ended: the last orba_read result (negative on a
    // read failure), the bytes handed to the sink and their CRC-32.
    struct Result {
        int32_t last;
        uint64_t done;
        uint32_t crc;
    };
    // Reads member fidx of size bytes into sink; serially when serial is
    // set (a file job the loop does again).
    Result read(orba_fidx fidx, int32_t size, const Sink &sink, bool serial = false);

private:
    Result read_serial(orba_fidx fidx, const Sink &sink);
    Result read_through_pipeline(orba_fidx fidx, int32_t size, const Sink &sink);
    int32_t read_rest(orba_fd fd, const Sink &sink, uint32_t &crc, uint64_t &done);

    // The piece orba_read is asked for at a time. The count in "ERROR
    // READING AT n" is of whole pieces, so it follows from this size, in
    // serial and threaded runs alike.
    static constexpr size_t kReadSize = 1021;

    orba_handle wad_;
    std::unique_ptr<ChunkPipeline> pipeline_;
    bool file_jobs_ = false;
    uint8_t buf_[kReadSize];
};

}  // namespace tester
