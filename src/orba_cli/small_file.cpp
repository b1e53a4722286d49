// SPDX-License-Identifier: BSD-2-Clause
// Reading the small files the programs take keys from.
#include "small_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orba_cli {

SmallFileRead read_small_file(const char *path, size_t max, std::string &out) {
    out.clear();
    // Never waits on a FIFO: only a regular file holds a key.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SmallFileRead::Unreadable;
    }
    out.resize(max);
    size_t got = 0;
    bool failed = false;
    while (got < max) {
        ssize_t r = read(fd, out.data() + got, max - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    out.resize(got);
    if (failed) {
        wipe(out);
        return SmallFileRead::Unreadable;
    }
    return SmallFileRead::Loaded;
}

void wipe(std::string &text) {
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); i++) p[i] = 0;
    text.clear();
}

}  // namespace orba_cli
