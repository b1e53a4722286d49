// Opening the archive, its information lines, member selection and the
// list, test and extract loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "input_stream.h"
#include "output_file.h"
#include "tester.h"

namespace {

struct KnownSigner {
    uint8_t pubkey[32];
    const char *name;
};

// The public key of the first Ed25519 test vector of RFC 8032 (its private
// key is published there, so archives signed with it are test archives).
constexpr KnownSigner kKnownSigners[] = {
    {{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
      0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a},
     "RFC 8032 test key 1"},
};

void print_elapsed(const char *head, uint64_t ms, const char *tail) {
    const Elapsed e = split_elapsed(ms);
    std::printf("%s%llu min, %llu.%03llu sec%s", head, e.min, e.sec, e.msec, tail);
}

void print_info(orba_handle wad, const Settings &s, uint64_t open_ms) {
    if (orba_has_pubkey(wad) && orba_is_authenticated(wad)) {
        if (s.timing) print_elapsed("Ed25519 time taken: ", open_ms, ".\n");
        uint8_t key[32];
        if (orba_get_pubkey(wad, key) == 0 && quiet_level >= 2) {
            const char *creator = "<unknown>";
            for (const KnownSigner &k : kKnownSigners)
                if (std::memcmp(k.pubkey, key, sizeof key) == 0) creator = k.name;
            std::printf("CREATOR: %s\n", creator);
        }
    }
    if (quiet_level >= 2) {
        const char *author = orba_get_archive_author(wad);
        const char *title = orba_get_archive_title(wad);
        if (author[0]) std::printf("AUTHOR: %s\n", author);
        if (title[0]) std::printf("TITLE: %s\n", title);
    }
    const orba_uint n = orba_get_archive_comment_size(wad);
    std::vector<char> comment(static_cast<size_t>(n) + 1);
    orba_get_archive_comment(wad, comment.data(), n + 1);
    const size_t len = std::strlen(comment.data());
    if (len > 0 && quiet_level >= 2) {
        std::printf("========\n%s", comment.data());
        if (comment[len - 1] != '\n') std::printf("\n");
        std::printf("========\n");
    }
}

// Marks the members the masks select; returns how many distinct ones.
orba_uint select_members(orba_handle wad, const std::vector<std::string> &masks,
                         std::vector<uint8_t> &selected) {
    const orba_uint count = orba_get_archive_file_count(wad);
    selected.assign(static_cast<size_t>(count) + 1, 0);
    orba_uint nsel = 0;
    auto mark = [&](orba_uint i) {
        if (!selected[i]) {
            selected[i] = 1;
            nsel++;
        }
    };
    for (const std::string &mask : masks) {
        if (mask.empty()) continue;
        char nname[256];
        if (orba_normalize_file_name(mask.c_str(), nname) != ORBA_OK) {
            std::fprintf(stderr, "WARNING: skipped bad file name: <%s>\n", mask.c_str());
            continue;
        }
        // The exact name, looked up once for the mask.
        char xxfname[256];
        if (orba_normalize_file_name(nname, xxfname) == ORBA_OK) {
            const int32_t found = orba_find_file(wad, xxfname);
            if (found >= 0) {
                const orba_uint xfidx = static_cast<orba_uint>(found);
                TESTER_ASSERT(xfidx < orba_get_archive_file_count(wad));
                mark(xfidx);
            }
        }
        const orba_uint nlen = static_cast<orba_uint>(std::strlen(nname));
        for (orba_uint i = 0; i < count; i++) {
            const char *name = orba_get_file_name(wad, i);
            if (orba_wildmatch_path(nname, nlen, name, static_cast<orba_uint>(std::strlen(name))) == 0)
                mark(i);
        }
    }
    return nsel;
}

// Broken-down local time; all fields 0 for time 0 or a time that cannot be
// converted.
struct tm broken_down(uint64_t ftime) {
    struct tm t{};
    if (ftime == 0 || ftime > static_cast<uint64_t>(INT64_MAX)) return t;
    const time_t tt = static_cast<time_t>(ftime);
    if (localtime_r(&tt, &t) == nullptr) t = tm{};
    return t;
}

class MemberLoop {
public:
    MemberLoop(orba_handle wad, const Settings &s)
        : wad_(wad), s_(s), verbose_(!s.timing && quiet_level == 0),
          out_dir_(s.destdir.value_or(""), s.overwrite) {}

    // Returns true when the member was read without error.
    bool process(orba_fidx i);

private:
    [[noreturn]] void stop(const char *fmt, const char *path);
    uint64_t packed_size(orba_fidx i);

    orba_handle wad_;
    const Settings &s_;
    const bool verbose_;
    OutputDir out_dir_;
    uint8_t buf_[1024];
};

// Ends the pending listing line before a FATAL message.
void MemberLoop::stop(const char *fmt, const char *path) {
    if (verbose_) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    fatal(fmt, path);
}

uint64_t MemberLoop::packed_size(orba_fidx i) {
    uint64_t packed = 0;
    const int32_t chunks = orba_get_file_chunk_count(wad_, i);
    for (int32_t k = 0; k < chunks; k++) {
        orba_uint stored = 0;
        if (orba_get_file_chunk_size(wad_, i, static_cast<orba_uint>(k), &stored, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "INTERNAL ERROR IN 'orba_get_file_chunk_size'!\n");
            std::exit(1);
        }
        packed += stored - 4;
    }
    return packed;
}

bool MemberLoop::process(orba_fidx i) {
    const char *name = orba_get_file_name(wad_, i);
    const uint64_t ftime = orba_get_ftime(wad_, i);
    const struct tm t = broken_down(ftime);
    const int32_t size = orba_get_file_size(wad_, i);
    const uint64_t packed = packed_size(i);
    const orba_uint stored_crc = orba_get_fcrc32(wad_, i);

    if (verbose_) {
        const long long ratio =
            (packed == 0 || size <= 0) ? 100 : static_cast<long long>(packed * 100 / static_cast<uint64_t>(size));
        std::printf(" %13s", format_number(static_cast<uint32_t>(size)));
        std::printf(" %13s %3lld%%  %04d/%02d/%02d %02d:%02d:%02d  %08X  %s",
                    format_number(static_cast<uint32_t>(packed)), ratio, t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, stored_crc, name);
        const char *group = orba_get_file_group_name(wad_, i);
        if (group && group[0]) std::printf(" -/- [%s]", group);
        if (s_.command == Command::list) {
            std::fputc('\n', stdout);
            return true;
        }
        std::fputs(" ... ", stdout);
        std::fflush(stdout);
    } else if (s_.command == Command::list) {
        return true;
    }

    FILE *out = nullptr;
    std::string path;
    if (s_.command == Command::extract) {
        path = out_dir_.output_path(name);
        switch (out_dir_.create(name, &out)) {
            case OutputDir::Result::ok: break;
            case OutputDir::Result::exists: stop("FATAL: cannot overwrite file '%s'!\n", path.c_str());
            case OutputDir::Result::cannot_create: stop("FATAL: cannot create file \"%s\"!\n", path.c_str());
        }
    }

    const orba_fd fd = orba_fopen(wad_, i);
    TESTER_ASSERT(fd >= 0);
    uint32_t crc = orba_crc32_init();
    uint64_t done = 0;
    int32_t got;
    while ((got = orba_read(wad_, fd, buf_, 1021)) > 0) {
        if (out && std::fwrite(buf_, static_cast<size_t>(got), 1, out) != 1) {
            std::fclose(out);
            stop("FATAL: cannot write to file \"%s\"!\n", path.c_str());
        }
        crc = orba_crc32_part(crc, buf_, static_cast<uint32_t>(got));
        done += static_cast<uint64_t>(got);
    }
    orba_fclose(wad_, fd);
    if (out && !finish_output(out, ftime)) stop("FATAL: cannot write to file \"%s\"!\n", path.c_str());

    if (got < 0) {
        if (!verbose_) {
            std::printf("  ERROR READING FILE '%s' AT %llu\n", name, static_cast<unsigned long long>(done));
        } else {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            std::printf("  ERROR READING AT %llu\n", static_cast<unsigned long long>(done));
        }
        return false;
    }
    crc = orba_crc32_final(crc);
    if (crc != stored_crc) {
        if (verbose_) std::fputc('\n', stdout);
        std::printf("FATAL ERROR: CRC32 FAILED for \"%s\": got: 0x%08x, expected: 0x%08x\n", name, crc,
                    stored_crc);
        std::fflush(stdout);
        std::exit(1);
    }
    if (verbose_) std::printf("OK\n");
    return true;
}

// The chunk-trace callbacks of --debug-buffering.
void trace_read_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                      orba_uint cidx) {
    orba_cli::print_chunk_trace("READ", orba_get_file_name(wad, fidx), static_cast<int>(fd),
                                static_cast<int>(fidx), static_cast<int>(bidx),
                                static_cast<int>(cidx));
}

void trace_flush_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                       orba_uint cidx) {
    orba_cli::print_chunk_trace("FLUSH", orba_get_file_name(wad, fidx), static_cast<int>(fd),
                                static_cast<int>(fidx), static_cast<int>(bidx),
                                static_cast<int>(cidx));
}

}  // namespace

int run_command(Settings &s) {
    if (debug_buffering) {
        orba_debug_flush_chunk = trace_flush_chunk;
        orba_debug_read_chunk = trace_read_chunk;
    }
    orba_iostream *strm = open_input_stream(s.input->c_str());
    if (strm == nullptr) fatal("FATAL: cannot open file \"%s\"\n", s.input->c_str());
    const uint64_t t_open = ms_clock();
    orba_handle wad = orba_open_archive(strm, s.open_flags, nullptr);
    const uint64_t open_ms = ms_clock() - t_open;
    if (wad == nullptr) {
        close_input_stream(strm);
        fatal("FATAL: cannot open ORBA archive \"%s\"!\n", s.input->c_str());
    }

    print_info(wad, s, open_ms);

    int status = 0;
    std::vector<uint8_t> selected;
    if (select_members(wad, s.masks, selected) == 0) {
        std::printf("WARNING: no files!\n");
    } else {
        MemberLoop loop(wad, s);
        const uint64_t t_start = ms_clock();
        uint32_t processed = 0;
        const orba_uint count = orba_get_archive_file_count(wad);
        for (orba_uint i = 0; i < count; i++) {
            if (!selected[i]) continue;
            processed++;
            // A member that could not be read fails the run; the others are
            // still processed.
            if (!loop.process(i)) status = 1;
        }
        if (s.timing) {
            print_elapsed("time taken: ", ms_clock() - t_start, "");
            std::printf(" (%s files).\n", format_number(processed));
        }
    }

    orba_close_archive(&wad);
    close_input_stream(strm);
    std::fflush(stdout);
    return status;
}
