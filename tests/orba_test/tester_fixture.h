// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the tester tests: running the built program in a scratch
// directory with captured output, and making archives with the writer.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "orba/orbawrite.h"
#include "run_program.h"
#include "test_keys.h"
#include "test_support.h"
#include "writer_archive.h"
#include "text_shape.h"

namespace testerfx {

namespace fs = std::filesystem;
using orbatest::Bytes;

struct RunResult : orbatest::RunResult {
    std::string debug;  // the library's "DEBUG: " lines, taken out of err
};

using orbatest::read_file;
using orbatest::write_file;

inline std::string tester_path() { return orbatest::program_path("tester"); }

// A scratch directory of this program's tests.
struct ScratchDir : orbatest::ScratchDir {
    ScratchDir() : orbatest::ScratchDir("tester-test") {}
};

// Runs the tester with args in directory cwd (see orbatest::run_program);
// with fsize_limit >= 0 its files cannot grow past that many bytes, and it
// starts with SIGXFSZ ignored.
inline RunResult run_tester(const std::vector<std::string> &args, const fs::path &cwd,
                            long fsize_limit = -1) {
    orbatest::RunOptions opt;
    opt.fsize_limit = fsize_limit;
    opt.ignore_xfsz = fsize_limit >= 0;
    orbatest::RunResult run = orbatest::run_program("tester", args, cwd, opt);
    RunResult r;
    r.status = run.status;
    r.out = std::move(run.out);
    for (size_t pos = 0; pos < run.err.size();) {
        size_t end = run.err.find('\n', pos);
        end = end == std::string::npos ? run.err.size() : end + 1;
        (run.err.compare(pos, 7, "DEBUG: ") == 0 ? r.debug : r.err) += run.err.substr(pos, end - pos);
        pos = end;
    }
    return r;
}

using orbatest::matches_shape;

// --- archives ----------------------------------------------------------------

using orbatest::Member;
using ArchivePlan = orbatest::WriterPlan;
using orbatest::add_member;
using orbatest::begin_archive;
using orbatest::finish_archive;

inline Bytes make_archive(const ArchivePlan &plan) { return orbatest::write_archive(plan); }

// An unsigned archive of members in which one byte of member victim's first
// chunk record (at offset into it) is flipped.
inline Bytes damaged_archive(const std::vector<Member> &members, size_t victim, size_t offset) {
    orbatest::MemOStream mos;
    orbawr_archive *wad = begin_archive(mos, {});
    if (!wad) return {};
    size_t start = 0;
    for (size_t i = 0; i < members.size(); i++) {
        if (i == victim) start = mos.data.size();
        add_member(wad, members[i]);
    }
    Bytes archive = finish_archive(mos, wad);
    EXPECT_GT(archive.size(), start + offset);
    if (archive.size() > start + offset) archive[start + offset] ^= 0x40;
    return archive;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace testerfx
