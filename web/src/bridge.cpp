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

#include "orba/orbavfs.h"
// The library's one open, which takes a required signer and reports the
// reason of a failure for a caller's stream too (the public opens that do
// so read only files and memory).
#include "vfs_internal.h"

namespace {

// The last failure: its ORBA_ERR_ code and message, what OrbaError carries.
char g_error[512];
int32_t g_code = ORBA_ERR_OK;

void set_error(int32_t code, const char *msg) {
    g_code = code;
    snprintf(g_error, sizeof g_error, "%s", msg);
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
EMSCRIPTEN_KEEPALIVE int32_t wo_error_code() { return g_code; }
EMSCRIPTEN_KEEPALIVE const char *wo_error_name(int32_t code) { return orba_error_name(code); }
EMSCRIPTEN_KEEPALIVE const char *wo_version() { return orba_version_string(); }

// Opens the archive of source with the reader's open flags and, when
// signer is not NULL, that required signer (32 bytes); the handle or 0 (the
// reason in wo_error_code and wo_error).
EMSCRIPTEN_KEEPALIVE Opened *wo_open(int source, uint32_t flags, int cache_chunks,
                                     const uint8_t *signer) {
    orba_assertion_failed = assert_hook;  // the library logs nothing here: reasons come with the calls
    set_error(ORBA_ERR_OK, "");
    auto *o = new Opened{};
    o->stream.io.seek = stream_seek;
    o->stream.io.read = stream_read;
    o->stream.source = source;
    orba_error_state err{};
    OpenRequest req;
    req.signer = signer;
    req.err = &err;
    o->wad = orba::open_archive(&o->stream.io, flags, nullptr, req);
    if (!o->wad) {
        set_error(err.code, err.message);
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
// How the open checked the archive: 0 not at all, 1 the signature over the
// whole file, 2 the signed block index, 3 an unsigned archive's index.
EMSCRIPTEN_KEEPALIVE int32_t wo_check_mode(Opened *o) {
#ifdef ORBA_CHECK_INDEX
    return orba_get_check_mode(o->wad);
#else
    return orba_is_authenticated(o->wad) ? 1 : 0;
#endif
}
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
// Bytes of the member's chunk payloads in the archive (as tester lists it).
EMSCRIPTEN_KEEPALIVE double wo_packed(Opened *o, uint32_t i) {
    orba_stat_info st{};
    return orba_stat_index(o->wad, i, &st) == ORBA_ERR_OK ? double(st.packed_size) : 0;
}

// The entries directly inside folder, packed for JavaScript in a buffer the
// bridge keeps until the next call: per entry the file index (u32), 1 for a
// folder (u8), the name's length (u16) and its bytes. The entry count, or an
// ORBA_ERR_ code (the reason in wo_error).
namespace {
struct DirBuffer {
    uint8_t *data = nullptr;
    uint32_t used = 0, cap = 0;
} g_dir;

int32_t collect_entry(void *, const char *name, orba_uint len, int32_t is_folder, orba_fidx fidx) {
    const uint32_t need = g_dir.used + 7 + len;
    if (need > g_dir.cap) {
        const uint32_t cap = need * 2;
        auto *grown = static_cast<uint8_t *>(realloc(g_dir.data, cap));
        if (!grown) return 1;
        g_dir.data = grown;
        g_dir.cap = cap;
    }
    uint8_t *p = g_dir.data + g_dir.used;
    memcpy(p, &fidx, 4);
    p[4] = is_folder ? 1 : 0;
    const uint16_t n = uint16_t(len);
    memcpy(p + 5, &n, 2);
    memcpy(p + 7, name, len);
    g_dir.used = need;
    return 0;
}
}  // namespace

EMSCRIPTEN_KEEPALIVE int32_t wo_list_dir(Opened *o, const char *folder) {
    g_dir.used = 0;
    const int32_t n = orba_list_dir(o->wad, folder, collect_entry, nullptr);
    if (n < 0) set_error(orba_last_error(o->wad), orba_last_error_message(o->wad));
    return n;
}
EMSCRIPTEN_KEEPALIVE const uint8_t *wo_list_data() { return g_dir.data; }

// Record length in the archive of chunk k of member i, or 0.
EMSCRIPTEN_KEEPALIVE uint32_t wo_chunk_stored(Opened *o, uint32_t i, uint32_t k) {
    orba_uint stored = 0;
    return orba_get_file_chunk_size(o->wad, i, k, &stored, nullptr, nullptr) == ORBA_OK ? stored : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t wo_find(Opened *o, const char *name) { return orba_find_file(o->wad, name); }

// Copies len bytes of member i from pos into dest: the count (short only at
// the member's end) or -1 (the reason in wo_error). May suspend.
EMSCRIPTEN_KEEPALIVE int32_t wo_read(Opened *o, uint32_t i, int32_t pos, uint8_t *dest, int32_t len) {
    set_error(ORBA_ERR_OK, "");
    const orba_fd fd = orba_fopen(o->wad, i);
    if (fd < 0) {
        snprintf(g_error, sizeof g_error, "read: cannot open member %u", i);
        g_code = ORBA_ERR_BAD_ARGUMENT;
        return -1;
    }
    int32_t done = -1;
    if (orba_seek(o->wad, fd, pos) == ORBA_OK) {
        done = 0;
        while (done < len) {
            const int32_t n = orba_read(o->wad, fd, dest + done, len - done);
            if (n < 0) {
                set_error(orba_last_error(o->wad), orba_last_error_message(o->wad));
                done = -1;
                break;
            }
            if (n == 0) break;
            done += n;
        }
    } else {
        snprintf(g_error, sizeof g_error, "read: offset %d is past the member's end", pos);
        g_code = ORBA_ERR_BAD_ARGUMENT;
    }
    orba_fclose(o->wad, fd);
    // A whole member is held against its CRC-32 too, as tester does.
    if (done >= 0 && pos == 0 && done == orba_get_file_size(o->wad, i) &&
        orba_crc32_final(orba_crc32_part(orba_crc32_init(), dest, uint32_t(done))) !=
            orba_get_fcrc32(o->wad, i)) {
        snprintf(g_error, sizeof g_error, "read: member CRC-32 mismatch (%s)",
                 orba_get_file_name(o->wad, i));
        g_code = ORBA_ERR_DAMAGED_DATA;
        return -1;
    }
    return done;
}

}  // extern "C"
