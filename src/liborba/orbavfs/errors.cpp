// SPDX-License-Identifier: BSD-2-Clause
// The reader's error space: names of the codes and the reasons kept by
// handles and read contexts.
#include <cstdarg>
#include <cstdio>

#include "vfs_internal.h"

// Replaces the earlier code and text, so a handle keeps just its latest reason. vsnprintf cuts a
// message longer than the buffer and still ends it with a zero byte. A null err makes the call do
// nothing.
void orba::note_error(orba_error_state *err, int32_t code, const char *fmt, ...) {
    if (!err) return;
    err->code = code;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err->message, sizeof err->message, fmt, ap);
    va_end(ap);
}

extern "C" {

// The names are string literals, so the caller must not free them. A code without a case here
// comes back as "unknown".
const char *orba_error_name(int32_t code) {
    switch (code) {
    case ORBA_ERR_OK: return "ok";
    case ORBA_ERR_BAD_ARGUMENT: return "bad_argument";
    case ORBA_ERR_OUT_OF_MEMORY: return "out_of_memory";
    case ORBA_ERR_IO: return "io";
    case ORBA_ERR_TRUNCATED: return "truncated";
    case ORBA_ERR_NOT_ARCHIVE: return "not_archive";
    case ORBA_ERR_DAMAGED_HEADER: return "damaged_header";
    case ORBA_ERR_DAMAGED_DIRECTORY: return "damaged_directory";
    case ORBA_ERR_DAMAGED_DATA: return "damaged_data";
    case ORBA_ERR_SIGNATURE_INVALID: return "signature_invalid";
    case ORBA_ERR_NOT_SIGNED: return "not_signed";
    case ORBA_ERR_OTHER_SIGNER: return "other_signer";
    case ORBA_ERR_CHANGED: return "changed";
    case ORBA_ERR_NOT_FOUND: return "not_found";
    case ORBA_ERR_DAMAGED_INDEX: return "damaged_index";
    default: return "unknown";
    }
}

int32_t orba_last_error(orba_handle wad) { return wad ? wad->error.code : ORBA_ERR_BAD_ARGUMENT; }

// The text lives in the handle's own buffer: the next noted error overwrites it, and it must not
// be used after the handle is gone.
const char *orba_last_error_message(orba_handle wad) { return wad ? wad->error.message : ""; }

}  // extern "C"
