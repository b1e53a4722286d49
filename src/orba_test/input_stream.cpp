// SPDX-License-Identifier: BSD-2-Clause
// The reader's input stream over a stdio file: all-or-nothing reads at
// absolute positions.
#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tester.h"

namespace tester {

namespace {

// The stream record first, so that the library's pointer is the record's.
struct InputStream {
    orba_iostream s;
    uint64_t offset;
};

FILE *file_of(orba_iostream *strm) {
    return static_cast<FILE *>(strm->udata);
}

int32_t ioseek(orba_iostream *strm, int32_t pos) {
    TESTER_ASSERT(pos >= 0);
    FILE *fl = file_of(strm);
    TESTER_ASSERT(fl != nullptr);
    const uint64_t at = reinterpret_cast<InputStream *>(strm)->offset + uint64_t(pos);
    return fseeko(fl, static_cast<off_t>(at), SEEK_SET) == 0 ? 0 : -1;
}

// Asks fread for one item of bufsize bytes, so a short read fails as a whole: with 10 bytes left,
// a request for 16 returns -1.
int32_t ioread(orba_iostream *strm, void *buf, int32_t bufsize) {
    TESTER_ASSERT(bufsize > 0);
    FILE *fl = file_of(strm);
    TESTER_ASSERT(fl != nullptr);
    return std::fread(buf, static_cast<size_t>(bufsize), 1, fl) == 1 ? 0 : -1;
}

}  // namespace

orba_iostream *open_input_stream(const char *path, uint64_t offset) {
    // Without blocking (a FIFO would wait for a writer); only a regular
    // file goes on.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *fl = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (fl = ::fdopen(fd, "rb")) == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto *in = static_cast<InputStream *>(std::calloc(1, sizeof(InputStream)));
    if (in == nullptr) {
        std::fclose(fl);
        return nullptr;
    }
    in->offset = offset;
    orba_iostream *strm = &in->s;
    strm->seek = ioseek;
    strm->read = ioread;
    strm->udata = fl;
    return strm;
}

void close_input_stream(orba_iostream *strm) {
    if (strm == nullptr) return;
    if (strm->udata) std::fclose(file_of(strm));
    std::free(reinterpret_cast<InputStream *>(strm));
}

}  // namespace tester
