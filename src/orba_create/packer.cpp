// SPDX-License-Identifier: BSD-2-Clause
// The packing path, one for every thread count. Pieces of the member files
// go round the ordered pool: this thread reads the files in order into
// 64 KiB chunk jobs (or notes that a file would not open or read), the
// pool's threads pack the chunks into their records (at one thread, or
// without compression, this thread packs them itself as it takes them), and
// this thread commits the jobs in order: member lines, the archive's members
// and records, the FATAL ends. The archive's bytes and the lines are the
// same for every thread count. The progress line is throttled so that many
// small files are not slowed down by printing.
#include "packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "chunk_records.h"
#include "ordered_pool.h"
#include "reproducible.h"

namespace arcmake {

namespace {

constexpr unsigned kChunksPerWorker = 4;
constexpr int kReadersMax = 8;             // file system calls do not scale much further
constexpr unsigned kOpenedPerReader = 8;   // files opened ahead per reader thread
constexpr uint32_t kChunkSize = ORBAWR_CHUNK_SIZE;

constexpr uint64_t kLineInterval = 333;     // ms between progress lines
constexpr uint64_t kSuffixInterval = 1400;  // ms between progress suffixes
constexpr uint32_t kSuffixStep = 0xFFFFF;   // bytes between suffix checks

// State of the one progress line on screen, shared by the functions that show a member's start,
// progress and end. The suffix is either empty or a run of backspaces that takes the cursor back
// to where the suffix began.
struct Display {
    char line[8192];
    bool line_printed = false;
    uint64_t last_print = 0;  // 0: nothing printed yet
    char suffix[128];         // after printing: as many backspaces
};

Display g_display;

// The steps of one member in the order they come: the member's line,
// opening the file, the member in the archive, progress while its data
// goes in, the finish and the ratio at the end of the line. The FATAL ends
// name the file.

// not_regular: the path no longer holds a regular file; the member is then
// skipped (report_skipped) and the run goes on. Every other failure ends it.
enum class OpenFailure { none, open, stat, not_regular, too_big };

// The "[read%] (ratio%)" suffix of a terminal, redrawn as data goes in.
struct MemberProgress {
    MemberProgress(int64_t file_size, bool tty);
    void update(const orbawr_archive *wad, int32_t fd);
    int64_t size;
    uint64_t start;
    uint64_t suffix_time = 0;
    uint32_t mark = 0;
    bool tty;  // redraw the suffix at all
};

// Rounds down, and an empty whole counts as 100, which also avoids a division by zero: 50 of 200
// gives 25, 0 of 0 gives 100.
uint64_t percent_of(uint64_t part, uint64_t whole) { return whole == 0 ? 100 : part * 100 / whole; }

void print_line() {
    std::fputs(g_display.line, stdout);
    std::fflush(stdout);
    g_display.line_printed = true;
}

// "[read%] (ratio%)" after the member's line, replacing the previous one.
void print_suffix(uint32_t packed, uint32_t unpacked, int64_t file_size, uint64_t now) {
    Display &d = g_display;
    // The throttle may have held this member's line back; the suffix needs it on screen first.
    if (!d.line_printed) {
        print_line();
        d.last_print = 0;
    }
    if (d.suffix[0] != '\0') std::fputs(d.suffix, stdout);
    // The caps keep both numbers within three digits, so the suffix is always 13 characters wide
    // and a new one covers the old one exactly. With 1 MiB of 4 MiB read and packed to 512 KiB it
    // is "[ 25%] ( 50%)".
    const uint64_t done = std::min<uint64_t>(percent_of(unpacked, static_cast<uint64_t>(file_size)), 100);
    const uint64_t ratio = std::min<uint64_t>(percent_of(packed, unpacked), 999);
    std::snprintf(d.suffix, sizeof d.suffix, "[%3d%%] (%3d%%)", static_cast<int>(done),
                  static_cast<int>(ratio));
    std::fputs(d.suffix, stdout);
    std::fflush(stdout);
    std::memset(d.suffix, '\b', std::strlen(d.suffix));
    // A suffix counts as a print too, so the next member's line is held back if it comes within
    // kLineInterval.
    d.last_print = now;
}

// The file's contents were not what was there when it was opened.
bool changed(const struct stat &before, const struct stat &after, uint64_t bytes_read) {
    // The modification time, compared to the nanosecond, can reveal a rewrite that kept the
    // length; the byte count catches a read that ended early or ran past the opening size.
    return bytes_read != static_cast<uint64_t>(before.st_size) || after.st_size != before.st_size ||
           after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

}  // namespace

[[noreturn]] void directory_failed() { fatal("FATAL: cannot write directory\n"); }

namespace {

[[noreturn]] void write_failed(const FileNode &node, int32_t rc) {
    std::fflush(stdout);
    // A record past the chunk-area limit: the writer has logged what the
    // finish logs for it, and the run ends as that finish would.
    if (rc == ORBAWR_E_ARCHIVE_TOO_BIG) directory_failed();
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

// Callers deal with not_regular before coming here, since that case skips the member instead of
// ending the run.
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
    // Checking the byte count first keeps clock reads rare: at least 1048576 more bytes must have
    // been counted since the last one.
    if (tty && unpacked - mark > kSuffixStep) {
        mark = unpacked;
        const uint64_t now = ms_clock();
        // Counts from the member's start or its last suffix, whichever is later, so a member
        // finished within 1400 ms shows no suffix.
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
    if (const int32_t rc = orbawr_flush_file(wad, fd); rc != 0) write_failed(node, rc);
    const uint32_t unpacked = orbawr_get_file_unpacked_size(wad, fd);
    const uint32_t packed = orbawr_get_file_packed_size(wad, fd);
    if (const int32_t rc = orbawr_register_file(wad, fd); rc != 0) write_failed(node, rc);
    totals.unpacked += unpacked;
    totals.packed += packed;
    return packed;
}

void show_member_line(unsigned i, unsigned count, const Totals &totals, const FileNode &node,
                      const Settings &s, const char *verb) {
    Display &d = g_display;
    d.suffix[0] = '\0';
    if (quiet(s)) {
        d.line_printed = false;
        return;
    }
    std::snprintf(d.line, sizeof d.line, "%s[%u/%u] %3d%%: %s: %s -> %s ... %s",
                  s.stdout_is_tty ? "\r" : "", i + 1, count, ratio_percent(totals.packed, totals.unpacked), verb,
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

// A member whose records come from the older archive: its CRC-32 from
// there, its time as a packed member would store it.
int32_t create_copy(orbawr_archive *wad, const FileNode &node, const OldArchive &old, const Settings &s) {
    const int32_t fd = orbawr_create_raw_file(wad, node.member_name.c_str(), nullptr,
                                              orba_get_fcrc32(old.wad(), orba_fidx(node.old_member)),
                                              static_cast<uint64_t>(stored_mtime(s, node.mtime)));
    if (fd < 0) {
        std::fflush(stdout);
        fatal("\nFATAL: cannot create file \"%s\"\n", node.disk_path.c_str());
    }
    return fd;
}

[[noreturn]] void copy_failed(const FileNode &node, const OldArchive &old) {
    std::fflush(stdout);
    fatal("\nFATAL: \"%s\" archive \"%s\": member \"%s\" is damaged\n", old.option(), old.path().c_str(),
          orba_get_file_name(old.wad(), orba_fidx(node.old_member)));
}

void show_member_done(const FileNode &node, std::optional<uint32_t> packed, const Settings &s) {
    // A member whose line was held back gets no result either, as there is nothing on screen to
    // complete.
    if (!g_display.line_printed) return;
    if (!packed) {
        if (!s.stdout_is_tty) std::putchar('\n');
        return;
    }
    if (node.size == 0) {
        std::printf("100%%");
    } else {
        // Widened before multiplying: 30000000 packed bytes times 100 would not fit in 32 bits.
        std::printf("%d%%", static_cast<int>(static_cast<int64_t>(*packed) * 100 / node.size));
    }
    if (s.stdout_is_tty) {
        // No newline follows on a terminal, so the text needs an explicit flush to show up.
        std::fflush(stdout);
    } else {
        std::putchar('\n');
    }
}

// One chunk of a member file, or the news about the file around it; or,
// for a member copied from the older archive (copy), one of its records.
struct PackJob {
    size_t node = 0;
    bool first = false;  // the member begins here: its file was opened (or not)
    bool last = false;   // the member ends here
    OpenFailure open_failure = OpenFailure::none;  // first only
    bool read_error = false;                       // last only
    struct stat st{};                              // first only
    uint32_t len = 0;                              // data bytes; 0: no chunk
    uint32_t index = 0;                            // the chunk's archive index
    int32_t rc = 0;                                // orbawr_pack_chunk's result
    bool copy = false;                             // the member's records are copied
    bool has_record = false;                       // copy: the job holds one of them
    std::unique_ptr<orba_cli::ChunkRecord> copied;  // copy: the record, made on first use
    orba_fidx copy_fidx = 0;                       // copy: its member in the older archive
    orba_uint copy_k = 0;                          // and its number there
    std::unique_ptr<uint8_t[]> data{new uint8_t[kChunkSize]};
    std::unique_ptr<orbawr_chunk_record> rec{new orbawr_chunk_record};
};

// Reads up to a chunk from in into data; the bytes read.
size_t read_chunk(FILE *in, uint8_t *data) {
    size_t got = 0;
    while (got < kChunkSize) {
        const size_t n = std::fread(data + got, 1, kChunkSize - got, in);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// A member file opened and its first chunk read, on a reader thread ahead
// of the packing: what Reader does on opening a file, done earlier. A file
// that ended within the chunk is checked and closed there; a longer one
// stays open for Reader.
struct OpenedFile {
    size_t node = 0;
    FILE *in = nullptr;
    struct stat st{};
    OpenFailure failure = OpenFailure::none;
    size_t got = 0;
    bool read_error = false;  // the file ended within the chunk and failed its check
    std::unique_ptr<uint8_t[]> data{new uint8_t[kChunkSize]};
    ~OpenedFile() {
        if (in != nullptr) std::fclose(in);
    }
};

void open_ahead(const FileNode &node, OpenedFile &o) {
    o.got = 0;
    o.read_error = false;
    o.in = open_member_file(node, o.st, o.failure);
    if (o.in == nullptr) return;
    o.got = read_chunk(o.in, o.data.get());
    if (o.got < kChunkSize) {
        o.read_error = !read_whole(o.in, o.st, o.got);
        std::fclose(o.in);
        o.in = nullptr;
    }
}

using ReaderPool = orba_cli::OrderedPool<OpenedFile>;

// Reads the files in order into jobs: one chunk per job, a member's first
// job with its opening, its last with its end (a job without data when the
// data ended on a chunk boundary). Reading stops at the first failure.
// With reader threads (ahead) the files are opened and their first chunks
// read on them, in the same order.
class Reader {
public:
    Reader(const std::vector<FileNode> &nodes, size_t begin, size_t end, uint32_t first_index,
           const UpdateBase *update, ReaderPool *ahead)
        : nodes_(nodes), node_(begin), end_(end), next_index_(first_index), update_(update), ahead_(ahead),
          ahead_node_(begin) {}
    ~Reader() {
        if (in_ != nullptr) std::fclose(in_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool done() const { return done_; }

    void fill(PackJob &j) {
        j.first = j.last = j.read_error = false;
        j.open_failure = OpenFailure::none;
        j.len = 0;
        j.rc = 0;
        j.copy = j.has_record = false;
        if (in_ == nullptr && !copying_ && nodes_[node_].old_member >= 0) {
            j.first = copying_ = true;
            copy_k_ = 0;
            const int32_t chunks = orba_get_file_chunk_count(update_->old().wad(), orba_fidx(nodes_[node_].old_member));
            ARCMAKE_ASSERT(chunks >= 0);
            copy_count_ = orba_uint(chunks);
        }
        if (copying_) {
            fill_copy(j);
            return;
        }
        if (in_ == nullptr && ahead_ != nullptr) {
            fill_opened(j);
            return;
        }
        if (in_ == nullptr) {
            j.node = node_;
            j.first = true;
            in_ = open_member_file(nodes_[node_], j.st, j.open_failure);
            if (in_ == nullptr) {
                skip_or_stop(j);
                return;
            }
            opened_ = j.st;
        }
        j.node = node_;
        const size_t got = read_chunk(in_, j.data.get());
        end_chunk(j, got, got < kChunkSize && !read_whole(in_, opened_, bytes_read_ + got));
    }

private:
    // A file that did not open: a member that is no longer a regular file
    // is skipped, any other failure stops the reading.
    void skip_or_stop(PackJob &j) {
        j.last = true;
        if (j.open_failure != OpenFailure::not_regular || ++node_ == end_) done_ = true;
    }

    // j holds the next got bytes of the file; below a chunk the file ended
    // there, read_error telling whether it failed its check.
    void end_chunk(PackJob &j, size_t got, bool read_error) {
        j.len = uint32_t(got);
        bytes_read_ += got;
        if (got < kChunkSize) {
            j.last = true;
            j.read_error = read_error;
            if (in_ != nullptr) std::fclose(in_);
            in_ = nullptr;
            bytes_read_ = 0;
            if (j.read_error) j.len = 0;
            if (j.read_error || ++node_ == end_) done_ = true;
        }
        if (j.len > 0) j.index = next_index_++;
    }

    // The next file from the reader threads (the ones to be packed, not
    // copied, in order), with more of them handed out while there is room.
    void fill_opened(PackJob &j) {
        // Nodes behind node_ (copied ones) may be done with and cleared.
        if (ahead_->empty()) ahead_node_ = std::max(ahead_node_, node_);
        for (; ahead_node_ < end_ && !ahead_->full(); ahead_node_++) {
            if (nodes_[ahead_node_].old_member >= 0) continue;
            ahead_->next().node = ahead_node_;
            ahead_->submit();
        }
        OpenedFile &o = *ahead_->oldest(true);
        ARCMAKE_ASSERT(o.node == node_);
        j.node = node_;
        j.first = true;
        j.st = o.st;
        j.open_failure = o.failure;
        if (o.failure == OpenFailure::none) {
            opened_ = o.st;
            in_ = o.in;
            o.in = nullptr;
            std::swap(j.data, o.data);
        }
        const size_t got = o.got;
        const bool read_error = o.read_error;
        ahead_->release();
        if (j.open_failure != OpenFailure::none) {
            skip_or_stop(j);
            return;
        }
        end_chunk(j, got, read_error);
    }

    // The next record of the member being copied; a read that fails ends
    // the reading (the commit reports it).
    void fill_copy(PackJob &j) {
        j.node = node_;
        j.copy = true;
        if (copy_k_ < copy_count_) {
            if (!j.copied) j.copied = std::make_unique<orba_cli::ChunkRecord>();
            orba_cli::ChunkRecord &r = *j.copied;
            j.copy_fidx = orba_fidx(nodes_[node_].old_member);
            j.copy_k = copy_k_;
            update_->read(j.copy_fidx, copy_k_, r);
            j.has_record = true;
            j.len = r.ok ? r.ref.unpacked_size : 0;
            j.index = next_index_++;
            copy_k_++;
            if (!r.ok) done_ = true;
        }
        if (copy_k_ == copy_count_) {
            j.last = true;
            copying_ = false;
            if (++node_ == end_) done_ = true;
        }
    }

    const std::vector<FileNode> &nodes_;
    size_t node_;
    size_t end_;  // past the last node to read
    FILE *in_ = nullptr;
    struct stat opened_{};    // in_'s status when opened
    uint64_t bytes_read_ = 0;  // from in_
    uint32_t next_index_;
    bool done_ = false;
    const UpdateBase *update_;  // --update-from's archive, or null
    bool copying_ = false;   // node_ is being copied
    orba_uint copy_k_ = 0;   // its next record
    orba_uint copy_count_ = 0;
    ReaderPool *ahead_;      // reader threads, or null
    size_t ahead_node_;      // the next node to hand them
};

// The archive side of the jobs, in order: a member's steps spread over its
// jobs.
class Committer {
public:
    Committer(orbawr_archive *wad, std::vector<FileNode> &nodes, const Settings &s, Totals &totals,
              const UpdateBase *update)
        : wad_(wad), nodes_(nodes), s_(s), totals_(totals), old_(update != nullptr ? &update->old() : nullptr) {}

    void commit(const PackJob &j) {
        FileNode &node = nodes_[j.node];
        if (j.first) {
            show_member_line(unsigned(j.node), unsigned(nodes_.size()), totals_, node, s_,
                             j.copy ? "copying" : "packing");
            if (j.open_failure == OpenFailure::not_regular) {
                report_skipped(node);
                show_member_done(node, std::nullopt, s_);
                node = FileNode{};
                return;
            }
            if (j.open_failure != OpenFailure::none) open_failed(node, j.open_failure);
            if (j.copy) {
                progress_.emplace(node.size, s_.stdout_is_tty);
                fd_ = create_copy(wad_, node, *old_, s_);
            } else {
                progress_.emplace(j.st.st_size, s_.stdout_is_tty);
                fd_ = create_member(wad_, node, j.st, s_);
            }
        }
        if (j.has_record) {
            if (!j.copied->ok) copy_failed(node, *old_);
            if (const int32_t rc = orba_cli::write_record(wad_, fd_, *j.copied); rc != 0) write_failed(node, rc);
            progress_->update(wad_, fd_);
        } else if (j.len > 0) {
            if (j.rc != 0) write_failed(node, j.rc);
            if (const int32_t rc = orbawr_write_packed_chunk(wad_, fd_, j.rec.get()); rc != 0)
                write_failed(node, rc);
            progress_->update(wad_, fd_);
        }
        if (j.last) {
            if (j.read_error) read_failed(node);
            show_member_done(node, finish_member(wad_, fd_, node, totals_), s_);
            node = FileNode{};  // done with it
        }
    }

private:
    orbawr_archive *wad_;
    std::vector<FileNode> &nodes_;
    const Settings &s_;
    Totals &totals_;
    const OldArchive *old_;
    int32_t fd_ = -1;
    std::optional<MemberProgress> progress_;
};

}  // namespace

int ratio_percent(uint64_t packed, uint64_t unpacked) {
    return static_cast<int>(percent_of(packed, unpacked));
}

// Text of up to 63 characters is returned as a pointer into the argument, valid only as long as
// that string. Longer text becomes "..." plus its last 60 characters, so of 100 characters those
// from index 40 on remain. Four static buffers are used in turn, which lets one printf call hold
// several results, but the fifth shortened text overwrites the first.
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

void pack_range(orbawr_archive *wad, std::vector<FileNode> &nodes, size_t begin, size_t end, const Settings &s,
                Totals &totals, const UpdateBase *update) {
    if (begin == end) return;
    orbawr_chunk_params cp{};
    ARCMAKE_ASSERT(orbawr_get_chunk_params(wad, &cp) == 0);
    // A stored chunk costs a CRC and a scramble, less than its hand-off to a
    // worker: without compression this thread packs at any thread count.
    const int workers = s.threads > 1 && s.compression_level >= 0 ? s.threads : 0;
    const uint32_t key = cp.data_key;
    const int level = s.compression_level;
    // A copied record of an unsigned archive is checked against what the
    // start checked on the pool too (with no worker free, by this thread);
    // a signed one's needs nothing.
    orba_cli::OrderedPool<PackJob> pool(workers, kChunksPerWorker, [key, level, update](PackJob &j) {
        if (j.copy) {
            update->verify(j.copy_fidx, j.copy_k, *j.copied);
        } else {
            j.rc = orbawr_pack_chunk(nullptr, key, j.index, level, j.data.get(), j.len, j.rec.get());
        }
    });
    // Reader threads open the files and read their first chunks ahead
    // (the packing thread only waits on them, as it would on the files).
    const int readers = s.threads > 1 ? std::min(s.threads, kReadersMax) : 0;
    std::optional<ReaderPool> ahead;
    if (readers > 0)
        ahead.emplace(readers, kOpenedPerReader, [&nodes](OpenedFile &o) { open_ahead(nodes[o.node], o); });
    Reader reader(nodes, begin, end, cp.next_index, update, ahead ? &*ahead : nullptr);
    Committer committer(wad, nodes, s, totals, update);
    for (;;) {
        // What is packed already goes out first; then reading, while there
        // is room; then waiting for (or, with no worker free, packing) the
        // oldest chunk.
        while (!pool.empty()) {
            const PackJob *j = pool.oldest(false);
            if (j == nullptr) break;
            committer.commit(*j);
            pool.release();
        }
        if (!reader.done() && !pool.full()) {
            PackJob &j = pool.next();
            reader.fill(j);
            pool.submit(j.copy ? j.has_record && j.copied->ok && update->needs_verify() : j.len > 0);
            continue;
        }
        if (pool.empty()) break;
        committer.commit(*pool.oldest(true));
        pool.release();
    }
}

}  // namespace arcmake
