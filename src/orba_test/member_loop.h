// SPDX-License-Identifier: BSD-2-Clause
// The member loop: one selected member at a time, its listing line, its
// extraction target, reading it with the CRC-32 check and the error lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chunk_pipeline.h"
#include "json_report.h"
#include "output_dir.h"
#include "tree_restore.h"
#include "tester.h"

namespace tester {

class MemberLoop {
public:
    // json: the --json document, or null.
    // modes: the -P modes of extracted members, or null.
    MemberLoop(orba_handle wad, const Settings &s, JsonReport *json = nullptr, const TreeRestore *modes = nullptr);

    // The extraction target, for what follows the members.
    OutputDir &output_dir() { return out_dir_; }

    // Lists, tests or extracts member i. Returns true when the member was
    // read without error; a failed target or CRC-32 ends the program.
    bool process(orba_fidx i);

    // From now on the chunks of members (the ones process() will read, in
    // that order) are read ahead and unpacked by workers threads. What the
    // loop prints and writes stays what it is without them. When the
    // threads cannot be started the members are read serially.
    void read_ahead(std::vector<orba_fidx> members, int workers);

private:
    // What the listing line and the checks need of one member.
    struct Member {
        orba_fidx index;
        const char *name;
        std::string shown;   // name as printed (escaped on a terminal)
        uint64_t ftime;
        int32_t size;
        uint64_t packed;
        orba_uint stored_crc;
    };
    // How reading a member ended: the last orba_read result, the bytes read
    // and their finished CRC-32.
    struct ReadResult {
        int32_t last;
        uint64_t done;
        uint32_t crc;
    };

    Member describe(orba_fidx i);
    void print_listing(const Member &m);
    FILE *create_target(const Member &m, std::string &path);
    ReadResult read_member(const Member &m, FILE *out, const std::string &path);
    int32_t read_rest(orba_fd fd, FILE *out, const std::string &path, uint32_t &crc, uint64_t &done);
    // Reads through the pipeline; at the first chunk that fails, goes on
    // through orba_read from where the serial reads would be, so that the
    // library reports the failure as it does serially.
    ReadResult read_member_ahead(const Member &m, FILE *out, const std::string &path);
    void write_out(const uint8_t *p, size_t n, FILE *out, const std::string &path);
    void report_read_error(const Member &m, uint64_t done);
    [[noreturn]] void report_crc_failure(const Member &m, uint32_t crc);
    void target_failed(OutputDir::Result r, const std::string &path);
    void end_listing_line();
    [[noreturn]] void stop(const char *fmt, const char *path);

    orba_handle wad_;
    const Settings &s_;
    const bool verbose_;
    OutputDir out_dir_;
    std::unique_ptr<ChunkPipeline> pipeline_;
    JsonReport *json_;
    const TreeRestore *modes_;
    uint8_t buf_[1024];
};

}  // namespace tester
