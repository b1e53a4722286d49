/* SPDX-License-Identifier: BSD-2-Clause */
/* write_archive: packs two files into a signed archive, with the private key
 * given as key text (45 characters, as "arcmake -k print" shows it).
 *
 *   write_archive OUTPUT KEY FILE1 FILE2
 *
 * Each file becomes a member under the name it was given as.
 */
#include <orba/orbawrite.h>

#include <stdio.h>
#include <string.h>

/* Copies one file into a new member of the archive: 0, or -1. */
static int add_member(orbawr_archive *wad, const char *path) {
    FILE *in = fopen(path, "rb");
    if (in == NULL) {
        perror(path);
        return -1;
    }
    int32_t fd = orbawr_create_file(wad, 3, path, NULL, 0);
    char buf[65536];
    size_t n;
    int rc = fd < 0 ? -1 : 0;
    while (rc == 0 && (n = fread(buf, 1, sizeof buf, in)) > 0)
        if (orbawr_write(wad, fd, buf, (int32_t)n) != 0) rc = -1;
    if (ferror(in)) rc = -1;
    if (rc == 0 && orbawr_register_file(wad, fd) != 0) rc = -1;
    if (rc != 0) fprintf(stderr, "write_archive: cannot add %s\n", path);
    fclose(in);
    return rc;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: write_archive OUTPUT KEY FILE1 FILE2\n");
        return 2;
    }
    uint8_t key[32];
    if (orbawr_z85_decode_key(argv[2], key) != 0 || !orbawr_is_good_privkey(key)) {
        fprintf(stderr, "write_archive: not a usable private key\n");
        return 2;
    }
    /* Signing reads the archive back, so the file is opened for update. */
    FILE *out = fopen(argv[1], "w+b");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    orbawr_ostream *strm = orbawr_new_file_stream(out);
    if (strm == NULL) {
        fclose(out);
        return 1;
    }
    int32_t err = 0;
    orbawr_archive *wad = orbawr_new_archive(NULL, strm, "write_archive", "example", NULL, 0,
                                             key, NULL, &err);
    memset(key, 0, sizeof key);
    int status = 1;
    if (wad == NULL) {
        fprintf(stderr, "write_archive: cannot create the archive (%d)\n", (int)err);
    } else if (add_member(wad, argv[3]) == 0 && add_member(wad, argv[4]) == 0) {
        /* Writes the directory and the signature; frees the archive. */
        int32_t rc = orbawr_write_directory(&wad);
        if (rc == 0) status = 0;
        else fprintf(stderr, "write_archive: cannot finish the archive (%d)\n", (int)rc);
    }
    orbawr_free_archive(&wad);
    if (orbawr_close_file_stream(strm) != 0) status = 1;
    if (status != 0) remove(argv[1]);
    return status;
}
