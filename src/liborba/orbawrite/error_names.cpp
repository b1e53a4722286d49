// SPDX-License-Identifier: BSD-2-Clause
// Stable names of the writer's result codes.
#include "orba/orbawrite.h"

// Maps a result code to a short fixed string through one switch, with no state and no allocation.
// The strings are literals: they stay valid for the life of the program and must not be freed. A
// value without a case, positive ones included, gives "unknown", so the result is never null and
// can be printed directly. A new code needs its own case here, or it will be reported as "unknown"
// too.
extern "C" const char *orbawr_error_name(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case ORBAWR_E_BAD_AUTHOR: return "bad_author";
    case ORBAWR_E_BAD_TITLE: return "bad_title";
    case ORBAWR_E_BAD_COMMENT: return "bad_comment";
    case ORBAWR_E_BAD_FLAGS: return "bad_flags";
    case ORBAWR_E_BAD_KEY: return "bad_key";
    case ORBAWR_E_NOMEM: return "nomem";
    case ORBAWR_E_BAD_NAME: return "bad_name";
    case ORBAWR_E_BAD_GROUP: return "bad_group";
    case ORBAWR_E_NAMES_ALIGN: return "names_align";
    case ORBAWR_E_NAMES_SIZE: return "names_size";
    case ORBAWR_E_TOO_MANY_CHUNKS: return "too_many_chunks";
    case ORBAWR_E_TOO_MANY_FILES: return "too_many_files";
    case ORBAWR_E_ARCHIVE_TOO_BIG: return "archive_too_big";
    case ORBAWR_E_FILE_TOO_BIG: return "file_too_big";
    case ORBAWR_E_DUPLICATE: return "duplicate";
    case ORBAWR_E_DIR_TOO_BIG: return "dir_too_big";
    case ORBAWR_E_BAD_KEY_TEXT: return "bad_key_text";
    case ORBAWR_E_STREAM: return "stream";
    case ORBAWR_E_NO_SUCH_FD: return "no_such_fd";
    case ORBAWR_E_WRONG_STATE: return "wrong_state";
    case ORBAWR_E_BAD_PATH: return "bad_path";
    case ORBAWR_E_NO_RANDOM: return "no_random";
    case ORBAWR_E_CREATE: return "create";
    case ORBAWR_E_ERRORED: return "errored";
    case ORBAWR_E_INVALID_ARG: return "invalid_arg";
    default: return "unknown";
    }
}
