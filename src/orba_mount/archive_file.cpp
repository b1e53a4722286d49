// SPDX-License-Identifier: BSD-2-Clause
// The archive file, held open from mount to unmount, and the pread streams
// over its descriptor that the handle and every reader context use.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "arcmount.h"

namespace arcmount {

namespace {

int32_t stream_seek(orba_iostream *strm, int32_t pos) {
    if (pos < 0) return -1;
    reinterpret_cast<ArchiveFile::Stream *>(strm)->pos = pos;
    return 0;
}

// All or nothing, as the reader wants; a short file is a failed read, and
// so is a read after which the file is not the one opened: a change that
// happened before the read is in the inode's times by the time it returns.
int32_t stream_read(orba_iostream *strm, void *buf, int32_t len) {
    auto *s = reinterpret_cast<ArchiveFile::Stream *>(strm);
    auto *out = static_cast<char *>(buf);
    size_t left = len > 0 ? size_t(len) : 0;
    if (left == 0 || s->file->changed()) return -1;
    while (left > 0) {
        const ssize_t n = ::pread(s->file->fd(), out, left, off_t(s->file->offset() + uint64_t(s->pos)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        out += n;
        left -= size_t(n);
        s->pos += n;
    }
    return s->file->still_same() ? 0 : -1;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

ArchiveFile::~ArchiveFile() {
    orba_close_archive(&wad_);
    if (fd_ >= 0) ::close(fd_);
}

bool ArchiveFile::still_same() const {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size == size_ && same_time(st.st_mtim, mtime_)) {
        if (st.st_ctim.tv_sec == ctime_sec_.load(std::memory_order_relaxed) &&
            st.st_ctim.tv_nsec == ctime_nsec_.load(std::memory_order_relaxed))
            return true;
        std::lock_guard<std::mutex> g(id_m_);
        if (st.st_ctim.tv_sec == ctime_sec_ && st.st_ctim.tv_nsec == ctime_nsec_) return true;
        if (int64_t(st.st_nlink) != nlink_) {   // replaced at its path, not written
            ctime_sec_ = st.st_ctim.tv_sec;
            ctime_nsec_ = st.st_ctim.tv_nsec;
            nlink_ = int64_t(st.st_nlink);
            return true;
        }
    }
    changed_.store(true, std::memory_order_relaxed);
    return false;
}

std::unique_ptr<ArchiveFile::Stream> ArchiveFile::new_stream() const {
    auto s = std::make_unique<Stream>();
    s->s.seek = stream_seek;
    s->s.read = stream_read;
    s->s.udata = nullptr;
    s->file = this;
    s->pos = 0;
    return s;
}

bool ArchiveFile::open(const std::string &path, uint32_t flags, uint64_t offset) {
    offset_ = offset;
    // Without blocking (a FIFO would wait for a writer), then only a
    // regular file goes on.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot open file \"%s\"\n", path.c_str());
        return false;
    }
    size_ = st.st_size;
    mtime_ = st.st_mtim;
    ctime_sec_ = st.st_ctim.tv_sec;
    ctime_nsec_ = st.st_ctim.tv_nsec;
    nlink_ = int64_t(st.st_nlink);
    own_ = new_stream();
    wad_ = orba_open_archive(&own_->s, flags, nullptr);
    if (!wad_) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot open ORBA archive \"%s\"!\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace arcmount
