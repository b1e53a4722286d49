// SPDX-License-Identifier: BSD-2-Clause
// The member loop of the list, test and extract commands.
#include "member_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace tester {

namespace {

// Broken-down local time; all fields 0 for time 0 or a time that cannot be
// converted (listed as 1900/01/00 00:00:00: a day 0 that is part of the
// output as shipped).
struct tm broken_down(uint64_t ftime) {
    struct tm t{};
    if (ftime == 0 || ftime > static_cast<uint64_t>(INT64_MAX)) return t;
    const time_t tt = static_cast<time_t>(ftime);
    if (localtime_r(&tt, &t) == nullptr) t = tm{};
    return t;
}

}  // namespace

MemberLoop::MemberLoop(orba_handle wad, const Settings &s, JsonReport *json, const TreeRestore *modes)
    : wad_(wad), s_(s), verbose_(!s.timing && s.quiet_level == 0 && !s.json),
      out_dir_(s.destdir.value_or(""), s.overwrite), reader_(wad), json_(json), modes_(modes) {}

void MemberLoop::read_ahead(std::vector<orba_fidx> members, int workers) {
    if (s_.command != Command::extract || s_.to_stdout) {
        reader_.read_ahead(std::move(members), workers);
        return;
    }
    reader_.extract_ahead(std::move(members), workers, out_dir_, [this](size_t pos, orba_fidx f, FileTarget &t) {
        const OutputDir::Plan p = out_dir_.plan(name_of(f), pos, t);
        t.mtime = orba_get_ftime(wad_, f);
        t.mode = modes_ ? modes_->mode_for(f) : -1;
        return p;
    });
}

// Before the run ends at the member at hand: the workers stop, and what
// they made for the members after it goes (temporary files, folders).
void MemberLoop::abandon_ahead() {
    ChunkPipeline *jobs = reader_.file_jobs();
    if (jobs == nullptr) return;
    jobs->stop_after(pos_ - 1);
    OutputDir::remove_all_temps();
    out_dir_.remove_folders_after(pos_ - 1);
}

// Ends the pending listing line (before a message on stderr).
void MemberLoop::end_listing_line() {
    if (verbose_) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

// Removes the open target's temporary file and ends the pending listing
// line before a FATAL message (the exit stops the pipeline's threads).
void MemberLoop::stop(const char *fmt, const char *path) {
    abandon_ahead();
    out_dir_.abort();
    end_listing_line();
    fatal(fmt, path);
}

uint64_t member_packed_size(orba_handle wad, orba_fidx i) {
    orba_stat_info st{};
    if (orba_stat_index(wad, i, &st) != ORBA_ERR_OK) {
        std::fprintf(stderr, "INTERNAL ERROR IN 'orba_stat_index'!\n");
        std::exit(1);
    }
    return st.packed_size;
}

// The member's name as its output path takes it (--layer may respell it).
const char *MemberLoop::name_of(orba_fidx i) const {
    if (names_ && i < names_->size() && !(*names_)[i].empty()) return (*names_)[i].c_str();
    return orba_get_file_name(wad_, i);
}

MemberLoop::Member MemberLoop::describe(orba_fidx i) {
    Member m;
    m.index = i;
    m.name = name_of(i);
    m.shown = s_.terminal ? terminal_text(m.name) : std::string(m.name);
    m.ftime = orba_get_ftime(wad_, i);
    m.size = orba_get_file_size(wad_, i);
    m.packed = member_packed_size(wad_, i);
    m.stored_crc = orba_get_fcrc32(wad_, i);
    return m;
}

// The listing line; a list command ends it, the others leave it open with
// " ... " for the result.
void MemberLoop::print_listing(const Member &m) {
    const struct tm t = broken_down(m.ftime);
    const long long ratio = (m.packed == 0 || m.size <= 0)
                                ? 100
                                : static_cast<long long>(m.packed * 100 / static_cast<uint64_t>(m.size));
    // Two calls: format_number's result lives in one buffer.
    std::printf(" %13s", format_number(static_cast<uint32_t>(m.size)));
    std::printf(" %13s %3lld%%  %04d/%02d/%02d %02d:%02d:%02d  %08X  %s",
                format_number(static_cast<uint32_t>(m.packed)), ratio, t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, m.stored_crc, m.shown.c_str());
    const char *group = orba_get_file_group_name(wad_, m.index);
    if (group && group[0])
        std::printf(" -/- [%s]", s_.terminal ? terminal_text(group).c_str() : group);
    if (s_.command == Command::list) {
        std::fputc('\n', stdout);
        return;
    }
    std::fputs(" ... ", stdout);
    std::fflush(stdout);
}

// The output file of an extracted member (a temporary file until commit);
// a target that cannot be made ends the program. nullptr for a path this
// run already wrote (another spelling of an earlier member's name), which
// is reported: the first file stays.
FILE *MemberLoop::create_target(const Member &m, std::string &path) {
    FILE *out = nullptr;
    path = out_dir_.output_path(m.name);
    const OutputDir::Result r = out_dir_.create(m.name, &out);
    if (r == OutputDir::Result::written_before) {
        end_listing_line();
        std::fprintf(stderr, "ERROR: \"%s\" was already written by this run, not extracted again\n",
                     path.c_str());
        return nullptr;
    }
    target_failed(r, path);
    return out;
}

// Stops on a target result other than ok, with its message.
void MemberLoop::target_failed(OutputDir::Result r, const std::string &path) {
    switch (r) {
        case OutputDir::Result::ok: return;
        case OutputDir::Result::exists: stop("FATAL: cannot overwrite file '%s'!\n", path.c_str());
        case OutputDir::Result::write_failed: stop("FATAL: cannot write to file \"%s\"!\n", path.c_str());
        case OutputDir::Result::written_before:
        case OutputDir::Result::cannot_create: stop("FATAL: cannot create file \"%s\"!\n", path.c_str());
    }
}

// Reads the member through the work buffer into out (when extracting) and
// the CRC-32; a failed write ends the program.
void MemberLoop::write_out(const uint8_t *p, size_t n, FILE *out, const std::string &path) {
    if (out && std::fwrite(p, n, 1, out) != 1) stop("FATAL: cannot write to file \"%s\"!\n", path.c_str());
}

void MemberLoop::report_read_error(const Member &m, uint64_t done) {
    if (!verbose_) {
        std::printf("  ERROR READING FILE '%s' AT %llu\n", m.shown.c_str(),
                    static_cast<unsigned long long>(done));
    } else {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::printf("  ERROR READING AT %llu\n", static_cast<unsigned long long>(done));
    }
}

void MemberLoop::report_crc_failure(const Member &m, uint32_t crc) {
    abandon_ahead();
    out_dir_.abort();
    if (verbose_) std::fputc('\n', stdout);
    // "got" is the computed CRC-32, "expected" the stored one; text as shipped.
    std::printf("FATAL ERROR: CRC32 FAILED for \"%s\": got: 0x%08x, expected: 0x%08x\n", m.shown.c_str(), crc,
                m.stored_crc);
    std::fflush(stdout);
    if (json_) {
        // The document still closes, with the member's failure in it.
        char what[64];
        std::snprintf(what, sizeof what, "CRC-32 failed: got %08X", crc);
        json_->member(m.index, what);
        json_->finish();
    }
    check_data_out(s_);
    std::exit(1);
}

// A member that went in as a file job: true when it was written (a failed
// rename ends the run as commit's does); again is set when the loop has to
// do it itself.
bool MemberLoop::report_file_job(const Member &m, size_t pos, bool &again) {
    ChunkPipeline *jobs = reader_.file_jobs();
    ChunkPipeline::FileResult fr{};
    if (jobs == nullptr || !jobs->file_job(pos, fr)) return false;
    if (!fr.written) {
        again = true;
        return false;
    }
    jobs->wait_renamed(pos, fr);
    target_failed(fr.renamed, out_dir_.output_path(m.name));
    out_dir_.settle(pos, fr.key);
    if (json_) json_->member(m.index, "ok");
    if (verbose_) std::printf("OK\n");
    return true;
}

bool MemberLoop::process(orba_fidx i) {
    const size_t pos = pos_++;
    const Member m = describe(i);
    if (verbose_) print_listing(m);
    if (s_.command == Command::list) {
        if (json_) json_->member(i, nullptr);
        return true;
    }
    bool again = false;
    if (report_file_job(m, pos, again)) return true;
    // Otherwise the loop does the member, then lets the renames behind it go on.
    struct Passed {
        MemberLoop &loop;
        size_t pos;
        ~Passed() {
            if (ChunkPipeline *jobs = loop.reader_.file_jobs()) {
                loop.out_dir_.settle(pos, nullptr);
                jobs->pass(pos);
            }
        }
    } passed{*this, pos};

    FILE *out = nullptr;
    std::string path;
    if (s_.to_stdout) {
        out = s_.data_out;
        path = "standard output";
    } else if (s_.command == Command::extract) {
        out_dir_.at(pos);
        out = create_target(m, path);
        if (out == nullptr) {
            reader_.skip(m.index);
            if (json_) json_->member(i, "already written by this run");
            return false;
        }
    }
    const MemberReader::Result r =
        reader_.read(m.index, m.size, [&](const uint8_t *p, size_t n) { write_out(p, n, out, path); }, again);
    // The output goes into place only once the member checked out.
    if (r.last < 0) {
        out_dir_.abort();
        report_read_error(m, r.done);
        if (json_) {
            char what[64];
            std::snprintf(what, sizeof what, "read error at %llu", static_cast<unsigned long long>(r.done));
            json_->member(i, what);
        }
        if (s_.to_stdout) {
            // The stream has a hole now: nothing after it may follow.
            check_data_out(s_);
            std::exit(1);
        }
        return false;
    }
    if (r.crc != m.stored_crc) report_crc_failure(m, r.crc);
    if (out && !s_.to_stdout) target_failed(out_dir_.commit(m.ftime, modes_ ? modes_->mode_for(i) : -1), path);
    if (json_) json_->member(i, "ok");
    if (verbose_) std::printf("OK\n");
    return true;
}

}  // namespace tester
