// SPDX-License-Identifier: BSD-2-Clause
// orbawr_create_path: an archive written to a temporary file beside its
// path, renamed into place only by a successful finish.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wr_internal.h"

struct orbawr_path_output {
    orbawr_ostream *strm;  // over file; from orbawr_new_file_stream
    std::FILE *file;
    char *path;            // where the archive goes
    char *temp;            // where it is written
};

namespace {

char *copy_text(const char *s) {
    const size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Does not close file: close_path_output has done so already, and after a failed create_temp none
// is open.
void release(orbawr_path_output *o) {
    orbawr_free_file_stream(o->strm);
    std::free(o->path);
    std::free(o->temp);
    std::free(o);
}

// A new file beside path, created exclusively (never one that exists).
bool create_temp(orbawr_path_output *o) {
    const size_t n = std::strlen(o->path) + 32;
    o->temp = static_cast<char *>(std::malloc(n));
    if (!o->temp) return false;
    const auto salt = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(o) >> 4);
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        // The suffix takes at most 13 characters (".tmp-", six hex digits, two decimal), so it
        // fits the 32 extra bytes with its terminator.
        std::snprintf(o->temp, n, "%s.tmp-%lx%02u", o->path, salt & 0xFFFFFFul, attempt);
        o->file = std::fopen(o->temp, "w+bx");
        if (o->file) return true;
    }
    return false;
}

}  // namespace

int32_t orba::close_path_output(orbawr_path_output *o, bool keep) {
    if (!o) return 0;
    int32_t rc = 0;
    // Closing flushes stdio's buffer, so a failure here can mean missing data and must prevent the
    // rename.
    const bool closed = std::fclose(o->file) == 0;
    if (!keep || !closed || std::rename(o->temp, o->path) != 0) {
        std::remove(o->temp);
        if (keep) rc = ORBAWR_E_CREATE;
    }
    release(o);
    return rc;
}

extern "C" orbawr_archive *orbawr_create_path(const char *path, orbawr_memman *mm,
                                              const char *author, const char *title,
                                              const char *comment, uint32_t flags,
                                              const uint8_t *privkey, uint8_t *pubkey_out,
                                              int32_t *err) {
    int32_t local_err;
    if (!err) err = &local_err;
    if (pubkey_out) std::memset(pubkey_out, 0, 32);
    if (!path || !*path) return *err = ORBAWR_E_INVALID_ARG, nullptr;
    // Zeroed, so release can free path and temp even when they were never set.
    auto *o = static_cast<orbawr_path_output *>(std::calloc(1, sizeof(orbawr_path_output)));
    if (!o) return *err = ORBAWR_E_NOMEM, nullptr;
    o->path = copy_text(path);
    if (!o->path || !create_temp(o)) {
        release(o);
        return *err = ORBAWR_E_CREATE, nullptr;
    }
    o->strm = orbawr_new_file_stream(o->file);
    if (!o->strm) {
        close_path_output(o, false);
        return *err = ORBAWR_E_NOMEM, nullptr;
    }
    orbawr_archive *wad =
        orbawr_new_archive(mm, o->strm, author, title, comment, flags, privkey, pubkey_out, err);
    if (!wad) {
        close_path_output(o, false);
        return nullptr;
    }
    // From here the archive holds the record; earlier failures release it here.
    wad->owned = o;
    return wad;
}
