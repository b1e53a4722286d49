// SPDX-License-Identifier: BSD-2-Clause
// Private keys for arcmake: generation, key files and printing.
#include "keys.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orbawrite.h"
#include "prng.h"

namespace arcmake {

// Keys are raw 32-byte buffers owned by the caller, and a key file holds those same bytes with no
// header. Reading and writing report failure through their enum results and print nothing, so the
// message is left to the caller. No state is kept between calls.
void generate_private_key(uint8_t key[32]) {
    do {
        prng_fill(key, 32);
    } while (!orbawr_is_good_privkey(key));
}

KeyFileRead read_key_file(const char *path, uint8_t key[32]) {
    // Never waits on a FIFO: only a regular file holds a key.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return KeyFileRead::Unreadable;
    }
    uint8_t buf[32];
    size_t got = 0;
    // A read may return less than asked, so 20 bytes and then 12 still fill buf; end of file or an
    // error leaves got below 32.
    while (got < sizeof buf) {
        ssize_t r = read(fd, buf + got, sizeof buf - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    if (got < sizeof buf) return KeyFileRead::Unreadable;
    // Copied only after a full read, so key keeps its old contents on failure.
    for (size_t i = 0; i < sizeof buf; i++) key[i] = buf[i];
    return KeyFileRead::Loaded;
}

KeyFileWrite write_key_file(const char *path, const uint8_t key[32]) {
    // Owner-only from the start; O_EXCL also refuses to follow a symlink.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return KeyFileWrite::CannotCreate;
    size_t put = 0;
    bool ok = true;
    while (put < 32) {
        ssize_t w = write(fd, key + put, 32 - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        put += (size_t)w;
    }
    // A delayed write error may surface only at close.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        // O_EXCL means this call created the file, so no earlier key is removed.
        unlink(path);
        return KeyFileWrite::CannotWrite;
    }
    return KeyFileWrite::Written;
}

void print_key(FILE *out, const char *label, const uint8_t key[32]) {
    char text[46];
    orbawr_z85_encode_key(key, text);
    std::fprintf(out, "%s key: %s\n", label, text);
    std::fputs("  {", out);
    for (int i = 0; i < 32; i++) std::fprintf(out, "0x%02X,", key[i]);
    std::fputs("}\n", out);
}

}  // namespace arcmake
