// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the arcmake tests: scratch directories, running the built
// programs, snapshots of the output path, and reading archives back
// through the reader library.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orba/orbavfs.h"
#include "orba/orbawrite.h"
#include "run_program.h"
#include "test_support.h"
#include "text_shape.h"

namespace arcfx {

namespace fs = std::filesystem;

using orbatest::RunOptions;
using orbatest::RunResult;
using orbatest::program_path;

using orbatest::read_file;
using orbatest::write_file;

inline void set_mtime(const fs::path &p, time_t t) {
    const timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0) << p;
}

// Deterministic bytes: compressible text, or noise.
inline std::string make_bytes(size_t n, uint64_t seed, bool text) {
    const orbatest::Bytes b = text ? orbatest::text_bytes(n, seed) : orbatest::random_bytes(n, seed);
    return std::string(b.begin(), b.end());
}

// A scratch directory of this program's tests, open to every user so
// that a run as "nobody" can work in it.
struct ScratchDir : orbatest::ScratchDir {
    ScratchDir() : orbatest::ScratchDir("arcmake-test", true) {}
};

// Runs a program of ORBA_BIN in cwd (see orbatest::run_program).
inline RunResult run_prog(const std::string &prog_name, const std::vector<std::string> &args,
                          const fs::path &cwd, const RunOptions &opt = {}) {
    return orbatest::run_program(prog_name, args, cwd, opt);
}

// Starts prog (a path) with args in cwd, stderr to err_fd and stdout to
// out_fd (/dev/null for -1) and SIGHUP ignored, for tests that act on the
// run while it goes on or give it an unusual stdout; returns its process id.
inline pid_t spawn_prog(const std::string &prog, const std::vector<std::string> &args, const fs::path &cwd,
                        int err_fd = -1, int out_fd = -1) {
    std::vector<char *> argv{const_cast<char *>(prog.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int n = open("/dev/null", O_WRONLY);
        dup2(out_fd >= 0 ? out_fd : n, 1);
        dup2(err_fd >= 0 ? err_fd : n, 2);
        orbatest::default_ending_signals();
        signal(SIGHUP, SIG_IGN);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

inline RunResult run_arcmake(const std::vector<std::string> &args, const fs::path &cwd,
                             const RunOptions &opt = {}) {
    return run_prog("arcmake", args, cwd, opt);
}

// What lies at a path: absent, or its type, permissions and bytes.
struct PathState {
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const PathState &) const = default;
};

inline PathState path_state(const fs::path &p) {
    PathState s;
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.mode = st.st_mode;
    if (s.regular) s.bytes = read_file(p);
    return s;
}

// Names in dir that begin with "." (temporary files left behind).
inline std::vector<std::string> dot_entries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.') names.push_back(n);
    }
    return names;
}

using orbatest::consume_shape;
using orbatest::matches_shape;

// The writer's notes ("NOTE: ..." up to the end of the line) come and go
// with its internals.
inline std::string without_notes(std::string out) {
    for (size_t at; (at = out.find("NOTE: ")) != std::string::npos;) {
        const size_t end = out.find('\n', at);
        out.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return out;
}

// --- reading archives back ---------------------------------------------------

struct FileIStream {
    orba_iostream s;  // must stay first
    FILE *f;
};

inline int32_t fis_seek(orba_iostream *s, int32_t pos) {
    return std::fseek(reinterpret_cast<FileIStream *>(s)->f, pos, SEEK_SET) == 0 ? 0 : -1;
}
inline int32_t fis_read(orba_iostream *s, void *buf, int32_t len) {
    FILE *f = reinterpret_cast<FileIStream *>(s)->f;
    return std::fread(buf, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len) ? 0 : -1;
}

struct ArchiveMember {
    std::string name;
    std::string data;
    uint64_t mtime = 0;
};

struct ArchiveContents {
    bool opened = false;
    bool signed_ = false;
    bool authenticated = false;
    std::string pubkey;  // 32 bytes for a signed archive
    std::string author, title, comment;
    std::vector<ArchiveMember> members;  // in file-table order
};

// Opens the archive with full checks and reads every member.
inline ArchiveContents read_archive(const fs::path &p) {
    ArchiveContents c;
    FileIStream is{{fis_seek, fis_read, nullptr}, std::fopen(p.c_str(), "rb")};
    if (is.f == nullptr) return c;
    orba_handle h = orba_open_archive(&is.s, 0, nullptr);
    if (h != nullptr) {
        c.opened = true;
        c.signed_ = orba_has_pubkey(h) == 1;
        c.authenticated = orba_is_authenticated(h) == 1;
        uint8_t pk[32];
        if (orba_get_pubkey(h, pk) == 0) c.pubkey.assign(reinterpret_cast<char *>(pk), 32);
        c.author = orba_get_archive_author(h);
        c.title = orba_get_archive_title(h);
        std::vector<char> com(orba_get_archive_comment_size(h) + 1);
        orba_get_archive_comment(h, com.data(), static_cast<orba_uint>(com.size()));
        c.comment = com.data();
        for (orba_fidx i = 0; i < orba_get_archive_file_count(h); i++) {
            ArchiveMember m;
            m.name = orba_get_file_name(h, i);
            m.mtime = orba_get_ftime(h, i);
            const orba_fd fd = orba_fopen(h, i);
            char buf[50000];
            int32_t n;
            while (fd >= 0 && (n = orba_read(h, fd, buf, sizeof buf)) > 0) m.data.append(buf, n);
            if (fd < 0 || n < 0) m.data = "<read error>";
            orba_fclose(h, fd);
            c.members.push_back(std::move(m));
        }
        orba_close_archive(&h);
    }
    std::fclose(is.f);
    return c;
}

inline std::vector<std::string> member_names(const ArchiveContents &c) {
    std::vector<std::string> names;
    for (const ArchiveMember &m : c.members) names.push_back(m.name);
    return names;
}

}  // namespace arcfx
