// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the writer tests: an archive under construction over the
// counting memory manager and the in-memory stream, and the support's parser
// of finished archives under the names the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orbavfs/lz_unpack.h"
#include "shared/crc32.h"
#include "shared/mixhash.h"
#include "shared/format.h"
#include "test_keys.h"
#include "archive_builder.h"
#include "test_support.h"

namespace wrtest {

using orbatest::Bytes;

// An archive under construction: memory manager, stream and the object.
struct Build {
    orbatest::CountingMemman mm;
    orbatest::MemOStream os;
    orbawr_archive *wad = nullptr;
    int32_t err = 1;
    uint8_t pub[32] = {};

    bool open(const char *author = nullptr, const char *title = nullptr,
              const char *comment = nullptr, uint32_t flags = 0) {
        auto key = orbatest::kTestKey;
        wad = orbawr_new_archive(mm.wr(), os.os(), author, title, comment, flags, key.data(),
                                 pub, &err);
        return wad != nullptr;
    }
    // Creates, writes and registers one member; returns the first failing code.
    int32_t add(const char *name, const Bytes &data, int32_t level = 1,
                const char *group = nullptr, uint64_t mtime = 0) {
        const int32_t fd = orbawr_create_file(wad, level, name, group, mtime);
        if (fd < 0) return fd;
        if (!data.empty()) {
            if (int32_t rc = orbawr_write(wad, fd, data.data(), int32_t(data.size()))) return rc;
        }
        return orbawr_register_file(wad, fd);
    }
    int32_t finish() { return orbawr_write_directory(&wad); }
    ~Build() { orbawr_free_archive(&wad); }
};

using FileEntry = orbatest::ParsedFile;
using Parsed = orbatest::ParsedArchive;
using orbatest::chunk_records;
inline Parsed parse(const Bytes &f) { return orbatest::parse_archive(f); }

}  // namespace wrtest
