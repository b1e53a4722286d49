// SPDX-License-Identifier: BSD-2-Clause
// The member loop: one selected member at a time, its listing line, its
// extraction target, reading it with the CRC-32 check and the error lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "json_report.h"
#include "member_reader.h"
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

    // With --layer: by member, the name the stacked tree shows it under when
    // that differs from its own (empty otherwise), for the listing and the
    // extracted path; the vector outlives the loop.
    void rename(const std::vector<std::string> *names) { names_ = names; }

    // From now on the chunks of members (the ones process() will read, in
    // that order) are read ahead and unpacked on worker threads. What the
    // loop prints and writes stays what it is without them.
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

    Member describe(orba_fidx i);
    const char *name_of(orba_fidx i) const;
    void print_listing(const Member &m);
    FILE *create_target(const Member &m, std::string &path);
    void write_out(const uint8_t *p, size_t n, FILE *out, const std::string &path);
    void report_read_error(const Member &m, uint64_t done);
    [[noreturn]] void report_crc_failure(const Member &m, uint32_t crc);
    void target_failed(OutputDir::Result r, const std::string &path);
    bool report_file_job(const Member &m, size_t pos, bool &again);
    void abandon_ahead();
    void end_listing_line();
    [[noreturn]] void stop(const char *fmt, const char *path);

    orba_handle wad_;
    const Settings &s_;
    const bool verbose_;
    OutputDir out_dir_;
    MemberReader reader_;
    JsonReport *json_;
    const TreeRestore *modes_;
    const std::vector<std::string> *names_ = nullptr;
    size_t pos_ = 0;  // the member's place in the run (process() calls)
};

}  // namespace tester
