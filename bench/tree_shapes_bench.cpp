// SPDX-License-Identifier: BSD-2-Clause
// Writes the archives of the mount-tree benchmark (scripts/bench-mount-tree.sh):
// N empty members, unsigned, in one of two shapes.
//
//   tree_shapes_bench OUT N flat         f/m0000001 ... : one folder of N files
//   tree_shapes_bench OUT N deep DEPTH   t0000001/a/a/.../m : each member DEPTH
//                                        folders deep under a top folder of its own
//
// Exit status 1 when the writer refuses (a directory over its limit).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orba/orbawrite.h"
#include "test_keys.h"

int main(int argc, char **argv) {
    if (argc < 4 || (std::strcmp(argv[3], "deep") == 0 && argc < 5)) {
        std::fprintf(stderr, "usage: tree_shapes_bench OUT N flat|deep [DEPTH]\n");
        return 1;
    }
    const long n = std::atol(argv[2]);
    const bool deep = std::strcmp(argv[3], "deep") == 0;
    const int depth = deep ? std::atoi(argv[4]) : 1;
    FILE *f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    orbawr_ostream *os = orbawr_new_file_stream(f);
    int32_t err = 0;
    orbawr_archive *wad = orbawr_new_archive(nullptr, os, nullptr, nullptr, nullptr, ORBAWR_NEW_DONT_SIGN,
                                             orbatest::kRfc8032Key.data(), nullptr, &err);
    if (!wad) return 1;
    std::string down;
    for (int d = 1; d < depth; d++) down += "a/";
    char num[24];
    for (long i = 0; i < n; i++) {
        std::snprintf(num, sizeof num, "%07ld", i);
        const std::string name = deep ? "t" + std::string(num) + "/" + down + "m" : "f/m" + std::string(num);
        const int32_t fd = orbawr_create_file(wad, 3, name.c_str(), nullptr, uint64_t(1700000000 + i));
        if (fd < 0 || orbawr_register_file(wad, fd) != 0) {
            std::fprintf(stderr, "tree_shapes_bench: member %ld refused\n", i);
            return 1;
        }
    }
    const int32_t r = orbawr_write_directory(&wad);
    if (r != 0) std::fprintf(stderr, "tree_shapes_bench: directory refused (%d)\n", r);
    return orbawr_close_file_stream(os) == 0 && r == 0 ? 0 : 1;
}
