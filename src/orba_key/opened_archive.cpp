// SPDX-License-Identifier: BSD-2-Clause
// Opening an archive with the library's messages held back: a failure is
// one FATAL line with the reader's message.
#include "arckey.h"

namespace arckey {

OpenedArchive::~OpenedArchive() { orba_close_archive(&wad); }

void open_archive(const char *path, uint32_t flags, OpenedArchive &a) {
    orba_log = nullptr;
    char message[512] = "";
    orba_open_options options{};
    options.message = message;
    options.message_size = sizeof message;
    int32_t err = 0;
    a.wad = orba_open_path(path, flags, &options, &err);
    if (a.wad != nullptr) return;
    if (message[0] == '\0') fatal("FATAL: cannot open \"%s\" (%s)\n", path, orba_error_name(err));
    fatal("FATAL: \"%s\": %s\n", path, message);
}

}  // namespace arckey
