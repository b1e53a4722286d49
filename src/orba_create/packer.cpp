// SPDX-License-Identifier: BSD-2-Clause
// The packing loop: every file through the writer in 4096-byte blocks, with
// a progress line that is throttled so that many small files are not slowed
// down by printing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "arcmake.h"
#include "reproducible.h"

namespace arcmake {

namespace {

constexpr uint64_t kLineInterval = 333;     // ms between progress lines
constexpr uint64_t kSuffixInterval = 1400;  // ms between progress suffixes
constexpr uint32_t kSuffixStep = 0xFFFFF;   // bytes between suffix checks

struct Display {
    char line[8192];
    bool line_printed = false;
    uint64_t last_print = 0;  // 0: nothing printed yet
    char suffix[128];         // after printing: as many backspaces
};

Display g_display;

uint64_t percent_of(uint64_t part, uint64_t whole) { return whole == 0 ? 100 : part * 100 / whole; }

void print_line() {
    std::fputs(g_display.line, stdout);
    std::fflush(stdout);
    g_display.line_printed = true;
}

// "[read%] (ratio%)" after the member's line, replacing the previous one.
void print_suffix(uint32_t packed, uint32_t unpacked, int64_t file_size, uint64_t now) {
    Display &d = g_display;
    if (!d.line_printed) {
        print_line();
        d.last_print = 0;
    }
    if (d.suffix[0] != '\0') std::fputs(d.suffix, stdout);
    const uint64_t done = std::min<uint64_t>(percent_of(unpacked, static_cast<uint64_t>(file_size)), 100);
    const uint64_t ratio = std::min<uint64_t>(percent_of(packed, unpacked), 999);
    std::snprintf(d.suffix, sizeof d.suffix, "[%3d%%] (%3d%%)", static_cast<int>(done),
                  static_cast<int>(ratio));
    std::fputs(d.suffix, stdout);
    std::fflush(stdout);
    std::memset(d.suffix, '\b', std::strlen(d.suffix));
    d.last_print = now;
}

// Packs one file as a member; returns its packed size, or nothing when the
// path no longer holds a regular file (then it is skipped like the scan's
// unusable entries).
std::optional<uint32_t> pack_file(orbawr_archive *wad, const FileNode &node, const Settings &s,
                                  Totals &totals) {
    struct stat st{};
    OpenFailure why = OpenFailure::none;
    FILE *in = open_member_file(node, st, why);
    if (why == OpenFailure::not_regular) {
        report_skipped(node);
        return std::nullopt;
    }
    if (in == nullptr) open_failed(node, why);
    MemberProgress progress(st.st_size, s.stdout_is_tty);
    const int32_t fd = create_member(wad, node, st, s);

    char buf[4096];
    uint64_t bytes_read = 0;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0) break;
        bytes_read += n;
        if (orbawr_write(wad, fd, buf, static_cast<int32_t>(n)) != 0) write_failed(node);
        progress.update(wad, fd);
    }
    if (!read_whole(in, st, bytes_read)) read_failed(node);
    const uint32_t packed = finish_member(wad, fd, node, totals);
    std::fclose(in);
    return packed;
}

// The file's contents were not what was there when it was opened.
bool changed(const struct stat &before, const struct stat &after, uint64_t bytes_read) {
    return bytes_read != static_cast<uint64_t>(before.st_size) || after.st_size != before.st_size ||
           after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

}  // namespace

[[noreturn]] void write_failed(const FileNode &node) {
    std::fflush(stdout);
    fatal("\nFATAL: cannot write file \"%s\"\n", node.disk_path.c_str());
}

[[noreturn]] void read_failed(const FileNode &node) {
    std::fflush(stdout);
    fatal("\nFATAL: cannot read file \"%s\"\n", node.disk_path.c_str());
}

FILE *open_member_file(const FileNode &node, struct stat &st, OpenFailure &why) {
    if (node.data) {
        // A member the program made: its bytes through an unnamed file, so
        // that it packs as every file does.
        FILE *in = std::tmpfile();
        if (in == nullptr || std::fwrite(node.data->data(), 1, node.data->size(), in) != node.data->size() ||
            std::fflush(in) != 0 || std::fseek(in, 0, SEEK_SET) != 0 || fstat(fileno(in), &st) != 0) {
            if (in != nullptr) std::fclose(in);
            why = OpenFailure::open;
            return nullptr;
        }
        return in;
    }
    // Non-blocking, so that a FIFO put in the file's place is never waited on.
    const int in_fd = open(node.disk_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in_fd < 0) {
        why = OpenFailure::open;
        return nullptr;
    }
    FILE *in = nullptr;
    if (fstat(in_fd, &st) != 0) {
        why = OpenFailure::stat;
    } else if (!S_ISREG(st.st_mode)) {
        why = OpenFailure::not_regular;
    } else if (st.st_size > kMaxFileSize) {
        why = OpenFailure::too_big;
    } else if ((in = fdopen(in_fd, "rb")) == nullptr) {
        why = OpenFailure::open;
    } else {
        return in;
    }
    close(in_fd);
    return nullptr;
}

[[noreturn]] void open_failed(const FileNode &node, OpenFailure why) {
    const char *disk = node.disk_path.c_str();
    switch (why) {
        case OpenFailure::stat: fatal("FATAL: cannot stat file \"%s\"\n", disk);
        case OpenFailure::too_big: fatal("FATAL: file \"%s\" is too big\n", disk);
        default: fatal("FATAL: cannot open file \"%s\"\n", disk);
    }
}

void report_skipped(const FileNode &node) {
    std::fflush(stdout);
    std::fprintf(stderr, "WTF: %s\n", node.disk_path.c_str());
}

bool read_whole(FILE *in, const struct stat &st, uint64_t bytes_read) {
    struct stat after{};
    return std::ferror(in) == 0 && fstat(fileno(in), &after) == 0 && !changed(st, after, bytes_read);
}

int32_t create_member(orbawr_archive *wad, const FileNode &node, const struct stat &st, const Settings &s) {
    const int32_t fd = orbawr_create_file(wad, s.compression_level, node.member_name.c_str(), nullptr,
                                          static_cast<uint64_t>(stored_mtime(s, node.data ? node.mtime : st.st_mtime)));
    if (fd < 0) {
        std::fflush(stdout);
        fatal("\nFATAL: cannot create file \"%s\"\n", node.disk_path.c_str());
    }
    return fd;
}

MemberProgress::MemberProgress(int64_t file_size, bool tty) : size(file_size), start(ms_clock()), tty(tty) {}

void MemberProgress::update(const orbawr_archive *wad, int32_t fd) {
    const uint32_t packed = orbawr_get_file_packed_size(wad, fd);
    const uint32_t unpacked = orbawr_get_file_unpacked_size(wad, fd);
    if (tty && unpacked - mark > kSuffixStep) {
        mark = unpacked;
        const uint64_t now = ms_clock();
        if (now - std::max(start, suffix_time) > kSuffixInterval) {
            print_suffix(packed, unpacked, size, now);
            suffix_time = now;
        }
    }
}

uint32_t finish_member(orbawr_archive *wad, int32_t fd, const FileNode &node, Totals &totals) {
    if (g_display.suffix[0] != '\0') {
        std::fputs(g_display.suffix, stdout);
        std::fputs("\x1b[K", stdout);
        std::fflush(stdout);
    }
    if (orbawr_flush_file(wad, fd) != 0) write_failed(node);
    const uint32_t unpacked = orbawr_get_file_unpacked_size(wad, fd);
    const uint32_t packed = orbawr_get_file_packed_size(wad, fd);
    if (orbawr_register_file(wad, fd) != 0) write_failed(node);
    totals.unpacked += unpacked;
    totals.packed += packed;
    return packed;
}

int ratio_percent(uint64_t packed, uint64_t unpacked) {
    return static_cast<int>(percent_of(packed, unpacked));
}

const char *shorten_for_display(const std::string &text) {
    static char buffers[4][64];
    static unsigned next = 0;
    if (text.size() <= 63) return text.c_str();
    char *b = buffers[next++ % 4];
    std::memcpy(b, "...", 3);
    std::memcpy(b + 3, text.data() + text.size() - 60, 60);
    b[63] = '\0';
    return b;
}

void show_member_line(unsigned i, unsigned count, const Totals &totals, const FileNode &node,
                      const Settings &s) {
    Display &d = g_display;
    d.suffix[0] = '\0';
    if (quiet(s)) {
        d.line_printed = false;
        return;
    }
    std::snprintf(d.line, sizeof d.line, "%s[%u/%u] %3d%%: packing: %s -> %s ... %s",
                  s.stdout_is_tty ? "\r" : "", i + 1, count, ratio_percent(totals.packed, totals.unpacked),
                  shorten_for_display(node.disk_path), shorten_for_display(node.member_name),
                  s.stdout_is_tty ? "\x1b[K" : "");
    const uint64_t now = ms_clock();
    if (d.last_print == 0 || now - d.last_print >= kLineInterval) {
        print_line();
        d.last_print = now;
    } else {
        d.line_printed = false;
    }
}

void show_member_done(const FileNode &node, std::optional<uint32_t> packed, const Settings &s) {
    if (!g_display.line_printed) return;
    if (!packed) {
        if (!s.stdout_is_tty) std::putchar('\n');
        return;
    }
    if (node.size == 0) {
        std::printf("100%%");
    } else {
        std::printf("%d%%", static_cast<int>(static_cast<int64_t>(*packed) * 100 / node.size));
    }
    if (s.stdout_is_tty) {
        std::fflush(stdout);
    } else {
        std::putchar('\n');
    }
}

void pack_all(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s, Totals &totals) {
    const unsigned count = static_cast<unsigned>(nodes.size());
    for (unsigned i = 0; i < count; i++) {
        FileNode &node = nodes[i];
        show_member_line(i, count, totals, node, s);
        show_member_done(node, pack_file(wad, node, s, totals), s);
        node = FileNode{};  // done with it
    }
}

}  // namespace arcmake
