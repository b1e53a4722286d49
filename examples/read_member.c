/* SPDX-License-Identifier: BSD-2-Clause */
/* read_member: opens an archive, verifies its signature and prints length
 * bytes of one member from offset on (to the member's end when no length is
 * given).
 *
 *   read_member ARCHIVE MEMBER [OFFSET [LENGTH]]
 */
#include <orba/orbavfs.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* The library reads through a stream the caller supplies; here a stdio file. */
static int32_t file_seek(orba_iostream *strm, int32_t pos) {
    return fseek((FILE *)strm->udata, pos, SEEK_SET) == 0 ? 0 : -1;
}

static int32_t file_read(orba_iostream *strm, void *buf, int32_t len) {
    return fread(buf, 1, (size_t)len, (FILE *)strm->udata) == (size_t)len ? 0 : -1;
}

static void print_log(int level, const char *fmt, ...) {
    if (level != 2) return; /* errors only: why an archive was refused */
    va_list ap;
    va_start(ap, fmt);
    fputs("read_member: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: read_member ARCHIVE MEMBER [OFFSET [LENGTH]]\n");
        return 2;
    }
    long offset = argc > 3 ? strtol(argv[3], NULL, 10) : 0;
    long length = argc > 4 ? strtol(argv[4], NULL, 10) : -1;
    if (offset < 0 || offset > INT32_MAX) {
        fprintf(stderr, "read_member: bad offset\n");
        return 2;
    }

    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    orba_log = print_log;
    orba_iostream strm = {file_seek, file_read, f};
    /* Flags 0: check every structure and the signature of a signed archive. */
    orba_handle wad = orba_open_archive(&strm, 0, NULL);
    if (wad == NULL) {
        fprintf(stderr, "read_member: %s is not a valid archive\n", argv[1]);
        fclose(f);
        return 1;
    }
    int status = 1;
    if (!orba_is_authenticated(wad)) {
        fprintf(stderr, "read_member: %s is not signed\n", argv[1]);
    } else {
        orba_fd fd = orba_open_file(wad, argv[2]);
        if (fd < 0) {
            fprintf(stderr, "read_member: no member \"%s\"\n", argv[2]);
        } else if (orba_seek(wad, fd, (int32_t)offset) != ORBA_OK) {
            fprintf(stderr, "read_member: offset %ld is past the end\n", offset);
        } else {
            char buf[4096];
            status = 0;
            while (length != 0) {
                int32_t want = length < 0 || length > (long)sizeof buf ? (int32_t)sizeof buf
                                                                       : (int32_t)length;
                int32_t got = orba_read(wad, fd, buf, want);
                if (got < 0) {
                    fprintf(stderr, "read_member: read error in \"%s\"\n", argv[2]);
                    status = 1;
                    break;
                }
                if (got == 0) break;
                fwrite(buf, 1, (size_t)got, stdout);
                if (length > 0) length -= got;
            }
            orba_fclose(wad, fd);
        }
    }
    orba_close_archive(&wad);
    fclose(f);
    if (fflush(stdout) != 0) status = 1;
    return status;
}
