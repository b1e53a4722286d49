// SPDX-License-Identifier: BSD-2-Clause
// Opening an archive with the library's messages held back: a failure is
// one FATAL line with the first error.
#include <cstdarg>
#include <cstdio>

#include "arckey.h"
#include "input_stream.h"

namespace arckey {

namespace {

char g_first_error[512];

void keep_first_error(int level, const char *fmt, ...) {
    if (level != 2 || g_first_error[0] != '\0') return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_first_error, sizeof g_first_error, fmt, ap);
    va_end(ap);
}

}  // namespace

const char *library_error() { return g_first_error; }
void clear_library_error() { g_first_error[0] = '\0'; }

OpenedArchive::~OpenedArchive() {
    orba_close_archive(&wad);
    close_input_stream(strm);
}

void open_archive(const char *path, uint32_t flags, OpenedArchive &a) {
    orba_log = keep_first_error;
    clear_library_error();
    a.strm = open_input_stream(path);
    if (a.strm == nullptr) fatal("FATAL: cannot open \"%s\"\n", path);
    a.wad = orba_open_archive(a.strm, flags, nullptr);
    if (a.wad == nullptr)
        fatal("FATAL: \"%s\": %s\n", path, library_error()[0] ? library_error() : "not an archive");
}

}  // namespace arckey
