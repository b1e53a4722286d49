// SPDX-License-Identifier: BSD-2-Clause
// Output stream over a stdio FILE.
#include <cstdio>
#include <cstdlib>

#include "wr_internal.h"

namespace {

// Connects the writer's stream callbacks to stdio, with the FILE kept in udata.
// orbawr_new_file_stream fills the table; afterwards either orbawr_close_file_stream closes the
// FILE as well, or orbawr_free_file_stream drops only the wrapper and leaves the FILE open.
FILE *file_of(orbawr_ostream *s) { return static_cast<FILE *>(s->udata); }

int32_t fs_seek(orbawr_ostream *s, int32_t pos) {
    return std::fseek(file_of(s), pos, SEEK_SET) == 0 ? 0 : -1;
}

// Positions the writer cannot express (or ftell failures) read as -1.
int32_t fs_tell(orbawr_ostream *s) {
    const long pos = std::ftell(file_of(s));
    if (pos < 0 || pos > 0x7FFFFFEFL) return -1;
    return int32_t(pos);
}

int32_t fs_read(orbawr_ostream *s, void *buf, int32_t count) {
    if (count <= 0) return 0;
    // End of file and a read error both come back as a short count or 0, and wr_read turns 0 into
    // a failure.
    return int32_t(std::fread(buf, 1, size_t(count), file_of(s)));
}

int32_t fs_write(orbawr_ostream *s, const void *buf, int32_t count) {
    if (count <= 0) return -1;
    // Writing one item of count bytes makes a partial write a failure.
    return std::fwrite(buf, size_t(count), 1, file_of(s)) == 1 ? 0 : -1;
}

}  // namespace

extern "C" orbawr_ostream *orbawr_new_file_stream(FILE *fl) {
    ORBAWR_ASSERT(fl != NULL);
    auto *s = static_cast<orbawr_ostream *>(std::calloc(1, sizeof(orbawr_ostream)));
    if (!s) return nullptr;
    s->seek = fs_seek;
    s->tell = fs_tell;
    s->read = fs_read;
    s->write = fs_write;
    s->udata = fl;
    return s;
}

extern "C" int32_t orbawr_close_file_stream(orbawr_ostream *strm) {
    if (!strm) return 0;
    int32_t rc = 0;
    // fclose flushes buffered data, so a late write error can first appear here.
    if (strm->udata && std::fclose(file_of(strm)) != 0) rc = -1;
    std::free(strm);
    return rc;
}

extern "C" void orbawr_free_file_stream(orbawr_ostream *strm) { std::free(strm); }
