// SPDX-License-Identifier: BSD-2-Clause
// The reader library's face towards JavaScript: an input stream whose reads
// go to the JavaScript source (memory, Blob or HTTP), the error messages the
// library logs, and flat queries over plain numbers and texts.
//
// The stream's read is the only import that may wait: the build runs
// asyncify on it, so a read that needs the network suspends the module and
// resumes it once the bytes are there. Sources that have the bytes at hand
// answer at once and pay no suspension.
#include <emscripten.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orbavfs.h"

namespace {

// The last error-level message the library logged: what OrbaError carries.
char g_error[512];

void log_hook(int level, const char *fmt, ...) {
    if (level != 2) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_error, sizeof g_error, fmt, ap);
    va_end(ap);
}

void assert_hook(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_error, sizeof g_error, fmt, ap);
    va_end(ap);
    abort();  // throws in JavaScript: the pending promise rejects
}

// One archive's stream: the JavaScript source number and the position.
struct JsStream {
    orba_iostream io;
    int source;
    double pos;
};

}  // namespace

// Reads len bytes at pos of source into buf (0 or -1). Defined by the
// wrapper (src/orba.js); may suspend.
extern "C" int orba_js_read(int source, double pos, uint8_t *buf, int len);

namespace {

int32_t stream_seek(orba_iostream *s, int32_t pos) {
    if (pos < 0) return -1;
    reinterpret_cast<JsStream *>(s)->pos = pos;
    return 0;
}

int32_t stream_read(orba_iostream *s, void *buf, int32_t len) {
    auto *js = reinterpret_cast<JsStream *>(s);
    if (len < 0) return -1;
    if (len == 0) return 0;
    if (orba_js_read(js->source, js->pos, static_cast<uint8_t *>(buf), len) != 0) return -1;
    js->pos += len;
    return 0;
}

struct Opened {
    JsStream stream;
    orba_handle wad;
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *wo_error() { return g_error; }
EMSCRIPTEN_KEEPALIVE void wo_clear_error() { g_error[0] = 0; }
EMSCRIPTEN_KEEPALIVE const char *wo_version() { return orba_version_string(); }

// Opens the archive of source with the reader's open flags; the handle or 0.
EMSCRIPTEN_KEEPALIVE Opened *wo_open(int source, uint32_t flags, int cache_chunks) {
    orba_log = log_hook;
    orba_assertion_failed = assert_hook;
    g_error[0] = 0;
    auto *o = new Opened{};
    o->stream.io.seek = stream_seek;
    o->stream.io.read = stream_read;
    o->stream.source = source;
    o->wad = orba_open_archive(&o->stream.io, flags, nullptr);
    if (!o->wad) {
        delete o;
        return nullptr;
    }
    orba_set_archive_cache(o->wad, cache_chunks);
    return o;
}

EMSCRIPTEN_KEEPALIVE void wo_close(Opened *o) {
    if (!o) return;
    orba_close_archive(&o->wad);
    delete o;
}

EMSCRIPTEN_KEEPALIVE uint32_t wo_count(Opened *o) { return orba_get_archive_file_count(o->wad); }
EMSCRIPTEN_KEEPALIVE const char *wo_author(Opened *o) { return orba_get_archive_author(o->wad); }
EMSCRIPTEN_KEEPALIVE const char *wo_title(Opened *o) { return orba_get_archive_title(o->wad); }
EMSCRIPTEN_KEEPALIVE uint32_t wo_comment_size(Opened *o) {
    return orba_get_archive_comment_size(o->wad);
}
EMSCRIPTEN_KEEPALIVE void wo_comment(Opened *o, char *dest, uint32_t size) {
    orba_get_archive_comment(o->wad, dest, size);
}
EMSCRIPTEN_KEEPALIVE int wo_authenticated(Opened *o) { return orba_is_authenticated(o->wad); }
EMSCRIPTEN_KEEPALIVE int wo_signed(Opened *o) { return orba_has_pubkey(o->wad); }
// The signer's key text (static buffer), or "" for an unsigned archive.
EMSCRIPTEN_KEEPALIVE const char *wo_signer(Opened *o) {
    static char text[46];
    uint8_t key[32];
    text[0] = 0;
    if (orba_get_pubkey(o->wad, key) == ORBA_OK) orba_z85_encode_key(key, text);
    return text;
}
// 0 and the key in out for valid key text, else -1.
EMSCRIPTEN_KEEPALIVE int wo_decode_key(const char *text, uint8_t *out) {
    return orba_z85_decode_key(text, out);
}

EMSCRIPTEN_KEEPALIVE const char *wo_name(Opened *o, uint32_t i) { return orba_get_file_name(o->wad, i); }
EMSCRIPTEN_KEEPALIVE const char *wo_group(Opened *o, uint32_t i) {
    return orba_get_file_group_name(o->wad, i);
}
EMSCRIPTEN_KEEPALIVE int32_t wo_size(Opened *o, uint32_t i) { return orba_get_file_size(o->wad, i); }
EMSCRIPTEN_KEEPALIVE double wo_time(Opened *o, uint32_t i) { return double(orba_get_ftime(o->wad, i)); }
EMSCRIPTEN_KEEPALIVE uint32_t wo_crc(Opened *o, uint32_t i) { return orba_get_fcrc32(o->wad, i); }
EMSCRIPTEN_KEEPALIVE int32_t wo_chunks(Opened *o, uint32_t i) {
    return orba_get_file_chunk_count(o->wad, i);
}
// Record length in the archive of chunk k of member i, or 0.
EMSCRIPTEN_KEEPALIVE uint32_t wo_chunk_stored(Opened *o, uint32_t i, uint32_t k) {
    orba_uint stored = 0;
    return orba_get_file_chunk_size(o->wad, i, k, &stored, nullptr, nullptr) == ORBA_OK ? stored : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t wo_find(Opened *o, const char *name) { return orba_find_file(o->wad, name); }

// Copies len bytes of member i from pos into dest: the count (short only at
// the member's end) or -1 (the reason in wo_error). May suspend.
EMSCRIPTEN_KEEPALIVE int32_t wo_read(Opened *o, uint32_t i, int32_t pos, uint8_t *dest, int32_t len) {
    g_error[0] = 0;
    const orba_fd fd = orba_fopen(o->wad, i);
    if (fd < 0) {
        snprintf(g_error, sizeof g_error, "cannot open member %u", i);
        return -1;
    }
    int32_t done = -1;
    if (orba_seek(o->wad, fd, pos) == ORBA_OK) {
        done = 0;
        while (done < len) {
            const int32_t n = orba_read(o->wad, fd, dest + done, len - done);
            if (n < 0) {
                done = -1;
                break;
            }
            if (n == 0) break;
            done += n;
        }
    } else {
        snprintf(g_error, sizeof g_error, "read: offset %d is past the member's end", pos);
    }
    orba_fclose(o->wad, fd);
    // A whole member is held against its CRC-32 too, as tester does.
    if (done >= 0 && pos == 0 && done == orba_get_file_size(o->wad, i) &&
        orba_crc32_final(orba_crc32_part(orba_crc32_init(), dest, uint32_t(done))) !=
            orba_get_fcrc32(o->wad, i)) {
        snprintf(g_error, sizeof g_error, "read: member CRC-32 mismatch (%s)",
                 orba_get_file_name(o->wad, i));
        return -1;
    }
    return done;
}

}  // extern "C"
