// SPDX-License-Identifier: BSD-2-Clause
// The archive file, held open from mount to unmount, and the pread streams
// over its descriptor that the handle and every reader context use.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "arcmount.h"

namespace {

int32_t stream_seek(orba_iostream *strm, int32_t pos) {
    if (pos < 0) return -1;
    reinterpret_cast<ArchiveFile::Stream *>(strm)->pos = pos;
    return 0;
}

// All or nothing, as the reader wants; a short file is a failed read.
int32_t stream_read(orba_iostream *strm, void *buf, int32_t len) {
    auto *s = reinterpret_cast<ArchiveFile::Stream *>(strm);
    auto *out = static_cast<char *>(buf);
    size_t left = len > 0 ? size_t(len) : 0;
    if (left == 0) return -1;
    while (left > 0) {
        const ssize_t n = ::pread(s->fd, out, left, off_t(s->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        out += n;
        left -= size_t(n);
        s->pos += n;
    }
    return 0;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
    orba_close_archive(&wad_);
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ArchiveFile::Stream> ArchiveFile::new_stream() const {
    auto s = std::make_unique<Stream>();
    s->s.seek = stream_seek;
    s->s.read = stream_read;
    s->s.udata = nullptr;
    s->fd = fd_;
    s->pos = 0;
    return s;
}

bool ArchiveFile::open(const std::string &path, uint32_t flags) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot open file \"%s\"\n", path.c_str());
        return false;
    }
    own_ = new_stream();
    wad_ = orba_open_archive(&own_->s, flags, nullptr);
    if (!wad_) {
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL: cannot open ORBA archive \"%s\"!\n", path.c_str());
        return false;
    }
    return true;
}
