// SPDX-License-Identifier: BSD-2-Clause
// Opening by path or from memory: the library's own streams over a file or
// a caller's buffer, shifted by the options' offset, which the handle owns.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "vfs_internal.h"

struct orba_owned_stream {
    orba_iostream io;        // io.udata points back here
    std::FILE *file;         // the path open's file, or NULL
    const uint8_t *base;     // the memory open's buffer (offset applied), or NULL
    uint64_t size;           // bytes at base
    uint64_t offset;         // where the archive starts in the file
    uint64_t pos;            // the memory stream's position
    bool hitEnd;             // a read or seek went past the data's end
};

namespace {

orba_owned_stream *self(orba_iostream *s) { return static_cast<orba_owned_stream *>(s->udata); }

int32_t file_seek(orba_iostream *s, int32_t pos) {
    orba_owned_stream *o = self(s);
    if (pos < 0) return -1;
    const uint64_t at = o->offset + uint64_t(pos);
    if (at > uint64_t(LONG_MAX)) return -1;
    return std::fseek(o->file, long(at), SEEK_SET) == 0 ? 0 : -1;
}

int32_t file_read(orba_iostream *s, void *buf, int32_t len) {
    orba_owned_stream *o = self(s);
    if (len < 0) return -1;
    if (std::fread(buf, 1, size_t(len), o->file) == size_t(len)) return 0;
    if (std::feof(o->file)) o->hitEnd = true;
    std::clearerr(o->file);
    return -1;
}

int32_t memory_seek(orba_iostream *s, int32_t pos) {
    orba_owned_stream *o = self(s);
    if (pos < 0) return -1;
    if (uint64_t(pos) > o->size) {
        o->hitEnd = true;
        return -1;
    }
    o->pos = uint64_t(pos);
    return 0;
}

int32_t memory_read(orba_iostream *s, void *buf, int32_t len) {
    orba_owned_stream *o = self(s);
    if (len < 0) return -1;
    if (uint64_t(len) > o->size - o->pos) {
        o->hitEnd = true;
        return -1;
    }
    if (len) std::memcpy(buf, o->base + o->pos, size_t(len));
    o->pos += uint64_t(len);
    return 0;
}

orba_owned_stream *new_stream(orba_memman *mm) {
    void *p = xalloc(mm, sizeof(orba_owned_stream));
    if (!p) return nullptr;
    auto *o = new (p) orba_owned_stream{};
    o->io.udata = o;
    return o;
}

// Opens through o (which the handle then owns) or releases it.
orba_handle open_owned(orba_owned_stream *o, uint32_t flags, const orba_open_options *opt,
                       orba_error_state *err) {
    OpenRequest req;
    req.signer = opt ? opt->signer : nullptr;
    req.err = err;
    req.own = o;
    orba_memman *mm = opt ? opt->mm : nullptr;
    orba_handle wad = open_archive(&o->io, flags, mm, req);
    if (!wad) {
        release_owned_stream(mm, o);
        return nullptr;
    }
    wad->owned = o;
    return wad;
}

// Hands the reason to the caller's code and message buffer.
orba_handle finish(orba_handle wad, const orba_error_state &e, const orba_open_options *opt,
                   int32_t *err) {
    if (err) *err = e.code;
    if (opt && opt->message && opt->message_size > 0) {
        const size_t n = std::min<size_t>(std::strlen(e.message), opt->message_size - 1);
        std::memcpy(opt->message, e.message, n);
        opt->message[n] = 0;
    }
    return wad;
}

orba_handle refuse(int32_t code, const char *msg, const orba_open_options *opt, int32_t *err) {
    orba_error_state e{};
    ORBA_FAIL(&e, code, "%s", msg);
    return finish(nullptr, e, opt, err);
}

}  // namespace

void orba::release_owned_stream(orba_memman *mm, orba_owned_stream *o) {
    if (!o) return;
    if (o->file) std::fclose(o->file);
    o->~orba_owned_stream();
    xfree(mm, o);
}

bool orba::owned_stream_hit_end(const orba_owned_stream *o) { return o->hitEnd; }

void orba::set_owned_stream_hit_end(orba_owned_stream *o, bool hit) { o->hitEnd = hit; }

extern "C" {

orba_handle orba_open_path(const char *path, uint32_t flags, const orba_open_options *options,
                           int32_t *err) {
    if (!path || !*path) return refuse(ORBA_ERR_BAD_ARGUMENT, "orba_open_path: no path", options, err);
    orba_memman *mm = options ? options->mm : nullptr;
    orba_owned_stream *o = new_stream(mm);
    if (!o)
        return refuse(ORBA_ERR_OUT_OF_MEMORY, "orba_open_path: cannot allocate memory for stream",
                      options, err);
    o->file = std::fopen(path, "rb");
    if (!o->file) {
        release_owned_stream(mm, o);
        return refuse(ORBA_ERR_IO, "orba_open_path: cannot open file", options, err);
    }
    o->offset = options ? options->offset : 0;
    o->io.seek = file_seek;
    o->io.read = file_read;
    orba_error_state e{};
    orba_handle wad = open_owned(o, flags, options, &e);
    return finish(wad, e, options, err);
}

orba_handle orba_open_memory(const void *buf, uint64_t size, uint32_t flags,
                             const orba_open_options *options, int32_t *err) {
    if (!buf && size != 0)
        return refuse(ORBA_ERR_BAD_ARGUMENT, "orba_open_memory: no buffer", options, err);
    const uint64_t offset = options ? options->offset : 0;
    orba_memman *mm = options ? options->mm : nullptr;
    orba_owned_stream *o = new_stream(mm);
    if (!o)
        return refuse(ORBA_ERR_OUT_OF_MEMORY, "orba_open_memory: cannot allocate memory for stream",
                      options, err);
    // An offset at or past the end leaves an empty archive, which is truncated.
    o->base = offset < size ? static_cast<const uint8_t *>(buf) + offset : nullptr;
    o->size = offset < size ? size - offset : 0;
    o->io.seek = memory_seek;
    o->io.read = memory_read;
    orba_error_state e{};
    orba_handle wad = open_owned(o, flags, options, &e);
    return finish(wad, e, options, err);
}

}  // extern "C"
